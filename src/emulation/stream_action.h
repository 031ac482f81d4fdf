/*
 * Keeps one list of operation names and expands it twice, once into an enumeration and once into
 * an array of the same names as text. Both expansions walk the list in the same order, so the
 * value of a tag is also the index of its name, and actionName relies on this to find a name
 * without a search. Two static asserts pin the length of the list and the value of its last tag,
 * so that adding or dropping an entry stops the build until the numbers are updated. All of it is
 * constant at compile time, with no state and no order of calls.
 */
#pragma once
// The operations the stream recognises, one tag each. The names are what
// the action error line prints after "action=", so they are kept exactly as
// written here; the numbering is the order of the list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvik::emulation {

// The caller passes the name of a macro as X, and the list applies it once to each entry; what an
// entry turns into is therefore decided where the list is expanded. Entries carry no separator, so
// X has to supply the comma itself. Each line but the last must end in its backslash, or the macro
// stops there. An entry must be a valid identifier that is not a keyword and must occur once,
// because it becomes an enumerator. Inserting one in the middle raises the number of each entry
// after it by one.
#define TOLVIK_STREAM_ACTIONS(X)                                                                             \
  X(print)                                                                                                   \
  X(print_repeat)                                                                                            \
  X(bell)                                                                                                    \
  X(backspace)                                                                                               \
  X(horizontal_tab)                                                                                          \
  X(horizontal_tab_back)                                                                                     \
  X(linefeed)                                                                                                \
  X(carriage_return)                                                                                         \
  X(enquiry)                                                                                                 \
  X(invoke_charset)                                                                                          \
  X(cursor_up)                                                                                               \
  X(cursor_down)                                                                                             \
  X(cursor_left)                                                                                             \
  X(cursor_right)                                                                                            \
  X(cursor_col)                                                                                              \
  X(cursor_row)                                                                                              \
  X(cursor_col_relative)                                                                                     \
  X(cursor_row_relative)                                                                                     \
  X(cursor_pos)                                                                                              \
  X(cursor_style)                                                                                            \
  X(erase_display_below)                                                                                     \
  X(erase_display_above)                                                                                     \
  X(erase_display_complete)                                                                                  \
  X(erase_display_scrollback)                                                                                \
  X(erase_display_scroll_complete)                                                                           \
  X(erase_line_right)                                                                                        \
  X(erase_line_left)                                                                                         \
  X(erase_line_complete)                                                                                     \
  X(erase_line_right_unless_pending_wrap)                                                                    \
  X(delete_chars)                                                                                            \
  X(erase_chars)                                                                                             \
  X(insert_lines)                                                                                            \
  X(insert_blanks)                                                                                           \
  X(delete_lines)                                                                                            \
  X(scroll_up)                                                                                               \
  X(scroll_down)                                                                                             \
  X(tab_clear_current)                                                                                       \
  X(tab_clear_all)                                                                                           \
  X(tab_set)                                                                                                 \
  X(tab_reset)                                                                                               \
  X(index)                                                                                                   \
  X(next_line)                                                                                               \
  X(reverse_index)                                                                                           \
  X(full_reset)                                                                                              \
  X(set_mode)                                                                                                \
  X(reset_mode)                                                                                              \
  X(save_mode)                                                                                               \
  X(restore_mode)                                                                                            \
  X(request_mode)                                                                                            \
  X(request_mode_unknown)                                                                                    \
  X(top_and_bottom_margin)                                                                                   \
  X(left_and_right_margin)                                                                                   \
  X(left_and_right_margin_ambiguous)                                                                         \
  X(save_cursor)                                                                                             \
  X(restore_cursor)                                                                                          \
  X(modify_key_format)                                                                                       \
  X(mouse_shift_capture)                                                                                     \
  X(protected_mode_off)                                                                                      \
  X(protected_mode_iso)                                                                                      \
  X(protected_mode_dec)                                                                                      \
  X(size_report)                                                                                             \
  X(title_push)                                                                                              \
  X(title_pop)                                                                                               \
  X(xtversion)                                                                                               \
  X(device_attributes)                                                                                       \
  X(device_status)                                                                                           \
  X(kitty_keyboard_query)                                                                                    \
  X(kitty_keyboard_push)                                                                                     \
  X(kitty_keyboard_pop)                                                                                      \
  X(kitty_keyboard_set)                                                                                      \
  X(kitty_keyboard_set_or)                                                                                   \
  X(kitty_keyboard_set_not)                                                                                  \
  X(dcs_hook)                                                                                                \
  X(dcs_put)                                                                                                 \
  X(dcs_unhook)                                                                                              \
  X(apc_start)                                                                                               \
  X(apc_end)                                                                                                 \
  X(apc_put)                                                                                                 \
  X(end_hyperlink)                                                                                           \
  X(active_status_display)                                                                                   \
  X(decaln)                                                                                                  \
  X(window_title)                                                                                            \
  X(report_pwd)                                                                                              \
  X(show_desktop_notification)                                                                               \
  X(progress_report)                                                                                         \
  X(start_hyperlink)                                                                                         \
  X(clipboard_contents)                                                                                      \
  X(mouse_shape)                                                                                             \
  X(configure_charset)                                                                                       \
  X(set_attribute)                                                                                           \
  X(kitty_color_report)                                                                                      \
  X(color_operation)                                                                                         \
  X(semantic_prompt)

