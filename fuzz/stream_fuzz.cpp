// Bytes as a pane's program writes them, through a Stream into a Terminal.
// The first byte shapes the run: grid width and height, and whether the
// reply and answer callbacks are installed; the second sets the sizes of the
// calls the rest is fed in, as a pty reader would cut it. Checked: every
// reply ends in the promised NUL and is bounded, the cursor and the
// scrolling region stay inside the grid, the title within its limit and
// made of whole code points, the screen and page-list integrity checks
// hold, and the final screen (styles included) and cursor equal those of a
// byte-at-a-time model built on the reference UTF-8 decoder; everything is
// released at the end (ASan reports leaks).

#include "core/allocator.h"
#include "core/log.h"
#include "emulation/stream.h"
#include "emulation/terminal.h"
#include "screen/formatter.h"
#include "simd/utf8.h"
#include "support/fuzz_support.h"

#include "simd/support/utf8_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace tolvik;
using namespace tolvik::emulation;

// Longer inputs are cut: every byte is processed, so time and memory
// follow the input's length.
constexpr std::size_t kMaxInput = 64 * 1024;
// The longest reply the handler can build from what these callbacks say.
constexpr std::size_t kMaxReply = 4096;

using tolvik::fuzzing::check;

constexpr std::uint16_t kFeatures[] = {1, 22, 28};

void writePty(StreamHandler&, std::string_view bytes) {
  check(bytes.size() <= kMaxReply);
  check(bytes.data()[bytes.size()] == '\0');
}

void checkTerminal(const Terminal& t) {
  const screen::Screen& s = t.activeScreen();
  check(s.cursor.x < t.cols && s.cursor.y < t.rows);
  const ScrollingRegion& r = t.scrolling_region;
  check(r.top <= r.bottom && r.bottom < t.rows && r.left <= r.right && r.right < t.cols);
  // The title: at most the limit and its NUL, and never cut inside a
  // UTF-8 sequence.
  check(t.title.len <= StreamHandler::kMaxTitle + 1);
  if (t.title.len > 0) {
    const std::uint8_t* title = t.title.buffer.data();
    check(title[t.title.len - 1] == 0);
    check(simd::utf8_complete_prefix_len(title, t.title.len - 1) == t.title.len - 1);
  }
  s.assertIntegrity();
  s.pages.assertIntegrity();
}

// The definition the slice loop must agree with, one byte at a time: in
// ground, bytes collect until the reference decoder calls them complete and
// its code points are executed or printed; from an ESC on, bytes go to the
// parser.
void feedModel(Stream& stream, const std::uint8_t* data, std::size_t size, std::string& pending) {
  const auto& reference = tolvik::simd::testing::Utf8Reference::get();
  for (std::size_t i = 0; i < size; ++i) {
    if (stream.parser.state != Parser::State::ground) {
      stream.next(data[i]);
      continue;
    }
    pending.push_back(static_cast<char>(data[i]));
    const std::size_t complete = reference.completePrefix(pending);
    for (std::uint32_t cp : reference.codePoints(std::string_view(pending).substr(0, complete))) {
      if (cp == 0x1B) stream.enterEscape();
      else if (cp < 0x20) stream.execute(static_cast<std::uint8_t>(cp));
      else stream.handler.print(static_cast<char32_t>(cp));
    }
    pending.erase(0, complete);
  }
}

// The whole page list with styles, the cursor and the title.
std::string snapshot(const Terminal& t) {
  const screen::Screen& s = t.activeScreen();
  screen::ScreenFormatter f{&s};
  f.opts.emit = screen::ScreenFormatter::Emit::vt;
  f.content = screen::ScreenFormatter::Content::all();
  screen::BufferWriter out(heapAllocator());
  check(f.format(out).has_value());
  std::string text(out.bytes());
  out.deinit();
  text += "|" + std::to_string(s.cursor.x) + "," + std::to_string(s.cursor.y) + "," +
          std::to_string(s.cursor.pending_wrap);
  // OSC strings are collected in runs: the title shows what they captured.
  text += "|" + std::string(t.title.view());
  return text;
}

// One run over the input: through nextSlice in the calls the second byte
// chooses, or through the model. Returns the final snapshot.
std::string run(const std::uint8_t* data, std::size_t size, bool model) {
  const std::uint8_t shape = data[0];
  Terminal::Options opts;
  opts.cols = static_cast<std::uint16_t>(1 + (shape & 0x1F));         // 1..32
  opts.rows = static_cast<std::uint16_t>(1 + ((shape >> 5) & 3) * 4); // 1, 5, 9, 13
  opts.max_scrollback = 64 * 1024;
  auto made = Terminal::init(heapAllocator(), opts);
  check(made.has_value());
  Terminal terminal = std::move(*made);
  std::string result;
  {
    Stream stream(terminal, heapAllocator(), 1 << 20);
    StreamHandler& h = stream.handler;
    if ((shape & 0x80) != 0) {
      h.write_pty = &writePty;
      h.device_attributes = [](StreamHandler&) { return DeviceAttributes{{62, kFeatures}, {1, 0, 0}, {7}}; };
      h.color_scheme = [](StreamHandler&) { return std::optional<ColorScheme>(ColorScheme::light); };
      h.enquiry_answer = [](StreamHandler&) { return std::string_view("answer"); };
      h.size = [](StreamHandler&) { return std::optional<SizeReportInfo>(SizeReportInfo{8, 16, 24, 80}); };
      h.xtversion = [](StreamHandler&) { return std::string_view(); };
      h.bell = [](StreamHandler&) {};
      h.title_changed = [](StreamHandler&) {};
    }
    // Calls of 1 to 64 bytes, or of 64 bytes to 12 KiB (more than one slice).
    const std::size_t chunk =
        size > 1 ? (data[1] & 0x40) != 0 ? 1 + (data[1] & 0x3F) : 64 * (data[1] + 1u) : 1;
    std::size_t unchecked = 0;
    std::string pending;
    for (std::size_t i = 2; i < size; i += chunk) {
      const std::size_t n = std::min(chunk, size - i);
      if (model) feedModel(stream, data + i, n, pending);
      else stream.nextSlice({data + i, n});
      if ((unchecked += n) >= 256) {
        checkTerminal(terminal);
        unchecked = 0;
      }
    }
    checkTerminal(terminal);
    result = snapshot(terminal);
    stream.deinit();
  }
  terminal.deinit(heapAllocator());
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvik::fuzzing::silenceLogs();
  if (size == 0) return 0;
  if (size > kMaxInput) size = kMaxInput;
  // The slice loop ends where the byte-at-a-time definition ends.
  check(run(data, size, false) == run(data, size, true));
  return 0;
}
