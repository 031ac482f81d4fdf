#pragma once
// One emulated terminal: everything a program under a pseudo-terminal can
// change by writing escape sequences, apart from the bytes still inside the
// parser. Every pane embeds one and drives it through its stream; the
// terminal operations are methods of this record, which they read and write
// directly. Main thread only.
//
// The terminal owns its screens (heap records in a `ScreenSet`: the primary
// screen with scrollback for the whole life of the terminal, the alternate
// one from the first switch to it until a full reset), its tab stops, the
// title and working-directory texts, its colours and its modes.

#include "core/allocator.h"
#include "core/expected.h"
#include "emulation/byte_list.h"
#include "emulation/charsets.h"
#include "emulation/modes.h"
#include "emulation/mouse_shape.h"
#include "emulation/tabstops.h"
#include "emulation/terminal_colors.h"
#include "emulation/terminal_flags.h"
#include "graphics/image_storage.h"
#include "screen/screen.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tolvik::emulation {

enum class ScreenKey : std::uint8_t { primary = 0, alternate = 1 };

struct ScreenSet {
  screen::Screen* active_screen = nullptr;   // the screen every operation works on
  std::array<screen::Screen*, 2> slots{};    // by ScreenKey; heap records, owned
  std::uint8_t initialized = 0;              // bit per ScreenKey whose screen exists
  ScreenKey active_key = ScreenKey::primary; // the key of active_screen

  ScreenSet() = default;
  ScreenSet(const ScreenSet&) = delete;
  ScreenSet& operator=(const ScreenSet&) = delete;
  ScreenSet(ScreenSet&& other) noexcept { *this = static_cast<ScreenSet&&>(other); }
  ScreenSet& operator=(ScreenSet&& other) noexcept;

  static constexpr std::uint8_t bitOf(ScreenKey key) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(key));
  }
  bool exists(ScreenKey key) const noexcept { return (initialized & bitOf(key)) != 0; }
  // The screen of `key`; null when it does not exist.
  screen::Screen* get(ScreenKey key) const noexcept {
    return exists(key) ? slots[static_cast<std::size_t>(key)] : nullptr;
  }

  // Releases every existing screen, primary first: `Screen.deinit`, then
  // its record. The set is empty afterwards.
  void deinit(Allocator& alloc) noexcept;
};

// Margins, inclusive, always inside the grid with top <= bottom and
// left <= right; the whole grid when no margins are set.
struct ScrollingRegion {
  std::uint16_t top = 0;
  std::uint16_t bottom = 0;
  std::uint16_t left = 0;
  std::uint16_t right = 0;

  static constexpr ScrollingRegion full(std::uint16_t cols, std::uint16_t rows) noexcept {
    return {0, static_cast<std::uint16_t>(rows - 1), 0, static_cast<std::uint16_t>(cols - 1)};
  }
  friend constexpr bool operator==(ScrollingRegion, ScrollingRegion) noexcept = default;
};

// While the status line is selected, printing does nothing.
enum class StatusDisplay : std::uint8_t { main_display = 0, status_line = 1 };

// The most code points one cell's grapheme cluster holds, its base
// included: a program that writes combining marks without end would
// otherwise grow the page's grapheme memory without end. Code points that
// would join a full cluster are dropped.
inline constexpr std::size_t kMaxClusterCodepoints = 32;

struct Terminal {
  // What the creator passes; the defaults are what the workspace passes,
  // except the grid, which is always the pane's own.
  struct Options {
    std::uint64_t max_scrollback = 16 * 1024 * 1024; // page-memory budget of each screen
    TerminalColors colors = TerminalColors::builtin();
    ModeBits default_modes{};                             // the built-in defaults
    std::uint64_t kitty_image_storage_limit = 10'000'000; // bytes of images per screen
    std::uint16_t cols = 0;                               // at least 1
    std::uint16_t rows = 0;                               // at least 1
    graphics::AllowedMedia kitty_image_loading{};         // media besides direct data
  };

  ScreenSet screens{};
  Tabstops tabstops{};
  ByteList pwd{};   // working directory last reported (OSC 7)
  ByteList title{}; // window title (OSC 0/2)
  TerminalColors colors{};
  ModeState modes{};
  std::uint32_t width_px = 0; // screen size in pixels; nothing here changes them
  std::uint32_t height_px = 0;
  std::optional<char32_t> previous_char{}; // the last character printed in a cell of its own (REP)
  MouseShape mouse_shape = MouseShape::text;
  TerminalFlags flags{};
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  ScrollingRegion scrolling_region{};
  StatusDisplay status_display = StatusDisplay::main_display;

  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  Terminal(Terminal&&) noexcept = default;
  Terminal& operator=(Terminal&&) noexcept = default;

  // A terminal with its primary screen, the default tab stops and the
  // options' colours and modes. All or nothing: on an error (OutOfMemory,
  // or what the screen or the tab stops return) nothing stays allocated.
  static Result<Terminal> init(Allocator& alloc, const Options& opts) noexcept;

  // Frees the tab stops, every screen, the working directory and the title,
  // with the allocator the terminal was made with. Unusable afterwards.
  void deinit(Allocator& alloc) noexcept;

  // RIS (terminal_reset.cpp): back to the state of a new terminal, keeping
  // the size, the colours, the pointer shape and the image-store limits it
  // was created with; the alternate screen is released and the primary
  // screen's rows are rebuilt inside the memory its pools already hold.
  // Never fails: running out of memory here ends the process.
  void fullReset() noexcept;

  screen::Screen& primaryScreen() const noexcept { return *screens.get(ScreenKey::primary); }

  // IND: the cursor one row down, scrolling the region at its bottom
  // margin. OutOfMemory or a page-capacity error when scrolling fails.
  Result<void> index() noexcept;
  // ICH: n blank cells at the cursor, the cells from the cursor to the right
  // margin shifted right. The cursor does not move.
  void insertBlanks(std::uint16_t n) noexcept;

  // Printing (terminal_print.cpp), on the active screen at its cursor.

  // One code point a program wrote: translated by the character set in
  // force, joined to the cell before it when it continues a grapheme
  // cluster, wrapped and inserted as the modes say. Fails only with what
  // scrolling and grapheme storage may return (OutOfMemory and the
  // page-capacity errors); the cells printed before the failure stay.
  Result<void> print(char32_t c) noexcept;
  // Writes the cursor cell: `c` through the armed single shift or GL, the
  // cursor's style, protection, semantic content and link. The cursor does
  // not move.
  void printCell(char32_t c, screen::Wide wide) noexcept;
  // The soft wrap: index, then the left margin, the row marked as continued.
  Result<void> printWrap() noexcept;
  // REP: `previous_char` printed `count` more times (0 counts as 1);
  // nothing without one. Stops at the first failing print.
  Result<void> printRepeat(std::uint16_t count) noexcept;

  // Character sets (charsets.cpp), of the active screen.

  // Designation: `set` into `slot`.
  void configureCharset(CharsetSlot slot, Charset set) noexcept;
  // SO, SI, the locking shifts and the single shifts.
  void invokeCharset(CharsetInvocation invocation) noexcept;
};

} // namespace tolvik::emulation
