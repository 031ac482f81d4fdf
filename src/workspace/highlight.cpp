/*
 * Turns source text into one kind byte per text byte and keeps those bytes current as the text
 * changes. A path's extension picks a grammar, tree-sitter parses the text, and the captures of
 * the grammar's query are painted over an array that starts out plain. highlightKeeping does this
 * for a whole text and leaves the parse in a HighlightState. rehighlight needs that state, the
 * kinds and the old text to agree; it then reparses from the kept tree and queries only the
 * affected lines, and otherwise starts over with the whole text.
 */
#include "workspace/highlight.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

// Built by scripts/build-grammars.sh into libtolvik_grammars.a: each
// grammar's language and its highlight query, embedded as bytes.
#define TOLVIK_GRAMMARS(X)                                                                                             \
  X(bash) X(c) X(c_sharp) X(cpp) X(css) X(elixir) X(go) X(haskell) X(html) X(java) X(javascript) X(json) X(kotlin)     \
  X(ocaml) X(pascal) X(php) X(powershell) X(python) X(ruby) X(rust) X(scala) X(zig)

extern "C" {
// Each query comes with its size in a separate object, and the code uses that size instead of
// looking for a terminating zero.
#define TOLVIK_DECLARE_GRAMMAR(name)                                                                                   \
  const TSLanguage* tree_sitter_##name(void);                                                                          \
  extern const char tolvik_query_##name[];                                                                             \
  extern const unsigned tolvik_query_##name##_size;
TOLVIK_GRAMMARS(TOLVIK_DECLARE_GRAMMAR)
#undef TOLVIK_DECLARE_GRAMMAR
}

