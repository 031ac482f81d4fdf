// Golden screens: the bytes real programs (bash with a prompt and ls
// --color, vim opening a file, scrolling and quitting, less paging) wrote
// into a 24x80 pty, recorded once with tools/record_pty.py, must leave the
// screen text and cursor that tmux showed for the same session
// (tools/golden_tmux.py). The recordings are fed as the pty reader would
// post them, in one call and byte by byte.
#include "emulation/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::Pos;
using testing::StreamFixture;
using Lines = std::vector<std::string>;

std::string readData(const std::string& name) {
  std::ifstream in(std::string(TOLVIK_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Reference {
  Lines rows; // trailing empty rows dropped, as the fixture reads them
  Pos cursor;
};

Reference readReference(const std::string& name) {
  Reference ref;
  std::istringstream in(readData(name));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("cursor=")) {
      const std::size_t comma = line.find(',');
      ref.cursor = {static_cast<std::uint16_t>(std::stoi(line.substr(7, comma - 7))),
                    static_cast<std::uint16_t>(std::stoi(line.substr(comma + 1)))};
      continue;
    }
    ref.rows.push_back(line);
  }
  while (!ref.rows.empty() && ref.rows.back().empty()) ref.rows.pop_back();
  return ref;
}

// The fixture's rows with trailing blanks trimmed, as capture-pane gives them.
Lines trimmedRows(const StreamFixture& f) {
  Lines rows = f.rows();
  for (std::string& row : rows)
    while (!row.empty() && row.back() == ' ') row.pop_back();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(GoldenScreens, RecordedProgramsLeaveTheScreenTmuxShowed) {
  for (const char* program : {"bash", "vim", "less"}) {
    SCOPED_TRACE(program);
    const std::string bytes = readData(std::string(program) + ".vt");
    const Reference ref = readReference(std::string(program) + ".screen");
    ASSERT_FALSE(bytes.empty());
    {
      StreamFixture f(80, 24);
      f.feed(bytes);
      EXPECT_EQ(trimmedRows(f), ref.rows);
      EXPECT_EQ(f.cursor(), ref.cursor);
    }
    StreamFixture f(80, 24);
    for (char c : bytes) f.feed(std::string_view(&c, 1));
    EXPECT_EQ(trimmedRows(f), ref.rows);
    EXPECT_EQ(f.cursor(), ref.cursor);
  }
}

} // namespace
} // namespace tolvik::emulation
