/*
 * Builds real panes with no shell process behind them, fills them through the terminal stream or
 * by writing their fields, and draws them onto an in-memory screen that tests read back cell by
 * cell. A setup step that fails is recorded as a test failure instead of being returned. The pane
 * record owns its heap data, while the mosaic cells stay with the fixture, so teardown has to part
 * the two before the pane is released.
 */
#include "workspace/draw/support/draw_fixture.h"

#include "emulation/terminal.h"
#include "workspace/app/app.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvik::workspace::testing {

DrawPane::DrawPane() = default;

DrawPane DrawPane::make(PaneKind kind, std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback) {
  DrawPane p;
  emulation::Terminal::Options opts;
  opts.cols = cols;
  opts.rows = rows;
  opts.max_scrollback = scrollback;
  auto made = Pane::create(heapAllocator(), kind, opts);
  EXPECT_TRUE(made.has_value());
  if (made) p.pane_.reset(*made);
  return p;
}

DrawPane DrawPane::terminal(std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback) {
  return make(PaneKind::terminal, cols, rows, scrollback);
}

// The 10 by 2 size only serves to create the record; the body height a test sees is the `rows` set
// afterwards.
DrawPane DrawPane::file(std::string_view path, std::string_view text, std::uint16_t rows) {
  DrawPane p = make(PaneKind::file, 10, 2, kDefaultScrollback);
  p->rows = rows;
  EXPECT_TRUE(p->path.append(heapAllocator(), path).has_value());
  EXPECT_TRUE(p->text.append(heapAllocator(), text).has_value());
  return p;
}

DrawPane DrawPane::image(std::string_view image_path, std::uint16_t rows) {
  DrawPane p = make(PaneKind::image, 10, 2, kDefaultScrollback);
  p->rows = rows;
  EXPECT_TRUE(p->image_path.append(heapAllocator(), image_path).has_value());
  return p;
}

DrawPane::~DrawPane() {
  // The mosaic cells are the fixture's own vector, and a test may lend the
  // pane its own process as the shell: neither is the pane's to release.
  if (!pane_) return;
  // This body runs before the members are destroyed, and mosaic_ goes before pane_, so without the
  // reset the pane's deinit would still hold a view of freed cells.
  pane_->mosaic_cells = {};
  pane_->child_pid = 0;
}

void DrawPane::Release::operator()(Pane* pane) const noexcept {
  pane->deinit(heapAllocator());
  Pane::destroy(heapAllocator(), pane);
}

DrawPane& DrawPane::feed(std::string_view bytes) {
  pane_->stream.nextSlice({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return *this;
}

// The bytes are copied into the run's fixed array, so `text` need not outlive the call. Runs keep
// the order of the calls and are not sorted by column.
DrawPane& DrawPane::addRun(std::int32_t row, std::int32_t col, std::string_view text) {
  EXPECT_LT(pane_->overlay_count, kOverlayRuns);
  EXPECT_LE(text.size(), kOverlayRunBytes);
  InsertionRun& run = pane_->overlay_runs[pane_->overlay_count++];
  run.row = row;
  run.col = col;
  run.len = static_cast<std::uint16_t>(text.size());
  std::memcpy(run.text.data(), text.data(), text.size());
  return *this;
}

void DrawPane::setTagText(std::string_view text) {
  pane_->tag_edited = true;
  pane_->tag_text.clear();
  EXPECT_TRUE(pane_->tag_text.append(heapAllocator(), text).has_value());
}

// Digits become raw byte values, so "013" is stored as the bytes 0, 1 and 3. The explicit length
// of 1 keeps a zero byte from reading as an empty string.
void DrawPane::setHighlight(std::string_view kinds) {
  pane_->highlight_kinds.clear();
  for (const char k : kinds) {
    const char kind = static_cast<char>(k - '0');
    EXPECT_TRUE(pane_->highlight_kinds.append(heapAllocator(), std::string_view(&kind, 1)).has_value());
  }
}

// The pane views mosaic_ after the move into it. Moving the whole DrawPane later keeps the
// vector's buffer, so that view stays valid.
void DrawPane::setMosaic(std::vector<MosaicCell> cells, std::uint64_t cols, std::uint64_t rows) {
  mosaic_ = std::move(cells);
  pane_->mosaic_cells = mosaic_;
  pane_->mosaic_cols = cols;
  pane_->mosaic_rows = rows;
}

DrawFrame::DrawFrame(std::uint16_t width, std::uint16_t height, std::uint16_t width_pix,
                     std::uint16_t height_pix)
    : arena_(heapAllocator()) {
  auto made = host::HostScreen::init(heapAllocator(), width, height, width_pix, height_pix,
                                     host::WidthMethod::wcwidth);
  EXPECT_TRUE(made.has_value());
  if (made) screen_ = *made;
}

DrawFrame::~DrawFrame() { screen_.deinit(heapAllocator()); }

Result<void> DrawFrame::draw(DrawPane& pane, Rect rect, bool active) {
  host::Window root = host::Window::root(screen_);
  return drawPane(root, arena_, *pane, rect, active);
}

// Stops at the right edge: on a 24-column screen, 10 cells from column 20 give only columns 20 to
// 23.
std::string DrawFrame::rowText(std::uint16_t row, std::uint16_t col, std::uint16_t len) const {
  std::string out;
  for (std::uint16_t c = col; c < col + len && c < screen_.width; ++c) out += cell(c, row).grapheme.view();
  return out;
}

} // namespace tolvik::workspace::testing
