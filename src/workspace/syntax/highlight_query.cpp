#include "workspace/syntax/highlight_query.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tolvik::workspace {
namespace {

// The kind of a capture id; ids past the table are looked up by name.
std::uint8_t captureKindOf(const TSQuery* query, std::uint32_t id) noexcept {
  if (id >= ts_query_capture_count(query)) return kNoKind;
  std::uint32_t name_len = 0;
  const char* name = ts_query_capture_name_for_id(query, id, &name_len);
  const auto kind = captureKind(name == nullptr ? std::string_view{} : std::string_view(name, name_len));
  return kind ? static_cast<std::uint8_t>(*kind) : kNoKind;
}

constexpr bool isNameChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '?' || c == '!';
}

// Reads one pattern of a query's source from its first byte: whether it
// stays inside one of the root's items, and whether a capture of it gives a
// kind. Reads only as much as that needs; what it does not know about the
// syntax makes the pattern count as reaching across.
class PatternReader {
public:
  PatternReader(const TSLanguage* language, std::string_view source, std::size_t at,
                std::string_view root_type)
      : language_(language), s_(source), p_(at), root_type_(root_type) {}

  // Reads the pattern; afterwards `stays` and `givesKind` hold.
  void read() noexcept {
    const std::size_t from = p_;
    item();
    const std::size_t to = p_;
    for (std::size_t q = from; q < to;) {
      const char c = s_[q];
      if (c == '"') {
        p_ = q;
        skipString();
        q = p_;
      } else if (c == ';') {
        while (q < to && s_[q] != '\n') ++q;
      } else if (c == '@') {
        std::size_t e = ++q;
        while (e < to && isNameChar(s_[e])) ++e;
        if (captureKind(s_.substr(q, e - q))) gives_kind_ = true;
        q = e;
      } else {
        ++q;
      }
    }
  }
  bool stays() const noexcept { return stays_; }
  bool givesKind() const noexcept { return gives_kind_; }

private:
  bool done() const noexcept { return p_ >= s_.size(); }
  char peek() const noexcept { return done() ? '\0' : s_[p_]; }

  void skipSpace() noexcept {
    while (!done()) {
      const char c = s_[p_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++p_;
      } else if (c == ';') {
        while (!done() && s_[p_] != '\n') ++p_;
      } else {
        return;
      }
    }
  }

  void skipString() noexcept {
    ++p_;
    while (!done()) {
      const char c = s_[p_++];
      if (c == '\\') {
        if (!done()) ++p_;
      } else if (c == '"') {
        return;
      }
    }
  }

  std::string_view name() noexcept {
    const std::size_t from = p_;
    while (!done() && isNameChar(s_[p_])) ++p_;
    return s_.substr(from, p_ - from);
  }

