/*
 * Turns a failed action into one warning line; %.*s takes explicit lengths because a string_view
 * need not be null-terminated.
 */
#include "emulation/action_log.h"

#include "core/log.h"

namespace tolvik::emulation {

void logActionError(std::string_view action, Error err) noexcept {
  const std::string_view name = errorName(err);
  TOLVIK_LOG_WARN("stream_terminal", "error handling VT action action=%.*s err=error.%.*s",
                  static_cast<int>(action.size()), action.data(), static_cast<int>(name.size()), name.data());
}

} // namespace tolvik::emulation
