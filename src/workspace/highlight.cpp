#include "workspace/highlight.h"

#include <tree_sitter/api.h>

#include <array>
#include <cstring>
#include <limits>

// Built by scripts/build-grammars.sh into libtolvik_grammars.a: each
// grammar's language and its highlight query, embedded as bytes.
#define TOLVIK_GRAMMARS(X)                                                                                             \
  X(bash) X(c) X(c_sharp) X(cpp) X(css) X(elixir) X(go) X(haskell) X(html) X(java) X(javascript) X(json) X(kotlin)     \
  X(ocaml) X(pascal) X(php) X(powershell) X(python) X(ruby) X(rust) X(scala) X(zig)

extern "C" {
#define TOLVIK_DECLARE_GRAMMAR(name)                                                                                   \
  const TSLanguage* tree_sitter_##name(void);                                                                          \
  extern const char tolvik_query_##name[];                                                                             \
  extern const unsigned tolvik_query_##name##_size;
TOLVIK_GRAMMARS(TOLVIK_DECLARE_GRAMMAR)
#undef TOLVIK_DECLARE_GRAMMAR
}

namespace tolvik::workspace {
namespace {

struct Grammar {
  std::string_view name;
  const TSLanguage* (*language)();
  const char* query;
  const unsigned* query_size;
};

constexpr std::array kGrammars = {
#define TOLVIK_GRAMMAR_ENTRY(name) Grammar{#name, &tree_sitter_##name, tolvik_query_##name, &tolvik_query_##name##_size},
    TOLVIK_GRAMMARS(TOLVIK_GRAMMAR_ENTRY)
#undef TOLVIK_GRAMMAR_ENTRY
};

struct ExtensionEntry {
  std::string_view grammar;
  std::array<std::string_view, 7> extensions;
};

// Tested in this order; the first match wins.
constexpr std::array<ExtensionEntry, 26> kExtensions = {{
    {"ada", {".adb", ".ads", ".ada"}},
    {"bash", {".bash", ".zsh", ".sh"}},
    {"c", {".c", ".h"}},
    {"c_sharp", {".cs", ".csx"}},
    {"clojure", {".clj", ".cljs", ".cljc", ".edn"}},
    {"cpp", {".cpp", ".cc", ".cxx", ".hpp", ".hh", ".hxx"}},
    {"css", {".css"}},
    {"elixir", {".exs", ".ex"}},
    {"erlang", {".erl", ".hrl"}},
    {"fortran", {".f", ".for", ".ftn", ".f90", ".f95", ".f03", ".f08"}},
    {"go", {".go"}},
    {"haskell", {".lhs", ".hs"}},
    {"html", {".htm", ".html"}},
    {"java", {".java"}},
    {"javascript", {".jsx", ".mjs", ".cjs", ".js"}},
    {"json", {".json"}},
    {"kotlin", {".kts", ".kt"}},
    {"ocaml", {".mli", ".ml"}},
    {"pascal", {".pas", ".pp", ".p"}},
    {"php", {".php", ".phtml", ".php3", ".php4", ".php5"}},
    {"powershell", {".psm1", ".psd1", ".ps1"}},
    {"python", {".pyw", ".py"}},
    {"ruby", {".rake", ".rb"}},
    {"rust", {".rs"}},
    {"scala", {".sc", ".scala"}},
    {"zig", {".zig", ".zon"}},
}};

struct CaptureWord {
  std::string_view word;
  HighlightKind kind;
};

constexpr std::array<CaptureWord, 11> kCaptureWords = {{
    {"comment", HighlightKind::comment},
    {"string", HighlightKind::string},
    {"character", HighlightKind::string},
    {"number", HighlightKind::number},
    {"float", HighlightKind::number},
    {"boolean", HighlightKind::number},
    {"keyword", HighlightKind::keyword},
    {"include", HighlightKind::keyword},
    {"operator", HighlightKind::keyword},
    {"conditional", HighlightKind::keyword},
    {"repeat", HighlightKind::keyword},
}};

constexpr char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

const Grammar* findGrammar(std::string_view name) noexcept {
  for (const Grammar& g : kGrammars) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

// Everything tree-sitter hands out for one call, released in reverse order.
struct ParseState {
  TSParser* parser = nullptr;
  TSTree* tree = nullptr;
  TSQuery* query = nullptr;
  TSQueryCursor* cursor = nullptr;
  ParseState() = default;
  ParseState(const ParseState&) = delete;
  ParseState& operator=(const ParseState&) = delete;
  ~ParseState() {
    if (cursor != nullptr) ts_query_cursor_delete(cursor);
    if (query != nullptr) ts_query_delete(query);
    if (tree != nullptr) ts_tree_delete(tree);
    if (parser != nullptr) ts_parser_delete(parser);
  }
};

void colour(const Grammar& grammar, std::string_view text, std::span<std::uint8_t> kinds) noexcept {
  ParseState st;
  st.parser = ts_parser_new();
  if (st.parser == nullptr) return;
  const TSLanguage* language = grammar.language();
  if (!ts_parser_set_language(st.parser, language)) return;
  st.tree = ts_parser_parse_string_encoding(st.parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()),
                                            TSInputEncodingUTF8);
  if (st.tree == nullptr) return;
  std::uint32_t error_offset = 0;
  TSQueryError error_type = TSQueryErrorNone;
  // A query that does not compile leaves the file plain; nothing is reported.
  st.query = ts_query_new(language, grammar.query, *grammar.query_size, &error_offset, &error_type);
  if (st.query == nullptr) return;
  st.cursor = ts_query_cursor_new();
  if (st.cursor == nullptr) return;
  ts_query_cursor_exec(st.cursor, st.query, ts_tree_root_node(st.tree));

  // Kinds per capture id, looked up once: captures repeat a few names.
  const std::uint32_t capture_count = ts_query_capture_count(st.query);
  const std::uint64_t length = text.size();
  TSQueryMatch match;
  // Predicates are not evaluated: every capture the patterns produce counts.
  while (ts_query_cursor_next_match(st.cursor, &match)) {
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      const TSQueryCapture& capture = match.captures[i];
      std::uint32_t name_len = 0;
      const char* name =
          capture.index < capture_count ? ts_query_capture_name_for_id(st.query, capture.index, &name_len) : nullptr;
      const auto kind = captureKind(name == nullptr ? std::string_view{} : std::string_view(name, name_len));
      if (!kind) continue;
      const std::uint64_t s = ts_node_start_byte(capture.node);
      std::uint64_t e = ts_node_end_byte(capture.node);
      if (e > length) e = length;
      if (s < e) std::memset(kinds.data() + s, static_cast<int>(*kind), static_cast<std::size_t>(e - s));
    }
  }
}

} // namespace

