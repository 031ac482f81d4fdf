#pragma once
// The modal editor driven by a stream of bytes, so that a seeded random
// generator (the property tests) and a fuzzer's input press the same keys
// through the same road: each byte picks one key of the normal-mode,
// insert-mode or tag-editing tables, a typed character from a pool of one-
// to four-byte ones, or a click on the tag that starts tag editing. After
// every key the pane must be sound (`soundness`): the text and the tag are
// well-formed UTF-8 when they started so, and the cursors and selections
// lie inside their text on the first byte of a character.
//
// Header only: the fuzz target includes it without the test libraries.

#include "core/allocator.h"
#include "core/arena.h"
#include "host/key.h"
#include "host/utf8.h"
#include "workspace/app/app.h"
#include "workspace/pane/pane.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolvik::workspace::testing {

// Characters a script types: ASCII, two-, three- and four-byte characters,
// a combining mark, a line feed inside a key's text and several at once.
inline constexpr std::array<std::string_view, 14> kTypedPool = {"a",
                                                                "Z",
                                                                " ",
                                                                "\t",
                                                                ".",
                                                                "_",
                                                                "\xc3\xa9",
                                                                "\xe6\x97\xa5",
                                                                "\xf0\x9f\x98\x80",
                                                                "\xcc\x81",
                                                                "ab",
                                                                "\xe6\x97\xa5\xe6\x9c\xac",
                                                                "x\ny",
                                                                "\xd0\x96\xcc\x81"};

// Letters of the normal-mode and tag tables (p is the tag's paste; in the
// body the dispatch asks the host clipboard instead, which a script has no
// use for).
inline constexpr std::string_view kLetters = "hjklwbeWBE0$^Ggztvxdcyu UiaAIoOp";

struct ScriptKey {
  host::Key key;
  bool tag_click = false; // starts tag editing at `click_col` of the tag
  std::int32_t click_col = 0;
};

namespace script_detail {

inline host::Key functional(std::uint32_t code, std::uint8_t mods = 0) noexcept {
  host::Key k;
  k.codepoint = code;
  k.mods = host::Modifiers{mods};
  return k;
}

inline host::Key typed(std::string_view text) noexcept {
  host::Key k;
  k.text = text;
  const host::Utf8Step step = host::utf8DecodeStrict(text, 0);
  k.codepoint = step.status == host::Utf8Status::ok ? static_cast<std::uint32_t>(step.codepoint) : 0;
  return k;
}

} // namespace script_detail

// The key a byte picks.
inline ScriptKey scriptKey(std::uint8_t pick) noexcept {
  using namespace script_detail;
  namespace keycode = host::keycode;
  using M = host::Modifiers;
  static constexpr std::array<std::uint32_t, 12> kFunctional = {
      keycode::escape, keycode::enter, keycode::backspace, keycode::tab,
      keycode::left,   keycode::right, keycode::up,        keycode::down,
      keycode::home,   keycode::end,   keycode::page_up,   keycode::page_down};
  static constexpr std::array<std::uint32_t, 5> kShifted = {keycode::left, keycode::right, keycode::up,
                                                            keycode::down, keycode::enter};
  static constexpr std::string_view kCtrl = "dufb";
  std::size_t i = pick;
  if (i < kLetters.size()) return {typed(kLetters.substr(i, 1))};
  i -= kLetters.size();
  if (i < kFunctional.size()) return {functional(kFunctional[i])};
  i -= kFunctional.size();
  if (i < kShifted.size()) return {functional(kShifted[i], M::shift)};
  i -= kShifted.size();
  if (i < 2) return {functional(i == 0 ? keycode::left : keycode::right, M::num_lock)};
  i -= 2;
  if (i < kCtrl.size()) return {functional(static_cast<unsigned char>(kCtrl[i]), M::ctrl)};
  i -= kCtrl.size();
  if (i < kTypedPool.size()) return {typed(kTypedPool[i])};
  i -= kTypedPool.size();
  // Extra weight on the keys that edit.
  static constexpr std::string_view kEdits = "idcaxAoOvu";
  if (i < kEdits.size()) return {typed(kEdits.substr(i, 1))};
  i -= kEdits.size();
  if (i < 8) return {typed(kTypedPool[6 + i % 6])};
  i -= 8;
  if (i < 4) return {functional(keycode::escape)};
  // The rest click on the tag, at a column from its start on.
  return {host::Key{}, true, static_cast<std::int32_t>(i - 4)};
}

