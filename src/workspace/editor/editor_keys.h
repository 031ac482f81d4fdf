#pragma once
// The editor's keys as data: each mode and prefix has one constexpr table
// of rows (key, modifiers, action, argument), checked at compile time to
// bind no key twice, a pure `decide` that finds a key's row, and one
// `apply` switch per concern, so that an action without an arm is a
// compiler warning (-Wswitch, an error here) rather than a silent no-op.

#include "host/key.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>

namespace tolvik::workspace {

// The key with no modifiers (lock bits ignored, or its text equal to it).
inline bool plain(const host::Key& key, std::uint32_t cp) noexcept {
  return key.matches(cp, host::Modifiers{});
}
inline bool ctrl(const host::Key& key, std::uint32_t cp) noexcept {
  return key.matches(cp, host::Modifiers{host::Modifiers::ctrl});
}

// A row count or position clamped into the editor's 32-bit rows.
inline std::int32_t toRow(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// How a row's modifiers are compared: exactly as `Key::matches` does, or
// not at all (insert mode tells Enter, Backspace and the arrows by their
// code point alone, so Shift+Left still moves).
enum class KeyMatch : std::uint8_t { exact, code_point };

inline constexpr host::Modifiers kNoMods{};
inline constexpr host::Modifiers kCtrlMods{host::Modifiers::ctrl};
inline constexpr host::Modifiers kAltMods{host::Modifiers::alt};

template <class Action> struct KeyRow {
  std::uint32_t code;
  host::Modifiers mods;
  Action action;
  std::uint8_t arg = 0; // which variant of the action: a word kind, a direction, an insert variant
  KeyMatch match = KeyMatch::exact;
};

template <class Action> struct KeyPick {
  Action action;
  std::uint8_t arg;
};

// No two rows of a table take the same key: the same code point with the
// same modifiers, or a code-point row and any row of its code point.
template <class Action, std::size_t N>
constexpr bool boundOnce(const std::array<KeyRow<Action>, N>& rows) noexcept {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j) {
      if (rows[i].code != rows[j].code) continue;
      if (rows[i].match == KeyMatch::code_point || rows[j].match == KeyMatch::code_point) return false;
      if (rows[i].mods == rows[j].mods) return false;
    }
  return true;
}
template <class Action, std::size_t N> constexpr bool boundOnce(const KeyRow<Action> (&rows)[N]) noexcept {
  return boundOnce(std::to_array(rows));
}

// Rows shared by two tables written once: `rows` followed by `more`.
template <class Action, std::size_t N, std::size_t M>
constexpr std::array<KeyRow<Action>, N + M> joinRows(const KeyRow<Action> (&rows)[N],
                                                     const KeyRow<Action> (&more)[M]) noexcept {
  std::array<KeyRow<Action>, N + M> joined{};
  std::copy(std::begin(rows), std::end(rows), joined.begin());
  std::copy(std::begin(more), std::end(more), joined.begin() + N);
  return joined;
}

inline bool rowTakes(std::uint32_t code, host::Modifiers mods, KeyMatch match,
                     const host::Key& key) noexcept {
  return match == KeyMatch::code_point ? key.codepoint == code : key.matches(code, mods);
}

// The row that takes `key`, if any.
template <class Action>
std::optional<KeyPick<Action>> decideIn(std::span<const KeyRow<Action>> rows, const host::Key& key) noexcept {
  for (const KeyRow<Action>& row : rows)
    if (rowTakes(row.code, row.mods, row.match, key)) return KeyPick<Action>{row.action, row.arg};
  return std::nullopt;
}
template <class Action, std::size_t N>
std::optional<KeyPick<Action>> decideIn(const KeyRow<Action> (&rows)[N], const host::Key& key) noexcept {
  return decideIn(std::span<const KeyRow<Action>>(rows), key);
}
template <class Action, std::size_t N>
std::optional<KeyPick<Action>> decideIn(const std::array<KeyRow<Action>, N>& rows,
                                        const host::Key& key) noexcept {
  return decideIn(std::span<const KeyRow<Action>>(rows), key);
}

// The actions of normal mode. The body's tables and the tag's share them;
// each applies them over its own text (the tag's being one line).
enum class NormalAction : std::uint8_t {
  cancel,   // Escape: drop selections and prefixes (the tag: leave it)
  prefix_g, // the next key is read from the `g` table
  prefix_z, // the next key is read from the `z` table
  left,
  right,
  down,
  up,
  word_start, // arg: 1 for WORDs
  word_back,  // arg: 1 for WORDs
  word_end,   // arg: 1 for WORDs
  line_start,
  line_end,
  first_non_blank,
  text_start,
  last_line,
  half_page_down,
  half_page_up,
  page_down,
  page_up,
  insert, // arg: an InsertVariant
  char_selection,
  select_lines,
  delete_,
  change,
  yank,
  paste,
  undo,
  redo,
  scroll_top, // the cursor's row to the window's top, middle or bottom
  scroll_middle,
  scroll_bottom,
};

inline constexpr std::uint8_t kWords = 0;
inline constexpr std::uint8_t kBigWords = 1;

// Body normal mode, and its tables after `g` and `z`.
std::optional<KeyPick<NormalAction>> decideNormal(const host::Key& key) noexcept;
std::optional<KeyPick<NormalAction>> decideAfterG(const host::Key& key) noexcept;
std::optional<KeyPick<NormalAction>> decideAfterZ(const host::Key& key) noexcept;

} // namespace tolvik::workspace
