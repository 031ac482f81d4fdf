/*
 * Checks that a path and a text become one kind byte per text byte, with the grammar picked from
 * the path's extension. The colouring tests look up a piece of the text, read the kind bytes at
 * the same offset as digits and compare them with the digit expected for the whole piece. Other
 * tests take the steps singly: path to extension, extension to grammar name, and capture name to
 * kind. A file that selects no usable grammar gives a successful but empty result, which the tests
 * keep apart from an error.
 */
#include "workspace/highlight.h"

#include "core/allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::workspace {
namespace {

using K = HighlightKind;

// A piece of a sample's text and the kind expected on every byte of it. Because the first
// occurrence is used, a needle must not turn up earlier by accident: in lib.rs "// c" is fine,
// since the "/// doc" before it contains "// d" but not "// c".
struct Span {
  std::string needle; // its first occurrence
  K kind;
};

struct Sample {
  const char* path;
  std::string text;
  std::vector<Span> spans;
};

// Turns len kind bytes from offset at into digits, so that a mismatch prints as readable text: two
// operator bytes give "11", a four-byte comment "4444". The buffer is read without a bounds check,
// so callers first assert that kinds has the length of the text. One character per byte holds only
// while kinds stay below 10.
std::string kindsOf(const emulation::ByteList& kinds, std::size_t at, std::size_t len) {
  std::string out;
  for (std::size_t i = at; i < at + len; ++i)
    out += static_cast<char>('0' + kinds.buffer[i]);
  return out;
}

// Kinds at the byte offsets of given pieces of small files, one per grammar
// the issue names; checked byte by byte so a capture cut short shows.
TEST(Highlight, KindsAtOffsetsPerLanguage) {
  const std::vector<Sample> samples = {
      {"main.c",
       "#include <stdio.h>\nint main(void) {\n  /* hi */\n  char *s = \"x\";\n  return 42 + 'a';\n}\n",
       {{"#include", K::keyword},
        {"<stdio.h>", K::string},
        {"main", K::plain},
        {"int", K::plain},
        {"/* hi */", K::comment},
        {"\"x\"", K::string},
        {"return", K::keyword},
        {"42", K::number},
        {"+", K::keyword}, // an operator is coloured as a keyword
        {"'a'", K::number}}},
      {"tool.py",
       "def f(x):\n    # note\n    if x:\n        return 's' + 3.5\n    return True\n",
       {{"def", K::keyword},
        {"# note", K::comment},
        {"if", K::keyword},
        {"'s'", K::string},
        {"3.5", K::number},
        {"True", K::plain}}}, // constant.builtin names no capture word
      {"data.json",
       "{\"key\": [1, \"v\", true], \"n\": null}",
       {{"\"key\"", K::string}, {"1", K::number}, {"\"v\"", K::string}, {"true", K::plain}, {"null", K::plain}}},
      {"lib.rs",
       "/// doc\nfn f() -> u8 {\n    // c\n    let s = \"s\";\n    1\n}\n",
       {{"/// doc", K::comment}, // comment.documentation
        {"fn", K::keyword},
        {"// c", K::comment},
        {"let", K::keyword},
        {"\"s\"", K::string},
        {"u8", K::plain}}},
      {"run.sh",
       "# c\nif true; then\n  echo \"str\" | wc\nfi\n",
       {{"# c", K::comment}, {"if", K::keyword}, {"\"str\"", K::string}, {"|", K::keyword}, {"fi", K::keyword}}},
  };
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.path);
    auto kinds = highlight(heapAllocator(), sample.path, sample.text);
    ASSERT_TRUE(kinds.has_value());
    // This must hold before kindsOf runs, because offsets found in the text are used directly as
    // offsets into the kinds.
    ASSERT_EQ(kinds->len, sample.text.size());
    for (const Span& span : sample.spans) {
      const auto at = sample.text.find(span.needle);
      ASSERT_NE(at, std::string::npos) << span.needle;
      // The expected digit is repeated over the whole needle, so a comment coloured from its
      // second byte on fails. Needles of kind plain work the same way and show that nothing
      // spilled onto them.
      EXPECT_EQ(kindsOf(*kinds, at, span.needle.size()),
                std::string(span.needle.size(), static_cast<char>('0' + static_cast<int>(span.kind))))
          << span.needle;
    }
    kinds->deinit(heapAllocator());
  }
}

