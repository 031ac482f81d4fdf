#pragma once
// What the last frame drew, so that the next one redraws only what changed.
//
// The frame's cells keep their values from one render to the next. A body
// row of a terminal pane is drawn again only when what it is drawn from
// differs from the last frame: the pane's draw key (its place, mode, theme,
// overlay and selections, everything but the row contents that the body
// reads) or the row's signature (the page row's flags, cells, grapheme code
// points and styles, as bytes). A terminal pane's tag and gutter stay while
// their keys match, and the top bar while it holds its words alone.
// Everything else of the frame (background, file and image panes, feedback
// and the stats box) is drawn every frame as before; the rows those last
// layers wrote over are drawn in full the next frame. Whatever the layout, the theme or
// the frame itself changed, the whole frame is drawn.
//
// A reused row's cells point at text that must outlive the renders that
// read it: a body row's text lives in the row's own buffer here (a one-byte
// ASCII text in static storage), replaced only when the row is drawn again,
// never in the frame arena.

#include "core/allocator.h"
#include "core/arena.h"
#include "core/expected.h"
#include "host/window.h"
#include "workspace/layout/layout.h"
#include "workspace/pane/pane.h"

#include <array>
#include <cstdint>
#include <span>

namespace tolvik::workspace {

struct App;

// One body row of a pane as the last frame drew it.
struct ReusedRow {
  ByteList signature;
  ByteList text; // what the row's cells point into
  ByteList next; // this frame's signature, while it is compared
};

// The rows of one terminal pane, keyed by the pane it was drawn for.
struct PaneRows {
  const Pane* pane = nullptr;
  std::uint32_t generation = 0;
  bool valid = false;
  ByteList key;
  std::span<ReusedRow> rows; // by pane-window row; row 0 (the tag) unused
  // Scratch for the next key and signature.
  ByteList scratch;
  // The parts of the pane as the last frame drew them (`unchangedParts`):
  // the keys of the body (with the shell output count), the tag and the
  // gutter, and the tag text its cells point into.
  bool whole_valid = false;
  ByteList body_key;
  ByteList tag_key;
  ByteList gutter_key;
  ByteList part_scratch;
  ByteList tag;

  void invalidate() noexcept {
    valid = false;
    whole_valid = false;
  }
  void deinit(Allocator& alloc) noexcept;
};

// Pane-window rows to draw, row 0 (the tag) always.
struct RowMask {
  const bool* rows = nullptr; // null: every row
  bool operator()(std::int64_t row) const noexcept { return rows == nullptr || row <= 0 || rows[row]; }
};

struct FrameReuse {
  // Off: every frame is drawn whole and nothing is kept.
  bool enabled = true;
  bool valid = false;
  Allocator* allocator = nullptr;
  // What the kept cells were drawn for.
  const host::HostCell* cells = nullptr;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  ByteList key;
  ByteList scratch;
  // Frame rows the last frame wrote over the panes: drawn whole this frame.
  ByteList forced;
  // The same for the frame being composed.
  ByteList written;
  // The last frame's top bar held its words alone, `bar_cols` wide.
  bool plain_bar = false;
  std::uint16_t bar_cols = 0;
  std::array<PaneRows, kPaneSlots> panes{};

  FrameReuse() = default;
  FrameReuse(const FrameReuse&) = delete;
  FrameReuse& operator=(const FrameReuse&) = delete;
  ~FrameReuse();

  void invalidate() noexcept;
  // Marks frame row `row` as written over by the layers above the panes.
  void markWritten(std::uint32_t row) noexcept {
    if (row < written.len) written.buffer[row] = 1;
  }
  bool forcedRow(std::int64_t row) const noexcept {
    return row >= 0 && static_cast<std::uint64_t>(row) < forced.len &&
           forced.buffer[static_cast<std::size_t>(row)] != 0;
  }
};

// One pane into the frame.
Result<void> drawPane(host::Window& root, Arena& arena, Pane& pane, Rect rect, bool active) noexcept;
// drawPane keeping the body rows of a terminal pane that did not change
// (both null: the whole pane is drawn).
Result<void> drawPane(host::Window& root, Arena& arena, Pane& pane, Rect rect, bool active, FrameReuse* reuse,
                      PaneRows* kept) noexcept;

namespace draw {

// Which parts of a terminal pane can stay as the last frame drew them:
// nothing they are drawn from changed and the layers above the panes wrote
// over none of their rows. `whole`: the pane, body, tag and gutter.
struct PaneParts {
  bool whole = false;
  bool tag = false;
  bool gutter = false;
};
// Records this frame's keys; the caller sets `whole_valid` once the pane is
// drawn.
Result<PaneParts> unchangedParts(FrameReuse& frame, PaneRows& rows, Pane& pane, Rect rect, bool active,
                                 const host::Window& pane_window, std::string_view tag) noexcept;

// Which body rows of a terminal pane must be drawn this frame; the mask
// lives in the arena. Updates the record to what this frame draws.
Result<RowMask> changedRows(FrameReuse& frame, PaneRows& rows, Arena& arena, const Pane& pane, Rect rect,
                            const host::Window& pane_window) noexcept;
// How `terminalBodyRows` fills the rows it draws, when it does: the blank
// of the body, the colours, and by pane-window row whether a row was drawn
// whole from page memory, styles included (then `terminalColors` passes
// over it).
struct BodyColors;
struct BodyFill {
  const host::HostCell& blank;
  const BodyColors& colors;
  bool* drawn;
};
// The body text of a terminal pane's rows in the mask, each printed from
// its row buffer. With `fill`, each row is first blanked, or drawn whole
// from page memory where that gives the same cells.
Result<void> terminalBodyRows(const host::Window& pane_window, Arena& arena, Allocator& alloc,
                              const Pane& pane, PaneRows& rows, RowMask mask, const host::HostStyle& style,
                              const BodyFill* fill = nullptr) noexcept;

} // namespace draw

} // namespace tolvik::workspace
