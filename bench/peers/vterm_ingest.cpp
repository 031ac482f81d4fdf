// The corpus through libvterm's screen layer, for comparison with ingest:
// UTF-8, the alternate screen on, replies read and dropped, and every line
// pushed off the top kept (cells copied) in a ring of peer::kScrollbackLines.

#include "peer_main.h"

extern "C" {
#include <vterm.h>
}

namespace {

struct Scrollback {
  std::vector<std::vector<VTermScreenCell>> lines;
  std::size_t next = 0;
};

int pushLine(int cols, const VTermScreenCell* cells, void* user) {
  auto& sb = *static_cast<Scrollback*>(user);
  if (sb.lines.size() < static_cast<std::size_t>(peer::kScrollbackLines)) sb.lines.emplace_back();
  std::vector<VTermScreenCell>& line = sb.lines[sb.next % sb.lines.size()];
  line.assign(cells, cells + cols);
  sb.next += 1;
  return 1;
}

int popLine(int cols, VTermScreenCell* cells, void* user) {
  auto& sb = *static_cast<Scrollback*>(user);
  if (sb.lines.empty()) return 0;
  // After three pushes next is 3, and (3 + 3 - 1) % 3 gives 2, the last line. Adding the size
  // first keeps a next of 0 from wrapping below zero.
  sb.next = (sb.next + sb.lines.size() - 1) % sb.lines.size();
  const std::vector<VTermScreenCell>& line = sb.lines[sb.next];
  // Lines keep the width they were pushed at: one of 80 cells popped at 100 columns gets 20 zeroed
  // cells.
  for (int i = 0; i < cols; ++i)
    cells[i] = i < static_cast<int>(line.size()) ? line[static_cast<std::size_t>(i)] : VTermScreenCell{};
  sb.lines.erase(sb.lines.begin() + static_cast<long>(sb.next));
  if (sb.next >= sb.lines.size()) sb.next = 0;
  return 1;
}

void dropOutput(const char*, size_t, void*) {}

struct VtermPeer {
  VTerm* vt;
  Scrollback sb;
  // libvterm keeps pointers to this table and to sb, so both must stay in place until vterm_free.
  VTermScreenCallbacks callbacks{};

  VtermPeer(int rows, int cols) : vt(vterm_new(rows, cols)) {
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, dropOutput, nullptr);
    VTermScreen* screen = vterm_obtain_screen(vt);
    callbacks.sb_pushline = pushLine;
    callbacks.sb_popline = popLine;
    vterm_screen_set_callbacks(screen, &callbacks, &sb);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  }
  ~VtermPeer() { vterm_free(vt); }
  VtermPeer(const VtermPeer&) = delete;
  VtermPeer& operator=(const VtermPeer&) = delete;
  void feed(const char* bytes, std::size_t n) { vterm_input_write(vt, bytes, n); }
};

} // namespace

int main(int argc, char** argv) { return peer::run<VtermPeer>(argc, argv, "vterm_ingest"); }
