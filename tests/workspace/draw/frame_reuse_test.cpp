// Frames that keep rows of the last frame against frames drawn whole: after
// every step of the recorded corpus and of random sequences of keys, mouse
// events, pane output, resizes and switches, the composed frame equals, cell
// for cell, the frame a full redraw of the same state gives.

#include "screen/page_list.h"
#include "screen/screen.h"
#include "screen/viewport.h"
#include "workspace/app/app.h"
#include "workspace/app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifndef TOLVIK_CORPUS_DIR
#define TOLVIK_CORPUS_DIR "bench/data/corpus"
#endif

namespace tolvik::workspace {
namespace {

using testing::AppFixture;

// A frame cell with its texts copied, so that it outlives the text it was
// drawn from.
struct CellCopy {
  host::HostCell cell;
  std::string grapheme, uri, uri_id;
  bool operator==(const CellCopy& other) const {
    host::HostCell a = cell, b = other.cell;
    a.grapheme = b.grapheme = {};
    a.link = b.link = {};
    return a == b && grapheme == other.grapheme && uri == other.uri && uri_id == other.uri_id;
  }
};

std::vector<CellCopy> copyFrame(const host::HostScreen& frame) {
  std::vector<CellCopy> out;
  out.reserve(frame.cells.size());
  for (const host::HostCell& c : frame.cells)
    out.push_back({c, std::string(c.grapheme.view()), std::string(c.link.uri.view()),
                   std::string(c.link.uri_id.view())});
  return out;
}

// A cell marked as plain ASCII holds just that byte, one column wide,
// without a link or an image: the renderer writes the mark, not the text.
// The first cell that breaks it, or none.
std::optional<std::size_t> falselyPlain(const host::HostScreen& frame) {
  for (std::size_t i = 0; i < frame.cells.size(); ++i) {
    const host::HostCell& c = frame.cells[i];
    if (c.plain_ascii == 0) continue;
    if (c.grapheme.view() != std::string_view(reinterpret_cast<const char*>(&c.plain_ascii), 1) ||
        c.width != 1 || !c.link.empty() || !c.link.uri_id.empty() || c.image.has_value())
      return i;
  }
  return std::nullopt;
}

class FrameReuseTest : public ::testing::Test {
protected:
  AppFixture f;

  // A new App whose one terminal pane, in tty mode, is alone and active,
  // laid out at `cols` x `rows`; the fixture's own App waits in `fresh`
  // until the test swaps it back.
  void aloneInTty(AppFixture& fresh, std::uint16_t cols, std::uint16_t rows) {
    std::swap(f.app, fresh.app);
    f.terminal(0)->mode = PaneMode::tty;
    f.columns({{0}});
    f.app->active = 0;
    layout(cols, rows);
  }

  // The frame cycle's steps before drawing: layout and pane grids.
  void layout(std::uint16_t cols, std::uint16_t rows) {
    f.layout(cols, rows);
    settle();
  }
  void settle() {
    App& app = *f.app;
    app.layout.compute(app.panes, app.screen_cols, app.screen_rows, app.window_rects, app.column_x,
                       app.column_w);
    for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
      Pane* pane = app.panes[slot];
      if (pane == nullptr) continue;
      const GridSize grid = paneGrid(*pane, app.window_rects[slot]);
      if (grid.cols == pane->cols && grid.rows == pane->rows) continue;
      if (pane->isTerminal()) (void)pane->terminal.resize(app.allocator, grid.cols, grid.rows);
      pane->cols = grid.cols;
      pane->rows = grid.rows;
    }
  }

