// Text from outside printed into a window and rendered: whatever the bytes,
// the host terminal must receive only the renderer's own sequences and
// printable text. The rendered bytes go through the test suite's terminal
// model, which flags any control byte outside a known sequence, any
// ill-formed UTF-8 and any C1 code point.
//
// Input: byte 0 picks the wrap mode and width method, byte 1 the window's
// width and byte 2 its height; the rest is split at the first 0xFF byte (if
// any) into the text and a hyperlink target; a second render follows after
// printing the text again one row down.

#include "core/allocator.h"
#include "host/host_terminal.h"
#include "host/window.h"

#include "host/support/terminal_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::host;

std::string takeOutput(int fd) {
  std::string bytes;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  bytes.resize(static_cast<std::size_t>(end));
  if (end > 0 && ::pread(fd, bytes.data(), bytes.size(), 0) != end) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  if (::ftruncate(fd, 0) != 0) std::abort();
  return bytes;
}

// Only faults that mean the host terminal would act on the bytes: the
// model's layout findings depend on how adjacent cells' texts join.
bool unsafe(const std::vector<std::string>& faults) {
  for (const std::string& fault : faults) {
    if (fault.rfind("wide character wrapped", 0) == 0 || fault == "scrolled" ||
        fault == "character wider than the screen")
      continue;
    std::fprintf(stderr, "fault: %s\n", fault.c_str());
    return true;
  }
  return false;
}

int memoryFile() {
  static const int fd = memfd_create("print_render_fuzz", 0);
  if (fd < 0) std::abort();
  return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  const auto cols = static_cast<std::uint16_t>(data[1] % 24 + 1);
  const auto rows = static_cast<std::uint16_t>(data[2] % 6 + 1);
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t split = rest.find('\xff');
  const std::string text(rest.substr(0, split));
  const std::string uri(split == std::string_view::npos ? std::string_view{} : rest.substr(split + 1));

  const int fd = memoryFile();
  std::vector<std::uint8_t> buffer(kTtyWriterBufferSize);
  TtyWriter writer(fd, buffer);
  HostTerminal host(heapAllocator(), nullptr, {});
  host.alt_screen = true;
  const WidthMethod methods[] = {WidthMethod::wcwidth, WidthMethod::unicode, WidthMethod::split_zwj};
  host.width_method = methods[(mode >> 2) % 3];
  host.capabilities.explicit_width = (mode & 0x20) != 0;
  struct winsize size_ws {};
  size_ws.ws_col = static_cast<std::uint16_t>(cols + 2);
  size_ws.ws_row = static_cast<std::uint16_t>(rows + 2);
  if (!host.resize(writer, size_ws)) std::abort();
  (void)takeOutput(fd);

  const WrapMode wraps[] = {WrapMode::grapheme, WrapMode::word, WrapMode::none};
  const WrapMode wrap = wraps[(mode & 3) % 3];
  BorderOptions border;
  border.where = BorderLocation::all;
  const Window pane =
      Window::root(host.frame)
          .child({0, 0, static_cast<std::uint16_t>(cols + 2), static_cast<std::uint16_t>(rows + 2), border});
  const Segment segment{text, {}, {uri, uri.empty() ? std::string_view{} : std::string_view("id=1")}};
  (void)pane.print(segment, {0, 0, wrap, true});

  testing::TerminalModel model(size_ws.ws_col, size_ws.ws_row, host.width_method);
  if (!host.render(writer)) std::abort();
  model.feed(takeOutput(fd));
  if (unsafe(model.faults())) std::abort();

  // Again, shifted: the diff writes only what changed.
  (void)pane.print(segment, {1, static_cast<std::uint16_t>(mode >> 6), wrap, true});
  if (!host.render(writer)) std::abort();
  model.feed(takeOutput(fd));
  if (unsafe(model.faults())) std::abort();

  host.deinit(&heapAllocator(), writer);
  return 0;
}
