// The key road: which of the workspace's bindings takes a key, and otherwise
// which mode handles it. The first rule that takes the key ends it, so the
// shell never sees Ctrl-c, Ctrl-w and the key after it, Alt-n, Alt-c or the
// toggle key.

#include "workspace/app.h"

namespace tolvik::workspace {

namespace {

using host::Modifiers;

constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{Modifiers::ctrl};
constexpr Modifiers kAlt{Modifiers::alt};

std::optional<Direction> prefixDirection(const host::Key& key) noexcept {
  struct Binding {
    std::uint32_t letter;
    std::uint32_t arrow;
    Direction direction;
  };
  constexpr Binding bindings[] = {
      {'h', host::keycode::left, Direction::left},
      {'l', host::keycode::right, Direction::right},
      {'k', host::keycode::up, Direction::up},
      {'j', host::keycode::down, Direction::down},
  };
  for (const Binding& b : bindings) {
    if (key.matches(b.letter, kNone) || key.matches(b.arrow, kNone)) return b.direction;
  }
  return std::nullopt;
}

} // namespace

Result<Next> App::handleKey(const host::Key& key) noexcept {
  if (key.matches('c', kCtrl)) return Next::quit;
  Pane* pane = activePane();
  if (pane == nullptr) return Next::frame;

  if (window_prefix) {
    window_prefix = false;
    if (const auto direction = prefixDirection(key)) {
      std::size_t moved = active;
      Layout::neighbor(moved, panes, window_rects, *direction);
      active = moved;
    }
    if (Pane* now = activePane()) now->pending_prefix = 0;
    return Next::frame;
  }
  if (key.matches('w', kCtrl)) {
    window_prefix = true;
    return Next::frame;
  }
  if (key.matches('n', kAlt)) {
    const auto slot = freeSlot();
    if (!slot) return Next::frame;
    auto made = Pane::spawnTerminal(allocator, screen_cols, screen_rows, nullptr);
    if (!made) return Next::frame;
    placePane(*slot, *made);
    if (const auto place = layout.find(active)) {
      layout.insert(place->column, place->position + 1, *slot);
    } else { // the active pane always sits in the layout; keep the new one visible anyway
      if (layout.column_count == 0) layout.appendColumn(*slot);
      else layout.insert(0, layout.column_len[0], *slot);
    }
    active = *slot;
    (*made)->fresh = true;
    return Next::frame;
  }
  if (key.matches('c', kAlt)) {
    const auto place = layout.find(active);
    if (layout.column_count < kMaxColumns && place && layout.column_len[place->column] > 1) {
      layout.remove(active);
      layout.appendColumn(active);
    }
    return Next::frame;
  }
  if (pane->isTerminal() && key.matches(tty_toggle, kCtrl)) {
    if (pane->mode == PaneMode::tty) {
      pane->mode = PaneMode::normal;
      pane->pending_prefix = 0;
    } else {
      pane->enterTty();
    }
    return Next::frame;
  }
  if (pane->mode == PaneMode::normal) {
    const bool look = key.matches(host::keycode::enter, kNone);
    const bool execute = !look && key.matches(host::keycode::tab, kNone);
    if (look || execute) {
      std::optional<std::string_view> text;
      if (pane->tag_edit) {
        text = pane->wordAtCursor(frame_arena);
        pane->tag_selection_active = false;
      } else {
        if (!pane->cursor_placed) pane->placeCursor();
        auto selected = pane->selectionText(frame_arena);
        pane->char_selection_active = false;
        pane->line_selection_active = false;
        if (selected && *selected) {
          text = **selected;
        } else {
          ButtonSelection rect = pane->cursorRect();
          if (pane->tagWordAt(frame_arena, rect)) {
            if (auto word = pane->rectText(frame_arena, rect)) text = *word;
          }
        }
      }
      if (!text || text->empty()) return Next::frame;
      const std::uint8_t action = execute ? 1 : 2;
      return executeOrLook(action, active, *text) ? Next::quit : Next::frame;
    }
  }
  if (pane->tag_edit) {
    pane->tagKey(allocator, key);
    return Next::frame;
  }
  switch (pane->mode) {
  case PaneMode::normal:
    if (key.matches('p', kNone)) {
      host.requestSystemClipboard(tty.writer);
    } else {
      pane->normalModeKey(allocator, frame_arena, key);
    }
    break;
  case PaneMode::insert:
    if (key.matches(host::keycode::escape, kNone)) {
      pane->mode = PaneMode::normal;
      pane->line_selection_active = false;
      pane->pending_prefix = 0;
    } else {
      pane->insertModeKey(allocator, frame_arena, key);
    }
    break;
  case PaneMode::tty: pane->sendKey(key); break;
  }
  return Next::frame;
}

} // namespace tolvik::workspace
