// Editing a pane's tag: a one-line copy of the body's modal editor, so that
// the user can write words into the tag and execute or look at them.

#include "workspace/editor/editor_keys.h"
#include "workspace/editor/normal_keys.h"
#include "workspace/editor/yank_register.h"
#include "workspace/pane/pane.h"
#include "workspace/text/motions.h"
#include "workspace/text/utf8_steps.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tolvik::workspace {

namespace {

using host::Key;
using host::Modifiers;
namespace keycode = host::keycode;

// `tag_cursor` is 16 bits wide, so the tag text is too.
constexpr std::size_t kTagBytesMax = std::numeric_limits<std::uint16_t>::max();

// Only ASCII letters, digits and this punctuation count, so a path with a line number such as
// `src/a.cpp:12` stays one word. Each byte of a multi-byte character fails the test, so on the `c`
// of `café` the word is `caf`.
bool isTagWordByte(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '+' || b == '-' ||
         b == '.' || b == '/' || b == ':' || b == '@' || b == '_' || b == '~';
}

// Saturates instead of wrapping: 65536 becomes 65535, where a bare cast would send the cursor to
// 0.
std::uint16_t to16(std::uint64_t v) noexcept {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, kTagBytesMax));
}

// Inserts `bytes` less line feeds and carriage returns at `pos` (the start
// of a character), as many whole characters as the tag has room for;
// returns how many bytes went in.
std::size_t insertTagBytes(Allocator& alloc, ByteList& tag, std::size_t pos,
                           std::string_view bytes) noexcept {
  // The inner `min` keeps the unsigned subtraction from wrapping if the tag is already longer than
  // the limit; room is then 0 and nothing goes in.
  const std::size_t room = kTagBytesMax - std::min(tag.len, kTagBytesMax);
  // Dropping line feeds and carriage returns leaves characters whole; a
  // character that the room ends inside stays out whole.
  auto kept = [](char c) { return c != '\n' && c != '\r'; };
  // `cut` counts bytes read from the input and `n` the bytes that will be stored, so dropped line
  // breaks advance `cut` alone and use up no room.
  std::size_t n = 0;
  std::size_t cut = 0;
  while (cut < bytes.size() && n < room) n += kept(bytes[cut++]) ? 1u : 0u;
  // Input is left over, so the room ran out, perhaps inside a character. With room 2 and `aéx`,
  // the loop stops at cut 2, in the middle of `é`; cut goes back to 1 and the recount gives n = 1.
  if (cut < bytes.size()) {
    cut = sequenceStart(bytes, cut);
    n = static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut), kept));
  }
  if (n == 0) return 0;
  const std::size_t old_len = tag.len;
  pos = std::min(pos, old_len);
  // Grow by doubling, then open the gap.
  if (old_len + n > tag.capacity()) {
    // Growth comes before any byte moves, so a failed allocation returns 0 with the text as it
    // was. `bytes` must not view the tag itself, because growing or opening the gap would change
    // what it shows.
    if (auto r = tag.ensureCapacity(alloc, std::max(old_len + n, tag.capacity() * 2)); !r) return 0;
  }
  std::uint8_t* data = tag.buffer.data();
  // The tail overlaps its new place whenever it is longer than the gap, hence memmove and not
  // memcpy.
  std::memmove(data + pos + n, data + pos, old_len - pos);
  std::size_t at = pos;
  for (const char c : bytes) {
    // Stops once the gap is full; what follows in `bytes` is the part that did not fit.
    if (at == pos + n) break;
    if (c == '\n' || c == '\r') continue;
    data[at++] = static_cast<std::uint8_t>(c);
  }
  tag.len = old_len + n;
  return n;
}

// Needs from <= to <= tag.len. The capacity is kept and no cursor is touched, so callers must
// place `tag_cursor` again afterwards.
void eraseTagBytes(ByteList& tag, std::size_t from, std::size_t to) noexcept {
  std::uint8_t* data = tag.buffer.data();
  std::memmove(data + from, data + to, tag.len - to);
  tag.len -= to - from;
}

