// Bytes as a pane's program writes them, through a Stream into a Terminal.
// The first byte shapes the run: grid width and height, and whether the
// reply and answer callbacks are installed; the second sets the sizes of the
// calls the rest is fed in, as a pty reader would cut it. Checked:
// every reply ends in the promised NUL and is bounded, the cursor and the
// scrolling region stay inside the grid, the title within its limit, and
// the screen and page-list integrity checks hold; everything is released
// at the end (ASan reports leaks).

#include "core/allocator.h"
#include "core/log.h"
#include "emulation/stream.h"
#include "emulation/terminal.h"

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

void discardLog(void*, std::string_view) {}

void check(bool ok) {
  if (!ok) std::abort();
}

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
  check(t.title.len <= StreamHandler::kMaxTitle);
  s.assertIntegrity();
  s.pages.assertIntegrity();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = [] {
    setLogPathForTesting("/dev/null");
    setLogSinkForTesting(&discardLog, nullptr);
    return true;
  }();
  (void)quiet;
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
    // Calls of 1 to 64 bytes, or of up to 8 KiB (more than one slice).
    const std::size_t chunk = size > 1 ? (data[1] & 0x40) != 0 ? 1 + (data[1] & 0x3F) : 64 * (data[1] + 1u) : 1;
    std::size_t unchecked = 0;
    for (std::size_t i = 2; i < size; i += chunk) {
      const std::size_t n = std::min(chunk, size - i);
      stream.nextSlice({data + i, n});
      if ((unchecked += n) >= 256) {
        checkTerminal(terminal);
        unchecked = 0;
      }
    }
    checkTerminal(terminal);
    stream.deinit();
  }
  terminal.deinit(heapAllocator());
  return 0;
}
