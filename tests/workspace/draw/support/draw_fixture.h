#pragma once
// Panes without a process, for the window-text and drawing tests: a
// terminal pane is a plain `Pane` record around a real `Terminal` fed
// through its `Stream`, exactly as shell output would feed it; file and
// image panes are records with their text or mosaic filled in. A `DrawFrame`
// is a host frame to draw them into, read back cell by cell.
//
//   DrawPane pane = DrawPane::terminal(20, 4);
//   pane.feed("\x1b[31mred\x1b[m");
//   DrawFrame frame(24, 6);
//   ASSERT_TRUE(frame.draw(pane, {0, 1, 22, 5}, true));
//   EXPECT_EQ(frame.text(2, 2), "r");

#include "core/arena.h"
#include "host/host_screen.h"
#include "host/window.h"
#include "workspace/pane/pane.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::workspace::testing {

class DrawPane {
public:
  // A terminal pane of cols × rows whose shell never ran; `rows` is also
  // the pane's body height. `scrollback` is the page-memory budget.
  static constexpr std::uint64_t kDefaultScrollback = 16 * 1024 * 1024;
  static DrawPane terminal(std::uint16_t cols, std::uint16_t rows,
                           std::uint64_t scrollback = kDefaultScrollback);
  // A file pane showing `rows` body rows of `text`.
  static DrawPane file(std::string_view path, std::string_view text, std::uint16_t rows);
  // An image pane (no picture decoded).
  static DrawPane image(std::string_view image_path, std::uint16_t rows);

  DrawPane(DrawPane&&) noexcept = default;
  DrawPane& operator=(DrawPane&&) = delete;
  ~DrawPane();

  Pane& operator*() const { return *pane_; }
  Pane* operator->() const { return pane_.get(); }

  // Shell output through the pane's stream.
  DrawPane& feed(std::string_view bytes);
  // A run of the insertion overlay, appended in overlay order.
  DrawPane& addRun(std::int32_t row, std::int32_t col, std::string_view text);
  void setTagText(std::string_view text);
  // The highlight of a file pane: one kind digit ('0'..'4') per text byte.
  void setHighlight(std::string_view kinds);
  // Mosaic cells owned by this record, row by row.
  void setMosaic(std::vector<MosaicCell> cells, std::uint64_t cols, std::uint64_t rows);

private:
  // Released as the workspace releases a pane.
  struct Release {
    void operator()(Pane* pane) const noexcept;
  };
  DrawPane();
  static DrawPane make(PaneKind kind, std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback);
  std::unique_ptr<Pane, Release> pane_;
  std::vector<MosaicCell> mosaic_;
};

class DrawFrame {
public:
  DrawFrame(std::uint16_t width, std::uint16_t height, std::uint16_t width_pix = 0,
            std::uint16_t height_pix = 0);
  ~DrawFrame();
  DrawFrame(const DrawFrame&) = delete;
  DrawFrame& operator=(const DrawFrame&) = delete;

  // drawPane into the whole frame, with the frame's arena.
  Result<void> draw(DrawPane& pane, Rect rect, bool active);
  void resetArena() { arena_.reset(); }
  Arena& arena() { return arena_; }

  const host::HostCell& cell(std::uint16_t col, std::uint16_t row) const { return screen_.cellAt(col, row); }
  std::string text(std::uint16_t col, std::uint16_t row) const {
    return std::string(cell(col, row).grapheme.view());
  }
  // Row `row` from column `col`, `len` cells of one-column text.
  std::string rowText(std::uint16_t row, std::uint16_t col, std::uint16_t len) const;
  host::HostScreen& screen() { return screen_; }

private:
  host::HostScreen screen_;
  Arena arena_;
};

} // namespace tolvik::workspace::testing
