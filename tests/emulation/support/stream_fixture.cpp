/*
 * Runs bytes through a real stream and terminal and reads the outcome back in forms a test can
 * compare. feed hands bytes to the stream, whose handler calls back into the fixture through its
 * context pointer; those callbacks count events, answer queries or collect replies, while log
 * lines gather in the capture until taken. On the reading side state builds on rows, and rows
 * splits what text exports. sameBytewise and expectOnlyLogged sit on top and compare whole runs.
 * The stream works on the fixture's own terminal, so it is built after it and torn down before it.
 */
#include "emulation/support/stream_fixture.h"

#include "screen/formatter.h"

#include <cstdio>
#include <utility>

namespace tolvik::emulation::testing {

namespace {

// The callbacks are plain functions without captures, so context is their only way back to the
// fixture. It stays valid because the fixture can be neither copied nor assigned.
StreamFixture& fixtureOf(StreamHandler& h) { return *static_cast<StreamFixture*>(h.context); }

Terminal makeTerminal(Allocator& alloc, const StreamFixture::Options& fixture) {
  Terminal::Options opts;
  opts.cols = fixture.cols;
  opts.rows = fixture.rows;
  // With no budget given, the default in Terminal::Options stands.
  if (fixture.max_scrollback) opts.max_scrollback = *fixture.max_scrollback;
  auto made = Terminal::init(alloc, opts);
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

} // namespace

// The terminal is declared before opts_ and so is initialised first. That is why the allocator is
// picked from the parameter here: alloc() would read opts_ before it is set.
StreamFixture::StreamFixture(const Options& opts)
    : terminal(makeTerminal(opts.alloc != nullptr ? *opts.alloc : heapAllocator(), opts)), opts_(opts) {
  if (opts.capture_log) log_.emplace();
  // Built in the body, not in the initialiser list, because alloc() needs opts_, which is declared
  // after the stream.
  stream.emplace(terminal, alloc(), graphics::kDefaultMaxPayloadBytes);
  StreamHandler& h = stream->handler;
  h.context = this;
  if (opts.write_pty) h.write_pty = &StreamFixture::writePty;
  h.bell = [](StreamHandler& handler) { ++fixtureOf(handler).bells; };
  h.title_changed = [](StreamHandler& handler) { ++fixtureOf(handler).title_changes; };
  // The features are put into a copy of the attributes at each query, so a test may change either
  // one between feeds and see it in the next answer.
  h.device_attributes = [](StreamHandler& handler) {
    StreamFixture& f = fixtureOf(handler);
    DeviceAttributes attrs = f.attributes;
    attrs.primary.features = f.features;
    return attrs;
  };
  h.color_scheme = [](StreamHandler& handler) { return fixtureOf(handler).color_scheme; };
  // The view points into the fixture's own string, so it holds only until the test changes
  // answerback.
  h.enquiry_answer = [](StreamHandler& handler) { return std::string_view(fixtureOf(handler).answerback); };
  h.xtversion = [](StreamHandler& handler) { return std::string_view(fixtureOf(handler).xtversion_name); };
}

// The stream goes first, while the terminal it was built on still exists. Both get back the
// allocator they were made with.
StreamFixture::~StreamFixture() {
  stream->deinit();
  stream.reset();
  terminal.deinit(alloc());
}

void StreamFixture::writePty(StreamHandler& handler, std::string_view bytes) {
  // The promise to callbacks: a NUL right after the reply.
  EXPECT_EQ(bytes.data()[bytes.size()], '\0');
  // One entry per call: a reply written in two calls shows as two strings.
  fixtureOf(handler).replies_.emplace_back(bytes);
}

StreamFixture& StreamFixture::feed(std::string_view bytes) {
  stream->nextSlice({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return *this;
}

// The selection runs from the first to the last cell of the active area, which keeps scrollback
// out.
std::string StreamFixture::text() const {
  const screen::Screen& s = terminal.activeScreen();
  screen::ScreenFormatter f{&s};
  const screen::Pin tl = s.pages.topLeftPin(screen::PointTag::active);
  const std::optional<screen::Pin> br = s.pages.bottomRightPin(screen::PointTag::active);
  EXPECT_TRUE(br.has_value());
  f.content = screen::ScreenFormatter::Content::of(screen::Selection::byValue(tl, *br));
  // The buffer uses the heap and not the fixture's allocator, so a screen can still be read after
  // a test has made that allocator fail.
  screen::BufferWriter out(heapAllocator());
  EXPECT_TRUE(f.format(out).has_value());
  std::string result(out.bytes());
  out.deinit();
  return result;
}

// An empty export gives no rows, not one empty row. A blank row between two others is kept:
// "a\n\nb" gives "a", "" and "b".
std::vector<std::string> StreamFixture::rows() const {
  std::vector<std::string> out;
  const std::string all = text();
  if (all.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = all.find('\n', start);
    // On the last row nl is npos, so the length is far too large and substr cuts it to what is
    // left.
    out.push_back(all.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

namespace {
// Hands out the page as well as the cell, because a style id can only be looked up in the page
// that holds the cell.
const screen::Cell& cellAt(const Terminal& t, std::uint16_t x, std::uint16_t y, const screen::Page** page) {
  const std::optional<screen::Pin> pin = t.activeScreen().pages.pin({screen::PointTag::active, x, y});
  EXPECT_TRUE(pin.has_value());
  *page = &pin->node->page;
  return *pin->rowAndCell().cell;
}
} // namespace

char32_t StreamFixture::cell(std::uint16_t x, std::uint16_t y) const {
  const screen::Page* page = nullptr;
  return static_cast<char32_t>(cellAt(terminal, x, y, &page).codepoint());
}

const screen::Style& StreamFixture::styleAt(std::uint16_t x, std::uint16_t y) const {
  const screen::Page* page = nullptr;
  const screen::Cell& c = cellAt(terminal, x, y, &page);
  return page->styleOf(c.styleId());
}

std::string StreamFixture::vtExport() const {
  screen::ScreenFormatter f{&terminal.activeScreen()};
  f.opts.emit = screen::ScreenFormatter::Emit::vt;
  f.content = screen::ScreenFormatter::Content::all();
  screen::BufferWriter out(heapAllocator());
  EXPECT_TRUE(f.format(out).has_value());
  std::string result(out.bytes());
  out.deinit();
  return result;
}

Pos StreamFixture::cursor() const {
  const screen::Cursor& c = terminal.activeScreen().cursor;
  return {c.x, c.y};
}

// Mixes values of the active screen (cursor, charset, keyboard flags) with those of the terminal
// (modes, region, tab stops). Of a saved cursor only its presence is noted, so a change to its
// contents does not show in a comparison.
TerminalState StreamFixture::state() const {
  const screen::Screen& s = terminal.activeScreen();
  TerminalState st;
  st.rows = rows();
  st.cursor = cursor();
  st.pending_wrap = s.cursor.pending_wrap;
  st.protected_ = s.cursor.protected_;
  st.style = s.cursor.style;
  st.cursor_style = s.cursor.cursor_style;
  st.charset = s.charset;
  st.protected_mode = s.protected_mode;
  st.modes = terminal.modes;
  st.flags = terminal.flags;
  st.region = terminal.scrolling_region;
  st.status_display = terminal.status_display;
  for (std::size_t c = 0; c < terminal.tabstops.cols; ++c)
    if (terminal.tabstops.get(c)) st.tabstops.push_back(c);
  st.title = std::string(terminal.title.view());
  st.keyboard_flags = s.keyboard_flags.current();
  st.saved_cursor = s.saved_cursor.has_value();
  return st;
}

// A wrap left pending by an earlier print is dropped, so the next character lands at (x, y) and
// not on the row below.
void StreamFixture::moveCursor(std::uint16_t x, std::uint16_t y) {
  screen::Screen& s = terminal.activeScreen();
  s.cursor.pending_wrap = false;
  s.cursorAbsolute(x, y);
}

std::vector<std::string> StreamFixture::takeLog() {
  if (!log_) return {};
  std::vector<std::string> lines = log_->lines();
  log_->clear();
  return lines;
}

::testing::AssertionResult StreamFixture::sameBytewise(const Options& opts, std::string_view bytes) {
  // Results are copied out of the block so that the first fixture is destroyed before the second
  // is made; the two never capture the log at once.
  std::vector<std::string> whole_rows, whole_replies, whole_log;
  Pos whole_cursor;
  {
    StreamFixture whole(opts);
    whole.feed(bytes);
    whole_rows = whole.rows();
    whole_replies = whole.replies();
    whole_log = whole.takeLog();
    whole_cursor = whole.cursor();
  }
  // A fresh fixture for every split: each byte fed by a call of its own.
  StreamFixture split(opts);
  for (char c : bytes) split.feed(std::string_view(&c, 1));
  if (split.rows() != whole_rows) return ::testing::AssertionFailure() << "rows differ when fed byte by byte";
  if (split.cursor() != whole_cursor)
    return ::testing::AssertionFailure() << "cursor differs when fed byte by byte";
  if (split.replies() != whole_replies)
    return ::testing::AssertionFailure() << "replies differ when fed byte by byte";
  if (split.takeLog() != whole_log)
    return ::testing::AssertionFailure() << "log differs when fed byte by byte";
  return ::testing::AssertionSuccess();
}

std::string shown(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Made unsigned first: where char is signed, a byte such as 0x9b would be negative and print
    // with extra leading digits.
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1B) {
      out += "\\e";
    } else if (b < 0x20 || b >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::string streamLine(std::string_view text) {
  // Any text starting with "[" is taken as a complete line.
  if (text.starts_with("[")) return std::string(text);
  return "[warn] stream: " + std::string(text);
}

void expectOnlyLogged(std::string_view bytes, std::string_view line) {
  SCOPED_TRACE(shown(bytes));
  StreamFixture f(20, 6);
  f.moveCursor(3, 0);
  // Sets mode 2004 and a tab stop at column 3, which is not among the default stops at multiples
  // of 8.
  f.feed("\x1b[?2004h\x1b[W");
  f.moveCursor(5, 3);
  // Drops whatever the setup logged, so that only lines from `bytes` are counted.
  f.takeLog();
  const TerminalState before = f.state();
  f.feed(bytes);
  EXPECT_EQ(f.takeLog(), std::vector<std::string>{streamLine(line)});
  EXPECT_EQ(f.state(), before);
  EXPECT_TRUE(f.replies().empty());
  EXPECT_EQ(f.stream->parser.state, Parser::State::ground);
  EXPECT_TRUE(StreamFixture::sameBytewise({20, 6, nullptr}, bytes));
}

} // namespace tolvik::emulation::testing
