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
#include "screen/viewport.h"
#include "workspace/draw/grapheme_table.h"
#include "workspace/layout/layout.h"
#include "workspace/pane/pane.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvik::workspace {

struct App;

// One body row of a pane as the last frame drew it.
struct ReusedRow {
  ByteList signature;
  ByteList text; // what the row's cells point into
  ByteList next; // this frame's signature, while it is compared
};

// Everything the three keys of a terminal pane left whole (body, tag and
// gutter) are built from, as plain values, in the common case where that is
// a handful of fields: no overlay, no selection, the tag neither edited nor
// rewritten. The tag text follows from the mode word and the directory the
// tag keeps for the output count and the shell. Equal stamps mean equal
// keys, so that a pane whose stamp stayed is left as drawn without building
// its tag and keys, which was most of the cost of a kept pane.
struct PaneStamp {
  Rect rect{};
  std::uint16_t window_width = 0;
  std::uint16_t window_height = 0;
  std::uint16_t rows = 0;
  PaneMode mode = PaneMode::normal;
  bool active = false;
  bool tag_selection_active = false;
  std::uint16_t tag_cursor = 0;
  std::uint16_t tag_anchor = 0;
  std::array<SelectionState, 3> selections{};
  int child_pid = 0;
  std::uintptr_t screen = 0;
  std::uint64_t output_serial = 0;
  std::uint32_t top = 0;
  screen::ScrollPosition position{};
  friend bool operator==(const PaneStamp&, const PaneStamp&) = default;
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
  // The stamp the keys above were built for, when it could hold them.
  std::optional<PaneStamp> stamp;

  void invalidate() noexcept {
    valid = false;
    whole_valid = false;
    stamp.reset();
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
  // The clusters of the rows whose signatures are being built.
  draw::GraphemeTable graphemes;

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
// The stamp of a terminal pane, or none when its keys hold more than a
// stamp does.
std::optional<PaneStamp> paneStamp(Pane& pane, Rect rect, bool active,
                                   const host::Window& pane_window) noexcept;
// Whether the pane can stay as the last frame drew it on its stamp alone:
// the same stamp as the frame that recorded its keys, none of its rows
// written over since. Nothing is built or recorded.
bool keptOnStamp(const FrameReuse& frame, const PaneRows& rows, const Pane& pane, Rect rect,
                 const host::Window& pane_window, const std::optional<PaneStamp>& stamp) noexcept;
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
