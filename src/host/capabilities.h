#pragma once
// What the host terminal answered to the capability query.
//
// The tty reader thread records answers while the main thread waits for the
// query and after it (late answers still count); the renderer reads the
// current values at every frame. Every field is therefore an atomic byte:
// reading one is a plain load (`if (caps.explicit_width)`,
// `caps.width_method == WidthMethod::unicode` work through the implicit
// conversion), and no lock is shared between the reader and the renderer.

#include "host/width.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tolvik::host {

struct Capabilities {
  // The terminal answered the kitty keyboard flags query.
  std::atomic<bool> kitty_keyboard{false};
  // The terminal answered the kitty graphics query.
  std::atomic<bool> kitty_graphics{false};
  // How the terminal measures text: `unicode` after a mode-2027 report or
  // the explicit-width probe. The program measures with the host terminal's
  // `width_method`, taken from this when the query's wait ends.
  std::atomic<WidthMethod> width_method{WidthMethod::wcwidth};
  // Mode 1016 (pixel mouse coordinates) is supported; recorded only.
  std::atomic<bool> pixel_mouse{false};
  // Mode 2031 (colour-scheme notifications) is supported; recorded only.
  std::atomic<bool> color_scheme_updates{false};
  // The terminal honours OSC 66 widths: the renderer sends explicit widths.
  std::atomic<bool> explicit_width{false};
  // The terminal honours OSC 66 scaling.
  std::atomic<bool> scaled_text{false};
  // The terminal draws additional cursors.
  std::atomic<bool> multi_cursor{false};
};

// The combined query, written in one piece. In order: the states of modes
// 1016 (pixel mouse), 2027 (grapheme-cluster width) and 2031 (colour-scheme
// notifications); in-band size reports on; two width probes, each a space
// written at the top-left cell with OSC 66 (explicit width 1, then scale 2)
// followed by a cursor position request, whose answer reads as F3 with
// Shift (column 2) or Alt (column 3) where the terminal honours it; the
// multi-cursor and version queries; the kitty keyboard flags and graphics
// queries; and the primary device attributes, which every terminal answers
// and which therefore ends the wait.
inline constexpr std::string_view kCapabilityQuery = "\x1b[?1016$p"
                                                     "\x1b[?2027$p"
                                                     "\x1b[?2031$p"
                                                     "\x1b[?2048h"
                                                     "\x1b[H"
                                                     "\x1b]66;w=1; \x1b\\"
                                                     "\x1b[6n"
                                                     "\x1b[H"
                                                     "\x1b]66;s=2; \x1b\\"
                                                     "\x1b[6n"
                                                     "\x1b[> q"
                                                     "\x1b[>0q"
                                                     "\x1b[?u"
                                                     "\x1b_Gi=1,a=q\x1b\\"
                                                     "\x1b[c";
static_assert(kCapabilityQuery.size() == 102);

// The longest the start-up waits for the answers.
inline constexpr std::int64_t kCapabilityWaitNs = 20'000'000;
// The width probes' reports are recognised this long after the query.
inline constexpr std::int64_t kProbeAnswerWaitNs = 2'000'000'000;
inline constexpr std::uint32_t kProbeAnswers = 2;

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<WidthMethod>::is_always_lock_free);

} // namespace tolvik::host
