// A driver for the frame renderer, to watch it on a real terminal: it takes
// over the terminal, draws a bordered window with styled, wrapped text into
// the frame and renders it. Each key press draws the next frame, which
// differs from the one before only in its frame number, so the terminal
// receives only those cells. "q" (or end of input) restores the terminal.
//
//   render_demo            (in a terminal of at least 60 × 16)

#include "host/host_terminal.h"
#include "host/tty.h"
#include "host/window.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace tolvik;
using namespace tolvik::host;

HostStyle colored(std::uint8_t index, bool bold = false) {
  HostStyle style;
  style.fg = HostColor::indexed(index);
  style.bold = bold;
  return style;
}

// Prints the segments one after another, each starting where the last ended.
PrintResult printAll(const Window& window, std::span<const Segment> segments) {
  PrintResult at;
  for (const Segment& segment : segments)
    at = window.print(segment,
                      {.row_offset = at.row, .col_offset = at.col, .wrap = WrapMode::word, .commit = true});
  return at;
}

// `number` must stay alive until the frame is rendered: cells point into it.
void draw(HostScreen& frame, const std::string& number) {
  const Window root = Window::root(frame);
  root.fill(HostCell{});
  frame.cursor_visible = false;

  HostStyle title_style = colored(4, true);
  title_style.ul_style = HostUnderline::single;
  const Segment title[] = {{"tolvik render demo, frame ", title_style, {}}, {number, colored(1, true), {}}};
  printAll(root.initChild(2, 0, std::nullopt, 1), title);

  ChildOptions box;
  box.x_offset = 2;
  box.y_offset = 2;
  box.width = 56;
  box.height = 12;
  box.border.where = BorderLocation::all;
  box.border.glyphs = BorderGlyphs::rounded();
  box.border.style = colored(6);
  const Window inside = root.child(box).initChild(1, 0, 52, std::nullopt);

  HostStyle link_style;
  link_style.ul_style = HostUnderline::curly;
  link_style.fg = HostColor::rgb(80, 160, 255);
  HostStyle shown = colored(2, true);
  shown.reverse = true;
  const Segment body[] = {
      {"Each frame is drawn whole into cells; the renderer compares it with the frame it wrote last and "
       "sends ",
       {},
       {}},
      {"only the cells that changed", colored(3, true), {}},
      {", moving the cursor only across gaps. Text wraps between words inside this bordered window, keeps "
       "its ",
       {},
       {}},
      {"colours", colored(5), {}},
      {", its ", {}, {}},
      {"attributes",
       [] {
         HostStyle s;
         s.italic = true;
         s.strikethrough = true;
         return s;
       }(),
       {}},
      {" and its ", {}, {}},
      {"hyperlinks", link_style, {"https://example.org/tolvik", "id=demo"}},
      {".", {}, {}},
  };
  const PrintResult body_end = printAll(inside, body);
  // A second paragraph after an empty row. (A segment with a line break
  // ends on a fresh row, so paragraphs are printed apart.)
  const Segment footer[] = {
      {"This is frame ", {}, {}},
      {number, shown, {}},
      {"; press a key for the next one, q to quit.", {}, {}},
  };
  const PrintResult end = printAll(inside.initChild(0, body_end.row + 2, std::nullopt, std::nullopt), footer);
  inside.showCursor(end.col, static_cast<std::uint16_t>(body_end.row + 2 + end.row));
  frame.cursor_shape = HostCursorShape::beam;
}

} // namespace

int main() {
  std::vector<std::uint8_t> buffer(kTtyWriterBufferSize);
  auto opened = Tty::open(buffer);
  if (!opened) {
    std::fprintf(stderr, "render_demo: cannot take over the terminal: %s\n",
                 std::string(errorName(opened.error())).c_str());
    return 1;
  }
  Tty tty = *opened;
  // Ended from outside (Ctrl-C does not signal in raw mode, but kill does),
  // the demo leaves the terminal as it found it.
  if (!armEmergencyRestore(tty.fd, tty.saved_attributes)) {
    tty.deinit();
    std::fprintf(stderr, "render_demo: cannot install the signal handlers\n");
    return 1;
  }
  HostTerminal host(heapAllocator(), environ, {});

  auto run = [&]() -> Result<void> {
    TOLVIK_TRY(host.enterAltScreen(tty.writer));
    struct winsize size {};
    if (::ioctl(tty.fd, TIOCGWINSZ, &size) != 0) return fail(Error::NotATerminal);
    TOLVIK_TRY(host.resize(tty.writer, size));
    for (unsigned frame = 1;; ++frame) {
      const std::string number = std::to_string(frame);
      draw(host.frame, number);
      TOLVIK_TRY(host.render(tty.writer));
      char key = 0;
      ssize_t n;
      do n = ::read(tty.fd, &key, 1);
      while (n < 0 && errno == EINTR);
      if (n <= 0 || key == 'q') return {};
    }
  };
  auto result = run();
  host.deinit(&heapAllocator(), tty.writer);
  tty.deinit();
  if (!result) {
    std::fprintf(stderr, "render_demo: error.%s\n", std::string(errorName(result.error())).c_str());
    return 1;
  }
  return 0;
}
