#pragma once
// Running a highlight query over part of a tree. A query cursor started at
// the root visits every item of the root's top level, wherever its byte
// range lies: in a file of many small items that walk costs more than the
// lines it colours. Where no pattern of the query that gives a kind can
// match the root or reach across its items, each item that holds some of the
// range is queried on its own instead, which gives the same kinds there.

#include "workspace/syntax/highlight.h"

#include <tree_sitter/api.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolvik::workspace {

inline constexpr std::uint8_t kNoKind = 0xff;

// Kinds per capture id, looked up once per query: captures repeat a few names.
struct CaptureKinds {
  std::array<std::uint8_t, 256> by_id{};
  explicit CaptureKinds(const TSQuery* query) noexcept;
  std::uint8_t of(const TSQuery* query, std::uint32_t id) const noexcept;
};

// Whether every pattern of `source` (the text `query` was compiled from)
// whose captures give a kind has one node at its top, and that node can be
// neither a root of type `root_type` nor depend on where its node stands
// among the root's items: no wildcard, no field, no anchor, no repetition
// and no sequence at the top, no supertype. Anything the reading does not
// know counts as reaching across.
bool patternsStayInItems(const TSQuery* query, const TSLanguage* language, std::string_view source,
                         std::string_view root_type) noexcept;

// Colours bytes [lo, hi) of `kinds` from the query's matches over the tree
// under `root`, every other byte left alone; with `by_items`, from the
// matches under each of the root's items that reach into the range (only
// sound where `patternsStayInItems` holds for the root's type).
void colourRange(TSQueryCursor* cursor, const TSQuery* query, const CaptureKinds& capture_kinds, TSNode root,
                 bool by_items, std::span<std::uint8_t> kinds, std::uint32_t lo, std::uint32_t hi) noexcept;

} // namespace tolvik::workspace