  // Composes with reuse, then the same state whole into a frame of its own,
  // and compares. Returns false after the first difference.
  bool composeAndCompare(const std::string& step) {
    App& app = *f.app;
    app.frame_arena.reset();
    if (!composeFrame(app, app.frame_arena)) {
      ADD_FAILURE() << step << ": compose failed";
      return false;
    }
    if (const auto bad = falselyPlain(app.host.frame)) {
      ADD_FAILURE() << step << ": kept cell " << *bad << " marked plain";
      return false;
    }
    const std::vector<CellCopy> kept = copyFrame(app.host.frame);
    const host::HostScreen real = app.host.frame;
    auto scratch = host::HostScreen::init(heapAllocator(), real.width, real.height, real.width_pix,
                                          real.height_pix, real.width_method);
    if (!scratch) return false;
    // The cursor stays where the last frame put it unless a pane moves it.
    scratch->cursor_visible = real.cursor_visible;
    scratch->cursor_row = real.cursor_row;
    scratch->cursor_col = real.cursor_col;
    app.host.frame = *scratch;
    app.frame_reuse.enabled = false;
    const bool drawn = bool(composeFrame(app, app.frame_arena));
    app.frame_reuse.enabled = true;
    const std::optional<std::size_t> whole_bad = falselyPlain(app.host.frame);
    const std::vector<CellCopy> whole = copyFrame(app.host.frame);
    const bool cursor_same = app.host.frame.cursor_visible == real.cursor_visible &&
                             (!real.cursor_visible || (app.host.frame.cursor_row == real.cursor_row &&
                                                       app.host.frame.cursor_col == real.cursor_col));
    app.host.frame.deinit(heapAllocator());
    app.host.frame = real;
    if (!drawn) {
      ADD_FAILURE() << step << ": whole compose failed";
      return false;
    }
    if (whole_bad) {
      ADD_FAILURE() << step << ": whole cell " << *whole_bad << " marked plain";
      return false;
    }
    EXPECT_TRUE(cursor_same) << step;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i] == whole[i]) continue;
      ADD_FAILURE() << step << ": cell " << i % real.width << "," << i / real.width << " kept \""
                    << kept[i].grapheme << "\" whole \"" << whole[i].grapheme << "\"";
      return false;
    }
    return cursor_same;
  }

  void feed(std::size_t slot, std::string_view bytes) {
    Pane& pane = *f.app->panes[slot];
    f.app->handlePtyOutput(slot, pane.generation,
                           {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every recording, at its own size, fed in pieces of random length into
// the active pane of two columns (tty mode, then normal mode for the
// second half, where the overlay and the prompt rows count).
TEST_F(FrameReuseTest, CorpusFramesEqualWholeFrames) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TOLVIK_CORPUS_DIR))
    if (entry.path().extension() == ".vt") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::mt19937 rng(7);
  for (const auto& path : files) {
    AppFixture fresh;
    std::swap(f.app, fresh.app); // a new App per recording; the old one goes with `fresh`
    const std::string name = path.filename().string();
    unsigned rows = 24, cols = 80;
    std::sscanf(name.c_str() + name.rfind('-') + 1, "%ux%u", &rows, &cols);
    f.terminal(0)->mode = PaneMode::tty;
    f.terminal(1);
    f.columns({{0}, {1}});
    f.app->active = 0;
    layout(static_cast<std::uint16_t>(2 * (cols + 2)), static_cast<std::uint16_t>(rows + 2));
    const std::string bytes = readFile(path);
    std::size_t at = 0;
    int step = 0;
    while (at < bytes.size()) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 2500);
      feed(0, std::string_view(bytes).substr(at, n));
      if (step % 3 == 0) feed(1, std::string_view(bytes).substr(at, std::min<std::size_t>(n, 64)));
      at += n;
      if (at > bytes.size() / 2) f.app->panes[0]->mode = PaneMode::normal;
      if (!composeAndCompare(name + " at byte " + std::to_string(at))) break;
      ++step;
    }
    std::swap(f.app, fresh.app);
  }
}

