/*
 * Turns an Error into text by using its value as an index into a table built from the same list in
 * the same order.
 */
#include "core/error.h"

#include <array>

namespace tolvik {

namespace {
constexpr std::array kErrorNames = {
#define TOLVIK_ERROR_NAME(name) std::string_view{#name},
    TOLVIK_ERRORS(TOLVIK_ERROR_NAME)
#undef TOLVIK_ERROR_NAME
};
} // namespace

std::string_view errorName(Error error) noexcept {
  auto index = static_cast<std::size_t>(error);
  return index < kErrorNames.size() ? kErrorNames[index] : std::string_view{"Unknown"};
}

} // namespace tolvik