  // From an opening parenthesis or bracket past its closing one.
  bool skipBalanced() noexcept {
    int depth = 0;
    while (!done()) {
      skipSpace();
      if (done()) break;
      const char c = s_[p_];
      if (c == '"') {
        skipString();
        continue;
      }
      ++p_;
      if (c == '(' || c == '[') {
        ++depth;
      } else if ((c == ')' || c == ']') && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  // A parenthesis that opens a predicate, `(#name? ...)`.
  bool atPredicate() const noexcept {
    std::size_t q = p_ + 1;
    while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t' || s_[q] == '\n' || s_[q] == '\r')) ++q;
    return q < s_.size() && s_[q] == '#';
  }

  // A node of this name at a pattern's top matches only inside an item, and
  // whatever its place among its siblings: not the root's type, not a
  // wildcard, and a visible named symbol (a supertype is matched through
  // its parent's production, which a query on the item alone does not see).
  bool staysInItem(std::string_view node) const noexcept {
    if (node.empty() || node == "_" || node == root_type_) return false;
    const TSSymbol symbol =
        ts_language_symbol_for_name(language_, node.data(), static_cast<std::uint32_t>(node.size()), true);
    return symbol != 0 && ts_language_symbol_type(language_, symbol) == TSSymbolTypeRegular;
  }

  // One item of a pattern's top, with its quantifiers and captures.
  void item() noexcept {
    skipSpace();
    if (done()) {
      stays_ = false;
      return;
    }
    const char c = peek();
    if (c == '"') {
      skipString(); // an anonymous node: never the root
    } else if (c == '[') {
      ++p_;
      for (;;) {
        skipSpace();
        if (done()) {
          stays_ = false;
          return;
        }
        if (peek() == ']') {
          ++p_;
          break;
        }
        inner();
      }
    } else if (c == '(') {
      const std::size_t open = p_;
      ++p_;
      skipSpace();
      const char d = peek();
      if (d == '(' || d == '[' || d == '"' || d == '.') {
        // A group: only one node in it stays at the top; two or more are
        // siblings, which may be items of the root.
        int nodes = 0;
        for (;;) {
          skipSpace();
          if (done()) {
            stays_ = false;
            return;
          }
          const char e = peek();
          if (e == ')') {
            ++p_;
            break;
          }
          if (e == '.') {
            stays_ = false;
            ++p_;
          } else if (e == '(' && atPredicate()) {
            if (!skipBalanced()) stays_ = false;
          } else {
            ++nodes;
            inner();
          }
        }
        if (nodes != 1) stays_ = false;
      } else {
        if (!staysInItem(name())) stays_ = false;
        p_ = open;
        if (!skipBalanced()) stays_ = false;
      }
    } else if (isNameChar(c)) {
      // `_`, or a field name before a node: both depend on the node's parent.
      (void)name();
      stays_ = false;
      skipSpace();
      if (peek() == ':') {
        ++p_;
        inner();
      }
    } else {
      stays_ = false;
      ++p_;
    }
    for (;;) {
      skipSpace();
      const char e = peek();
      if (e == '*' || e == '+' || e == '?') {
        stays_ = false; // a repetition at the top is a run of siblings
        ++p_;
      } else if (e == '@') {
        ++p_;
        (void)name();
      } else {
        return;
      }
    }
  }

  // An item inside an alternation or group, always moving on.
  void inner() noexcept {
    const std::size_t before = p_;
    item();
    if (p_ == before) {
      stays_ = false;
      ++p_;
    }
  }

  const TSLanguage* language_;
  std::string_view s_;
  std::size_t p_;
  std::string_view root_type_;
  bool stays_ = true;
  bool gives_kind_ = false;
};

void colourMatches(TSQueryCursor* cursor, const TSQuery* query, const CaptureKinds& capture_kinds,
                   TSNode node, std::span<std::uint8_t> kinds, std::uint32_t lo, std::uint32_t hi,
                   std::uint32_t range_end) noexcept {
  ts_query_cursor_set_byte_range(cursor, lo, range_end);
  ts_query_cursor_exec(cursor, query, node);
  TSQueryMatch match;
  // Predicates are not evaluated: every capture the patterns produce counts.
  while (ts_query_cursor_next_match(cursor, &match)) {
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      const TSQueryCapture& capture = match.captures[i];
      const std::uint8_t kind = capture_kinds.of(query, capture.index);
      if (kind == kNoKind) continue;
      const std::uint32_t s = std::max(ts_node_start_byte(capture.node), lo);
      const std::uint32_t e = std::min(ts_node_end_byte(capture.node), hi);
      if (s < e) std::memset(kinds.data() + s, kind, e - s);
    }
  }
}

} // namespace

CaptureKinds::CaptureKinds(const TSQuery* query) noexcept {
  for (std::uint32_t id = 0; id < by_id.size(); ++id) by_id[id] = captureKindOf(query, id);
}

std::uint8_t CaptureKinds::of(const TSQuery* query, std::uint32_t id) const noexcept {
  return id < by_id.size() ? by_id[id] : captureKindOf(query, id);
}

bool patternsStayInItems(const TSQuery* query, const TSLanguage* language, std::string_view source,
                         std::string_view root_type) noexcept {
  const std::uint32_t count = ts_query_pattern_count(query);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = ts_query_start_byte_for_pattern(query, i);
    if (at >= source.size()) return false;
    PatternReader reader(language, source, at, root_type);
    reader.read();
    if (reader.givesKind() && !reader.stays()) return false;
  }
  return true;
}

void colourRange(TSQueryCursor* cursor, const TSQuery* query, const CaptureKinds& capture_kinds, TSNode root,
                 bool by_items, std::span<std::uint8_t> kinds, std::uint32_t lo, std::uint32_t hi) noexcept {
  std::memset(kinds.data() + lo, static_cast<int>(HighlightKind::plain), hi - lo);
  const bool whole = lo == 0 && hi == kinds.size();
  const std::uint32_t range_end = whole ? std::numeric_limits<std::uint32_t>::max() : hi;
  // The cursor visits only nodes that reach into the range, in the order of
  // a visit of the whole tree, so within the range the last capture is the
  // one a whole query ends with. Items never share a byte, so the order
  // among them does not matter.
  if (!by_items || whole) {
    colourMatches(cursor, query, capture_kinds, root, kinds, lo, hi, range_end);
    return;
  }
  // Items are reached by index, which the runtime finds through the hidden
  // parents it groups a long run of items under, so the items before the
  // range are not visited. Not by position: the runtime gives an empty item
  // (an error node of no bytes between two others) no next sibling, and the
  // items after it would stay plain.
  const std::uint32_t count = ts_node_child_count(root);
  std::uint32_t first = 0; // the first item that ends past `lo`
  for (std::uint32_t last = count; first < last;) {
    const std::uint32_t mid = first + (last - first) / 2;
    if (ts_node_end_byte(ts_node_child(root, mid)) > lo) last = mid;
    else first = mid + 1;
  }
  for (std::uint32_t i = first; i < count; ++i) {
    const TSNode item = ts_node_child(root, i);
    if (ts_node_start_byte(item) >= hi) break;
    colourMatches(cursor, query, capture_kinds, item, kinds, lo, hi, range_end);
  }
}

} // namespace tolvik::workspace