// Half-open byte range: `to` is one past the last byte, so equal ends mean nothing is covered.
struct TagRange {
  std::size_t from;
  std::size_t to;
};
// Whole characters at both ends.
TagRange tagSelection(const Pane& pane) noexcept {
  const std::string_view tag = pane.tag_text.view();
  const std::size_t from = std::min(pane.tag_anchor, pane.tag_cursor);
  const std::size_t last = std::max(pane.tag_anchor, pane.tag_cursor);
  // The character under the later end belongs to the selection. In `héllo` with anchor 0 and
  // cursor 1 the range is 0 to 3, since `é` takes two bytes. An empty tag gives 0 to 0.
  return {sequenceStart(tag, std::min(from, tag.size())), std::min(sequenceEnd(tag, last), tag.size())};
}

// Drops the selection and any half-typed `g` sequence, so neither is still waiting when normal
// mode comes back.
void enterTagInsert(Pane& pane, std::uint64_t cursor) noexcept {
  pane.tag_cursor = to16(cursor);
  pane.tag_selection_active = false;
  pane.mode = PaneMode::insert;
  pane.pending_prefix = 0;
}

enum class TagInsertAction : std::uint8_t { leave, backspace, left, right, home, end };

constexpr KeyRow<TagInsertAction> kTagInsertKeys[] = {
    {keycode::backspace, kNoMods, TagInsertAction::backspace},
    {keycode::left, kNoMods, TagInsertAction::left},
    {keycode::right, kNoMods, TagInsertAction::right},
    {keycode::home, kNoMods, TagInsertAction::home},
    {keycode::end, kNoMods, TagInsertAction::end},
};
static_assert(boundOnce(kTagInsertKeys));

void tagInsertKey(Pane& pane, Allocator& alloc, const Key& key) noexcept {
  const std::size_t len = pane.tag_text.len;
  // Escape first, then typed text, then the table.
  std::optional<KeyPick<TagInsertAction>> pick;
  if (plain(key, keycode::escape)) {
    pick = KeyPick<TagInsertAction>{TagInsertAction::leave, 0};
  } else if (key.text) {
    // Clamping and stepping back to a character start keep the insertion from splitting a
    // character. The cursor then advances by what really went in, so text refused for lack of room
    // or memory leaves it at the insertion point.
    const std::size_t at = sequenceStart(pane.tag_text.view(), std::min<std::size_t>(pane.tag_cursor, len));
    pane.tag_cursor = to16(at + insertTagBytes(alloc, pane.tag_text, at, *key.text));
    return;
  } else {
    // Reached only by keys that carry no text; one with text has returned above, even if that text
    // is empty.
    pick = decideIn(kTagInsertKeys, key);
  }
  if (!pick) return;
  switch (pick->action) {
  case TagInsertAction::leave: pane.mode = PaneMode::normal; break;
  case TagInsertAction::backspace:
    if (pane.tag_cursor > 0 && pane.tag_cursor <= len) {
      // Removes a whole character: in `aé` with the cursor at 3, `from` is 1, bytes 1 and 2 go,
      // and the cursor lands on 1.
      const std::size_t from = previousSequence(pane.tag_text.view(), pane.tag_cursor);
      eraseTagBytes(pane.tag_text, from, pane.tag_cursor);
      pane.tag_cursor = to16(sequenceStart(pane.tag_text.view(), from));
    }
    break;
  case TagInsertAction::left:
    if (pane.tag_cursor > 0) pane.tag_cursor = to16(previousSequence(pane.tag_text.view(), pane.tag_cursor));
    break;
  case TagInsertAction::right:
    // Insert mode may rest at `len`, past the last character, so that typing can append; the
    // normal-mode motion to the right stops on the last character instead.
    if (pane.tag_cursor < len) pane.tag_cursor = to16(sequenceEnd(pane.tag_text.view(), pane.tag_cursor));
    break;
  case TagInsertAction::home: pane.tag_cursor = 0; break;
  case TagInsertAction::end: pane.tag_cursor = to16(len); break;
  }
}

using enum NormalAction;

// The tag binds the line rows it shares with the body, and its own paste.
constexpr KeyRow<NormalAction> kTagOnlyNormalKeys[] = {
    {'p', kNoMods, paste},
};
constexpr auto kTagNormalKeys = joinRows(kLineNormalKeys, kTagOnlyNormalKeys);
static_assert(boundOnce(kTagNormalKeys));

} // namespace

