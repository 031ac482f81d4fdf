/*
 * Checks how the program's arguments become a CommandLine, from the single toggle key up to a
 * whole run. The parser tests compare tables of inputs with either a value or a refusal. The last
 * test calls runApp itself with standard output sent into a pipe, so the help text can be compared
 * byte for byte.
 */
#include "workspace/app/command_line.h"

#include "workspace/app/app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include <vector>

namespace tolvik::workspace {
namespace {

TEST(ToggleKey, AcceptsALetterACaretFormAndCtrlForms) {
  // The letter c is refused in each form, bare, caret or ctrl. Accepted letters come back in lower
  // case, with surrounding white space ignored.
  const std::pair<const char*, std::optional<char32_t>> cases[] = {
      {"^B", U'b'},
      {"Ctrl+x", U'x'},
      {"  q  ", U'q'},
      {"\t\r\nb\n", U'b'},
      {"CtRl-Z", U'z'},
      {"a", U'a'},
      {"c", std::nullopt},
      {"ctrl-c", std::nullopt},
      {"^C", std::nullopt},
      {"ctrl-bb", std::nullopt},
      {"ab", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"^", std::nullopt},
      {"ctrl-", std::nullopt},
      {"ctrl_b", std::nullopt},
      {"ctl-b", std::nullopt},
      {"^1", std::nullopt},
      {"\xc3\xa9", std::nullopt},
  };
  for (const auto& [text, letter] : cases) EXPECT_EQ(parseToggleKey(text), letter) << '"' << text << '"';
}

TEST(CommandLine, OptionsInBothFormsAndEveryRefusal) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<CommandLine> line; // none: BadArgs
  };
  // Help does not end the parsing early: "-h --bogus" is refused just like "--bogus -h". Without a
  // toggle option the key stays b.
  const Case cases[] = {
      {{}, CommandLine{}},
      {{"--tty"}, CommandLine{true, U'b', false}},
      {{"--tty-toggle=^B"}, CommandLine{false, U'b', false}},
      {{"--tty-toggle", "Ctrl+x"}, CommandLine{false, U'x', false}},
      {{"--tty-toggle=  q "}, CommandLine{false, U'q', false}},
      {{"--tty-toggle", " q ", "--tty"}, CommandLine{true, U'q', false}},
      {{"-h", "--tty"}, CommandLine{true, U'b', true}},
      {{"--help"}, CommandLine{false, U'b', true}},
      {{"--tty-toggle=c"}, std::nullopt},
      {{"--tty-toggle", "ctrl-c"}, std::nullopt},
      {{"--tty-toggle=ctrl-bb"}, std::nullopt},
      {{"--tty-toggle=ab"}, std::nullopt},
      {{"--tty-toggle=1"}, std::nullopt},
      {{"--tty-toggle="}, std::nullopt},
      {{"--tty-toggle"}, std::nullopt},
      {{"-h", "--bogus"}, std::nullopt},
      {{"--bogus", "-h"}, std::nullopt},
      {{"--"}, std::nullopt},
      {{"file.txt"}, std::nullopt},
      {{"--TTY"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parseCommandLine(c.args);
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    if (!c.line) {
      ASSERT_FALSE(got) << shown;
      EXPECT_EQ(got.error(), Error::BadArgs) << shown;
      // A refused case has no expected line, so the field checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(got) << shown;
    EXPECT_EQ(got->tty, c.line->tty) << shown;
    EXPECT_EQ(got->tty_toggle, c.line->tty_toggle) << shown;
    EXPECT_EQ(got->help, c.line->help) << shown;
  }
}

// Any number of arguments is read: a hundred "--tty" and help end with the
// usage text and success, before the terminal is touched.
TEST(CommandLine, AnyNumberOfArgumentsIsRead) {
  // Unlike the argument lists above, this one starts with the program's name.
  std::vector<const char*> args = {"tolvik"};
  for (int i = 0; i < 100; ++i) args.push_back("--tty");
  args.push_back("-h");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  // Text still buffered for the real standard output must leave first, or it could end up in the
  // pipe and spoil the comparison.
  std::fflush(stdout);
  ::dup2(fds[1], STDOUT_FILENO);
  // Nothing reads the pipe until this returns, so the output has to fit in the pipe's buffer.
  const auto ran = runApp(heapAllocator(), args, nullptr);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fds[1]);
  std::string out(512, '\0');
  // Both write ends are closed by now, so if nothing was printed the read returns 0 instead of
  // blocking. The usage text must fit in these 512 bytes to compare equal.
  const ssize_t n = ::read(fds[0], out.data(), out.size());
  ::close(fds[0]);
  EXPECT_TRUE(ran);
  ASSERT_GT(n, 0);
  out.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(out, kUsageText);
}

} // namespace
} // namespace tolvik::workspace
