// Editing text with multi-byte characters: every step and every edit of
// the file editor, the insertion overlay and the tag goes by whole
// characters (grapheme clusters), so that a text that was well-formed stays
// well-formed; a maximal ill-formed subpart is a character of its own. Cursors are
// written kakoune's way: "|" before the byte the cursor is on.

#include "workspace/app/support/app_fixture.h"
#include "workspace/editor/support/editor_fixture.h"
#include "workspace/editor/support/key_script.h"
#include "workspace/text/utf8_steps.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tolvik::workspace {
namespace {

using testing::Cur;
using testing::EditorPane;
using testing::mark;
using testing::wellFormed;

TEST(Utf8Steps, SequenceBoundaries) {
  struct Case {
    std::string_view text;
    std::size_t pos;
    std::size_t start; // of the sequence holding pos
    std::size_t end;
  };
  const Case cases[] = {
      {"a\xc3\xa9z", 2, 1, 3},        // the second byte of a two-byte character
      {"\xe6\x97\xa5", 2, 0, 3},      // the third of three
      {"x\xf0\x9f\x98\x80", 4, 1, 5}, // the last of four
      {"a\x80z", 1, 1, 2},            // a stray continuation byte
      {"\xe6\x97z", 1, 0, 2},         // a sequence cut short: one character
      {"\xe6\x97z", 2, 2, 3},         // and the byte after it one of its own
      {"\xc0\xaf", 1, 1, 2},          // an overlong form is no sequence
      {"\xed\xa0\x80", 2, 2, 3},      // nor a surrogate
      {"\xe6\x97\xa5\x80", 3, 3, 4},  // one continuation too many
      {"ab", 2, 2, 2},                // the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sequenceStart(c.text, c.pos), c.start) << ::testing::PrintToString(c.text) << " " << c.pos;
    EXPECT_EQ(sequenceEnd(c.text, c.pos), c.end) << ::testing::PrintToString(c.text) << " " << c.pos;
  }
  EXPECT_EQ(lastSequenceStart("ab\xf0\x9f\x98\x80"), 2u);
  EXPECT_EQ(lastSequenceStart(""), 0u);
  EXPECT_EQ(previousSequence("\xe6\x97\xa5z", 3), 0u);
  EXPECT_EQ(previousSequence("ab", 5), 4u) << "past the end a step left is one byte";
  EXPECT_EQ(wholeSequencesPrefix("ab\xe6\x97\xa5", 4), 2u);
  EXPECT_EQ(wholeSequencesPrefix("ab\xe6\x97\xa5", 5), 5u);
  EXPECT_EQ(wholeSequencesPrefix("ab\xe6\x97", 3), 3u) << "a cut sequence is bytes of their own";
}

using EditCase = testing::EditRow;
using testing::expectRows;

TEST(Utf8Editing, FileTable) {
  const EditCase cases[] = {
      // Steps in normal mode.
      {"l steps over a three-byte character", "|日本", "l", "日|本"},
      {"l on the last character stays", "日|本", "l", "日|本"},
      {"h steps back over a whole character", "日本|x", "h", "日|本x"},
      {"$ goes to the last character's first byte", "|ab😀", "$", "ab|😀"},
      {"gl too", "|ab😀", "gl", "ab|😀"},
      {"j keeps the cell column, on the first byte of the character there", "ab|cd\n日本語", "j",
       "abcd\n日|本語"},
      {"j lands on the character drawn on the column", "abcd|e\n日本語", "j", "abcde\n日本|語"},
      {"k too", "日本語\nabcdefg|h", "k", "日本|語\nabcdefgh"},
      {"j to a shorter line: its last character", "abcdef|g\n日本", "j", "abcdefg\n日|本"},
      {"Page Down keeps the column the same way", "abcd|e\n\n\n\n\n日本語", "<PgDn>",
       "abcde\n\n\n\n\n日本|語"},
      {"w skips a run of multi-byte characters", "|日本 ab", "w", "日本 |ab"},
      {"e ends on the first byte of a run's last character", "|日本 ab", "e", "日|本 ab"},
      {"e from a run's last character goes on", "日|本 ab", "e", "日本 a|b"},
      {"b back to a run's start", "ab 日本 |x", "b", "ab |日本 x"},
      {"E over mixed text", "|a日b c", "E", "a日|b c"},
      {"a letter and its combining mark are one character", "e\xcc\x81|x", "h", "|e\xcc\x81x"},
      // Inserting.
      {"l a X Esc types before the last character", "|日本", "laX<Esc>", "日X|本"},
      {"a steps over a whole character", "|日本語", "aX<Esc>", "日X|本語"},
      {"typing a four-byte character", "a|b", "i😀<Esc>", "a😀|b"},
      {"A then typing", "|日本", "Aé<Esc>", "日本é|"},
      {"Backspace removes the whole character before", "漢|字テスト", "i<BS><Esc>", "|字テスト"},
      {"Backspace after a four-byte character", "x😀|y", "i<BS><Esc>", "x|y"},
      {"Backspace after a combining mark removes the letter too", "ae\xcc\x81|x", "i<BS><Esc>", "a|x"},
      {"insert Left and Right step characters", "日本|語", "i<Left><Left><Right><Esc>", "日|本語"},
      {"insert Right stops on the last character", "|日本", "i<Right><Right><Esc>", "日|本"},
      {"insert Down keeps the cell column", "abcd|\n日本語", "i<Down><Esc>", "abcd\n日本|語"},
      {"insert Up too", "日本語\nabcdefg|h", "i<Up><Esc>", "日本|語\nabcdefgh"},
      // Deleting.
      {"d removes the character under the cursor", "a|éb", "d", "a|b"},
      {"d on the last character", "ab|日", "d", "ab|"},
      {"d on a letter with a combining mark removes both", "a|e\xcc\x81x", "d", "a|x"},
      {"c replaces a whole character", "a|日b", "cX<Esc>", "aX|b"},
      {"v l d takes whole characters at both ends", "|日本語", "vld", "|語"},
      {"v h d from the right end", "a日|本", "vhd", "a|"},
      {"v over lines", "a|日\n本b", "vjd", "a|b"},
      {"undo clamps the cursor onto a character", "|日本", "iab<Esc>lu", "日|本"},
      // Ill-formed subparts are characters of their own.
      {"l over an invalid byte",
       "a|\xff"
       "b",
       "l", "a\xff|b"},
      {"d removes a lone invalid byte",
       "a|\xff"
       "b",
       "d", "a|b"},
      {"a cut sequence is one character", "|\xe6\x97x", "l", "\xe6\x97|x"},
      {"Backspace over a stray continuation byte", "a\x80|b", "i<BS><Esc>", "a|b"},
      {"an invalid byte beside a character stays", "\xff|日", "d", "\xff|"},
  };
  expectRows(cases);
}

// Insert mode tells Enter, Backspace and the arrows by their code point:
// Shift and the lock bits change nothing.
TEST(Utf8Editing, InsertModeKeysWithModifiers) {
  const EditCase cases[] = {
      {"Shift+Left", "ab|c", "i<S-Left><Esc>", "a|bc"},
      {"Shift+Right", "a|bc", "i<S-Right><Esc>", "ab|c"},
      {"Right with Num Lock", "a|bc", "i<N-Right><Esc>", "ab|c"},
      {"Shift+Down", "ab|\ncd", "i<S-Down><Esc>", "ab\nc|d"},
      {"Shift+Enter breaks the line", "ab|c", "i<S-CR><Esc>", "ab\n|c"},
      {"Backspace with Num Lock", "ab|c", "i<N-BS><Esc>", "a|c"},
  };
  expectRows(cases);
}

TEST(Utf8Editing, SelectionTextsHoldWholeCharacters) {
  testing::clearYank();
  EditorPane::marked("|日本語").keys("vly");
  EXPECT_EQ(testing::yanked(), "日本");
  EditorPane::marked("a|😀b").keys("vd");
  EXPECT_EQ(testing::yanked(), "😀");
  testing::clearYank();
}

TEST(Utf8Editing, TagTable) {
  const EditCase cases[] = {
      {"l", "@ |日本", "l", "@ 日|本"},
      {"l at the last character", "@ 日|本", "l", "@ 日|本"},
      {"h", "@ 日本|x", "h", "@ 日|本x"},
      {"$", "@|ab😀", "$", "@ab|😀"},
      {"e", "@|日本 ab", "e", "@日|本 ab"},
      {"a steps over a character", "@|日本語", "aX<Esc>", "@日X|本語"},
      {"insert Backspace", "@漢|字", "i<BS>", "@|字"},
      {"insert Left and Right", "@日本|", "i<Left><Left><Right>", "@日|本"},
      {"d", "@a|日b", "d", "@a|b"},
      {"x then d empties a tag of characters", "@日本", "xd", "@|"},
      {"v l d", "@|日本語", "vld", "@|語"},
      {"an invalid byte",
       "@a|\xff"
       "b",
       "d", "@a|b"},
  };
  expectRows(cases);
}

TEST(Utf8Editing, AFullTagTakesOnlyWholeCharacters) {
  testing::clearYank();
  EditorPane e = EditorPane::file("", 10);
  e.pane.setTagText(std::string(65534, 'a'));
  e->tag_edited = true;
  e->tag_edit = true;
  e->tag_cursor = 65534;
  e.keys("i日");
  EXPECT_EQ(e->tag_text.len, 65534u) << "three bytes do not fit in one";
  e.keys("é");
  EXPECT_EQ(e->tag_text.len, 65534u);
  e.keys("z");
  EXPECT_EQ(e->tag_text.len, 65535u);
  EXPECT_TRUE(wellFormed(e->tag_text.view()));
}

// The overlay run a terminal pane's insert mode types into, marked at the
// overlay cursor.
std::string markedRun(const Pane& p) {
  if (p.overlay_count == 0) return "(no run)";
  return mark(p.overlay_runs[0].view(), {0, p.overlay_cursor});
}

TEST(Utf8Editing, OverlayTable) {
  struct Case {
    const char* name;
    std::string_view keys; // from (1, 0) in normal mode
    std::string_view run;  // marked at the overlay cursor
  };
  const Case cases[] = {
      {"typing", "i日本語", "日本語|"},
      {"Backspace removes a whole character", "i日本語<BS>", "日本|"},
      {"Left steps over characters", "i日本語<Left><Left>", "日|本語"},
      {"Right too", "i日本語<Left><Left><Left><Right>", "日|本語"},
      {"Backspace inside the run", "i日本語<Left><BS>", "日|語"},
      {"typing inside the run", "i日本<Left>é", "日é|本"},
      {"Backspace after a combining mark takes the letter too", "iae\xcc\x81<BS>", "a|"},
  };
  for (const Case& c : cases) {
    EditorPane t = EditorPane::terminal(20, 3);
    t.at(1, 0).keys(c.keys);
    EXPECT_EQ(markedRun(*t), c.run) << c.name;
    EXPECT_TRUE(wellFormed(t->overlay_runs[0].view())) << c.name;
  }
  // "d" in normal mode removes the character under the cursor from its run.
  EditorPane t = EditorPane::terminal(20, 3);
  t.at(1, 0).keys("i日本<Esc>");
  t.at(1, 1).keys("d");
  EXPECT_EQ(t->overlay_runs[0].view(), "本") << "the byte under the cursor takes its character along";
}

TEST(Utf8Editing, AFullRunDropsWholeCharacters) {
  EditorPane t = EditorPane::terminal(20, 3);
  t.at(1, 0).keys("i");
  for (int i = 0; i < 42; ++i) t.keys("日"); // 126 bytes
  t.keys("😀");
  EXPECT_EQ(t->overlay_runs[0].len, 126u) << "four bytes do not fit in two";
  t.keys("é");
  EXPECT_EQ(t->overlay_runs[0].len, 128u);
  EXPECT_TRUE(wellFormed(t->overlay_runs[0].view()));
}

TEST(Utf8Editing, OverlayArrowsOffARunStepTheRowsCharacters) {
  EditorPane t = EditorPane::terminal(20, 3);
  t.feed("日本x");
  t.at(0, 0).keys("i<Right>");
  EXPECT_EQ(t.cursor(), (Cur{0, 3}));
  t.keys("<Right><Right>");
  EXPECT_EQ(t.cursor(), (Cur{0, 7}));
  t.keys("<Left><Left>");
  EXPECT_EQ(t.cursor(), (Cur{0, 3}));
}

TEST(Utf8Editing, TheMouseAndTheTagClickLandOnACharactersFirstByte) {
  testing::AppFixture f;
  Pane* doc = f.file(0, "/nowhere/u.txt", "日本語\n");
  f.columns({{0}});
  f.layout(80, 24);
  const Rect r = f.app->window_rects[0];
  auto click = [&](int col, int row) { f.click(col, row); };
  // The body: the right half of 本 (bytes 3 to 5, cells 2 and 3), after the 5-column line numbers.
  click(r.x + 2 + 5 + 3, r.y + 1);
  EXPECT_EQ(doc->cursor_col, 3);
  // The tag: its ending holds a character, clicked on its right half.
  auto prefix = doc->tagPrefix(f.app->frame_arena);
  ASSERT_TRUE(prefix);
  ASSERT_TRUE(doc->tag_text.append(f.app->allocator, " 日 Save Del"));
  doc->tag_edited = true;
  click(r.x + 2 + static_cast<int>(prefix->size()) + 2, r.y);
  EXPECT_TRUE(doc->tag_edit);
  EXPECT_EQ(doc->tag_cursor, 1u);
}

// Random keys of every table over random text: a well-formed text, tag and
// overlay stay well-formed, the cursors stay inside their text on the first
// byte of a character, and undo goes back to the first text byte for byte.
std::string randomText(std::mt19937& rng, std::size_t chars) {
  static constexpr std::string_view kPool[] = {
      "a",        "b",        " ",           "\t",           "\n",
      ".",        "x_1",      "\xc3\xa9",    "\xe6\x97\xa5", "\xf0\x9f\x98\x80",
      "\xcc\x81", "\xd0\x96", "\xe2\x82\xac"};
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) out += kPool[rng() % std::size(kPool)];
  return out;
}

