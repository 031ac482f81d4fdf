/*
 * Finds columns within a single line: where its indentation ends, and which byte a cell column
 * falls on.
 */
#include "workspace/text/motions.h"

#include "workspace/text/line_cells.h"

namespace tolvik::workspace {

std::uint64_t firstNonBlankCol(std::string_view line) noexcept {
  std::uint64_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

std::uint64_t byteAtColumn(std::string_view line, std::uint32_t cell) noexcept {
  if (line.empty()) return 0;
  const std::size_t at = byteOfCell(line, cell, editorWidthMethod());
  // Past the text `byteOfCell` returns the line's size or more, which is no character's start.
  return at < line.size() ? at : lastSequenceStart(line);
}

} // namespace tolvik::workspace
