// The corpus through libtsm's screen and VTE, for comparison with ingest:
// peer::kScrollbackLines of scrollback, replies dropped.

#include "peer_main.h"

extern "C" {
#include <libtsm.h>
}

namespace {

void dropOutput(struct tsm_vte*, const char*, size_t, void*) {}

struct TsmPeer {
  tsm_screen* screen = nullptr;
  tsm_vte* vte = nullptr;

  // The screen comes first because the VTE is created on it and draws into it. libtsm takes
  // columns before rows, the reverse of this constructor's order.
  TsmPeer(int rows, int cols) {
    tsm_screen_new(&screen, nullptr, nullptr);
    tsm_screen_resize(screen, static_cast<unsigned>(cols), static_cast<unsigned>(rows));
    tsm_screen_set_max_sb(screen, peer::kScrollbackLines);
    tsm_vte_new(&vte, screen, dropOutput, nullptr, nullptr, nullptr);
  }
  ~TsmPeer() {
    // Releases in reverse order of creation, the VTE before the screen it draws into.
    tsm_vte_unref(vte);
    tsm_screen_unref(screen);
  }
  // A copy would unref both handles a second time.
  TsmPeer(const TsmPeer&) = delete;
  TsmPeer& operator=(const TsmPeer&) = delete;
  void feed(const char* bytes, std::size_t n) { tsm_vte_input(vte, bytes, n); }
};

} // namespace

int main(int argc, char** argv) { return peer::run<TsmPeer>(argc, argv, "tsm_ingest"); }
