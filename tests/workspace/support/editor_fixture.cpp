#include "workspace/support/editor_fixture.h"

#include "screen/screen.h"
#include "workspace/app.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <ostream>

namespace tolvik::workspace::testing {

namespace {

using host::Key;
using host::Modifiers;
namespace keycode = host::keycode;

// Key texts must outlive the keys: one static string per byte.
std::string_view byteText(char c) {
  static std::array<char, 256> bytes = [] {
    std::array<char, 256> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i);
    return b;
  }();
  return {&bytes[static_cast<unsigned char>(c)], 1};
}

} // namespace

std::ostream& operator<<(std::ostream& os, Cur c) { return os << "(" << c.row << ", " << c.col << ")"; }

std::vector<Key> parseKeys(std::string_view spec) {
  static const std::map<std::string, std::uint32_t, std::less<>> named = {
      {"Esc", keycode::escape},     {"CR", keycode::enter},       {"BS", keycode::backspace},
      {"Tab", keycode::tab},        {"Left", keycode::left},      {"Right", keycode::right},
      {"Up", keycode::up},          {"Down", keycode::down},      {"Home", keycode::home},
      {"End", keycode::end},        {"PgUp", keycode::page_up},   {"PgDn", keycode::page_down}};
  std::vector<Key> keys;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    Key k;
    const std::size_t close = spec[i] == '<' ? spec.find('>', i) : std::string_view::npos;
    if (close != std::string_view::npos && close > i + 1) {
      const std::string_view name = spec.substr(i + 1, close - i - 1);
      if (name.size() == 3 && name.substr(0, 2) == "C-") {
        k.codepoint = static_cast<unsigned char>(name[2]);
        k.mods = Modifiers{Modifiers::ctrl};
      } else {
        const auto it = named.find(name);
        EXPECT_NE(it, named.end()) << name;
        if (it != named.end()) k.codepoint = it->second;
      }
      i = close;
    } else {
      k.codepoint = static_cast<unsigned char>(spec[i]);
      k.text = byteText(spec[i]);
    }
    keys.push_back(k);
  }
  return keys;
}

EditorPane EditorPane::file(std::string_view text, std::uint16_t rows) {
  return EditorPane(DrawPane::file("/tmp/t.txt", text, rows));
}

EditorPane EditorPane::terminal(std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback) {
  return EditorPane(DrawPane::terminal(cols, rows, scrollback));
}

EditorPane::~EditorPane() {
  if (!pane.operator->()) return;
  Allocator& heap = heapAllocator();
  for (TextCopy& c : pane->undo_texts.items()) heap.free(c.bytes);
  for (TextCopy& c : pane->redo_texts.items()) heap.free(c.bytes);
  pane->undo_texts.deinit(heap);
  pane->redo_texts.deinit(heap);
  pane->overlay_undo.deinit(heap);
  pane->overlay_redo.deinit(heap);
}

EditorPane& EditorPane::key(const Key& k) {
  Pane& p = *pane;
  Allocator& heap = heapAllocator();
  if (p.tag_edit) {
    p.tagKey(heap, k);
  } else if (p.mode == PaneMode::insert) {
    if (k.matches(keycode::escape, Modifiers{})) {
      // What the event dispatch does with Escape in insert mode.
      p.mode = PaneMode::normal;
      p.line_selection_active = false;
      p.pending_prefix = 0;
    } else {
      p.insertModeKey(heap, arena, k);
    }
  } else {
    p.normalModeKey(heap, arena, k);
  }
  arena.reset();
  return *this;
}

EditorPane& EditorPane::keys(std::string_view spec) {
  for (const Key& k : parseKeys(spec)) key(k);
  return *this;
}

EditorPane& EditorPane::at(std::int32_t row, std::int32_t col) {
  pane->cursor_row = row;
  pane->cursor_col = col;
  pane->cursor_placed = true;
  pane->overlay_cursor = 0;
  return *this;
}

std::uint64_t EditorPane::viewOffset() const {
  if (pane->isTerminal()) return pane->terminal.activeScreen().pages.scrollPosition().offset;
  return pane->view_top;
}

std::string yanked() { return std::string(yank_register.view()); }

void clearYank() {
  yank_register.deinit(heapAllocator());
  yank_register_set = false;
  clipboard_dirty = false;
}

} // namespace tolvik::workspace::testing
