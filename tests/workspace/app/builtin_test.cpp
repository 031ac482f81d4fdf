/*
 * Checks the pure text helpers behind executing and looking at words: which builtin a text names,
 * how a path and line number come apart, and what is stripped before text is run. The tests share
 * no state; each passes literals to a helper and compares the result.
 */
#include "workspace/app/builtin.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

TEST(BuiltinTest, ParseByActionAndWord) {
  constexpr TextCommand execute = TextCommand::execute;
  constexpr TextCommand look = TextCommand::look;
  struct Case {
    TextCommand command;
    std::string_view text;
    Builtin want;
  };
  // Surrounding white space is dropped, but the name must then match whole and in case: " Save\n"
  // is a builtin, while "save" and "Kill Newcol" count as commands. Looking at a builtin's name
  // gives none.
  const Case cases[] = {
      {execute, " Save\n", Builtin::save},  {execute, "save", Builtin::command},
      {look, "Tutor", Builtin::none},       {look, "Kill", Builtin::none},
      {execute, "\t\r\n ", Builtin::none},  {execute, "Delcol", Builtin::delcol},
      {execute, "Del", Builtin::del},       {execute, "NextColor", Builtin::next_color},
      {execute, "Newcol", Builtin::newcol}, {execute, "Debug", Builtin::debug},
      {execute, "Colors", Builtin::colors}, {execute, "Kill Newcol", Builtin::command},
      {execute, "Kill", Builtin::kill},     {execute, "ls -l", Builtin::command},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseBuiltin(c.command, c.text), c.want)
        << (c.command == execute ? "execute" : "look") << " '" << c.text << "'";
}

TEST(BuiltinTest, LineSuffix) {
  struct Case {
    std::string_view text;
    std::string_view path;
    std::uint64_t line;
  };
  const Case cases[] = {
      {"src/main.c:42:7", "src/main.c", 42},
      {"a:b:12", "a:b", 12},
      {"notes:", "notes:", 0},
      {"file.py:3", "file.py", 3},
      {"plain", "plain", 0},
      {":5", "", 5},
      {"x:12abc", "x:12abc", 0},
      {"x:99999999999999999999999", "x:99999999999999999999999", 0}, // too large: no line
  };
  for (const Case& c : cases) {
    const LookTarget t = splitLineSuffix(c.text);
    EXPECT_EQ(t.path, c.path) << c.text;
    EXPECT_EQ(t.line, c.line) << c.text;
  }
}

TEST(BuiltinTest, DirectoryAndImageEndings) {
  EXPECT_EQ(directoryOf("/src/a.c"), "/src");
  EXPECT_EQ(directoryOf("/a.c"), "/");
  EXPECT_EQ(directoryOf("a.c"), "/");
  EXPECT_EQ(directoryOf("/Tutor"), "/");
  EXPECT_TRUE(hasImageEnding("/tmp/shot.PNG"));
  EXPECT_TRUE(hasImageEnding("a.jpe"));
  EXPECT_TRUE(hasImageEnding("x.Pgm"));
  EXPECT_FALSE(hasImageEnding("png"));
  EXPECT_FALSE(hasImageEnding("a.png.txt"));
}

TEST(BuiltinTest, ExecutedTextLosesControlBytes) {
  const std::string text = "echo a\x1b[201~\x03\x04\x1a\x7f\tb\nc\r";
  // Stripping only shortens, so a buffer of the input's size is enough; the returned length cuts
  // it from 21 bytes to 15.
  std::string out(text.size(), '\0');
  out.resize(stripControls(text, out.data()));
  EXPECT_EQ(out, "echo a[201~\tb\nc");
}

} // namespace
} // namespace tolvik::workspace