namespace tolvik::workspace {
namespace {

// One built-in grammar. The entries live in a static table, so a state can keep a pointer to one,
// and comparing two such pointers tells whether the grammar is the same.
struct Grammar {
  std::string_view name;
  const TSLanguage* (*language)();
  const char* query;
  // A pointer, because the size is defined in the grammar library and its value is unknown when
  // this table is compiled. Its address is a constant expression, which the constexpr table needs.
  const unsigned* query_size;
};

constexpr std::array kGrammars = {
#define TOLVIK_GRAMMAR_ENTRY(name) Grammar{#name, &tree_sitter_##name, tolvik_query_##name, &tolvik_query_##name##_size},
    TOLVIK_GRAMMARS(TOLVIK_GRAMMAR_ENTRY)
#undef TOLVIK_GRAMMAR_ENTRY
};

// The grammar name must be spelled as in TOLVIK_GRAMMARS to find a parser. Rows with fewer than
// seven extensions end in empty views, which grammarForPath skips.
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

// The words are searched for inside a capture name, and the first one found in this order gives
// the kind. "constant.character" becomes a string, while "punctuation.bracket" contains no word
// and stays uncoloured.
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

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
constexpr char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// A null result is a normal case: grammarForPath can name a grammar, such as ada, that the program
// has no parser for.
const Grammar* findGrammar(std::string_view name) noexcept {
  for (const Grammar& g : kGrammars) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

const Grammar* grammarOf(std::string_view path) noexcept {
  const auto name = grammarForPath(path);
  return name ? findGrammar(*name) : nullptr;
}

// Marks a capture without a colour. It lies outside the HighlightKind values 0 to 4, so it fits in
// the same byte as a kind without being mistaken for one.
constexpr std::uint8_t kNoKind = 0xff;

// The kind of a capture id; ids past the table are looked up by name.
std::uint8_t captureKindOf(const TSQuery* query, std::uint32_t id) noexcept {
  // CaptureKinds asks for all 256 ids however few the query has, so ids beyond its count must be
  // answered before the name lookup.
  if (id >= ts_query_capture_count(query)) return kNoKind;
  std::uint32_t name_len = 0;
  const char* name = ts_query_capture_name_for_id(query, id, &name_len);
  const auto kind = captureKind(name == nullptr ? std::string_view{} : std::string_view(name, name_len));
  return kind ? static_cast<std::uint8_t>(*kind) : kNoKind;
}

// Kinds per capture id, looked up once per query: captures repeat a few names.
struct CaptureKinds {
  std::array<std::uint8_t, 256> by_id{};
  explicit CaptureKinds(const TSQuery* query) noexcept {
    for (std::uint32_t id = 0; id < by_id.size(); ++id) by_id[id] = captureKindOf(query, id);
  }
  std::uint8_t of(const TSQuery* query, std::uint32_t id) const noexcept {
    // A query with more than 256 captures still works: the ids from 256 on are looked up each time
    // they occur.
    return id < by_id.size() ? by_id[id] : captureKindOf(query, id);
  }
};

// Parser, query and cursor for the grammar; false (and an empty state) when
// the language is refused or the query does not compile.
bool prepare(HighlightState& st, const Grammar& grammar) noexcept {
  // Starting from an empty state keeps the handles of an earlier grammar from leaking. It also
  // leaves the cursor null, which the check after the query relies on.
  st.release();
  st.parser = ts_parser_new();
  if (st.parser == nullptr) return false;
  const TSLanguage* language = grammar.language();
  if (!ts_parser_set_language(st.parser, language)) {
    st.release();
    return false;
  }
  std::uint32_t error_offset = 0;
  TSQueryError error_type = TSQueryErrorNone;
  // A query that does not compile leaves the file plain; nothing is reported.
  st.query = ts_query_new(language, grammar.query, *grammar.query_size, &error_offset, &error_type);
  if (st.query != nullptr) st.cursor = ts_query_cursor_new();
  // Catches both failures at once, since the cursor also stays null when the query did not
  // compile.
  if (st.cursor == nullptr) {
    st.release();
    return false;
  }
  st.grammar = &grammar;
  return true;
}

// Colours bytes [lo, hi) from the query's matches over the tree, every other
// byte left alone. The cursor visits only nodes that reach into the range,
// in the order of a visit of the whole tree, so within the range the last
// capture is the one a whole query ends with.
void colourRange(const HighlightState& st, const CaptureKinds& capture_kinds, std::span<std::uint8_t> kinds,
                 std::uint32_t lo, std::uint32_t hi) noexcept {
  // The range is reset first, because bytes that lost their capture would otherwise keep the old
  // colour.
  std::memset(kinds.data() + lo, static_cast<int>(HighlightKind::plain), hi - lo);
  const bool whole = lo == 0 && hi == kinds.size();
  // For the whole array the cursor gets the largest possible end. The clipping below still keeps
  // every write inside hi.
  ts_query_cursor_set_byte_range(st.cursor, lo, whole ? std::numeric_limits<std::uint32_t>::max() : hi);
  ts_query_cursor_exec(st.cursor, st.query, ts_tree_root_node(st.tree));
  TSQueryMatch match;
  // Predicates are not evaluated: every capture the patterns produce counts.
  while (ts_query_cursor_next_match(st.cursor, &match)) {
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      const TSQueryCapture& capture = match.captures[i];
      const std::uint8_t kind = capture_kinds.of(st.query, capture.index);
      if (kind == kNoKind) continue;
      // A node may start before the range or end after it. With the range 10 to 30, a node at 5 to
      // 20 colours only 10 to 20. One match can also carry a capture wholly outside the range,
      // where s is not below e; without the test the unsigned length would wrap.
      const std::uint32_t s = std::max(ts_node_start_byte(capture.node), lo);
      const std::uint32_t e = std::min(ts_node_end_byte(capture.node), hi);
      if (s < e) std::memset(kinds.data() + s, kind, e - s);
    }
  }
}

// Line feeds in the bytes, eight at a time.
std::uint64_t countLineFeeds(std::string_view bytes) noexcept {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  constexpr std::uint64_t kFeeds = 0x0a0a0a0a0a0a0a0aULL;
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    // The copy allows a read at any alignment. Byte order does not matter, since only the number
    // of matching bytes is counted.
    std::memcpy(&word, bytes.data() + i, 8);
    const std::uint64_t x = word ^ kFeeds; // a line feed byte is zero here
    // Sets the high bit of every byte of x that is not zero. A line feed gives 0x00 + 0x7f = 0x7f,
    // high bit clear; 'a' gives 0x6b + 0x7f = 0xea, high bit set. The final OR covers bytes such
    // as 0x80, whose low bits are all zero. A sum reaches at most 0xfe, so nothing carries into
    // the next byte and the count is exact.
    const std::uint64_t nonzero = ((x & kLow7) + kLow7) | x;
    count += static_cast<std::uint64_t>(std::popcount(~nonzero & ~kLow7));
  }
  for (; i < bytes.size(); ++i) count += bytes[i] == '\n' ? 1U : 0U;
  return count;
}

// The point of offset `to`, from the point of offset `from` in the same text.
TSPoint advance(std::string_view text, std::uint64_t from, TSPoint at, std::uint64_t to) noexcept {
  const std::string_view run = text.substr(from, to - from);
  const std::size_t last = run.rfind('\n');
  if (last == std::string_view::npos) return {at.row, static_cast<std::uint32_t>(at.column + run.size())};
  return {static_cast<std::uint32_t>(at.row + countLineFeeds(run)), static_cast<std::uint32_t>(run.size() - last - 1)};
}

std::uint64_t lineStartBefore(std::string_view text, std::uint64_t at) noexcept {
  if (at == 0) return 0;
  // The search begins one byte before the offset, so an offset that is already a line start is
  // returned unchanged.
  const std::size_t lf = text.rfind('\n', at - 1);
  return lf == std::string_view::npos ? 0 : lf + 1;
}

// The end lies after the line feed, which therefore belongs to its line. The last line may have
// none and then ends with the text.
std::uint64_t lineEndAfter(std::string_view text, std::uint64_t at) noexcept {
  const std::size_t lf = text.find('\n', at);
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

struct ByteSpan {
  std::uint32_t lo;
  std::uint32_t hi;
};

// The ranges to query again after a change: the new bytes and the ranges
// whose syntax changed, each widened to whole lines, sorted and merged.
std::size_t requeryRanges(std::string_view text, const TextChange& change, const TSRange* changed,
                          std::uint32_t changed_count, std::span<ByteSpan> out) noexcept {
  std::size_t n = 0;
  auto add = [&](std::uint64_t lo, std::uint64_t hi) {
    // Both ends are clamped to the text before the searches, and an end before its start becomes
    // an empty range.
    lo = std::min<std::uint64_t>(lo, text.size());
    hi = std::min<std::uint64_t>(std::max(hi, lo), text.size());
    const std::uint64_t from = lineStartBefore(text, lo);
    // The end is exclusive, so the search starts at the last byte inside. In "ab\ncd\n" the range
    // 0 to 3 then stops at 3 and does not pull in the second line. An empty range, as left by a
    // deletion, still covers the line it lies on.
    const std::uint64_t to = hi > lo ? lineEndAfter(text, hi - 1) : lineEndAfter(text, lo);
    out[n++] = {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)};
  };
  add(change.start, change.new_end);
  for (std::uint32_t i = 0; i < changed_count; ++i) add(changed[i].start_byte, changed[i].end_byte);
  std::sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n),
            [](const ByteSpan& a, const ByteSpan& b) { return a.lo < b.lo; });
  std::size_t merged = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Spans that only touch are joined too: 0 to 10 and 10 to 20 become 0 to 20. Taking the larger
    // end matters for a span inside another, where 0 to 30 followed by 5 to 10 must stay 0 to 30.
    if (merged > 0 && out[i].lo <= out[merged - 1].hi) out[merged - 1].hi = std::max(out[merged - 1].hi, out[i].hi);
    else out[merged++] = out[i];
  }
  return merged;
}

