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
#include "core/byte_list.h"
#include "core/expected.h"
#include "emulation/charsets.h"
#include "emulation/modes.h"
#include "emulation/mouse_shape.h"
#include "emulation/osc_command.h"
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

// ED and DECSED (CSI Ps J): which part of the display to erase.
enum class EraseDisplay : std::uint8_t {
  below = 0,
  above = 1,
  complete = 2,
  scrollback = 3,
  scroll_complete = 22
};

// EL and DECSEL (CSI Ps K): which part of the cursor row to erase.
enum class EraseLine : std::uint8_t { right = 0, left = 1, complete = 2 };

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
  screen::Screen& activeScreen() const noexcept { return *screens.active_screen; }

  // The operations below act on the active screen and its cursor. Counts of
  // 0 mean what each sequence says; positions are clamped, so none of them
  // can leave the cursor outside the grid whatever a program sends.

  // ---- resize (terminal_resize.cpp) ----

  // A new grid of cols x rows (both at least 1); the same grid changes
  // nothing. A width change resets the tab stops; the primary screen is
  // rewrapped while autowrap is set, the alternate one never; the shell's
  // prompt rows are cleared as its redraw option says; the cursor keeps its
  // style and link and the saved cursor follows its cell. `alloc` owns the
  // tab stops. On an error (OutOfMemory, or a page list's own) the terminal
  // keeps one grid for itself and every screen it holds (the old one or the
  // new one), an alternate screen that could not follow being released.
  Result<void> resize(Allocator& alloc, std::uint16_t cols, std::uint16_t rows) noexcept;
  // Mode 3 (DECCOLM) after its bit was written: 132 columns when `wide`, else
  // 80, the screen erased and the cursor home; only while mode 40 allows it,
  // otherwise the bit is cleared again and nothing changes.
  Result<void> setColumnMode(bool wide) noexcept;

  // ---- cursor movement (terminal_cursor.cpp) ----

  // CUP/HVP: 1-based row and column, 0 counting as 1; in origin mode
  // relative to the top and left margins and clamped to the region, else
  // clamped to the screen. Clears the pending wrap.
  void setCursorPos(std::uint16_t row, std::uint16_t col) noexcept;
  // CUU: up by count (0 as 1), stopping at the top margin when the cursor
  // starts at or below it, else at row 0. Clears the pending wrap.
  void cursorUp(std::uint16_t count) noexcept;
  // CUD: the same downwards with the bottom margin and the last row.
  void cursorDown(std::uint16_t count) noexcept;
  // CUF: the same to the right with the right margin and the last column.
  void cursorRight(std::uint16_t count) noexcept;
  // BS (count 1) and CUB: left by count (0 as 1); with autowrap and a
  // reverse-wrap mode the cursor may go on at the end of the row above.
  void cursorLeft(std::uint16_t count) noexcept;
  // The single-axis moves keep the other coordinate where it is, and clamp
  // the moved one as setCursorPos does (to the region in origin mode).
  // CHA/HPA: 1-based column, 0 as 1.
  void setCursorColAbsolute(std::uint16_t col) noexcept;
  // VPA: 1-based row, 0 as 1.
  void cursorRow(std::uint16_t row) noexcept;
  // VPR and HPR: down or right by n (0 moves nothing but clears the
  // pending wrap).
  void cursorRowRelative(std::uint16_t n) noexcept;
  void cursorColRelative(std::uint16_t n) noexcept;
  // CR: to the left margin, or to column 0 from left of it outside origin
  // mode. Clears the pending wrap.
  void carriageReturn() noexcept;
  // HT (count 1) and CHT: to the next tab stop count times, never past the
  // right margin; a cursor at or right of it stays. Leaves the pending wrap.
  void horizontalTab(std::uint16_t count) noexcept;
  // CBT: to the previous tab stop count times, not left of column 0 (of the
  // left margin in origin mode). Leaves the pending wrap.
  void horizontalTabBack(std::uint16_t count) noexcept;
  // HTS and CSI W: a stop at the cursor column.
  void tabSet() noexcept;
  // TBC 0 and CSI 2 W: the stop at the cursor column cleared.
  void tabClearCurrent() noexcept;
  // TBC 3 and CSI 5 W.
  void tabClearAll() noexcept;
  // CSI ? 5 W: the default stops again.
  void tabReset() noexcept;

  // ---- index, scrolling and margins (terminal_scroll.cpp) ----

  // IND, and the line feed under LF and soft wraps: down one row, or at the
  // bottom margin (inside the left and right margins) the region scrolls up
  // one. A full-width region at the top of the screen sends its top row into
  // the scrollback without moving the rest of the screen. Errors of page
  // memory; the cursor stays consistent.
  Result<void> index() noexcept;
  // `n` index calls at once, stopping at the first failure, with the same
  // result: the moves down to the bottom margin one by one (at most a
  // screen's height), then the scrolls there in one loop. A region that
  // does not start at the top keeps no scrolled rows, so it scrolls at
  // most its own height: every scroll past that leaves the same rows.
  Result<void> indexRows(std::uint32_t n) noexcept;
  // LF, VT, FF: index (a failure is logged as the action's error), then a
  // carriage return when LNM is set.
  void linefeed() noexcept;
  // SU: the region up by n rows; a full-width region at the top of the
  // screen sends them into the scrollback. The cursor and its pending wrap
  // are put back.
  Result<void> scrollUp(std::uint16_t n) noexcept;
  // RI: at the top margin inside the left and right margins the region
  // scrolls down one; otherwise up one row (not past the top margin or row
  // 0).
  void reverseIndex() noexcept;
  // DECSTBM: 1-based, 0 for the default; a region of one row or an
  // inverted one is refused. Homes the cursor when accepted.
  void setTopAndBottomMargin(std::uint16_t top, std::uint16_t bottom) noexcept;
  // DECSLRM, only while mode 69 is set; otherwise as DECSTBM.
  void setLeftAndRightMargin(std::uint16_t left, std::uint16_t right) noexcept;
  // CSI s without parameters: the left and right margins reset while mode
  // 69 is set, DECSC otherwise.
  void saveCursorOrResetMargins() noexcept;
  // DECSC: the cursor's place, style, protection and pending wrap, origin
  // mode and the character sets into the active screen's saved cursor.
  void saveCursor() noexcept;

  // ---- erasing (terminal_erase.cpp) ----

  // ED/DECSED. `protected_req` (the selective forms) keeps protected cells;
  // protection set by SPA (iso) is kept whatever the request.
  void eraseDisplay(EraseDisplay mode, bool protected_req) noexcept;
  // EL/DECSEL, with the same protection rule.
  void eraseLine(EraseLine mode, bool protected_req) noexcept;
  // ECH: count cells (0 as 1) from the cursor blanked, not past the row's
  // end; a wide character on either boundary goes whole.
  void eraseChars(std::uint16_t count) noexcept;

  // ---- insertion and deletion (terminal_insert_delete.cpp) ----

  // ICH and insert-mode printing: count blank cells at the cursor inside
  // the left and right margins, the rest pushed right (what passes the right
  // margin is lost). The cursor does not move.
  void insertBlanks(std::uint16_t count) noexcept;
  // DCH: count cells at the cursor deleted inside the margins, the rest
  // pulled left and blanks at the right margin.
  void deleteChars(std::uint16_t count) noexcept;
  // IL: count blank rows at the cursor row inside the scrolling region; the
  // rows below move towards the bottom margin. The cursor goes to the left
  // margin.
  void insertLines(std::uint16_t count) noexcept;
  // DL: count rows at the cursor row removed inside the scrolling region;
  // the rows below move up and blank rows enter at the bottom margin. The
  // cursor goes to the left margin.
  void deleteLines(std::uint16_t count) noexcept;
  // SD: the region down by count rows; the cursor and its pending wrap stay.
  void scrollDown(std::uint16_t count) noexcept;
  // Before the cells between the left and right margins of `row` move: a
  // wide character standing across either margin is blanked, and a
  // spacer_head in the last column becomes narrow when the margins reach the
  // row's ends.
  void splitWideAtMargins(screen::Page& page, screen::Row* row) noexcept;

  // ---- printing (terminal_print.cpp) ----

  // One code point a program wrote: translated by the character set in
  // force, joined to the cell before it when it continues a grapheme
  // cluster, wrapped and inserted as the modes say. Fails only with what
  // scrolling and grapheme storage may return (OutOfMemory and the
  // page-capacity errors); the cells printed before the failure stay.
  Result<void> print(char32_t c) noexcept;
  // The shortcut of text: code points from `cps` printed as print would
  // print them, as long as each is a plain store into the cursor's row (no
  // wrap, insert, translation or link; no old cell with a link, a grapheme
  // or half of a wide character; an old cell's other style is released as
  // print releases it, for 0x20..0xFF). Past 0xFF, without the grapheme
  // clustering mode: characters of one column, wide characters whose two
  // cells fit, and zero-width code points joined to the cell just written.
  // Returns how many it printed; the caller prints the next one with print.
  std::size_t printNarrowRun(const std::uint32_t* cps, std::size_t n) noexcept;
  // printNarrowRun over bytes of plain ASCII (0x20 to 0x7F), as the pane
  // wrote them; it stops at the first other byte.
  std::size_t printAsciiRun(const std::uint8_t* bytes, std::size_t n) noexcept;
  // A line feed (after a carriage return with `carriage_return`: CR LF) and
  // the plain ASCII right after it (`bytes`, printed as printAsciiRun prints
  // them) in one step, when the line feed scrolls the whole screen at its
  // last row into the scrollback and the cursor is in the default style
  // without a link: the new row is written once, its text stored and the
  // rest cleared, rather than cleared whole first.
  // Line feeds (or CR LF) right after that text, and the text after each,
  // go the same way at once. False when it does nothing (the caller runs
  // carriageReturn() and linefeed()); otherwise `printed` is how many of
  // `bytes` it took.
  // (Not an optional count: built in memory a byte at a time, it is read
  // back whole, a stall on every line.)
  bool linefeedThenAscii(bool carriage_return, const std::uint8_t* bytes, std::size_t n,
                         std::size_t& printed) noexcept;
  // Writes the cursor cell: `c` through the armed single shift or GL, the
  // cursor's style, protection, semantic content and link. The cursor does
  // not move.
  void printCell(char32_t c, screen::Wide wide) noexcept;
  // The soft wrap: index, then the left margin, the row marked as continued.
  Result<void> printWrap() noexcept;
  // REP: `previous_char` printed `count` more times (0 counts as 1);
  // nothing without one. Stops at the first failing print.
  Result<void> printRepeat(std::uint16_t count) noexcept;

  // ---- character sets (charsets.cpp) ----

  // Designation: `set` into `slot`.
  void configureCharset(CharsetSlot slot, Charset set) noexcept;
  // SO, SI, the locking shifts and the single shifts.
  void invokeCharset(CharsetInvocation invocation) noexcept;

  // ---- operations of ESC sequences (terminal_esc.cpp) ----

  // DECRC: the saved cursor back, or the defaults when nothing was saved.
  void restoreCursor() noexcept;
  // NEL: index, then carriage return whatever LNM says; the index's error
  // is returned and the carriage return then skipped.
  Result<void> nextLine() noexcept;
  // DECALN: margins and origin mode reset, every cell of the screen an "E"
  // in the cursor's colours, the cursor home. The only error is that of
  // making the cursor's new style current; nothing changes then.
  Result<void> decaln() noexcept;

  // ---- semantic-prompt marks (terminal_prompt.cpp) ----

  // OSC 133: the cursor's semantic content, the cursor row's prompt mark,
  // and with a new prompt the shell's redraw and click options. Only the
  // index of a fresh line fails (its error is returned, nothing marked).
  Result<void> semanticPrompt(SemanticPromptAction action, std::string_view options) noexcept;

  // ---- the alternate screen (terminal_screen_switch.cpp) ----

  // Modes 47, 1047 and 1049 (`variant`) set or reset: to the alternate
  // screen (made the first time, without scrollback) or back to the
  // primary one, the cursor travelling along; 1047 erases the alternate
  // screen when leaving it, 1049 saves the cursor and erases it when
  // entering and restores the cursor when leaving. Errors are those of
  // making the alternate screen; the terminal then stays where it was.
  Result<void> switchScreen(Mode variant, bool enabled) noexcept;
};

} // namespace tolvik::emulation