// No enumerator has an initialiser, so the values count up from zero: print is 0, print_repeat is
// 1, bell is 2. The 8-bit base holds values up to 255 and the last one is 92, which leaves room
// for 163 more entries. The enumeration is scoped, which keeps short names such as index and bell
// out of the namespace.
enum class StreamAction : std::uint8_t {
// One entry becomes its bare name and a comma, so X(bell) yields the enumerator bell. The comma
// left after the last entry is allowed in an enumerator list. The helper is undefined right after
// its single use, so files that include this header do not inherit it.
#define TOLVIK_STREAM_ACTION_ENUM(name) name,
  // The helper's name is passed without parentheses, so the preprocessor does not expand it here;
  // that happens once the list has put an entry in parentheses after it.
  TOLVIK_STREAM_ACTIONS(TOLVIK_STREAM_ACTION_ENUM)
#undef TOLVIK_STREAM_ACTION_ENUM
};

// The element type and the size are both deduced from the initialisers, so no count has to be kept
// in step by hand. Spelling out std::string_view for each entry makes that the element type; bare
// literals would deduce const char* and lose their lengths. The # operator takes the entry as
// written, so X(bell) gives the text "bell". The views point at string literals, which live as
// long as the program.
inline constexpr std::array kStreamActionNames = {
#define TOLVIK_STREAM_ACTION_NAME(name) std::string_view{#name},
    TOLVIK_STREAM_ACTIONS(TOLVIK_STREAM_ACTION_NAME)
#undef TOLVIK_STREAM_ACTION_NAME
};
// Counts the entries of the list. An entry added anywhere, even after the last one, makes this 94
// and fails here.
static_assert(kStreamActionNames.size() == 93);
// The last index is the size less one: 93 - 1 = 92. This also requires semantic_prompt to stay
// last: an entry appended after it would leave this value at 92 but change the size above, while
// one inserted before it changes both. Two earlier entries that trade places pass both checks,
// though their numbers change.
static_assert(static_cast<std::size_t>(StreamAction::semantic_prompt) == 92);

// The argument must be one of the enumerators: a value above 92 made by a cast would index past
// the end, which the array's operator[] is not required to check. For bell the index is 2 and the
// result is "bell". The returned view refers to static text, so a caller may keep it.
constexpr std::string_view actionName(StreamAction action) noexcept {
  // A scoped enumeration does not convert to an integer by itself, hence the cast to the index
  // type.
  return kStreamActionNames[static_cast<std::size_t>(action)];
}

} // namespace tolvik::emulation