void Pane::tagKey(Allocator& alloc, const host::Key& key) noexcept {
  if (mode == PaneMode::insert) {
    tagInsertKey(*this, alloc, key);
    return;
  }
  const std::uint64_t len = tag_text.len;
  // This views the tag's own buffer, so it goes stale once the text is edited. The cases that edit
  // do so through methods that take their own view, and nothing reads `line` after them.
  const std::string_view line = tag_text.view();
  // The first byte of the last character, and of the cursor's.
  const std::uint64_t last = lastSequenceStart(line);
  const std::uint64_t cursor = sequenceStart(line, tag_cursor);
  // The shared word motions work on a list of lines, so the tag is passed as a list of one.
  // `lines` points at the local `line` and must not outlive this call; only the column of each
  // result is used.
  SpanLines lines{std::span<const std::string_view>(&line, 1)};
  const TextPos at{0, cursor};

  std::optional<KeyPick<NormalAction>> pick;
  if (pending_prefix == U'g') {
    // Cleared before the lookup, so an unbound key after `g` ends the sequence and is itself
    // dropped.
    pending_prefix = 0;
    pick = decideAfterG(key);
  } else {
    pick = decideIn(kTagNormalKeys, key);
  }
  if (!pick) return;
  const bool big = pick->arg == kBigWords;
  switch (pick->action) {
  case NormalAction::prefix_g: pending_prefix = U'g'; break;
  case NormalAction::left: tag_cursor = to16(previousSequence(line, cursor)); break;
  // On the last character `sequenceEnd` gives the text's length, and the `min` pulls it back: in
  // `abc` at 2 the cursor stays at 2.
  case NormalAction::right: tag_cursor = to16(std::min(sequenceEnd(line, cursor), last)); break;
  case NormalAction::word_start: tag_cursor = to16(nextWordStart(lines, at, big).col); break;
  case NormalAction::word_back: tag_cursor = to16(previousWordStart(lines, at, big).col); break;
  case NormalAction::word_end: tag_cursor = to16(wordEnd(lines, at, big).col); break;
  // One line: its start, its first line and its last line start alike.
  case NormalAction::line_start:
  case NormalAction::text_start:
  case NormalAction::last_line: tag_cursor = 0; break;
  case NormalAction::line_end: tag_cursor = to16(last); break;
  case NormalAction::first_non_blank: tag_cursor = to16(firstNonBlankCol(line)); break;
  case NormalAction::insert:
    switch (static_cast<InsertVariant>(pick->arg)) {
    case InsertVariant::before: enterTagInsert(*this, std::min<std::uint64_t>(cursor, len)); break;
    case InsertVariant::after:
      enterTagInsert(*this, std::min(std::min(sequenceEnd(line, cursor), last), len));
      break;
    case InsertVariant::line_start: enterTagInsert(*this, std::min(firstNonBlankCol(line), len)); break;
    // `len` lies past the last character, so typed text is appended.
    case InsertVariant::line_end: enterTagInsert(*this, len); break;
    case InsertVariant::open_below:
    case InsertVariant::open_above: break; // one line has no line to open
    }
    break;
  case NormalAction::char_selection:
    tag_selection_active = !tag_selection_active;
    // The anchor is set only when a selection starts and keeps its old value afterwards;
    // `tag_selection_active` decides whether it means anything.
    if (tag_selection_active) tag_anchor = tag_cursor;
    break;
  case NormalAction::select_lines: // the one line, whole
    // An empty tag has no character to select, so the selection state stays as it was.
    if (len > 0) {
      tag_selection_active = true;
      tag_anchor = 0;
      tag_cursor = to16(last);
    }
    break;
  case NormalAction::delete_: tagDelete(alloc, false); break;
  case NormalAction::change: tagDelete(alloc, true); break;
  case NormalAction::yank: tagYank(alloc); break;
  case NormalAction::paste: tagPaste(alloc); break;
  case NormalAction::cancel:
    // A selection takes an Escape of its own before the tag is left.
    if (!tag_selection_active) tag_edit = false;
    tag_selection_active = false;
    break;
  // Bound only in the body: one line has no other lines, pages, window or history.
  case NormalAction::prefix_z:
  // Listed one by one with no default, so a compiler that warns about unhandled enumerators can
  // point here when an action is added.
  case NormalAction::down:
  case NormalAction::up:
  case NormalAction::half_page_down:
  case NormalAction::half_page_up:
  case NormalAction::page_down:
  case NormalAction::page_up:
  case NormalAction::undo:
  case NormalAction::redo:
  case NormalAction::scroll_top:
  case NormalAction::scroll_middle:
  case NormalAction::scroll_bottom: break;
  }
}