TEST(Utf8Editing, RandomKeysKeepTextWellFormed) {
  std::mt19937 rng(56);
  for (int round = 0; round < 300; ++round) {
    testing::clearYank();
    const std::string start = randomText(rng, rng() % 40);
    EditorPane e = EditorPane::file(start, 6);
    const testing::Soundness sound;
    std::string pressed;
    for (int i = 0; i < 60; ++i) {
      const auto pick = static_cast<std::uint8_t>(rng());
      pressed += std::to_string(pick) + " ";
      testing::pressKey(*e, heapAllocator(), e.arena, testing::scriptKey(pick));
      const char* fault = sound.check(*e);
      ASSERT_EQ(fault, nullptr) << fault << "\nstart " << ::testing::PrintToString(start) << "\nkeys "
                                << pressed << "\ntext " << ::testing::PrintToString(e.text());
    }
    testing::undoAll(*e, heapAllocator());
    ASSERT_EQ(e.text(), start) << "keys " << pressed;
  }
  testing::clearYank();
}

TEST(Utf8Editing, RandomKeysKeepOverlayRunsWellFormed) {
  std::mt19937 rng(63);
  for (int round = 0; round < 60; ++round) {
    EditorPane t = EditorPane::terminal(24, 5);
    std::string shown = randomText(rng, 30);
    for (char& c : shown)
      if (c == '\n' || c == '\t') c = ' ';
    t.feed(shown);
    const testing::Soundness sound;
    std::string pressed;
    for (int i = 0; i < 60; ++i) {
      const auto pick = static_cast<std::uint8_t>(rng());
      pressed += std::to_string(pick) + " ";
      testing::pressKey(*t, heapAllocator(), t.arena, testing::scriptKey(pick));
      const char* fault = sound.check(*t);
      ASSERT_EQ(fault, nullptr) << fault << "\nkeys " << pressed;
    }
  }
  testing::clearYank();
}

} // namespace
} // namespace tolvik::workspace
