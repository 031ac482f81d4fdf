#pragma once
// The 41 modes a terminal knows, how their values are stored, and the bytes
// of the answer to a mode request.
//
// A mode is addressed by a number in one of two namespaces: ANSI modes (SM/RM,
// CSI Pm h / l) and DEC private modes (CSI ? Pm h / l). The tag keeps both
// apart: the number in bits 0-14, bit 15 set for ANSI, so ANSI 4 (insert) is
// 0x8004 and DEC 4 (smooth scroll) is 4. Every set of mode values is one bit
// per table row, row 0 in bit 0, packed into a 64-bit word.

#include "core/assert.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::emulation {

enum class ModeKind : std::uint8_t { dec, ansi };

// One row per mode, in bit order: name, kind, number, built-in default.
#define TOLVIK_MODES(X)                                                                                      \
  X(keyboard_locked, ansi, 2, false)                                                                         \
  X(character_insert, ansi, 4, false)                                                                        \
  X(send_receive, ansi, 12, true)                                                                            \
  X(linefeed_newline, ansi, 20, false)                                                                       \
  X(cursor_keys_application, dec, 1, false)                                                                  \
  X(column_132, dec, 3, false)                                                                               \
  X(smooth_scroll, dec, 4, false)                                                                            \
  X(reverse_video, dec, 5, false)                                                                            \
  X(origin, dec, 6, false)                                                                                   \
  X(autowrap, dec, 7, true)                                                                                  \
  X(autorepeat, dec, 8, false)                                                                               \
  X(mouse_x10, dec, 9, false)                                                                                \
  X(cursor_blink, dec, 12, false)                                                                            \
  X(cursor_visible, dec, 25, true)                                                                           \
  X(allow_column_switch, dec, 40, false)                                                                     \
  X(reverse_wrap, dec, 45, false)                                                                            \
  X(alt_screen_legacy, dec, 47, false)                                                                       \
  X(keypad_application, dec, 66, false)                                                                      \
  X(backarrow_sends_backspace, dec, 67, false)                                                               \
  X(left_right_margins, dec, 69, false)                                                                      \
  X(mouse_normal, dec, 1000, false)                                                                          \
  X(mouse_button_motion, dec, 1002, false)                                                                   \
  X(mouse_any_motion, dec, 1003, false)                                                                      \
  X(focus_events, dec, 1004, false)                                                                          \
  X(mouse_format_utf8, dec, 1005, false)                                                                     \
  X(mouse_format_sgr, dec, 1006, false)                                                                      \
  X(mouse_alternate_scroll, dec, 1007, true)                                                                 \
  X(mouse_format_urxvt, dec, 1015, false)                                                                    \
  X(mouse_format_sgr_pixels, dec, 1016, false)                                                               \
  X(numlock_keypad, dec, 1035, true)                                                                         \
  X(meta_sends_escape, dec, 1036, true)                                                                      \
  X(alt_sends_escape, dec, 1039, false)                                                                      \
  X(reverse_wrap_extended, dec, 1045, false)                                                                 \
  X(alt_screen, dec, 1047, false)                                                                            \
  X(save_restore_cursor, dec, 1048, false)                                                                   \
  X(alt_screen_save_cursor, dec, 1049, false)                                                                \
  X(bracketed_paste, dec, 2004, false)                                                                       \
  X(synchronized_output, dec, 2026, false)                                                                   \
  X(grapheme_clustering, dec, 2027, false)                                                                   \
  X(color_scheme_reports, dec, 2031, false)                                                                  \
  X(size_reports_in_band, dec, 2048, false)

inline constexpr std::uint16_t kModeAnsiFlag = 0x8000;
inline constexpr std::uint16_t kModeNumberMask = 0x7FFF;

constexpr std::uint16_t modeTag(ModeKind kind, std::uint16_t number) noexcept {
  return static_cast<std::uint16_t>((number & kModeNumberMask) |
                                    (kind == ModeKind::ansi ? kModeAnsiFlag : 0));
}

enum class Mode : std::uint16_t {
#define TOLVIK_MODE_ENUM(name, kind, number, def) name = modeTag(ModeKind::kind, number),
  TOLVIK_MODES(TOLVIK_MODE_ENUM)
#undef TOLVIK_MODE_ENUM
};

struct ModeEntry {
  Mode mode;
  std::string_view name;
  bool default_value;
};

inline constexpr std::array kModeTable = {
#define TOLVIK_MODE_ENTRY(name, kind, number, def) ModeEntry{Mode::name, #name, def},
    TOLVIK_MODES(TOLVIK_MODE_ENTRY)
#undef TOLVIK_MODE_ENTRY
};
inline constexpr std::size_t kModeCount = kModeTable.size();
static_assert(kModeCount == 41);

constexpr std::uint16_t modeNumber(Mode mode) noexcept {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(mode) & kModeNumberMask);
}
constexpr ModeKind modeKind(Mode mode) noexcept {
  return (static_cast<std::uint16_t>(mode) & kModeAnsiFlag) != 0 ? ModeKind::ansi : ModeKind::dec;
}