// The last capture wins: in a C++ file cpp's own patterns come after c's,
// so its keywords are coloured although c's query knows nothing of them.
TEST(Highlight, CppQueryIsCsFollowedByCpps) {
  const std::string text = "namespace n { template <class T> class A {}; } // x\nint v = nullptr != 0;\n";
  auto kinds = highlight(heapAllocator(), "a.hpp", text);
  ASSERT_TRUE(kinds.has_value());
  ASSERT_EQ(kinds->len, text.size());
  // The digits are written out here instead of being taken from HighlightKind, so this test also
  // pins the numbers: keyword is 1 and comment is 4. Renumbering the enum fails here even though
  // the test above would still pass.
  EXPECT_EQ(kindsOf(*kinds, text.find("namespace"), 9), std::string(9, '1'));
  EXPECT_EQ(kindsOf(*kinds, text.find("template"), 8), std::string(8, '1'));
  EXPECT_EQ(kindsOf(*kinds, text.find("// x"), 4), "4444");
  EXPECT_EQ(kindsOf(*kinds, text.find("!="), 2), "11");
  kinds->deinit(heapAllocator());
}

// Every grammar the program carries loads and its query compiles: a pin
// whose query the runtime refuses would leave every such file plain, silently.
TEST(Highlight, EveryBuiltInGrammarColoursAComment) {
  // One small file per grammar; comment is the exact piece of text, delimiters included, that must
  // be coloured.
  struct Case {
    const char* path;
    const char* text;
    const char* comment;
  };
  const Case cases[] = {
      {"a.bash", "echo 1 # c\n", "# c"},
      {"a.c", "int x; // c\n", "// c"},
      {"a.cs", "class A {} // c\n", "// c"},
      {"a.cpp", "int x; // c\n", "// c"},
      {"a.css", "a { color: red; } /* c */\n", "/* c */"},
      {"a.ex", "x = 1 # c\n", "# c"},
      {"a.go", "package a // c\n", "// c"},
      {"a.hs", "x = 1 -- c\n", "-- c"},
      {"a.html", "<p>x</p><!-- c -->\n", "<!-- c -->"},
      {"A.java", "class A {} // c\n", "// c"},
      {"a.js", "let x = 1; // c\n", "// c"},
      {"a.kt", "val x = 1 // c\n", "// c"},
      {"a.ml", "let x = 1 (* c *)\n", "(* c *)"},
      {"a.pas", "program a; { c } begin end.\n", "{ c }"},
      {"a.php", "<?php $x = 1; // c\n", "// c"},
      {"a.ps1", "$x = 1 # c\n", "# c"},
      {"a.py", "x = 1  # c\n", "# c"},
      {"a.rb", "x = 1 # c\n", "# c"},
      {"a.rs", "fn f() {} // c\n", "// c"},
      {"a.scala", "object A // c\n", "// c"},
      {"a.zig", "const x = 1; // c\n", "// c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = c.text;
    auto kinds = highlight(heapAllocator(), c.path, text);
    ASSERT_TRUE(kinds.has_value());
    ASSERT_EQ(kinds->len, text.size());
    const std::string comment = c.comment;
    // For a.html the comment starts at offset 8 and is 10 bytes long, so ten '4's are expected. If
    // the piece were missing from the text, npos plus its size would wrap to a small number,
    // kindsOf would return an empty string and the comparison would fail without reading the
    // buffer.
    EXPECT_EQ(kindsOf(*kinds, text.find(comment), comment.size()), std::string(comment.size(), '4'));
    kinds->deinit(heapAllocator());
  }
}

// Covers only the choice of a grammar's name, which does not depend on the grammar being
// available: a.adb selects "ada" here, while grammarAvailable("ada") is false in the next test.
TEST(Highlight, ExtensionsSelectGrammars) {
  struct Case {
    const char* path;
    const char* grammar; // nullptr: none
  };
  const Case cases[] = {
      {"main.C", "c"},
      {"Main.Py", "python"},
      {"X.JSON", "json"},
      {"src/lib.rs", "rust"},
      {"/tmp/dir.d/x.rs/", "rust"}, // trailing slashes ignored
      {"x.sh//", "bash"},
      {"/x/.hidden.sh", "bash"},
      {"a.h", "c"},
      {"a.HPP", "cpp"},
      {"a.p", "pascal"},
      {"a.pp", "pascal"},
      {"a.mjs", "javascript"},
      {"a.zon", "zig"},
      {"a.adb", "ada"},
      {"notes.txt", nullptr},
      {"Makefile", nullptr},
      {".bashrc", nullptr}, // a leading dot starts no extension
      {"/home/u/.bashrc", nullptr},
      {"archive.tar.gz", nullptr},
      {"file.", nullptr},
      {"dir.c/README", nullptr},
      {"", nullptr},
      {"/", nullptr},
      {"a.cc.", nullptr},
      {"a.pyx", nullptr}, // same start, other length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto grammar = grammarForPath(c.path);
    if (c.grammar == nullptr) {
      EXPECT_FALSE(grammar.has_value());
    } else {
      ASSERT_TRUE(grammar.has_value());
      EXPECT_EQ(*grammar, c.grammar);
    }
  }
  // The extension keeps its dot and starts at the last one, after trailing slashes are dropped. A
  // dot in a directory name does not count, so "a.b/c" has none.
  EXPECT_EQ(pathExtension("a/b.tar.gz/"), ".gz");
  EXPECT_EQ(pathExtension("a.b/c"), "");
}

// Files that select no grammar, or one the program does not carry, and
// empty texts, get an empty highlight: no colouring at all.
TEST(Highlight, NoGrammarGivesEmpty) {
  // Two routes lead to the same result: notes.txt selects no grammar at all, while a.adb selects
  // one that is not available. Neither is an error, so has_value must hold in both cases.
  const char* paths[] = {"notes.txt", "Makefile", ".bashrc", "archive.tar.gz", "file.", "/Tutor",
                         "a.adb",     "a.clj",    "a.erl",   "a.f90"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto kinds = highlight(heapAllocator(), path, "int x = 1; -- comment\n");
    ASSERT_TRUE(kinds.has_value());
    EXPECT_TRUE(kinds->empty());
  }
  for (const char* grammar : {"ada", "clojure", "erlang", "fortran"})
    EXPECT_FALSE(grammarAvailable(grammar)) << grammar;
  // The path does select a grammar here, so the empty text alone accounts for the empty result.
  auto empty = highlight(heapAllocator(), "main.c", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Checks the mapping from a query's capture name to a kind without parsing anything. std::nullopt
// means that the name gives no kind; constant.builtin is such a name, which is why True stays
// plain in the Python sample. The order of the table decides, not the order within the name:
// "keyword.comment" is a comment although keyword stands first.
TEST(Highlight, CaptureWords) {
  struct Case {
    const char* name;
    std::optional<K> kind;
  };
  const Case cases[] = {
      {"comment", K::comment},         {"comment.documentation", K::comment},
      {"string", K::string},           {"string.escape", K::string},
      {"string.special.key", K::string}, {"character", K::string},
      {"number", K::number},           {"float", K::number},
      {"boolean", K::number},          {"keyword", K::keyword},
      {"keyword.function", K::keyword}, {"include", K::keyword},
      {"operator", K::keyword},        {"conditional", K::keyword},
      {"repeat", K::keyword},          {"function", std::nullopt},
      {"type", std::nullopt},          {"constant.builtin", std::nullopt},
      {"", std::nullopt},              {"Comment", std::nullopt}, // case counts
      {"keyword.comment", K::comment}, // first word in table order wins
      {"number.string", K::string},
  };
  for (const Case& c : cases)
    EXPECT_EQ(captureKind(c.name), c.kind) << c.name;
}

// Text the parser cannot make sense of still yields one byte per text byte,
// within the kinds.
TEST(Highlight, ArbitraryBytesStayInBounds) {
  // The factor is odd, so its multiples modulo 256 run through all byte values before repeating:
  // 0, 239, 222 and so on, 16 full rounds in 4096 bytes. The very first byte is NUL, so code that
  // stopped at a terminator would return too few kinds.
  std::string text;
  for (int i = 0; i < 4096; ++i)
    text += static_cast<char>((i * 7919) & 0xff);
  for (const char* path : {"x.c", "x.py", "x.json", "x.rs", "x.sh", "x.php", "x.html"}) {
    auto kinds = highlight(heapAllocator(), path, text);
    ASSERT_TRUE(kinds.has_value());
    ASSERT_EQ(kinds->len, text.size());
    // 4 is the kind of a comment, the highest number these tests expect.
    for (std::size_t i = 0; i < kinds->len; ++i)
      ASSERT_LE(kinds->buffer[i], 4);
    kinds->deinit(heapAllocator());
  }
}

} // namespace
} // namespace tolvik::workspace
