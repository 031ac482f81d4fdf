#include "workspace/syntax/highlight.h"

#include "workspace/syntax/highlight_query.h"
#include "workspace/syntax/parse_release.h"
#include "workspace/text/line_index.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

// Built by scripts/build-grammars.sh into libtolvik_grammars.a: each
// grammar's language and its highlight query, embedded as bytes.
// clang-format never settles on a layout for this list.
// clang-format off
#define TOLVIK_GRAMMARS(X)                                                                                             \
  X(bash) X(c) X(c_sharp) X(cpp) X(css) X(elixir) X(go) X(haskell) X(html) X(java) X(javascript) X(json) X(kotlin)     \
  X(ocaml) X(pascal) X(php) X(powershell) X(python) X(ruby) X(rust) X(scala) X(zig)
// clang-format on

extern "C" {
#define TOLVIK_DECLARE_GRAMMAR(name)                                                                         \
  const TSLanguage* tree_sitter_##name(void);                                                                \
  extern const char tolvik_query_##name[];                                                                   \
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
#define TOLVIK_GRAMMAR_ENTRY(name)                                                                           \
  Grammar{#name, &tree_sitter_##name, tolvik_query_##name, &tolvik_query_##name##_size},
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

constexpr char asciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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

const Grammar* grammarOf(std::string_view path) noexcept {
  const auto name = grammarForPath(path);
  return name ? findGrammar(*name) : nullptr;
}

// Parser, query and cursor for the grammar; false (and an empty state) when
// the language is refused or the query does not compile.
bool prepare(HighlightState& st, const Grammar& grammar) noexcept {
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
  if (st.cursor == nullptr) {
    st.release();
    return false;
  }
  st.grammar = &grammar;
  return true;
}

// The point of offset `to`, from the point of offset `from` in the same text.
TSPoint advance(std::string_view text, std::uint64_t from, TSPoint at, std::uint64_t to) noexcept {
  const std::string_view run = text.substr(from, to - from);
  const std::size_t last = run.rfind('\n');
  if (last == std::string_view::npos) return {at.row, static_cast<std::uint32_t>(at.column + run.size())};
  return {static_cast<std::uint32_t>(at.row + countLineFeeds(run)),
          static_cast<std::uint32_t>(run.size() - last - 1)};
}

std::uint64_t lineStartBefore(std::string_view text, std::uint64_t at) noexcept {
  if (at == 0) return 0;
  const std::size_t lf = text.rfind('\n', at - 1);
  return lf == std::string_view::npos ? 0 : lf + 1;
}

std::uint64_t lineEndAfter(std::string_view text, std::uint64_t at) noexcept {
  const std::size_t lf = text.find('\n', at);
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

std::size_t mergeClosestExcept(HighlightState& st, std::size_t keep) noexcept;

// The stale set: sorted, disjoint ranges. A range joins (and swallows) those
// it touches; past the bound the two ranges closest together are merged,
// which only widens what is queried later.
void addStale(HighlightState& st, std::uint32_t lo, std::uint32_t hi) noexcept {
  if (lo >= hi) return;
  StaleRange* r = st.stale.data();
  std::size_t first = 0;
  while (first < st.stale_count && r[first].hi < lo) ++first;
  std::size_t last = first;
  while (last < st.stale_count && r[last].lo <= hi) {
    lo = std::min(lo, r[last].lo);
    hi = std::max(hi, r[last].hi);
    ++last;
  }
  if (last == first && st.stale_count == kStaleRanges) {
    // Full, and the new range touches none: the closest neighbours merge first.
    (void)mergeClosestExcept(st, kStaleRanges);
    addStale(st, lo, hi);
    return;
  }
  // Ranges [first, last) become the one range [lo, hi).
  const std::size_t removed = last - first;
  if (removed == 0) {
    std::memmove(r + first + 1, r + first, (st.stale_count - first) * sizeof(StaleRange));
    ++st.stale_count;
  } else if (removed > 1) {
    std::memmove(r + first + 1, r + last, (st.stale_count - last) * sizeof(StaleRange));
    st.stale_count -= removed - 1;
  }
  r[first] = {lo, hi};
}

// Merges the two neighbouring ranges closest together, neither of them
// range `keep`; returns where range `keep` is then.
std::size_t mergeClosestExcept(HighlightState& st, std::size_t keep) noexcept {
  StaleRange* r = st.stale.data();
  std::size_t best = st.stale_count;
  for (std::size_t i = 0; i + 1 < st.stale_count; ++i) {
    if (i == keep || i + 1 == keep) continue;
    if (best == st.stale_count || r[i + 1].lo - r[i].hi < r[best + 1].lo - r[best].hi) best = i;
  }
  if (best == st.stale_count) return keep;
  r[best].hi = r[best + 1].hi;
  std::memmove(r + best + 1, r + best + 2, (st.stale_count - best - 2) * sizeof(StaleRange));
  --st.stale_count;
  return best < keep ? keep - 1 : keep;
}

// [lo, hi) leaves the stale set: ranges inside it go, those reaching into
// it shrink, one holding it splits in two.
void removeStale(HighlightState& st, std::uint32_t lo, std::uint32_t hi) noexcept {
  for (std::size_t i = 0; i < st.stale_count;) {
    StaleRange* r = st.stale.data();
    const StaleRange cur = r[i];
    if (cur.hi <= lo) {
      ++i;
      continue;
    }
    if (cur.lo >= hi) break;
    if (cur.lo >= lo && cur.hi <= hi) {
      std::memmove(r + i, r + i + 1, (st.stale_count - i - 1) * sizeof(StaleRange));
      --st.stale_count;
      continue;
    }
    if (cur.lo >= lo) {
      r[i].lo = hi;
    } else if (cur.hi <= hi) {
      r[i].hi = lo;
    } else {
      // A split needs a slot: when the set is full, two other neighbours merge.
      if (st.stale_count == kStaleRanges) i = mergeClosestExcept(st, i);
      r = st.stale.data();
      std::memmove(r + i + 2, r + i + 1, (st.stale_count - i - 1) * sizeof(StaleRange));
      ++st.stale_count;
      r[i].hi = lo;
      r[i + 1] = {hi, cur.hi};
      return;
    }
    ++i;
  }
}

// The stale ranges after bytes [start, old_end) became [start, new_end):
// those past the change move with their bytes, one reaching into it covers
// the new bytes.
void shiftStale(HighlightState& st, const TextChange& c) noexcept {
  auto moved = [&c](std::uint64_t at, bool is_end) -> std::uint32_t {
    if (at < c.start || (at == c.start && !is_end)) return static_cast<std::uint32_t>(at);
    if (at >= c.old_end) return static_cast<std::uint32_t>(at - c.old_end + c.new_end);
    return static_cast<std::uint32_t>(is_end ? c.new_end : c.start);
  };
  const std::size_t count = st.stale_count;
  std::array<StaleRange, kStaleRanges> old = st.stale;
  st.stale_count = 0;
  for (std::size_t i = 0; i < count; ++i) addStale(st, moved(old[i].lo, false), moved(old[i].hi, true));
}

constexpr std::uint64_t kBackgroundDeleteBytes = 256 * 1024;

constexpr TSSymbol kErrorSymbol = static_cast<TSSymbol>(-1); // the runtime's error node

// Whether the grammar's query may run on the root's items one by one, read
// once per root type. Never under an error root: the cursor matches the
// children of an error node otherwise than those of a node without a
// parent.
bool queryByItems(HighlightState& st, TSNode root) noexcept {
  const TSSymbol root_symbol = ts_node_symbol(root);
  if (root_symbol == kErrorSymbol) return false;
  if (!st.items_checked || st.items_checked_for != root_symbol) {
    const auto* grammar = static_cast<const Grammar*>(st.grammar);
    const char* type = ts_node_type(root);
    st.by_items = patternsStayInItems(st.query, grammar->language(),
                                      std::string_view(grammar->query, *grammar->query_size),
                                      type == nullptr ? std::string_view{} : std::string_view(type));
    st.items_checked_for = root_symbol;
    st.items_checked = true;
  }
  return st.by_items;
}

TSTree* parseWhole(const HighlightState& st, const TSTree* old_tree, std::string_view text) noexcept {
  return ts_parser_parse_string_encoding(st.parser, old_tree, text.data(),
                                         static_cast<std::uint32_t>(text.size()), TSInputEncodingUTF8);
}

} // namespace

std::string_view pathExtension(std::string_view path) noexcept {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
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

HighlightState::HighlightState(HighlightState&& other) noexcept
    : grammar(other.grammar), parser(other.parser), tree(other.tree), query(other.query),
      cursor(other.cursor), reparse_errors(other.reparse_errors), error_reparses(other.error_reparses),
      stale(other.stale), stale_count(std::exchange(other.stale_count, 0)),
      items_checked_for(other.items_checked_for), items_checked(std::exchange(other.items_checked, false)),
      by_items(other.by_items) {
  other.grammar = nullptr;
  other.parser = nullptr;
  other.tree = nullptr;
  other.query = nullptr;
  other.cursor = nullptr;
}

HighlightState& HighlightState::operator=(HighlightState&& other) noexcept {
  if (this == &other) return *this;
  release();
  grammar = std::exchange(other.grammar, nullptr);
  parser = std::exchange(other.parser, nullptr);
  tree = std::exchange(other.tree, nullptr);
  query = std::exchange(other.query, nullptr);
  cursor = std::exchange(other.cursor, nullptr);
  reparse_errors = other.reparse_errors;
  error_reparses = other.error_reparses;
  stale = other.stale;
  stale_count = std::exchange(other.stale_count, 0);
  items_checked_for = other.items_checked_for;
  items_checked = std::exchange(other.items_checked, false);
  by_items = other.by_items;
  return *this;
}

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
  stale_count = 0;
  items_checked = false;
}

namespace {

// Kinds all plain and the parse kept, every kind stale.
Result<ByteList> parseLazily(Allocator& alloc, HighlightState& state, std::string_view path,
                             std::string_view text) noexcept {
  state.release();
  ByteList kinds;
  // A language the program carries no parser for is shown uncoloured.
  const Grammar* grammar = grammarOf(path);
  if (grammar == nullptr) return kinds;
  if (text.empty()) return kinds;
  // The parser takes a 32-bit length; such a text is outside what panes hold.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return kinds;
  if (auto grown = kinds.ensureCapacity(alloc, text.size()); !grown) return fail(grown.error());
  kinds.len = text.size();
  std::memset(kinds.buffer.data(), static_cast<int>(HighlightKind::plain), kinds.len);
  if (!prepare(state, *grammar)) return kinds;
  state.tree = parseWhole(state, nullptr, text);
  if (state.tree == nullptr) {
    state.release();
    return kinds;
  }
  addStale(state, 0, static_cast<std::uint32_t>(text.size()));
  return kinds;
}

} // namespace

void settleKinds(HighlightState& state, ByteList& kinds, std::string_view text, std::uint64_t lo,
                 std::uint64_t hi, std::uint64_t margin) noexcept {
  if (state.empty() || state.stale_count == 0 || kinds.len != text.size()) return;
  hi = std::min<std::uint64_t>(hi, text.size());
  if (lo >= hi) return;
  if (margin > 0) {
    std::size_t i = 0;
    while (i < state.stale_count && state.stale[i].hi <= lo) ++i;
    if (i == state.stale_count || state.stale[i].lo >= hi) return;
    lo = lo > margin ? lo - margin : 0;
    hi = std::min<std::uint64_t>(hi + margin, text.size());
  }
  // The stale ranges reaching into [lo, hi) are made in one query over
  // their hull: a query's first step walks the tree's top level, which in a
  // file of many small items is most of the cost of a few lines. Bytes of
  // the hull that were not stale come out as they were.
  std::size_t first = 0;
  while (first < state.stale_count && state.stale[first].hi <= lo) ++first;
  if (first == state.stale_count || state.stale[first].lo >= hi) return;
  std::size_t last = first;
  while (last + 1 < state.stale_count && state.stale[last + 1].lo < hi) ++last;
  const std::uint64_t a = std::max<std::uint64_t>(lo, state.stale[first].lo);
  const std::uint64_t b = std::min<std::uint64_t>(hi, state.stale[last].hi);
  const auto from = static_cast<std::uint32_t>(lineStartBefore(text, a));
  const auto to = static_cast<std::uint32_t>(lineEndAfter(text, b - 1));
  const CaptureKinds capture_kinds(state.query);
  const TSNode root = ts_tree_root_node(state.tree);
  colourRange(state.cursor, state.query, capture_kinds, root, queryByItems(state, root),
              kinds.buffer.first(kinds.len), from, to);
  removeStale(state, from, to);
}

Result<ByteList> highlightLazily(Allocator& alloc, HighlightState& state, std::string_view path,
                                 std::string_view text) noexcept {
  return parseLazily(alloc, state, path, text);
}

Result<ByteList> highlightKeeping(Allocator& alloc, HighlightState& state, std::string_view path,
                                  std::string_view text) noexcept {
  auto kinds = parseLazily(alloc, state, path, text);
  if (kinds) settleKinds(state, *kinds, text, 0, text.size());
  return kinds;
}

Result<ByteList> highlight(Allocator& alloc, std::string_view path, std::string_view text) noexcept {
  HighlightState state;
  return highlightKeeping(alloc, state, path, text);
}

Result<void> rehighlight(Allocator& alloc, HighlightState& state, ByteList& kinds, std::string_view path,
                         std::string_view old_text, std::string_view new_text) noexcept {
  TextEdit edit;
  edit.change = textChange(old_text, new_text);
  const TextChange& change = edit.change;
  const TSPoint start = advance(new_text, 0, {0, 0}, change.start);
  const TSPoint old_end = advance(old_text, change.start, start, change.old_end);
  const TSPoint new_end = advance(new_text, change.start, start, change.new_end);
  edit.start = {start.row, start.column};
  edit.old_end = {old_end.row, old_end.column};
  edit.new_end = {new_end.row, new_end.column};
  // A state of another text (kinds not as long as it) starts again.
  if (kinds.len != old_text.size()) state.release();
  auto done = rehighlightEdit(alloc, state, kinds, path, new_text, edit);
  if (done) settleKinds(state, kinds, new_text, 0, new_text.size());
  return done;
}

Result<void> rehighlightEdit(Allocator& alloc, HighlightState& state, ByteList& kinds, std::string_view path,
                             std::string_view new_text, const TextEdit& edit) noexcept {
  auto whole = [&]() -> Result<void> {
    auto made = parseLazily(alloc, state, path, new_text);
    kinds.deinit(alloc);
    if (!made) {
      state.release();
      return fail(made.error());
    }
    kinds = std::move(*made);
    return {};
  };
  const TextChange& change = edit.change;
  const Grammar* grammar = grammarOf(path);
  const std::uint64_t new_len = new_text.size();
  const bool consistent = change.start <= change.old_end && change.start <= change.new_end &&
                          change.new_end <= new_len && change.new_end - change.start <= new_len;
  const std::uint64_t old_len = consistent ? new_len - change.new_end + change.old_end : 0;
  if (!consistent || state.empty() || state.grammar != grammar || kinds.len != old_len || old_len == 0 ||
      new_text.empty() || new_len > std::numeric_limits<std::uint32_t>::max() ||
      old_len > std::numeric_limits<std::uint32_t>::max())
    return whole();
  if (change.start == change.old_end && change.start == change.new_end) return {};

  // Room for the kinds before anything changes, so a failure leaves all as it was.
  if (new_len > kinds.capacity()) {
    if (auto grown = kinds.ensureCapacity(alloc, new_len + new_len / 8 + 64); !grown) {
      kinds.deinit(alloc);
      state.release();
      return fail(grown.error());
    }
  }

  TSInputEdit ts_edit;
  ts_edit.start_byte = static_cast<std::uint32_t>(change.start);
  ts_edit.old_end_byte = static_cast<std::uint32_t>(change.old_end);
  ts_edit.new_end_byte = static_cast<std::uint32_t>(change.new_end);
  ts_edit.start_point = {edit.start.row, edit.start.column};
  ts_edit.old_end_point = {edit.old_end.row, edit.old_end.column};
  ts_edit.new_end_point = {edit.new_end.row, edit.new_end.column};
  ts_tree_edit(state.tree, &ts_edit);
  TSTree* next = parseWhole(state, state.tree, new_text);
  if (next == nullptr) return whole();
  if (state.reparse_errors && ts_node_has_error(ts_tree_root_node(next))) {
    ts_tree_delete(next);
    next = parseWhole(state, nullptr, new_text);
    if (next == nullptr) return whole();
    ++state.error_reparses;
  }
  std::uint32_t changed_count = 0;
  TSRange* changed = ts_tree_get_changed_ranges(state.tree, next, &changed_count);
  // The replaced tree of a large text takes milliseconds to free; it shares
  // its nodes with the new one by counts safe across threads.
  if (new_len >= kBackgroundDeleteBytes) deleteTreeInBackground(state.tree);
  else ts_tree_delete(state.tree);
  state.tree = next;

  // The kinds after the change move with their bytes; the new bytes and the
  // ranges whose syntax changed are made again when they are read.
  std::uint8_t* k = kinds.buffer.data();
  std::memmove(k + change.new_end, k + change.old_end, kinds.len - change.old_end);
  kinds.len = new_len;
  shiftStale(state, change);
  auto stale = [&](std::uint64_t lo, std::uint64_t hi) {
    lo = std::min(lo, new_len);
    hi = std::min(std::max(hi, lo), new_len);
    const std::uint64_t from = lineStartBefore(new_text, lo);
    const std::uint64_t to = hi > lo ? lineEndAfter(new_text, hi - 1) : lineEndAfter(new_text, lo);
    addStale(state, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
  };
  stale(change.start, change.new_end);
  for (std::uint32_t i = 0; i < changed_count; ++i) stale(changed[i].start_byte, changed[i].end_byte);
  std::free(changed);
  return {};
}

} // namespace tolvik::workspace
