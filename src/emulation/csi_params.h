#pragma once
// The parameter rules of the CSI sequences behind the cursor, tabulation,
// margin, erase, insert and delete operations: which intermediates and
// parameter counts a sequence accepts, what it turns into, and the warning
// written (scope `stream`) when it is refused. The dispatch calls one of
// these per final byte and runs the operation only on a value; a refused
// sequence has no other effect.

#include "emulation/parser.h"
#include "emulation/terminal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::emulation {

// The text a log line shows for a CSI sequence: "ESC [ ", the intermediates
// as characters, " { ", the parameters in decimal joined by ", ", " } " and
// the final byte (CSI 5 ; 10 H reads "ESC [  { 5, 10 } H"). Separators are
// not shown. 24 parameters of 5 digits fit.
struct CsiText {
  static constexpr std::size_t kCapacity = 192;
  std::array<char, kCapacity> bytes{};
  std::size_t len = 0;

  std::string_view view() const noexcept { return {bytes.data(), len}; }
};
CsiText formatCsi(const CsiCommand& cmd) noexcept;

// The count n of a count-taking sequence, finals @ A k B C D j E F G `
// I Z a b d e X P L M S T: no parameter gives 1, one parameter its value
// (0 included; ICH alone turns 0 into 1), more parameters and any
// intermediate refuse the sequence.
std::optional<std::uint16_t> csiCount(const CsiCommand& cmd) noexcept;

// CUP/HVP (H, f): (row, column) as Terminal.setCursorPos takes them.
struct CursorPosition {
  std::uint16_t row = 1;
  std::uint16_t col = 1;
};
std::optional<CursorPosition> csiCursorPosition(const CsiCommand& cmd) noexcept;

// DECSTBM (r) and DECSLRM (s) without intermediates: the pair as the margin
// operations take it. For s, no parameter is the ambiguous CSI s, which the
// dispatch sends to Terminal.saveCursorOrResetMargins.
struct MarginPair {
  std::uint16_t first = 0;
  std::uint16_t second = 0;
};
std::optional<MarginPair> csiTopAndBottomMargin(const CsiCommand& cmd) noexcept;
enum class CsiSKind : std::uint8_t { save_cursor_or_reset_margins, left_and_right_margin };
struct CsiS {
  CsiSKind kind = CsiSKind::save_cursor_or_reset_margins;
  MarginPair margins{};
};
std::optional<CsiS> csiLeftAndRightMargin(const CsiCommand& cmd) noexcept;

// ED/DECSED (J) and EL/DECSEL (K): the mode and whether the selective form
// ("?", protected cells kept) was asked for.
struct EraseDisplayRequest {
  EraseDisplay mode = EraseDisplay::below;
  bool protected_req = false;
};
std::optional<EraseDisplayRequest> csiEraseDisplay(const CsiCommand& cmd) noexcept;
struct EraseLineRequest {
  EraseLine mode = EraseLine::right;
  bool protected_req = false;
};
std::optional<EraseLineRequest> csiEraseLine(const CsiCommand& cmd) noexcept;

// TBC (g), CTC (W) and DECST8C (? 5 W).
enum class TabAction : std::uint8_t { set, clear_current, clear_all, reset };
std::optional<TabAction> csiTabClear(const CsiCommand& cmd) noexcept;
std::optional<TabAction> csiTabControl(const CsiCommand& cmd) noexcept;

} // namespace tolvik::emulation