// The generated floods (plain, styled, Unicode, cursor moves, mixed) in
// reads of 4 KiB into a wide pane in tty mode, then in normal mode: rows
// drawn from page memory equal the rows the formatted text prints.
TEST_F(FrameReuseTest, FloodFramesEqualWholeFrames) {
  const std::filesystem::path streams = std::filesystem::path(TOLVIK_CORPUS_DIR).parent_path();
  for (const char* name : {"a-ascii.vt", "b-sgr.vt", "c-unicode.vt", "d-cursor.vt", "e-mix.vt"}) {
    AppFixture fresh;
    aloneInTty(fresh, 202, 52);
    const std::string sample = readFile(streams / name);
    ASSERT_FALSE(sample.empty()) << name;
    std::string bytes;
    while (bytes.size() < 96 * 1024) bytes += sample;
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      if (at >= bytes.size() / 2) f.app->panes[0]->mode = PaneMode::normal;
      feed(0, std::string_view(bytes).substr(at, 4096));
      if (!composeAndCompare(std::string(name) + " at byte " + std::to_string(at))) break;
    }
    std::swap(f.app, fresh.app);
  }
}

// Shell output made of the things that change rows: text in colours,
// clusters and wide characters, cursor moves, erases, scrolling, inserts,
// the alternate screen and prompt marks.
std::string randomOutput(std::mt19937& rng) {
  static const char* const pieces[] = {
      "abc def ",
      "0123456789",
      "\x1b[31mred\x1b[m",
      "\x1b[1;44mbold on blue\x1b[0m",
      "\x1b[38;2;10;200;30mrgb\x1b[m",
      "\x1b[4:3mcurl\x1b[24m",
      "e\xcc\x81",
      "\xe4\xb8\xad\xe6\x96\x87",
      "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
      "\r\n",
      "\n",
      "\r",
      "\x1b[H",
      "\x1b[5;3H",
      "\x1b[2J",
      "\x1b[K",
      "\x1b[1K",
      "\x1b[41m\x1b[2K\x1b[m",
      "\x1b[3L",
      "\x1b[2M",
      "\x1b[4P",
      "\x1b[3@",
      "\x1b[2;6r",
      "\x1b[r",
      "\x1bM",
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1b]133;A\x07$ ",
      "\x1b]133;B\x07",
      "\x1b]133;C\x07",
      "\b",
      "\t",
      "\x1b[7mrev\x1b[27m",
      "\x1b[S",
      "\x1b[T",
      // Text whose clusters or widths the host may see apart from the page:
      // a lone mark, pictographs joined, flags, a presentation selector,
      // Hangul jamo, a conjunct, a wide character at the right edge.
      "\xcc\x81",
      "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
      "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
      "\xe2\x84\xb9\xef\xb8\x8f",
      "\xe1\x84\x80\xe1\x85\xa1",
      "\xe0\xa4\xb6\xe0\xa5\x8d\xe0\xa4\xb0",
      "\x1b[1;200H\xe4\xb8\xad",
      "\x1b[3;39H\xe4\xb8\xadx",
      "\x1b[42m \x1b[m",
      // Clusters the host forms across cells or splits inside one: a lone
      // joiner, three regional indicators, a prepended mark before a letter,
      // a joined pictograph at the right edge, a mark after a coloured blank,
      // a presentation selector on a text-default pictograph, marks piled up.
      "\xe2\x80\x8d",
      "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab",
      "\xd8\x80x",
      "\x1b[4;88H\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
      "\x1b[42m\x1b[K\xcc\x81\x1b[m",
      "\xe2\x9d\xa4\xef\xb8\x8f",
      "a\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87",
  };
  std::string out;
  const int n = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) out += pieces[rng() % std::size(pieces)];
  return out;
}

host::Key letterKey(char c) {
  host::Key key;
  key.codepoint = static_cast<unsigned char>(c);
  static std::string texts[128];
  texts[static_cast<unsigned char>(c)] = std::string(1, c);
  key.text = texts[static_cast<unsigned char>(c)];
  return key;
}

host::Key controlKey(std::uint32_t codepoint, std::uint8_t mods) {
  host::Key key;
  key.codepoint = codepoint;
  key.mods.bits = mods;
  return key;
}

