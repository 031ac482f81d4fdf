// The key road: which of the workspace's bindings takes a key, and otherwise
// which mode handles it (decideKey, which changes nothing), then the step
// that carries it out (handleKey). The first rule that takes the key ends
// it, so the shell never sees Ctrl-c, Ctrl-w and the key after it, Alt-n,
// Alt-c or the toggle key.

#include "workspace/app/app.h"
#include "workspace/editor/editor_keys.h"

namespace tolvik::workspace {

namespace {

using host::Modifiers;
namespace keycode = host::keycode;

// The workspace's own bindings, taken before any mode sees the key. When a
// row applies: on any pane, or only while the pane is in normal mode.
enum class KeyWhen : std::uint8_t { any_pane, normal_mode };

constexpr KeyRow<KeyAction> kWorkspaceKeys[] = {
    {'w', kCtrlMods, KeyAction::window_prefix},
    {'n', kAltMods, KeyAction::new_shell},
    {'c', kAltMods, KeyAction::own_column},
    {keycode::enter, kNoMods, KeyAction::look, static_cast<std::uint8_t>(KeyWhen::normal_mode)},
    {keycode::tab, kNoMods, KeyAction::execute, static_cast<std::uint8_t>(KeyWhen::normal_mode)},
};
static_assert(boundOnce(kWorkspaceKeys));

// The key after Ctrl-w: a direction (the argument), or nothing.
constexpr KeyRow<KeyAction> kAfterWindowPrefixKeys[] = {
    {'h', kNoMods, KeyAction::focus, static_cast<std::uint8_t>(Direction::left)},
    {keycode::left, kNoMods, KeyAction::focus, static_cast<std::uint8_t>(Direction::left)},
    {'l', kNoMods, KeyAction::focus, static_cast<std::uint8_t>(Direction::right)},
    {keycode::right, kNoMods, KeyAction::focus, static_cast<std::uint8_t>(Direction::right)},
    {'k', kNoMods, KeyAction::focus, static_cast<std::uint8_t>(Direction::up)},
    {keycode::up, kNoMods, KeyAction::focus, static_cast<std::uint8_t>(Direction::up)},
    {'j', kNoMods, KeyAction::focus, static_cast<std::uint8_t>(Direction::down)},
    {keycode::down, kNoMods, KeyAction::focus, static_cast<std::uint8_t>(Direction::down)},
};
static_assert(boundOnce(kAfterWindowPrefixKeys));

// The workspace's rows for the body's normal and insert modes, which
// stand before the pane's road: `p` asks the host's clipboard, Escape
// leaves insert mode.
constexpr KeyRow<KeyAction> kNormalModeWorkspaceKeys[] = {{'p', kNoMods, KeyAction::ask_clipboard}};
constexpr KeyRow<KeyAction> kInsertModeWorkspaceKeys[] = {
    {keycode::escape, kNoMods, KeyAction::leave_insert}};

} // namespace

PaneRoad paneRoad(const Pane& pane, const host::Key& key) noexcept {
  if (pane.tag_edit) return PaneRoad::tag;
  switch (pane.mode) {
  case PaneMode::normal: return PaneRoad::normal;
  case PaneMode::insert:
    return decideIn(kInsertModeWorkspaceKeys, key) ? PaneRoad::leave_insert : PaneRoad::insert;
  case PaneMode::tty: return PaneRoad::tty;
  }
  return PaneRoad::normal;
}

void deliverKey(Pane& pane, Allocator& alloc, Arena& arena, const host::Key& key) noexcept {
  switch (paneRoad(pane, key)) {
  case PaneRoad::tag: pane.tagKey(alloc, key); break;
  case PaneRoad::normal: pane.normalModeKey(alloc, arena, key); break;
  case PaneRoad::leave_insert:
    pane.mode = PaneMode::normal;
    pane.line_selection_active = false;
    pane.pending_prefix = 0;
    break;
  case PaneRoad::insert: pane.insertModeKey(alloc, arena, key); break;
  case PaneRoad::tty: pane.sendKey(key); break;
  }
}

KeyDecision App::decideKey(const host::Key& key) const noexcept {
  auto act = [](KeyAction action) { return KeyDecision{action, Direction::left}; };
  if (key.matches('c', kCtrlMods)) return act(KeyAction::quit);
  const Pane* pane = activePane();
  if (pane == nullptr) return act(KeyAction::none);
  if (window_prefix) {
    if (const auto pick = decideIn(kAfterWindowPrefixKeys, key))
      return {pick->action, static_cast<Direction>(pick->arg)};
    return act(KeyAction::none);
  }
  const auto pick = decideIn(kWorkspaceKeys, key);
  if (pick && static_cast<KeyWhen>(pick->arg) == KeyWhen::any_pane) return act(pick->action);
  // The toggle key is the user's to choose, so it has no row; it comes after
  // the rows that may take any pane's key, as Ctrl-w would over a toggle `w`.
  if (pane->isTerminal() && key.matches(tty_toggle, kCtrlMods)) return act(KeyAction::toggle_tty);
  if (pick && pane->mode == PaneMode::normal) return act(pick->action);
  switch (paneRoad(*pane, key)) {
  case PaneRoad::tag: return act(KeyAction::tag_key);
  case PaneRoad::normal:
    return act(decideIn(kNormalModeWorkspaceKeys, key) ? KeyAction::ask_clipboard : KeyAction::normal_key);
  case PaneRoad::leave_insert: return act(KeyAction::leave_insert);
  case PaneRoad::insert: return act(KeyAction::insert_key);
  case PaneRoad::tty: return act(KeyAction::tty_key);
  }
  return act(KeyAction::none);
}

Result<Next> App::handleKey(const host::Key& key) noexcept {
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
    Layout::neighbor(moved, panes, window_rects, decision.direction);
    active = moved;
    if (Pane* now = activePane()) now->pending_prefix = 0;
    return Next::frame;
  }
  case KeyAction::window_prefix: window_prefix = true; return Next::frame;
  case KeyAction::new_shell:
    openPane({NewPaneKind::shell, nullptr, 0}, placeBelowActive(), {true, true});
    return Next::frame;
  case KeyAction::own_column: {
    const auto place = layout.find(active);
    if (layout.column_count < kMaxColumns && place && layout.column_len[place->column] > 1) {
      layout.remove(active);
      layout.appendColumn(active);
    }
    return Next::frame;
  }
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
        ButtonSelection rect = pane->cursorRect(frame_arena);
        if (pane->tagWordAt(frame_arena, rect)) {
          if (auto word = pane->rectText(frame_arena, rect)) text = *word;
        }
      }
    }
    if (!text || text->empty()) return Next::frame;
    const TextCommand command =
        decision.action == KeyAction::execute ? TextCommand::execute : TextCommand::look;
    return executeOrLook(command, active, *text) ? Next::quit : Next::frame;
  }
  case KeyAction::ask_clipboard: host.requestSystemClipboard(tty.writer); return Next::frame;
  case KeyAction::tag_key:
  case KeyAction::normal_key:
  case KeyAction::leave_insert:
  case KeyAction::insert_key:
  case KeyAction::tty_key: deliverKey(*pane, allocator, frame_arena, key); return Next::frame;
  }
  return Next::frame;
}

} // namespace tolvik::workspace
