// Bytes as a pane's program writes them, through a Stream into a Terminal.
// The first byte shapes the run: grid width and height, and whether the
// reply and answer callbacks are installed. Text in ground is printed one
// code point at a time and controls executed (the slice loop's job, done
// plainly here); everything from an ESC on goes to Stream::next. Checked:
// every reply ends in the promised NUL and is bounded, the cursor and the
// scrolling region stay inside the grid, the title within its limit and
// made of whole code points, and the screen and page-list integrity checks
// hold; everything is released at the end (ASan reports leaks).

#include "core/allocator.h"
#include "core/log.h"
#include "emulation/simd/utf8.h"
#include "emulation/stream.h"
#include "emulation/terminal.h"
#include "support/fuzz_support.h"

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

struct Run {
  Stream& stream;
  std::string pending; // a character split across bytes

  // Prints the first `len` pending bytes (at most 4: only an incomplete
  // character waits).
  void flush(std::size_t len) {
    std::uint32_t cps[8];
    const std::size_t n = simd::utf8_decode_lossy(reinterpret_cast<const std::uint8_t*>(pending.data()), len, cps);
    pending.erase(0, len);
    for (std::size_t i = 0; i < n; ++i) stream.handler.print(static_cast<char32_t>(cps[i]));
  }
  void flush() { flush(pending.size()); }

  void byte(std::uint8_t b) {
    if (stream.parser.state != Parser::State::ground) {
      stream.next(b);
      return;
    }
    if (b >= 0x80 || (!pending.empty() && b >= 0x20)) {
      pending.push_back(static_cast<char>(b));
      const auto* p = reinterpret_cast<const std::uint8_t*>(pending.data());
      if (const std::size_t complete = simd::utf8_complete_prefix_len(p, pending.size()); complete > 0)
        flush(complete);
      return;
    }
    flush();
    if (b == 0x1B)
      stream.enterEscape();
    else if (b < 0x20)
      stream.execute(b);
    else
      stream.handler.print(b);
  }
};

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvik::fuzzing::silenceLogs();
  if (size == 0) return 0;
  if (size > kMaxInput) size = kMaxInput;
  const std::uint8_t shape = data[0];

  Terminal::Options opts;
  opts.cols = static_cast<std::uint16_t>(1 + (shape & 0x1F));     // 1..32
  opts.rows = static_cast<std::uint16_t>(1 + ((shape >> 5) & 3) * 4); // 1, 5, 9, 13
  opts.max_scrollback = 64 * 1024;
  auto made = Terminal::init(heapAllocator(), opts);
  check(made.has_value());
  Terminal terminal = std::move(*made);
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
    Run run{stream, {}};
    for (std::size_t i = 1; i < size; ++i) {
      run.byte(data[i]);
      if ((i & 0xFF) == 0) checkTerminal(terminal);
    }
    run.flush();
    checkTerminal(terminal);
    stream.deinit();
  }
  terminal.deinit(heapAllocator());
  return 0;
}