// Under each way of measuring the host terminal's widths, which decides
// where its clusters land.
TEST_F(FrameReuseTest, RandomEventsFramesEqualWholeFrames) {
  const host::WidthMethod methods[] = {host::WidthMethod::wcwidth, host::WidthMethod::unicode,
                                       host::WidthMethod::split_zwj, host::WidthMethod::wcwidth};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    AppFixture fresh;
    std::swap(f.app, fresh.app);
    f.app->host.width_method = methods[seed - 1];
    std::mt19937 rng(seed);
    f.terminal(0)->mode = PaneMode::tty;
    f.terminal(1);
    f.terminal(2);
    f.columns({{0, 1}, {2}});
    f.app->active = 0;
    layout(90, 30);
    ASSERT_EQ(f.app->host.frame.width_method, methods[seed - 1]);
    for (int step = 0; step < 300; ++step) {
      App& app = *f.app;
      const std::size_t slot = rng() % 3;
      std::string what;
      switch (rng() % 12) {
      case 8:
      case 11:
        layout(static_cast<std::uint16_t>(40 + rng() % 80), static_cast<std::uint16_t>(8 + rng() % 40));
        what = "resize";
        break;
      case 0:
      case 1:
      case 2:
      case 3:
        feed(slot, randomOutput(rng));
        what = "output";
        break;
      case 4:
      case 5: {
        // Keys of every mode, without Enter and Tab (which execute and look).
        static const char letters[] = "hjklxvwbeiaoIAOuU0$ggGdcy";
        const auto pick = rng() % 10;
        if (pick == 0) (void)app.handleKey(controlKey(27, 0));                           // Escape
        else if (pick == 1) (void)app.handleKey(controlKey('b', host::Modifiers::ctrl)); // tty toggle
        else if (pick == 2) (void)app.handleKey(controlKey('w', host::Modifiers::ctrl));
        // Pasted into an overlay: a tab takes its stop, a control byte its
        // picture, in kept rows as in whole ones.
        else if (pick == 3) app.handlePaste("a\tb\x01");
        else (void)app.handleKey(letterKey(letters[rng() % (sizeof letters - 1)]));
        what = "key";
        break;
      }
      case 6:
      case 7: {
        host::Mouse mouse;
        const Rect& r = app.window_rects[slot];
        mouse.col = static_cast<std::int16_t>(r.x + rng() % std::max<unsigned>(r.width, 1));
        mouse.row = static_cast<std::int16_t>(r.y + 1 + rng() % std::max<unsigned>(r.height, 2));
        static const host::MouseButton buttons[] = {host::MouseButton::left, host::MouseButton::middle,
                                                    host::MouseButton::none, host::MouseButton::wheel_up,
                                                    host::MouseButton::wheel_down};
        mouse.button = buttons[rng() % std::size(buttons)];
        static const host::MouseAction actions[] = {host::MouseAction::press, host::MouseAction::drag,
                                                    host::MouseAction::release, host::MouseAction::motion};
        mouse.action =
            mouse.button == host::MouseButton::none ? host::MouseAction::motion : actions[rng() % 3];
        if (mouse.button == host::MouseButton::middle && mouse.action == host::MouseAction::release) {
          mouse.button = host::MouseButton::left; // executing the text under it could start a shell
        }
        app.pointer_col = static_cast<std::uint16_t>(std::clamp<int>(mouse.col, 0, app.screen_cols - 1));
        app.pointer_row = static_cast<std::uint16_t>(std::clamp<int>(mouse.row, 0, app.screen_rows - 1));
        (void)app.handleMouse(mouse);
        what = "mouse";
        break;
      }
      case 9:
        theme_index = static_cast<std::uint64_t>(rng() % 2);
        syntax_colors = rng() % 4 != 0;
        show_debug = rng() % 3 == 0;
        what = "switches";
        break;
      case 10:
        app.active = rng() % 3;
        what = "focus";
        break;
      default: break;
      }
      if (app.panes[0] == nullptr || app.panes[1] == nullptr || app.panes[2] == nullptr) break;
      settle();
      if (!composeAndCompare("seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what))
        break;
    }
    std::swap(f.app, fresh.app);
  }
}

// A key that changes one row redraws that row alone: the other rows keep
// the very cells of the last frame (their texts where they were).
TEST_F(FrameReuseTest, OneChangedRowIsTheOnlyRowDrawn) {
  f.terminal(0)->mode = PaneMode::tty;
  f.columns({{0}});
  f.app->active = 0;
  layout(60, 12);
  feed(0, "one\r\ntwo\r\nthree\r\n$ ");
  ASSERT_TRUE(composeAndCompare("first"));
  const std::vector<const char*> before = [&] {
    std::vector<const char*> out;
    for (const host::HostCell& c : f.app->host.frame.cells) out.push_back(c.grapheme.data());
    return out;
  }();
  feed(0, "x");
  ASSERT_TRUE(composeAndCompare("after the key"));
  const host::HostScreen& frame = f.app->host.frame;
  const Rect rect = f.app->window_rects[0];
  for (std::uint16_t row = static_cast<std::uint16_t>(rect.y + 1); row < rect.y + rect.height; ++row) {
    if (row == rect.y + 4) continue; // the prompt row
    for (std::uint16_t col = static_cast<std::uint16_t>(rect.x + 2); col < rect.x + rect.width; ++col) {
      const std::size_t i = static_cast<std::size_t>(row) * frame.width + col;
      ASSERT_EQ(frame.cells[i].grapheme.data(), before[i]) << col << "," << row;
    }
  }
}

// Rows that the one pass over page cells takes in runs (plain ASCII and
// blanks of one style, erased blanks of one colour) equal the rows the
// formatted text prints, where a run ends on a change the run must not
// carry over.
TEST_F(FrameReuseTest, RowRunsEndWhereTheirCellsChange) {
  const char* const rows[] = {
      // Erased blanks of three colours under one style id.
      "\x1b[41m\x1b[2K\x1b[1;5H\x1b[42m\x1b[K\x1b[1;9H\x1b[48;2;1;2;3m\x1b[K\x1b[m",
      // A style change inside a word, blanks, and text after them.
      "ab\x1b[31mcd\x1b[m\x1b[1;10Hef\x1b[1;14H\x1b[7mg\x1b[m",
      // Blanks after ASCII, then a lone mark the host joins to a space.
      ("abc\x1b[1;8H\xcc\x81"
       "d"),
      // ASCII after a wide character and after a cluster of two code points.
      "\xe4\xb8\xadxy e\xcc\x81zz",
      // Cells the host joins to the cluster before them (a spacing mark, a
      // modifier), after a prepended mark with ASCII in its cell and a run.
      "\xe0\xb8\x81\xe0\xb8\xb3k \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xd8\x80xyz\xe0\xb8\xb3",
  };
  for (const char* row : rows) {
    AppFixture fresh;
    aloneInTty(fresh, 40, 6);
    ASSERT_TRUE(composeAndCompare("first"));
    feed(0, row);
    EXPECT_TRUE(composeAndCompare(row));
    std::swap(f.app, fresh.app);
  }
}

// Rows of code point text that the one pass draws a cluster a cell at a
// time (wide and narrow text, spaces, blanks) equal the rows the formatted
// text prints under each way of measuring widths, where the run meets what
// it leaves to the cell by cell steps: a width or a cluster the host counts
// otherwise (at the row's start, its middle and its last columns), a wide
// character at the right edge, blanks before text, a style change, a cell
// of several code points, a cell the host joins to the run's last cluster.
TEST_F(FrameReuseTest, TextRunsEndWhereTheHostLaysTextOtherwise) {
  const std::string texts[] = {
      "\xe4\xb8\xad\xe6\x96\x87 \xce\xb1\xce\xb2 \xe4\xb8\xad", // wide, space, narrow
      "\xce\xb1\x1b[3C\xce\xb2\x1b[2C\xe4\xb8\xad",             // blanks between
      "\xe4\xb8\xad\xd8\x80\x1b[2Cx",                           // a prepended mark, blanks
      "\xce\xb1\x1b[31m\xce\xb2\xe4\xb8\xad\x1b[m\xce\xb3",     // a style change
      "\xce\xb1"
      "e\xcc\x81\xce\xb2 \xe4\xb8\xad\xcc\x81",                                    // marks on cells
      "\xe4\xb8\xad\xe2\x80\x8d\xe6\x96\x87 \xce\xb1\xcd\x8f",                     // joiners
      "\xe2\x84\xb9\xef\xb8\x8f\xe2\x9d\xa4\xef\xb8\x8f \xe2\x98\xba\xef\xb8\x8e", // selectors
      "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7",          // flags
      "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
      "\xc2\x85\xce\xb1\xe1\x84\x80\xe1\x85\xa1\xe0\xa4\xb6\xe0\xa5\x8d\xe0\xa4\xb0",
      // Code points alone in their cells that the host may count at other
      // widths than the page: a lone regional indicator, a soft hyphen, a
      // zero-width space, a vowel jamo, a pictograph of emoji presentation.
      "\xce\xb1\xf0\x9f\x87\xa9 \xc2\xad\xce\xb2\xe2\x80\x8b\xce\xb3\xe1\x85\xa1 \xe2\x8c\x9a\xce\xb4",
  };
  // Where the text starts: the row's first column, after plain text, and
  // so that it ends at, or is cut by, the right edge (40 columns).
  const char* const starts[] = {"", "ab ", "\x1b[1;36H", "\x1b[1;38H", "\x1b[1;39H", "\x1b[1;40H"};
  for (const host::WidthMethod method :
       {host::WidthMethod::wcwidth, host::WidthMethod::unicode, host::WidthMethod::split_zwj}) {
    AppFixture fresh;
    std::swap(f.app, fresh.app);
    f.app->host.width_method = method;
    f.terminal(0)->mode = PaneMode::tty;
    f.columns({{0}});
    f.app->active = 0;
    layout(42, 6);
    ASSERT_TRUE(composeAndCompare("first"));
    for (const char* start : starts) {
      for (const std::string& text : texts) {
        feed(0, "\x1b[H\x1b[2J" + std::string(start) + text + "\r\n" + text + text + text + text + text);
        if (!composeAndCompare("method " + std::to_string(static_cast<int>(method)) + " " + start + text))
          break;
      }
    }
    std::swap(f.app, fresh.app);
  }
}

// A cell whose style is released and whose id the page then hands to
// another style holds the same bits as before: the row is drawn again from
// the style, wherever in the row the cell lies (the row's first column, in
// a run, right after a column of 64 others).
TEST_F(FrameReuseTest, RowsWhoseStylesAloneChangeAreDrawnAgain) {
  for (const unsigned col : {1u, 2u, 3u, 40u, 41u, 64u, 65u, 66u, 67u, 129u}) {
    AppFixture fresh;
    aloneInTty(fresh, 150, 6);
    const std::string at = "\x1b[2;" + std::to_string(col) + "H";
    const std::string step = "column " + std::to_string(col);
    feed(0, "\x1b[H" + std::string(140, 'a') + "\r\n" + std::string(140, 'b'));
    feed(0, at + "\x1b[31mxy\x1b[m");
    ASSERT_TRUE(composeAndCompare(step + " red"));
    const screen::PageList& pages = f.app->panes[0]->terminal.activeScreen().pages;
    auto cell = [&] {
      const auto pin =
          pages.pin(screen::Point{screen::PointTag::viewport, static_cast<std::uint16_t>(col - 1), 1});
      return pin->node->page.getCells(pin->node->page.getRow(pin->y))[col - 1];
    };
    const screen::Cell red = cell();
    // Once more with the rows kept, which the whole frame above forgot.
    f.app->frame_arena.reset();
    ASSERT_TRUE(composeFrame(*f.app, f.app->frame_arena));
    // Released (no cell holds it any more), then the same cells in blue.
    feed(0, at + "\x1b[mxy");
    feed(0, at + "\x1b[34mxy\x1b[m");
    ASSERT_EQ(cell().bits, red.bits) << step << ": the id is not handed on";
    EXPECT_TRUE(composeAndCompare(step + " blue"));
    std::swap(f.app, fresh.app);
  }
}

// An App whose host terminal writes into a memory file, read back frame by
// frame.
struct RecordedApp {
  AppFixture f;
  int fd = memfd_create("frame_reuse_test", 0);
  std::array<std::uint8_t, host::kTtyWriterBufferSize> buffer{};

  RecordedApp() {
    f.app->tty.writer = host::TtyWriter(fd, buffer);
    f.app->host.alt_screen = true;
  }
  ~RecordedApp() { ::close(fd); }
  // What the frame after the events wrote.
  std::string frame() {
    EXPECT_TRUE(f.app->finishFrame());
    const off_t size = ::lseek(fd, 0, SEEK_CUR);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), size);
    EXPECT_EQ(::ftruncate(fd, 0), 0);
    ::lseek(fd, 0, SEEK_SET);
    return bytes;
  }
};