// One key down the road the event loop gives a pane's keys (`deliverKey`),
// or the click; the arena is reset after it as after a frame.
inline void pressKey(Pane& pane, Allocator& alloc, Arena& arena, const ScriptKey& k) noexcept {
  if (k.tag_click) {
    if (auto prefix = pane.tagPrefix(arena))
      tagClick(pane, static_cast<std::int32_t>(prefix->size()) + k.click_col, alloc);
  } else {
    deliverKey(pane, alloc, arena, k.key);
  }
  arena.reset();
}

// Well-formed UTF-8, told by the host layer's strict decoder.
inline bool wellFormed(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const host::Utf8Step step = host::utf8DecodeStrict(s, i);
    if (step.status != host::Utf8Status::ok) return false;
    i += step.length;
  }
  return true;
}

// `col` starts a character of `line` (a byte outside a well-formed sequence
// is one of its own) or is the line's end.
inline bool onBoundary(std::string_view line, std::size_t col) noexcept {
  std::size_t i = 0;
  while (i < col && i < line.size()) {
    const host::Utf8Step step = host::utf8DecodeStrict(line, i);
    i += step.status == host::Utf8Status::ok ? step.length : 1;
  }
  return i == col;
}

inline std::string_view lineOf(std::string_view text, std::int64_t row) noexcept {
  std::size_t start = 0;
  for (std::int64_t r = 0; r < row; ++r) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  const std::size_t lf = text.find('\n', start);
  return text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
}

inline std::int64_t lastRow(std::string_view text) noexcept {
  std::int64_t feeds = 0;
  for (const char c : text) feeds += c == '\n' ? 1 : 0;
  return feeds;
}

// What the state a script left must be; null when it is sound.
struct Soundness {
  bool text_valid = true; // the file's text started as well-formed UTF-8
  bool tag_valid = true;
  const char* check(const Pane& pane) const noexcept {
    const std::string_view tag = pane.tag_text.view();
    if (tag_valid && !wellFormed(tag)) return "the tag is not well-formed UTF-8";
    if (pane.tag_cursor > tag.size() || !onBoundary(tag, pane.tag_cursor))
      return "tag cursor off a character";
    if (pane.tag_selection_active && (pane.tag_anchor > tag.size() || !onBoundary(tag, pane.tag_anchor)))
      return "tag anchor off a character";
    if (pane.isTerminal()) {
      for (std::size_t i = 0; i < pane.overlay_count && i < kOverlayRuns; ++i) {
        const std::string_view run = pane.overlay_runs[i].view();
        if (!wellFormed(run)) return "an overlay run is not well-formed UTF-8";
        if (pane.cursor_row == pane.overlay_runs[i].row && pane.cursor_col == pane.overlay_runs[i].col &&
            pane.overlay_cursor <= run.size() && !onBoundary(run, pane.overlay_cursor))
          return "overlay cursor inside a character";
      }
      return nullptr;
    }
    const std::string_view text = pane.text.view();
    if (text_valid && !wellFormed(text)) return "the text is not well-formed UTF-8";
    if (pane.cursor_row < 0 || pane.cursor_row > lastRow(text)) return "cursor row outside the text";
    const std::string_view line = lineOf(text, pane.cursor_row);
    if (pane.cursor_col < 0 || static_cast<std::size_t>(pane.cursor_col) > line.size())
      return "cursor column outside its line";
    if (!onBoundary(line, static_cast<std::size_t>(pane.cursor_col))) return "cursor inside a character";
    if (pane.char_selection_active) {
      const CellPos a = pane.char_selection_anchor;
      if (a.row < 0 || a.row > lastRow(text)) return "selection anchor row outside the text";
      const std::string_view anchor_line = lineOf(text, a.row);
      if (a.col < 0 || static_cast<std::size_t>(a.col) > anchor_line.size() ||
          !onBoundary(anchor_line, static_cast<std::size_t>(a.col)))
        return "selection anchor off a character";
    }
    if (pane.line_selection_active) {
      const std::int64_t last = lastRow(text);
      if (pane.line_selection_anchor < 0 || pane.line_selection_anchor > last ||
          pane.line_selection_end < 0 || pane.line_selection_end > last)
        return "line selection outside the text";
    }
    return nullptr;
  }
};

// Undo as far as the history goes, as "u" in normal mode outside the tag.
inline void undoAll(Pane& pane, Allocator& alloc) noexcept {
  pane.tag_edit = false;
  pane.mode = PaneMode::normal;
  while (!pane.undo_texts.empty()) pane.undo(alloc);
}

} // namespace tolvik::workspace::testing