std::string_view pathExtension(std::string_view path) noexcept {
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return path.substr(dot);
}

std::optional<std::string_view> grammarForPath(std::string_view path) noexcept {
  const std::string_view ext = pathExtension(path);
  if (ext.empty()) return std::nullopt;
  for (const ExtensionEntry& entry : kExtensions) {
    for (std::string_view candidate : entry.extensions) {
      if (!candidate.empty() && equalsIgnoringAsciiCase(ext, candidate)) return entry.grammar;
    }
  }
  return std::nullopt;
}

bool grammarAvailable(std::string_view grammar) noexcept { return findGrammar(grammar) != nullptr; }

std::optional<HighlightKind> captureKind(std::string_view capture_name) noexcept {
  for (const CaptureWord& w : kCaptureWords) {
    if (capture_name.find(w.word) != std::string_view::npos) return w.kind;
  }
  return std::nullopt;
}

Result<emulation::ByteList> highlight(Allocator& alloc, std::string_view path, std::string_view text) noexcept {
  emulation::ByteList kinds;
  const auto name = grammarForPath(path);
  if (!name) return kinds;
  const Grammar* grammar = findGrammar(*name);
  // A language the program carries no parser for is shown uncoloured.
  if (grammar == nullptr) return kinds;
  if (text.empty()) return kinds;
  // The parser takes a 32-bit length; such a text is outside what panes hold.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return kinds;
  if (auto grown = kinds.ensureCapacity(alloc, text.size()); !grown) return fail(grown.error());
  kinds.len = text.size();
  std::memset(kinds.buffer.data(), static_cast<int>(HighlightKind::plain), kinds.len);
  colour(*grammar, text, kinds.buffer.first(kinds.len));
  return kinds;
}

} // namespace tolvik::workspace