// Two Apps given the same events, one keeping unchanged panes and passing
// over untouched rows, the other drawing every frame whole and comparing
// every row: every frame writes the same bytes to the host terminal.
TEST_F(FrameReuseTest, KeptFramesWriteTheBytesOfWholeFrames) {
  const bool debug = show_debug, colors = syntax_colors;
  const std::uint64_t theme = theme_index;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    RecordedApp kept, whole;
    whole.f.app->frame_reuse.enabled = false;
    whole.f.app->host.skip_untouched_rows = false;
    for (RecordedApp* r : {&kept, &whole}) {
      for (std::size_t slot = 0; slot < 5; ++slot)
        r->f.terminal(slot)->mode = slot % 2 ? PaneMode::normal : PaneMode::tty;
      r->f.columns({{0, 1, 2}, {3, 4}});
      r->f.app->active = 0;
      r->f.layout(120, 40);
    }
    std::mt19937 rng(seed);
    std::string steps;
    for (int step = 0; step < 250; ++step) {
      const std::size_t slot = rng() % 5;
      const auto what = static_cast<unsigned>(rng() % 10);
      const std::string output = randomOutput(rng);
      const auto pick = rng();
      for (RecordedApp* r : {&kept, &whole}) {
        App& app = *r->f.app;
        switch (what) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
          Pane& pane = *app.panes[slot];
          app.handlePtyOutput(slot, pane.generation,
                              {reinterpret_cast<const std::uint8_t*>(output.data()), output.size()});
          break;
        }
        case 5: app.active = slot; break;
        case 6: {
          static const char letters[] = "hjklxvwbe0$G";
          if (pick % 4 == 0) (void)app.handleKey(controlKey('b', host::Modifiers::ctrl));
          else (void)app.handleKey(letterKey(letters[pick % (sizeof letters - 1)]));
          break;
        }
        case 7:
          theme_index = pick % 2;
          syntax_colors = pick % 3 != 0;
          show_debug = pick % 4 == 0;
          break;
        case 8: {
          // The pointer over a border shows its feedback glyphs.
          app.pointer_col = static_cast<std::uint16_t>(pick % app.screen_cols);
          app.pointer_row = static_cast<std::uint16_t>(pick / 7 % app.screen_rows);
          // Now and then a refused gesture's notice in the top bar, or gone.
          if (pick % 5 == 0) {
            constexpr std::string_view notice = "unsaved changes";
            std::copy(notice.begin(), notice.end(), app.confirm.notice.begin());
            app.confirm.notice_len = app.confirm.notice_len == 0 ? notice.size() : 0;
          }
          break;
        }
        case 9:
          if (pick % 4 == 0) {
            struct winsize size {};
            size.ws_col = static_cast<std::uint16_t>(60 + pick % 90);
            size.ws_row = static_cast<std::uint16_t>(12 + pick % 40);
            ASSERT_TRUE(app.handleWinsize(size));
          }
          break;
        }
      }
      steps += std::to_string(what) + " ";
      const std::string a = kept.frame();
      const std::string b = whole.frame();
      ASSERT_EQ(a.size(), b.size()) << "seed " << seed << " steps " << steps;
      ASSERT_TRUE(a == b) << "seed " << seed << " steps " << steps;
    }
  }
  show_debug = debug;
  syntax_colors = colors;
  theme_index = theme;
}