// Each mode's row in the table, in bit order.
enum class ModeRow : std::uint8_t {
#define TOLVIK_MODE_ROW(name, kind, number, def) name,
  TOLVIK_MODES(TOLVIK_MODE_ROW)
#undef TOLVIK_MODE_ROW
};

// The mode with this number in this namespace; none for every other pair
// (a number above 32767 is never a mode, whatever its low bits). A switch,
// not a walk of the table: mode sequences look every number up.
constexpr std::optional<Mode> modeFromNumber(std::uint16_t number, bool ansi) noexcept {
  if (number > kModeNumberMask) return std::nullopt;
  switch (modeTag(ansi ? ModeKind::ansi : ModeKind::dec, number)) {
#define TOLVIK_MODE_CASE(name, kind, number, def)                                                            \
  case static_cast<std::uint16_t>(Mode::name): return Mode::name;
    TOLVIK_MODES(TOLVIK_MODE_CASE)
#undef TOLVIK_MODE_CASE
  default: return std::nullopt;
  }
}

// The mode's row in the table (its bit); none for a tag outside the 41. A
// switch, so that a constant mode folds to its bit.
constexpr std::optional<std::size_t> modeBit(Mode mode) noexcept {
  switch (mode) {
#define TOLVIK_MODE_CASE(name, kind, number, def)                                                            \
  case Mode::name: return static_cast<std::size_t>(ModeRow::name);
    TOLVIK_MODES(TOLVIK_MODE_CASE)
#undef TOLVIK_MODE_CASE
  }
  return std::nullopt;
}
static_assert([] {
  for (std::size_t i = 0; i < kModeCount; ++i) {
    if (modeBit(kModeTable[i].mode) != i ||
        modeFromNumber(modeNumber(kModeTable[i].mode), modeKind(kModeTable[i].mode) == ModeKind::ansi) !=
            kModeTable[i].mode)
      return false;
  }
  return true;
}());
constexpr bool modeIsValid(Mode mode) noexcept { return modeBit(mode).has_value(); }

constexpr std::uint64_t defaultModeWord() noexcept {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < kModeCount; ++i) {
    if (kModeTable[i].default_value) word |= std::uint64_t{1} << i;
  }
  return word;
}
inline constexpr std::uint64_t kDefaultModeWord = defaultModeWord();
static_assert(kDefaultModeWord == 0x64002204);

// One value per mode; a default-made set holds the built-in defaults.
struct ModeBits {
  std::uint64_t word = kDefaultModeWord;

  // `mode` must be one of the 41 (callers look numbers up first). Inline:
  // the cursor and print paths test constant modes per operation.
  bool get(Mode mode) const noexcept { return (word & bitOf(mode)) != 0; }
  void set(Mode mode, bool value) noexcept {
    const std::uint64_t bit = bitOf(mode);
    word = value ? (word | bit) : (word & ~bit);
  }

  friend constexpr bool operator==(ModeBits, ModeBits) noexcept = default;

private:
  static std::uint64_t bitOf(Mode mode) noexcept {
    const auto bit = modeBit(mode);
    TOLVIK_ASSERT(bit.has_value());
    return std::uint64_t{1} << bit.value_or(0);
  }
};

struct ModeState {
  ModeBits values{};   // in force; what every operation tests
  ModeBits saved{};    // written by XTSAVE, read by XTRESTORE
  ModeBits default_{}; // what a full reset restores

  // Built from the creator's defaults: saved always starts as the built-in set.
  static ModeState init(ModeBits default_modes) noexcept {
    return {default_modes, ModeBits{}, default_modes};
  }

  bool get(Mode mode) const noexcept { return values.get(mode); }
  void set(Mode mode, bool value) noexcept { values.set(mode, value); }

  // XTSAVE of one mode.
  void save(Mode mode) noexcept { saved.set(mode, values.get(mode)); }
  // XTRESTORE of one mode: the saved value is put in force and returned, so
  // that the caller can run the mode's side effect with it.
  bool restore(Mode mode) noexcept {
    const bool value = saved.get(mode);
    values.set(mode, value);
    return value;
  }
  // The full reset: the creator's defaults in force, the built-in set saved.
  void reset() noexcept {
    values = default_;
    saved = ModeBits{};
  }

  friend constexpr bool operator==(const ModeState&, const ModeState&) noexcept = default;
};

// The state digit of a mode report (DECRPM). The terminal answers only 0, 1
// and 2: it has no permanently set or reset modes.
enum class ModeReportState : std::uint8_t {
  not_recognized = 0,
  set = 1,
  reset = 2,
  permanently_set = 3,
  permanently_reset = 4,
};

// ESC [ ? number ; state $ y, assembled whole so that it is written at once.
struct ModeReport {
  static constexpr std::size_t kCapacity = 13;
  std::array<char, kCapacity> bytes{};
  std::uint8_t len = 0;

  std::string_view view() const noexcept { return {bytes.data(), len}; }
};

// The report of a DEC mode number; only the number's low 15 bits are written.
ModeReport encodeModeReport(std::uint16_t number, ModeReportState state) noexcept;

// How a DEC mode number stands in `values`: set, reset, or not recognized
// when the number is not one of the DEC modes of the table.
ModeReportState modeReportState(const ModeState& modes, std::uint16_t number) noexcept;

} // namespace tolvik::emulation
