// The key road: which of the workspace's bindings takes a key, and otherwise
// which mode handles it (decideKey, which changes nothing), then the step
// that carries it out (handleKey). The first rule that takes the key ends
// it, so the shell never sees Ctrl-c, Ctrl-w and the key after it, Alt-n,
// Alt-c or the toggle key.

#include "workspace/app.h"

namespace tolvik::workspace {

namespace {

using host::Modifiers;

constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{Modifiers::ctrl};
constexpr Modifiers kAlt{Modifiers::alt};

// Takes the arrow or its letter, without modifiers. Any other key gives nothing, which decideKey
// turns into no action.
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

// The order of the tests is the precedence of the bindings. Ctrl-c comes before the test for a
// pane, so it still works when there is none.
KeyDecision App::decideKey(const host::Key& key) const noexcept {
  // The direction here is only filler; handleKey reads it for the focus action alone.
  auto act = [](KeyAction action) { return KeyDecision{action, Direction::left}; };
  if (key.matches('c', kCtrl)) return act(KeyAction::quit);
  const Pane* pane = activePane();
  if (pane == nullptr) return act(KeyAction::none);
  // After the prefix no binding below applies, so a second Ctrl-w does nothing instead of starting
  // another prefix.
  if (window_prefix) {
    if (const auto direction = prefixDirection(key)) return {KeyAction::focus, *direction};
    return act(KeyAction::none);
  }
  if (key.matches('w', kCtrl)) return act(KeyAction::window_prefix);
  if (key.matches('n', kAlt)) return act(KeyAction::new_shell);
  if (key.matches('c', kAlt)) return act(KeyAction::own_column);
  // Tested before the mode, so the same key also leads out of tty mode. In a pane that is no
  // terminal it goes on to the rules below.
  if (pane->isTerminal() && key.matches(tty_toggle, kCtrl)) return act(KeyAction::toggle_tty);
  // Ahead of the tag_edit test, so Enter and Tab still look and execute while a tag is edited. In
  // insert and tty mode they are left to the mode.
  if (pane->mode == PaneMode::normal) {
    if (key.matches(host::keycode::enter, kNone)) return act(KeyAction::look);
    if (key.matches(host::keycode::tab, kNone)) return act(KeyAction::execute);
  }
  if (pane->tag_edit) return act(KeyAction::tag_key);
  switch (pane->mode) {
  case PaneMode::normal: return act(key.matches('p', kNone) ? KeyAction::ask_clipboard : KeyAction::normal_key);
  case PaneMode::insert:
    return act(key.matches(host::keycode::escape, kNone) ? KeyAction::leave_insert : KeyAction::insert_key);
  case PaneMode::tty: return act(KeyAction::tty_key);
  }
  return act(KeyAction::none);
}

Result<Next> App::handleKey(const host::Key& key) noexcept {
  // Must come before window_prefix is cleared, since decideKey reads it to tell whether this key
  // follows Ctrl-w.
  const KeyDecision decision = decideKey(key);
  Pane* pane = activePane();
  // The key after Ctrl-w is consumed whatever it is.
  if (decision.action != KeyAction::quit && pane != nullptr) window_prefix = false;
  switch (decision.action) {
  case KeyAction::quit:
    if (mayQuit(Gesture::ctrl_c)) return Next::quit;
    window_prefix = false; // a refused Ctrl-c is a key like any other
    return Next::frame;
  case KeyAction::none:
    if (pane != nullptr) pane->pending_prefix = 0;
    return Next::frame;
  case KeyAction::focus: {
    std::size_t moved = active;
    // With no window on that side neighbor leaves the index alone, so the focus stays where it is.
    Layout::neighbor(moved, panes, window_rects, decision.direction);
    active = moved;
    if (Pane* now = activePane()) now->pending_prefix = 0;
    return Next::frame;
  }
  case KeyAction::window_prefix: window_prefix = true; return Next::frame;
  case KeyAction::new_shell: openPane({NewPaneKind::shell, nullptr, 0}, placeBelowActive(), {true, true}); return Next::frame;
  case KeyAction::own_column: {
    const auto place = layout.find(active);
    // The length test means remove cannot empty the column here, so column_count stays the same
    // and the room checked for is still there when appendColumn needs it.
    if (layout.column_count < kMaxColumns && place && layout.column_len[place->column] > 1) {
      layout.remove(active);
      layout.appendColumn(active);
    }
    return Next::frame;
  }
  // Without an active pane decideKey gives only quit or none, so this case and those below use the
  // pane without testing it.
  case KeyAction::toggle_tty:
    if (pane->mode == PaneMode::tty) {
      pane->mode = PaneMode::normal;
      pane->pending_prefix = 0;
    } else {
      pane->enterTty();
    }
    return Next::frame;
  case KeyAction::look:
  case KeyAction::execute: {
    // Stays unset when nothing is found, and then the key has no effect. While a tag is edited the
    // word at its cursor is used; otherwise a selection comes before the tag word at the cursor.
    std::optional<std::string_view> text;
    if (pane->tag_edit) {
      text = pane->wordAtCursor(frame_arena);
      pane->tag_selection_active = false;
    } else {
      if (!pane->cursor_placed) pane->placeCursor();
      // The selection is read before its flags are cleared, because they are what marks it as
      // active.
      auto selected = pane->selectionText(frame_arena);
      pane->char_selection_active = false;
      pane->line_selection_active = false;
      // Two layers: the read may fail, or succeed with no selection. Both fall back to the tag
      // word, while a selection that is empty ends without any action.
      if (selected && *selected) {
        text = **selected;
      } else {
        ButtonSelection rect = pane->cursorRect(frame_arena);
        if (pane->tagWordAt(frame_arena, rect)) {
          if (auto word = pane->rectText(frame_arena, rect)) text = *word;
        }
      }
    }
    if (!text || text->empty()) return Next::frame;
    // Execute is action 1 and look is action 2. Either may ask to end the program, which the
    // result below passes on.
    const std::uint8_t action = decision.action == KeyAction::execute ? 1 : 2;
    return executeOrLook(action, active, *text) ? Next::quit : Next::frame;
  }
  case KeyAction::tag_key: pane->tagKey(allocator, key); return Next::frame;
  // Only sends the request; nothing is pasted in this step.
  case KeyAction::ask_clipboard: host.requestSystemClipboard(tty.writer); return Next::frame;
  case KeyAction::normal_key: pane->normalModeKey(allocator, frame_arena, key); return Next::frame;
  case KeyAction::leave_insert:
    pane->mode = PaneMode::normal;
    pane->line_selection_active = false;
    pane->pending_prefix = 0;
    return Next::frame;
  case KeyAction::insert_key: pane->insertModeKey(allocator, frame_arena, key); return Next::frame;
  case KeyAction::tty_key: pane->sendKey(key); return Next::frame;
  }
  return Next::frame;
}

} // namespace tolvik::workspace
