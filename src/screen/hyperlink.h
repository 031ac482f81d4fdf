#pragma once
// Hyperlink entries and the page's reference-counted hyperlink set. An entry
// names its strings by offsets into the string memory of the page that owns
// it; the set owns its entries' strings and frees them with the entry.

#include "core/expected.h"
#include "screen/bitmap_alloc.h"
#include "screen/ref_counted_set.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tolvik::screen {

struct Page;

struct HyperlinkEntry {
  enum class IdKind : std::uint8_t { explicit_ = 0, implicit = 1 };

  // The link id: an explicit id string given with the link, or a number the
  // terminal assigned.
  IdKind kind = IdKind::implicit;
  // The padding, zero as the slices': entries are stored in pages.
  std::uint8_t unused[3] = {};
  std::uint32_t implicit_id = 0;
  StringSlice explicit_id{};
  StringSlice uri{};

  static HyperlinkEntry makeImplicit(std::uint32_t id, StringSlice uri) noexcept {
    HyperlinkEntry e;
    e.kind = IdKind::implicit;
    e.implicit_id = id;
    e.uri = uri;
    return e;
  }
  static HyperlinkEntry makeExplicit(StringSlice id, StringSlice uri) noexcept {
    HyperlinkEntry e;
    e.kind = IdKind::explicit_;
    e.explicit_id = id;
    e.uri = uri;
    return e;
  }

  // wyhash of: kind byte (0 explicit, 1 implicit), the id (its bytes, or the
  // number as 4 little-endian bytes), the uri's bytes; strings read from `page`.
  static std::uint64_t hash(const Page& page, const HyperlinkEntry& entry) noexcept;
  // Strings of `a` read from `a_page`, of `b` from `b_page`.
  static bool eql(const Page& a_page, const HyperlinkEntry& a, const Page& b_page,
                  const HyperlinkEntry& b) noexcept;

  // A copy whose strings live in `to` (this entry itself when from is to);
  // OutOfMemory when `to`'s string memory has no room (nothing allocated).
  Result<HyperlinkEntry> dupe(const Page& from, Page& to) const noexcept;
  // Returns the entry's strings to `page`'s string memory.
  void free(Page& page) const noexcept;
};
static_assert(sizeof(HyperlinkEntry) == 40 && std::has_unique_object_representations_v<HyperlinkEntry>);

// `page` holds the set and its strings. While a value whose strings are still
// in another page is looked up (rows being copied between pages), `src_page`
// names that page. Values being stored always live in `page`.
struct HyperlinkContext {
  Page* page = nullptr;
  const Page* src_page = nullptr;
};

struct HyperlinkSetTraits {
  using Value = HyperlinkEntry;
  using Context = HyperlinkContext;
  static constexpr std::uint64_t kTableAlign = 8;

  static std::byte* base(const Context& ctx) noexcept;
  static Context storeContext(Context ctx) noexcept {
    ctx.src_page = nullptr;
    return ctx;
  }
  static std::uint64_t hash(const Context& ctx, const HyperlinkEntry& value) noexcept;
  static bool eql(const Context& ctx, const HyperlinkEntry& value, const HyperlinkEntry& stored) noexcept;
  static void consumed(const Context& ctx, const HyperlinkEntry& value) noexcept;
  static void dropped(const Context& ctx, const HyperlinkEntry& stored) noexcept;
};

using HyperlinkSet = RefCountedSet<HyperlinkSetTraits>;
static_assert(sizeof(HyperlinkSet::Item) == 48);

} // namespace tolvik::screen