// Passing an old tree lets tree-sitter reuse its unchanged parts, but only if ts_tree_edit has
// already moved it to the new offsets. The caller owns the returned tree, checks it for null and
// keeps the length within 32 bits.
TSTree* parseWhole(const HighlightState& st, const TSTree* old_tree, std::string_view text) noexcept {
  return ts_parser_parse_string_encoding(st.parser, old_tree, text.data(), static_cast<std::uint32_t>(text.size()),
                                         TSInputEncodingUTF8);
}

} // namespace

std::string_view pathExtension(std::string_view path) noexcept {
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const auto dot = path.rfind('.');
  // A name with only a leading dot, such as ".bashrc", has no extension. "a.tar.gz" gives ".gz",
  // and "src/main.cpp/" gives ".cpp".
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

// Takes over the raw tree-sitter handles and clears them in the source, so that each one is
// deleted once.
HighlightState::HighlightState(HighlightState&& other) noexcept
    : grammar(other.grammar), parser(other.parser), tree(other.tree), query(other.query), cursor(other.cursor),
      reparse_errors(other.reparse_errors), error_reparses(other.error_reparses) {
  other.grammar = nullptr;
  other.parser = nullptr;
  other.tree = nullptr;
  other.query = nullptr;
  other.cursor = nullptr;
}

HighlightState& HighlightState::operator=(HighlightState&& other) noexcept {
  // Without this check, assigning a state to itself would release the very handles it is about to
  // take.
  if (this == &other) return *this;
  release();
  grammar = std::exchange(other.grammar, nullptr);
  parser = std::exchange(other.parser, nullptr);
  tree = std::exchange(other.tree, nullptr);
  query = std::exchange(other.query, nullptr);
  cursor = std::exchange(other.cursor, nullptr);
  reparse_errors = other.reparse_errors;
  error_reparses = other.error_reparses;
  return *this;
}

// Can be called on an empty or partly built state, since each handle is tested and then cleared.
// reparse_errors and error_reparses are not touched, so they survive the release at the start of
// highlightKeeping.
void HighlightState::release() noexcept {
  if (cursor != nullptr) ts_query_cursor_delete(cursor);
  if (query != nullptr) ts_query_delete(query);
  if (tree != nullptr) ts_tree_delete(tree);
  if (parser != nullptr) ts_parser_delete(parser);
  grammar = nullptr;
  parser = nullptr;
  tree = nullptr;
  query = nullptr;
  cursor = nullptr;
}

// Finds the single replaced stretch by stripping the common prefix and suffix. "abcd" to "abXcd"
// has a prefix of 2 and a suffix of 2, giving start 2, old end 2 and new end 3: a pure insertion.
// Several separate edits come out as one stretch that spans them all.
TextChange textChange(std::string_view old_text, std::string_view new_text) noexcept {
  const std::size_t common = std::min(old_text.size(), new_text.size());
  // Whole blocks first: memcmp is far faster than a byte loop.
  constexpr std::size_t kBlock = 4096;
  std::size_t prefix = 0;
  while (prefix + kBlock <= common && std::memcmp(old_text.data() + prefix, new_text.data() + prefix, kBlock) == 0)
    prefix += kBlock;
  while (prefix < common && old_text[prefix] == new_text[prefix]) ++prefix;
  // For "aa" to "aaa" the prefix is already 2, so no room is left and the result is 2, 2, 3.
  // Without this limit the suffix would match again and put the old end before the start.
  const std::size_t room = common - prefix; // the suffix may not overlap the prefix
  std::size_t suffix = 0;
  while (suffix + kBlock <= room && std::memcmp(old_text.data() + old_text.size() - suffix - kBlock,
                                                new_text.data() + new_text.size() - suffix - kBlock, kBlock) == 0)
    suffix += kBlock;
  while (suffix < room && old_text[old_text.size() - suffix - 1] == new_text[new_text.size() - suffix - 1]) ++suffix;
  return {prefix, old_text.size() - suffix, new_text.size() - suffix};
}

// The state keeps a parse only when every step succeeds; on each other way out it is empty. The
// caller must keep it together with the returned kinds and the text to use rehighlight later.
Result<emulation::ByteList> highlightKeeping(Allocator& alloc, HighlightState& state, std::string_view path,
                                             std::string_view text) noexcept {
  state.release();
  emulation::ByteList kinds;
  // A language the program carries no parser for is shown uncoloured.
  const Grammar* grammar = grammarOf(path);
  if (grammar == nullptr) return kinds;
  if (text.empty()) return kinds;
  // The parser takes a 32-bit length; such a text is outside what panes hold.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return kinds;
  if (auto grown = kinds.ensureCapacity(alloc, text.size()); !grown) return fail(grown.error());
  kinds.len = text.size();
  // The array is complete and plain from here on, so the early returns below hand back a valid
  // uncoloured result.
  std::memset(kinds.buffer.data(), static_cast<int>(HighlightKind::plain), kinds.len);
  if (!prepare(state, *grammar)) return kinds;
  state.tree = parseWhole(state, nullptr, text);
  if (state.tree == nullptr) {
    state.release();
    return kinds;
  }
  const CaptureKinds capture_kinds(state.query);
  colourRange(state, capture_kinds, kinds.buffer.first(kinds.len), 0, static_cast<std::uint32_t>(kinds.len));
  return kinds;
}

// Uses a state of its own, so nothing remains for a later rehighlight.
Result<emulation::ByteList> highlight(Allocator& alloc, std::string_view path, std::string_view text) noexcept {
  HighlightState state;
  return highlightKeeping(alloc, state, path, text);
}

Result<void> rehighlight(Allocator& alloc, HighlightState& state, emulation::ByteList& kinds, std::string_view path,
                         std::string_view old_text, std::string_view new_text) noexcept {
  auto whole = [&]() -> Result<void> {
    // The new array is made before the old one is freed. The old kinds are given up even on
    // failure, and the state is released with them.
    auto made = highlightKeeping(alloc, state, path, new_text);
    kinds.deinit(alloc);
    if (!made) {
      state.release();
      return fail(made.error());
    }
    kinds = std::move(*made);
    return {};
  };
  const Grammar* grammar = grammarOf(path);
  // The kept tree is of use only if it has the same grammar and the kinds match the old text byte
  // for byte. Empty or oversized texts also go the whole way, where highlightKeeping deals with
  // them.
  if (state.empty() || state.grammar != grammar || kinds.len != old_text.size() || old_text.empty() ||
      new_text.empty() || new_text.size() > std::numeric_limits<std::uint32_t>::max())
    return whole();
  const TextChange change = textChange(old_text, new_text);
  // All three offsets are equal only when the texts are identical, so the tree and the kinds still
  // hold.
  if (change.start == change.old_end && change.start == change.new_end) return {};

  // Room for the ranges before anything changes, so a failure leaves all as it was.
  std::uint32_t changed_count = 0;
  const std::uint64_t new_len = new_text.size();
  if (new_len > kinds.capacity()) {
    // An eighth more and 64 bytes are added so that typing does not grow the array at every key:
    // 800 bytes ask for 964. If this fails, both kinds and state are dropped, and the next call
    // colours from scratch.
    if (auto grown = kinds.ensureCapacity(alloc, new_len + new_len / 8 + 64); !grown) {
      kinds.deinit(alloc);
      state.release();
      return fail(grown.error());
    }
  }

  // The text before the change is the same in both versions, so either one gives the start point.
  // The old end has to be measured in the old text and the new end in the new.
  const TSPoint start_point = advance(new_text, 0, {0, 0}, change.start);
  TSInputEdit edit;
  edit.start_byte = static_cast<std::uint32_t>(change.start);
  edit.old_end_byte = static_cast<std::uint32_t>(change.old_end);
  edit.new_end_byte = static_cast<std::uint32_t>(change.new_end);
  edit.start_point = start_point;
  edit.old_end_point = advance(old_text, change.start, start_point, change.old_end);
  edit.new_end_point = advance(new_text, change.start, start_point, change.new_end);
  // Shifts the old tree to the new offsets in place, which must happen before it is given to the
  // parser and compared with the new tree.
  ts_tree_edit(state.tree, &edit);
  TSTree* next = parseWhole(state, state.tree, new_text);
  if (next == nullptr) return whole();
  // With reparse_errors set, a tree containing syntax errors is replaced by a parse without the
  // old tree, and error_reparses counts how often that happened.
  if (state.reparse_errors && ts_node_has_error(ts_tree_root_node(next))) {
    ts_tree_delete(next);
    next = parseWhole(state, nullptr, new_text);
    if (next == nullptr) return whole();
    ++state.error_reparses;
  }
  // The array comes from tree-sitter's malloc and belongs to the caller, so std::free releases it
  // on both paths. The old tree has to live until this comparison is done.
  TSRange* changed = ts_tree_get_changed_ranges(state.tree, next, &changed_count);
  auto spans = alloc.alloc<ByteSpan>(static_cast<std::size_t>(changed_count) + 1);
  if (!spans) {
    std::free(changed);
    ts_tree_delete(next);
    kinds.deinit(alloc);
    state.release();
    return fail(spans.error());
  }
  ts_tree_delete(state.tree);
  state.tree = next;

  // The kinds after the change move with their bytes.
  std::uint8_t* k = kinds.buffer.data();
  // Needs the old length, so it runs before len is updated. With 10 kinds, old end 4 and new end
  // 6, six bytes move from 4 to 6; the regions overlap, hence memmove. The kinds of the inserted
  // bytes are stale until colourRange resets them, which is why requeryRanges always includes the
  // edit.
  std::memmove(k + change.new_end, k + change.old_end, kinds.len - change.old_end);
  kinds.len = new_len;
  const std::size_t count = requeryRanges(new_text, change, changed, changed_count, *spans);
  std::free(changed);
  const CaptureKinds capture_kinds(state.query);
  for (std::size_t i = 0; i < count; ++i)
    colourRange(state, capture_kinds, kinds.buffer.first(kinds.len), (*spans)[i].lo, (*spans)[i].hi);
  alloc.free(*spans);
  return {};
}

} // namespace tolvik::workspace
