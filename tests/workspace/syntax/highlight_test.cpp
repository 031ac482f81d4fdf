#include "workspace/syntax/highlight.h"

#include "core/allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tolvik::workspace {
namespace {

using K = HighlightKind;

struct Span {
  std::string needle; // its first occurrence
  K kind;
};

struct Sample {
  const char* path;
  std::string text;
  std::vector<Span> spans;
};

std::string kindsOf(const ByteList& kinds, std::size_t at, std::size_t len) {
  std::string out;
  for (std::size_t i = at; i < at + len; ++i) out += static_cast<char>('0' + kinds.buffer[i]);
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
       {{"\"key\"", K::string},
        {"1", K::number},
        {"\"v\"", K::string},
        {"true", K::plain},
        {"null", K::plain}}},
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
       {{"# c", K::comment},
        {"if", K::keyword},
        {"\"str\"", K::string},
        {"|", K::keyword},
        {"fi", K::keyword}}},
  };
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.path);
    auto kinds = highlight(heapAllocator(), sample.path, sample.text);
    ASSERT_TRUE(kinds.has_value());
    ASSERT_EQ(kinds->len, sample.text.size());
    for (const Span& span : sample.spans) {
      const auto at = sample.text.find(span.needle);
      ASSERT_NE(at, std::string::npos) << span.needle;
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
  EXPECT_EQ(kindsOf(*kinds, text.find("namespace"), 9), std::string(9, '1'));
  EXPECT_EQ(kindsOf(*kinds, text.find("template"), 8), std::string(8, '1'));
  EXPECT_EQ(kindsOf(*kinds, text.find("// x"), 4), "4444");
  EXPECT_EQ(kindsOf(*kinds, text.find("!="), 2), "11");
  kinds->deinit(heapAllocator());
}

// Every grammar the program carries loads and its query compiles: a pin
// whose query the runtime refuses would leave every such file plain, silently.
TEST(Highlight, EveryBuiltInGrammarColoursAComment) {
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
    EXPECT_EQ(kindsOf(*kinds, text.find(comment), comment.size()), std::string(comment.size(), '4'));
    kinds->deinit(heapAllocator());
  }
}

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
  EXPECT_EQ(pathExtension("a/b.tar.gz/"), ".gz");
  EXPECT_EQ(pathExtension("a.b/c"), "");
}

