/*
 * Counts a line's leading spaces and tabs; a blank line gives its length.
 */
#include "workspace/motions.h"

namespace tolvik::workspace {

std::uint64_t firstNonBlankCol(std::string_view line) noexcept {
  std::uint64_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

} // namespace tolvik::workspace
