#pragma once
// The normal-mode rows the body and the tag both bind: moves and edits that
// make sense over one line. Each table joins these to its own rows, so a key
// the two share is written once.

#include "workspace/editor/editor_keys.h"
#include "workspace/pane/pane.h"

#include <cstdint>

namespace tolvik::workspace {

inline constexpr std::uint8_t insertVariant(InsertVariant v) noexcept { return static_cast<std::uint8_t>(v); }

inline constexpr KeyRow<NormalAction> kLineNormalKeys[] = {
    {host::keycode::escape, kNoMods, NormalAction::cancel},
    {'g', kNoMods, NormalAction::prefix_g},
    {'h', kNoMods, NormalAction::left},
    {host::keycode::left, kNoMods, NormalAction::left},
    {'l', kNoMods, NormalAction::right},
    {host::keycode::right, kNoMods, NormalAction::right},
    {'w', kNoMods, NormalAction::word_start, kWords},
    {'b', kNoMods, NormalAction::word_back, kWords},
    {'e', kNoMods, NormalAction::word_end, kWords},
    {'W', kNoMods, NormalAction::word_start, kBigWords},
    {'B', kNoMods, NormalAction::word_back, kBigWords},
    {'E', kNoMods, NormalAction::word_end, kBigWords},
    {'0', kNoMods, NormalAction::line_start},
    {host::keycode::home, kNoMods, NormalAction::line_start},
    {'$', kNoMods, NormalAction::line_end},
    {host::keycode::end, kNoMods, NormalAction::line_end},
    {'^', kNoMods, NormalAction::first_non_blank},
    {'i', kNoMods, NormalAction::insert, insertVariant(InsertVariant::before)},
    {'a', kNoMods, NormalAction::insert, insertVariant(InsertVariant::after)},
    {'I', kNoMods, NormalAction::insert, insertVariant(InsertVariant::line_start)},
    {'A', kNoMods, NormalAction::insert, insertVariant(InsertVariant::line_end)},
    {'v', kNoMods, NormalAction::char_selection},
    {'x', kNoMods, NormalAction::select_lines},
    {'d', kNoMods, NormalAction::delete_},
    {'c', kNoMods, NormalAction::change},
    {'y', kNoMods, NormalAction::yank},
};

} // namespace tolvik::workspace