// Returns the selection as it stands, spaces included, or else the word around the cursor. The
// result is a copy in `arena`, so later edits to the tag don't change it, but it lives no longer
// than the arena's memory. A failed allocation gives nothing, just as finding no word does.
std::optional<std::string_view> Pane::wordAtCursor(Allocator& arena) const noexcept {
  const std::string_view tag = tag_text.view();
  std::size_t from = 0;
  std::size_t to = 0;
  const TagRange selected = tagSelection(*this);
  if (tag_selection_active && selected.to > selected.from) {
    from = selected.from;
    to = selected.to;
  } else {
    // The scan looks at the byte before the cursor as well as the one under it, so a cursor just
    // past a word still finds it: in `ab cd` at 2, on the space, the result is `ab`.
    const std::size_t i = std::min<std::size_t>(tag_cursor, tag.size());
    from = i;
    to = i;
    while (from > 0 && isTagWordByte(tag[from - 1])) --from;
    while (to < tag.size() && isTagWordByte(tag[to])) ++to;
    if (to == from) return std::nullopt;
  }
  auto copy = arena.alloc<char>(to - from);
  if (!copy) return std::nullopt;
  std::memcpy(copy->data(), tag.data() + from, to - from);
  return std::string_view(copy->data(), copy->size());
}

// With no selection the whole tag is yanked and the cursor stays put, whereas `tagDelete` then
// takes only the character under the cursor.
void Pane::tagYank(Allocator& alloc) noexcept {
  if (tag_selection_active) {
    const TagRange selected = tagSelection(*this);
    storeYank(alloc, tag_text.view().substr(selected.from, selected.to - selected.from));
    tag_cursor = to16(selected.from);
    tag_selection_active = false;
  } else {
    storeYank(alloc, tag_text.view());
  }
}

void Pane::tagDelete(Allocator& alloc, bool change) noexcept {
  const std::size_t len = tag_text.len;
  const std::string_view tag = tag_text.view();
  // Starts as an empty range, which is kept when there is no selection and the cursor is at or
  // past the end. Nothing is then yanked or erased, but `change` still enters insert mode.
  TagRange range{std::min<std::size_t>(tag_cursor, len), std::min<std::size_t>(tag_cursor, len)};
  if (tag_selection_active) range = tagSelection(*this);
  else if (tag_cursor < len) range = {sequenceStart(tag, tag_cursor), sequenceEnd(tag, tag_cursor)};
  if (range.to > range.from) {
    // The yank must come before the erase, because the substring views the very bytes that the
    // erase overwrites.
    storeYank(alloc, tag_text.view().substr(range.from, range.to - range.from));
    eraseTagBytes(tag_text, range.from, range.to);
    tag_cursor = to16(sequenceStart(tag_text.view(), range.from));
  } else {
    tag_cursor = to16(std::min<std::size_t>(tag_cursor, len));
  }
  tag_selection_active = false;
  if (change) mode = PaneMode::insert;
}

void Pane::tagPaste(Allocator& alloc) noexcept {
  if (yank_register.empty()) return;
  tagInsert(alloc, yank_register.view());
}

// Inserts at the cursor, leaves the cursor after the new text and keeps a selection alive. In `ab
// cd` with anchor 3 and cursor 0, inserting `xy` puts the cursor at 2 and the anchor at 5, still
// on `c`; an anchor before the insertion point doesn't move.
void Pane::tagInsert(Allocator& alloc, std::string_view bytes) noexcept {
  const std::size_t at = sequenceStart(tag_text.view(), std::min<std::size_t>(tag_cursor, tag_text.len));
  const std::size_t n = insertTagBytes(alloc, tag_text, at, bytes);
  tag_cursor = to16(sequenceStart(tag_text.view(), at + n));
  // A selection's far end stays on the character it was on.
  if (tag_selection_active && tag_anchor >= at)
    tag_anchor = to16(sequenceStart(tag_text.view(), std::min<std::size_t>(tag_anchor + n, tag_text.len)));
}

} // namespace tolvik::workspace
