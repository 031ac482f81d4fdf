/*
 * Checks that colouring C text item by item gives the same bytes as running the query from the
 * root, for the queries where patternsStayInItems allows it. For each query source a Parsed holds
 * the tree-sitter objects, and its colour() runs one window either way. The whole text coloured
 * from the root is the reference, and random windows are compared with the matching slice of it.
 * Some refused queries must also show a real difference, so that the refusal is known to be
 * needed.
 */
#include "workspace/syntax/highlight_query.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
const TSLanguage* tree_sitter_c(void);
// The query text comes with its size, and the string is built from both, so no terminating NUL is
// relied on.
extern const char tolvik_query_c[];
extern const unsigned tolvik_query_c_size;
}

namespace tolvik::workspace {
namespace {

// A C file whose top level holds comments between functions, preprocessor
// lines and declarations: patterns about the root or about neighbouring
// items match here, and only here.
std::string cText() {
  std::string text = "#include <stdio.h>\n";
  // Of the 40 rounds, i = 0, 3, ..., 39 add a variable (14) and i = 0, 7, ..., 35 a macro (6), so
  // the neighbours of a comment vary along the text.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    text += "// before f" + n + "\n";
    text +=
        "static int f" + n + "(int x) {\n  /* in */ if (x > " + n + ") return 'a';\n  return \"s\"[0];\n}\n";
    if (i % 3 == 0) text += "int v" + n + " = " + n + "; /* after */\n";
    if (i % 7 == 0) text += "#define M" + n + " 1\n";
  }
  return text;
}

struct Parsed {
  TSParser* parser = ts_parser_new();
  TSTree* tree = nullptr;
  TSQuery* query = nullptr;
  TSQueryCursor* cursor = ts_query_cursor_new();
  Parsed(const std::string& text, std::string_view source) {
    // The language has to be set before parsing, since a parser without one returns no tree.
    ts_parser_set_language(parser, tree_sitter_c());
    tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
    std::uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    // Gives null when the source does not compile for this grammar. The test looks at query for
    // that before it calls colour().
    query = ts_query_new(tree_sitter_c(), source.data(), static_cast<std::uint32_t>(source.size()), &offset,
                         &error);
  }
  ~Parsed() {
    ts_query_cursor_delete(cursor);
    if (query != nullptr) ts_query_delete(query);
    ts_tree_delete(tree);
    ts_parser_delete(parser);
  }
  std::string colour(std::size_t size, bool by_items, std::uint32_t lo, std::uint32_t hi) const {
    // The buffer spans the whole text because lo and hi are offsets into it. The filler 7 makes a
    // byte that one way writes and the other leaves alone show up as a difference.
    std::string kinds(size, '\x07');
    const CaptureKinds capture_kinds(query);
    colourRange(cursor, query, capture_kinds, ts_tree_root_node(tree), by_items,
                {reinterpret_cast<std::uint8_t*>(kinds.data()), kinds.size()}, lo, hi);
    return kinds.substr(lo, hi - lo);
  }
};

// Which queries may run item by item, and that running them so gives in
// every window what the root's query gives; for those that may not, that
// running them so anyway would have coloured some window otherwise.
TEST(HighlightQuery, ItemsGiveWhatTheRootGivesOrTheQueryRunsFromTheRoot) {
  struct Case {
    std::string source;
    bool stays;
    bool items_would_differ; // checked only where it does not stay
  };
  const std::vector<Case> cases = {
      {std::string(tolvik_query_c, tolvik_query_c_size), true, false},
      {"(comment) @comment \"if\" @keyword (number_literal) @number", true, false},
      {"[\"if\" \"return\"] @keyword [(string_literal) (char_literal)] @string", true, false},
      {"((identifier) @keyword (#match? @keyword \"^[A-Z]\"))", true, false},
      {"((comment) @comment (#eq? @comment \")(\"))", true, false},
      {"; (translation_unit (comment) @comment)\n(comment) @comment", true, false},
      {"(call_expression function: (identifier) @keyword)", true, false},
      {"(function_definition (compound_statement) @string)", true, false},
      {"((comment)) @comment", true, false},
      {"(_ (comment) @variable) (translation_unit) @type (comment) @comment", true,
       false}, // no kind from those
      {"(ERROR) @string (comment) @comment", true, false},
      {"(translation_unit (comment) @comment)", false, true},
      {"(translation_unit) @string", false, true},
      {"(_ (comment) @comment)", false, true},
      {"(_ . (comment) @comment)", false, true},
      {"(_) @comment", false, true},
      {"_ @comment", false, true},
      {"[(number_literal) (translation_unit)] @number", false, true},
      {"((comment) @comment . (function_definition))", false, true},
      {"((comment) @comment (declaration))", false, true},
      {"((comment) @comment . (comment) @comment)", false, false},
      {"(comment)+ @comment", false, false},
      {"(comment)* @comment (comment)? @string", false, false},
      {"(_expression) @number", false, false},
  };
  const std::string text = cText();
  // A fixed seed and plain remainders give the same windows in each run. The generator is shared,
  // so each case that compiles goes on with new draws.
  std::mt19937 rng(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Parsed parsed(text, c.source);
    // A source that is refused is accepted only where stays is false, and there is nothing to
    // colour for it.
    if (parsed.query == nullptr) {
      EXPECT_FALSE(c.stays) << "does not compile";
      continue;
    }
    const bool stays = patternsStayInItems(parsed.query, tree_sitter_c(), c.source, "translation_unit");
    EXPECT_EQ(stays, c.stays);
    const std::string whole = parsed.colour(text.size(), false, 0, static_cast<std::uint32_t>(text.size()));
    bool differed = false;
    for (int w = 0; w < 120; ++w) {
      const auto lo = static_cast<std::uint32_t>(rng() % text.size());
      // A window has 1 to 400 bytes, cut at the text's end: with 4000 bytes, lo 3900 and a draw of
      // 399, hi would be 4300 and becomes 4000.
      const auto hi = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), lo + 1 + rng() % 400));
      // Runs the way the answer allows, so a refused query still has its windows checked, from the
      // root.
      ASSERT_EQ(parsed.colour(text.size(), stays, lo, hi), whole.substr(lo, hi - lo)) << lo << ".." << hi;
      // Runs by items whatever the answer was, to find out whether a refusal matters in at least
      // one window.
      if (parsed.colour(text.size(), true, lo, hi) != whole.substr(lo, hi - lo)) differed = true;
    }
    // Cases with both flags false claim nothing here: they are refused, but no window has to
    // differ.
    if (!c.stays && c.items_would_differ) {
      EXPECT_TRUE(differed) << "the case shows nothing";
    }
  }
}

} // namespace
} // namespace tolvik::workspace
