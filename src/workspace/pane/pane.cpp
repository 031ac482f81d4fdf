/*
 * Builds a pane record in two stages, first over an empty terminal and then over the real one, and
 * releases the picture data that a pane holds.
 */
#include "workspace/pane/pane.h"

#include "core/allocator.h"

#include <utility>

namespace tolvik::workspace {

Pane::Pane(CreateKey, PaneKind kind) noexcept
    : is_file_(kind == PaneKind::file), is_image_(kind == PaneKind::image),
      stream(terminal, heapAllocator()) {}

Result<Pane*> Pane::create(Allocator& alloc, PaneKind kind, const emulation::Terminal::Options& options,
                           std::optional<std::uint64_t> apc_max_payload) noexcept {
  auto record = alloc.create<Pane>(CreateKey{}, kind);
  if (!record) return fail(record.error());
  Pane* pane = *record;
  auto terminal = emulation::Terminal::init(alloc, options);
  if (!terminal) {
    destroy(alloc, pane);
    return fail(terminal.error());
  }
  pane->terminal = std::move(*terminal);
  // The first stream was built over the empty terminal: released before the
  // one over the real terminal replaces it.
  pane->stream.deinit();
  // Built from the record's own terminal, not the local result, because the stream keeps referring
  // to it.
  pane->stream = emulation::Stream(pane->terminal, *pane->terminal.primaryScreen().alloc, apc_max_payload);
  pane->cols = options.cols;
  pane->rows = options.rows;
  return pane;
}

void releasePicture(Allocator& alloc, Pane& pane) noexcept {
  pane.image_path.deinit(alloc);
  alloc.free(pane.pixels);
  // Emptied so that a repeated call does not free the same pixels again; `host_image` stays as it
  // was.
  pane.pixels = {};
  pane.pixel_width = 0;
  pane.pixel_height = 0;
  freeMosaic(alloc, pane);
}

void freeMosaic(Allocator& alloc, Pane& pane) noexcept {
  alloc.free(pane.mosaic_cells);
  pane.mosaic_cells = {};
  pane.mosaic_cols = 0;
  pane.mosaic_rows = 0;
}

// Empty text counts as one line, and "a\n" as two.
std::uint64_t lineCount(std::string_view text) noexcept { return countLineFeeds(text) + 1; }

} // namespace tolvik::workspace