// Files that select no grammar, or one the program does not carry, and
// empty texts, get an empty highlight: no colouring at all.
TEST(Highlight, NoGrammarGivesEmpty) {
  const char* paths[] = {"notes.txt", "Makefile", ".bashrc", "archive.tar.gz", "file.",
                         "/Tutor",    "a.adb",    "a.clj",   "a.erl",          "a.f90"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto kinds = highlight(heapAllocator(), path, "int x = 1; -- comment\n");
    ASSERT_TRUE(kinds.has_value());
    EXPECT_TRUE(kinds->empty());
  }
  for (const char* grammar : {"ada", "clojure", "erlang", "fortran"})
    EXPECT_FALSE(grammarAvailable(grammar)) << grammar;
  auto empty = highlight(heapAllocator(), "main.c", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(Highlight, CaptureWords) {
  struct Case {
    const char* name;
    std::optional<K> kind;
  };
  const Case cases[] = {
      {"comment", K::comment},
      {"comment.documentation", K::comment},
      {"string", K::string},
      {"string.escape", K::string},
      {"string.special.key", K::string},
      {"character", K::string},
      {"number", K::number},
      {"float", K::number},
      {"boolean", K::number},
      {"keyword", K::keyword},
      {"keyword.function", K::keyword},
      {"include", K::keyword},
      {"operator", K::keyword},
      {"conditional", K::keyword},
      {"repeat", K::keyword},
      {"function", std::nullopt},
      {"type", std::nullopt},
      {"constant.builtin", std::nullopt},
      {"", std::nullopt},
      {"Comment", std::nullopt},       // case counts
      {"keyword.comment", K::comment}, // first word in table order wins
      {"number.string", K::string},
  };
  for (const Case& c : cases) EXPECT_EQ(captureKind(c.name), c.kind) << c.name;
}

// Text the parser cannot make sense of still yields one byte per text byte,
// within the kinds.
TEST(Highlight, ArbitraryBytesStayInBounds) {
  std::string text;
  for (int i = 0; i < 4096; ++i) text += static_cast<char>((i * 7919) & 0xff);
  for (const char* path : {"x.c", "x.py", "x.json", "x.rs", "x.sh", "x.php", "x.html"}) {
    auto kinds = highlight(heapAllocator(), path, text);
    ASSERT_TRUE(kinds.has_value());
    ASSERT_EQ(kinds->len, text.size());
    for (std::size_t i = 0; i < kinds->len; ++i) ASSERT_LE(kinds->buffer[i], 4);
    kinds->deinit(heapAllocator());
  }
}

// Files of several grammars, changed by random inserts, deletes and returns
// to an earlier text: after every change the kept parse brought up to date
// gives byte for byte what highlighting the whole new text gives. A second
// state that keeps an incrementally parsed tree even when it holds a syntax
// error shows how often error recovery alone would have made a difference.
TEST(Highlight, ChangesGiveWhatAWholeHighlightGives) {
  struct Case {
    const char* path;
    std::string text;
    std::vector<std::string> pieces; // inserted besides bytes of the text itself
  };
  const std::vector<std::string> common = {"\"", "'", "(", ")", "{", "}",  "[",    "]",    "\n",   " ",  "x",
                                           "42", ";", ":", ",", "=", "\\", "    ", "\n\n", "0x1f", "1.5"};
  const std::vector<Case> cases = {
      {"m.c",
       "#include <stdio.h>\n/* block\n   comment */\nstatic int f(int x) {\n  // step\n  if (x > 3) return x "
       "* 3 + "
       "'a';\n  const char *s = \"value\\n\";\n  for (int i = 0; i < x; ++i) x -= i;\n  return printf(\"%s "
       "%d\", s, "
       "x) == 0;\n}\n#define M(a) ((a) + 1)\nstruct P { int a; float b; };\nenum E { A = 1, B };\n",
       {"/*", "*/", "//", "#if 1\n", "#endif\n", "return ", "while (1) ", "sizeof ", "true", "NULL"}},
      {"m.py",
       "import os\n\n\ndef f(x, y=2):\n    \"\"\"Doc string.\"\"\"\n    # comment\n    if x > 3:\n        "
       "return "
       "'s' + str(3.5)\n    for i in range(x):\n        y += i\n    return True\n\n\nclass A:\n    def "
       "g(self):\n     "
       "   return f\"v {self}\"\n",
       {"\"\"\"", "#", "def ", "class ", "if ", "else:\n", "lambda ", "None", "\n    ", "f\"", "@d\n"}},
      {"m.js",
       "// c\nconst a = [1, 2, 3];\nfunction f(x) {\n  /* b */\n  if (x > 1) return `t ${x} u`;\n  let s = "
       "'q' + "
       "\"r\";\n  return a.map((v) => v * 2);\n}\nclass K extends Object { m() { return /re+/g; } }\n",
       {"`", "${", "/*", "*/", "//", "=>", "function ", "return ", "async ", "await ", "/x/"}},
      {"m.rs",
       "/// doc\nfn f(x: u8) -> u8 {\n    // c\n    let s = \"s\";\n    let c = 'c';\n    match x { 0 => 1, "
       "_ => x "
       "}\n}\n/* outer /* inner */ */\nstruct S<'a> { r: &'a str }\nimpl S<'_> { fn g(&self) {} }\n",
       {"/*", "*/", "//", "r#\"", "\"#", "fn ", "let ", "'a", "impl ", "&", "<", ">"}},
      {"m.sh",
       "#!/bin/sh\n# c\nif true; then\n  echo \"str $x\" | wc\nfi\nfor i in 1 2; do echo $i; done\nf() { "
       "local a=$(ls "
       "'q'); }\ncat <<EOF\nhere $a\nEOF\n",
       {"$(", "${", "#", "fi\n", "then ", "done\n", "do ", "<<EOF\n", "EOF\n", "`", "case x in\n", "esac\n"}},
  };
  std::mt19937 rng(20261216);
  auto below = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  constexpr int kEdits = 200;
  std::uint64_t total = 0;
  std::uint64_t with_errors = 0;
  std::uint64_t differing = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text = c.text;
    HighlightState exact;
    exact.reparse_errors = true;
    HighlightState loose; // as file panes keep it
    auto kinds = highlightKeeping(heapAllocator(), exact, c.path, text);
    auto loose_kinds = highlightKeeping(heapAllocator(), loose, c.path, text);
    ASSERT_TRUE(kinds.has_value() && loose_kinds.has_value());
    std::vector<std::string> history = {text};
    for (int step = 0; step < kEdits; ++step) {
      std::string next = text;
      const std::size_t choice = below(12);
      auto lineAt = [&next](std::size_t at) {
        const std::size_t from = at == 0 ? 0 : next.rfind('\n', at - 1) + 1; // npos + 1 is 0
        const std::size_t lf = next.find('\n', at);
        return std::pair{from, lf == std::string::npos ? next.size() : lf + 1};
      };
      if (step % 25 == 24) {
        next = c.text; // undoing everything
      } else if (choice < 5) {
        std::string piece;
        if (choice < 2) piece = c.pieces[below(c.pieces.size())];
        else if (choice < 4) piece = common[below(common.size())];
        else piece = text.substr(below(text.size()), 1 + below(24)); // a run of the text itself
        next.insert(below(next.size() + 1), piece);
      } else if (choice == 5) {
        const auto [from, to] = lineAt(below(next.size()));
        next.insert(lineAt(below(next.size())).first, next.substr(from, to - from)); // a whole line copied
      } else if (choice < 9) {
        if (!next.empty()) next.erase(below(next.size()), 1 + below(choice == 8 ? 40 : 3));
      } else if (choice == 9) {
        if (!next.empty()) {
          const auto [from, to] = lineAt(below(next.size()));
          next.erase(from, to - from); // a whole line
        }
      } else {
        next = history[history.size() - 1 - below(std::min<std::size_t>(history.size(), 4))]; // undo-like
      }
      if (next.size() > 6000) next = c.text; // keeps the files small
      const std::uint64_t reparses = exact.error_reparses;
      ASSERT_TRUE(rehighlight(heapAllocator(), exact, *kinds, c.path, text, next).has_value());
      ASSERT_TRUE(rehighlight(heapAllocator(), loose, *loose_kinds, c.path, text, next).has_value());
      text = next;
      history.push_back(text);
      auto fresh = highlight(heapAllocator(), c.path, text);
      ASSERT_TRUE(fresh.has_value());
      ASSERT_EQ(kinds->view(), fresh->view()) << "after edit " << step << " of:\n" << text;
      ++total;
      if (exact.error_reparses != reparses) ++with_errors;
      if (loose_kinds->view() != fresh->view()) ++differing;
      fresh->deinit(heapAllocator());
    }
    kinds->deinit(heapAllocator());
    loose_kinds->deinit(heapAllocator());
  }
  std::printf("changes: %llu, with a syntax error after the change: %llu, where keeping the incremental tree "
              "would have given other kinds: %llu\n",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(with_errors),
              static_cast<unsigned long long>(differing));
}

// Kinds made lazily: random edits each followed by the kinds of a random
// window (what a frame draws), which must equal a whole highlight's there;
// now and then the whole text is settled and compared. The windows split
// the stale ranges up until the set is full, so its merging is walked too.
TEST(Highlight, LazyKindsEqualAWholeHighlightWhereRead) {
  struct Case {
    const char* path;
    std::string unit;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"m.c",
       "/* c */\nstatic int f(int x) {\n  // s\n  return x > 3 ? 'a' : \"s\\n\"[0];\n}\n",
       {"/*", "*/", "//", "\"", "'", "{", "}", "\n", "return ", "#if 1\n", "#endif\n", "x"}},
      {"m.py",
       "def f(x):\n    \"\"\"Doc.\"\"\"\n    # c\n    return 'v' + str(1.5)\n\n",
       {"\"\"\"", "#", "'", "def ", "\n", "    ", "if x:\n", "None", "x"}},
      // Grammars whose queries run item by item, with items of several kinds.
      {"m.js",
       "// c\nfunction f(x) {\n  return `t ${x}` + 'q';\n}\nconst a = [1,\n  /re/g];\n",
       {"`", "${", "/*", "*/", "//", "function ", "'", "{", "}", "\n"}},
      {"m.rs",
       "/// d\nfn f(x: u8) -> u8 {\n    let s = \"s\";\n    x\n}\nstruct S<'a> { r: &'a str }\n",
       {"/*", "*/", "//", "\"", "'a", "fn ", "{", "}", "\n"}},
      {"m.sh",
       "# c\nif true; then\n  echo \"$x\"\nfi\nf() { local a=$(ls); }\n",
       {"$(", "\"", "#", "fi\n", "then ", "{", "}", "\n"}},
      {"m.cpp",
       "// c\nnamespace n {\ntemplate <class T> int f(T x) { return x; }\n}\nint v = nullptr != 0;\n",
       {"/*", "*/", "//", "namespace ", "template ", "{", "}", "\"", "\n"}},
      {"m.go",
       "// c\nfunc f(x int) int {\n\treturn x + 'a'\n}\nvar s = \"v\"\n",
       {"/*", "*/", "//", "func ", "`", "{", "}", "\"", "\n"}},
  };
  std::mt19937 rng(69);
  auto below = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  auto pointAt = [](std::string_view text, std::uint64_t at) {
    const std::string_view before = text.substr(0, at);
    const std::size_t lf = before.rfind('\n');
    return TextPoint{static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n')),
                     static_cast<std::uint32_t>(lf == std::string_view::npos ? at : at - lf - 1)};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text;
    for (int i = 0; i < 30; ++i) text += c.unit;
    HighlightState state;
    auto kinds = highlightLazily(heapAllocator(), state, c.path, text);
    ASSERT_TRUE(kinds.has_value());
    ASSERT_EQ(kinds->len, text.size());
    std::size_t most_stale = 0;
    for (int step = 0; step < 160; ++step) {
      std::string next = text;
      // A draw per statement: compilers order a call's arguments differently,
      // and every build makes the same edits.
      if (below(3) == 0 && next.size() > 8) {
        const std::size_t at = below(next.size());
        next.erase(at, 1 + below(12));
      } else {
        const std::size_t at = below(next.size() + 1);
        next.insert(at, c.pieces[below(c.pieces.size())]);
      }
      if (next.size() > 8000) next = text.substr(0, 4000);
      TextEdit edit;
      edit.change = textChange(text, next);
      edit.start = pointAt(next, edit.change.start);
      edit.old_end = pointAt(text, edit.change.old_end);
      edit.new_end = pointAt(next, edit.change.new_end);
      ASSERT_TRUE(rehighlightEdit(heapAllocator(), state, *kinds, c.path, next, edit).has_value());
      text = next;
      ASSERT_EQ(kinds->len, text.size());
      auto fresh = highlight(heapAllocator(), c.path, text);
      ASSERT_TRUE(fresh.has_value());
      const std::size_t lo = below(text.size());
      const std::size_t hi = std::min(text.size(), lo + 1 + below(40));
      settleKinds(state, *kinds, text, lo, hi, below(4) == 0 ? below(200) : 0);
      ASSERT_EQ(kinds->view().substr(lo, hi - lo), fresh->view().substr(lo, hi - lo))
          << "window " << lo << ".." << hi << " after edit " << step << " of:\n"
          << text;
      most_stale = std::max(most_stale, state.stale_count);
      if (step % 100 == 99) {
        settleKinds(state, *kinds, text, 0, text.size());
        EXPECT_EQ(state.stale_count, 0u);
        ASSERT_EQ(kinds->view(), fresh->view()) << "after edit " << step;
      }
      fresh->deinit(heapAllocator());
    }
    kinds->deinit(heapAllocator());

    // Many small windows far apart: each splits a stale range until the set
    // is full, then neighbours merge; what was read stays right.
    kinds = highlightLazily(heapAllocator(), state, c.path, text);
    ASSERT_TRUE(kinds.has_value());
    auto fresh = highlight(heapAllocator(), c.path, text);
    ASSERT_TRUE(fresh.has_value());
    std::size_t windows = 0;
    for (std::size_t lo = text.find('\n') + 1; lo < text.size();
         lo = text.find('\n', text.find('\n', lo) + 1) + 1) {
      settleKinds(state, *kinds, text, lo, lo + 1); // every other line
      ASSERT_EQ(kinds->view().substr(lo, 1), fresh->view().substr(lo, 1)) << "at " << lo;
      most_stale = std::max(most_stale, state.stale_count);
      if (++windows > 2 * kStaleRanges || text.find('\n', lo) == std::string::npos) break;
    }
    EXPECT_EQ(most_stale, kStaleRanges);
    settleKinds(state, *kinds, text, 0, text.size());
    EXPECT_EQ(kinds->view(), fresh->view());
    fresh->deinit(heapAllocator());
    kinds->deinit(heapAllocator());
  }
}

// The parser leaves an error node of no bytes among the top level's items
// here (after the string on the second line); a window reaching past it
// colours the items after it too.
TEST(Highlight, LazyWindowReachesPastAnEmptyItem) {
  const std::string text = "'\n \"\"\n# c\nx = 2\n";
  HighlightState state;
  auto kinds = highlightLazily(heapAllocator(), state, "m.py", text);
  auto fresh = highlight(heapAllocator(), "m.py", text);
  ASSERT_TRUE(kinds.has_value() && fresh.has_value());
  const std::size_t comment = text.find('#');
  settleKinds(state, *kinds, text, 0, comment + 1); // all but the last line
  EXPECT_EQ(kindsOf(*kinds, comment, 3), "444");
  EXPECT_EQ(kindsOf(*kinds, 0, comment + 4), kindsOf(*fresh, 0, comment + 4));
  kinds->deinit(heapAllocator());
  fresh->deinit(heapAllocator());
}

} // namespace
} // namespace tolvik::workspace