// Busy panes beside quiet ones, and every change a kept pane's stamp or
// keys stand for, one at a time: the same lines printed again and again
// (rows come back where the last frame drew others, or themselves) into
// panes outside tty mode with and without an overlay run or a line
// selection over them, modes, focus, a view scrolled back without output,
// the tag edited. Every frame writes the bytes of a whole redraw.
TEST_F(FrameReuseTest, KeptPanesWriteTheBytesOfWholeFramesAfterEachChange) {
  std::string lines;
  for (int i = 0; i < 60; ++i)
    lines +=
        "0123456789 abcdefghijklmnopqrstuvwxyz 0123456789 " + std::string(i % 3 != 0 ? "" : "x") + "\r\n";
  for (unsigned seed = 1; seed <= 3; ++seed) {
    RecordedApp kept, whole;
    whole.f.app->frame_reuse.enabled = false;
    whole.f.app->host.skip_untouched_rows = false;
    for (RecordedApp* r : {&kept, &whole}) {
      for (std::size_t slot = 0; slot < 4; ++slot)
        r->f.terminal(slot)->mode = slot == 3 ? PaneMode::tty : PaneMode::normal;
      r->f.columns({{0, 1}, {2, 3}});
      r->f.app->active = 3;
      r->f.layout(110, 34);
    }
    std::mt19937 rng(seed);
    std::string steps;
    for (int step = 0; step < 300; ++step) {
      const std::size_t slot = rng() % 4;
      const auto what = static_cast<unsigned>(rng() % 9);
      const std::size_t at = rng() % (lines.size() / 2);
      const std::size_t len = 100 + rng() % 1800;
      const auto pick = rng();
      for (RecordedApp* r : {&kept, &whole}) {
        App& app = *r->f.app;
        Pane& pane = *app.panes[slot];
        const auto top = static_cast<std::int32_t>(pane.topLine());
        switch (what) {
        case 0:
        case 1:
        case 2: {
          const std::string_view bytes = std::string_view(lines).substr(at, len);
          app.handlePtyOutput(slot, pane.generation,
                              {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
          break;
        }
        case 3: // an overlay run on a text row in view, or none
          pane.overlay_runs[0] = InsertionRun{top + static_cast<std::int32_t>(pick % 8), 2, 2, {'X', 'Y'}};
          pane.overlay_count = pane.overlay_count == 0 ? 1 : 0;
          break;
        case 4: // a line selection, or none
          pane.line_selection_active = !pane.line_selection_active;
          pane.line_selection_anchor = top + 1;
          pane.line_selection_end = top + static_cast<std::int32_t>(pick % 6);
          break;
        case 5: {
          static const PaneMode modes[] = {PaneMode::normal, PaneMode::insert, PaneMode::tty};
          pane.mode = modes[pick % 3];
          break;
        }
        case 6: app.active = slot; break;
        case 7: // the view scrolled back or forth with no output
          pane.terminal.activeScreen().pages.scroll(
              screen::Scroll::deltaRow(static_cast<std::int64_t>(pick % 7) - 4));
          break;
        case 8: // the tag edited, its cursor moved, or left
          pane.tag_edit = pick % 3 != 0;
          pane.tag_cursor = static_cast<std::uint16_t>(pick % 4);
          pane.tag_anchor = 0;
          pane.tag_selection_active = pick % 2 == 0;
          break;
        }
      }
      steps += std::to_string(what) + " ";
      const std::string a = kept.frame();
      const std::string b = whole.frame();
      ASSERT_TRUE(a == b) << "seed " << seed << " steps " << steps;
    }
  }
}

} // namespace
} // namespace tolvik::workspace
