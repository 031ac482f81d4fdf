/*
 * Hashes, compares, copies and frees hyperlink entries whose strings are offsets into a page's
 * memory, so each operation needs the page that holds them. The set traits at the end forward to
 * these functions and choose that page from the context. Hashing and equality read the same
 * fields, so equal entries hash alike even when their strings sit in different pages.
 */
#include "screen/hyperlink.h"

#include "screen/page.h"
#include "screen/wyhash.h"

#include <algorithm>
#include <cstring>

namespace tolvik::screen {

namespace {
std::span<const std::uint8_t> bytesOf(const Page& page, StringSlice s) noexcept {
  // An empty slice returns before its offset is resolved, so the offset is never used.
  if (s.len == 0) return {};
  return s.in(static_cast<const std::byte*>(page.memory.data()));
}
bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  // The size test comes first because std::equal takes its length from `a` alone and would read
  // past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
} // namespace

std::uint64_t HyperlinkEntry::hash(const Page& page, const HyperlinkEntry& entry) noexcept {
  Wyhash h(0);
  const std::uint8_t kind = entry.kind == IdKind::explicit_ ? 0 : 1;
  h.update({&kind, 1});
  if (entry.kind == IdKind::explicit_) {
    h.update(bytesOf(page, entry.explicit_id));
  } else {
    // Shifts fix the byte order on any host: 0x01020304 is hashed as 04 03 02 01.
    const std::uint8_t id[4] = {static_cast<std::uint8_t>(entry.implicit_id),
                                static_cast<std::uint8_t>(entry.implicit_id >> 8),
                                static_cast<std::uint8_t>(entry.implicit_id >> 16),
                                static_cast<std::uint8_t>(entry.implicit_id >> 24)};
    h.update(id);
  }
  h.update(bytesOf(page, entry.uri));
  return h.final();
}

bool HyperlinkEntry::eql(const Page& a_page, const HyperlinkEntry& a, const Page& b_page,
                         const HyperlinkEntry& b) noexcept {
  if (a.kind != b.kind) return false;
  if (a.kind == IdKind::implicit) {
    if (a.implicit_id != b.implicit_id) return false;
  } else if (!sameBytes(bytesOf(a_page, a.explicit_id), bytesOf(b_page, b.explicit_id))) {
    return false;
  }
  return sameBytes(bytesOf(a_page, a.uri), bytesOf(b_page, b.uri));
}

Result<HyperlinkEntry> HyperlinkEntry::dupe(const Page& from, Page& to) const noexcept {
  // Both entries then share one set of strings, which must be freed only once.
  if (&from == &to) return *this;
  std::byte* base = to.memory.data();
  HyperlinkEntry copy = *this;
  auto uri_copy = to.string_alloc.alloc(base, uri.len);
  if (!uri_copy) return fail(Error::OutOfMemory);
  copy.uri = *uri_copy;
  // An empty slice yields a null source pointer, which memcpy must not be given.
  if (uri.len > 0) std::memcpy(copy.uri.in(base).data(), bytesOf(from, uri).data(), uri.len);
  if (kind == IdKind::explicit_) {
    auto id_copy = to.string_alloc.alloc(base, explicit_id.len);
    if (!id_copy) {
      // Undoes the uri allocation so that a failed copy leaves nothing allocated in `to`.
      to.string_alloc.free(base, copy.uri);
      return fail(Error::OutOfMemory);
    }
    copy.explicit_id = *id_copy;
    if (explicit_id.len > 0) {
      std::memcpy(copy.explicit_id.in(base).data(), bytesOf(from, explicit_id).data(), explicit_id.len);
    }
  }
  return copy;
}

void HyperlinkEntry::free(Page& page) const noexcept {
  std::byte* base = page.memory.data();
  if (kind == IdKind::explicit_) page.string_alloc.free(base, explicit_id);
  page.string_alloc.free(base, uri);
}

std::byte* HyperlinkSetTraits::base(const Context& ctx) noexcept { return ctx.page->memory.data(); }

std::uint64_t HyperlinkSetTraits::hash(const Context& ctx, const HyperlinkEntry& value) noexcept {
  return HyperlinkEntry::hash(ctx.src_page != nullptr ? *ctx.src_page : *ctx.page, value);
}

bool HyperlinkSetTraits::eql(const Context& ctx, const HyperlinkEntry& value,
                             const HyperlinkEntry& stored) noexcept {
  // Only the looked-up value may live in `src_page`; the stored entry is read from `page`.
  return HyperlinkEntry::eql(ctx.src_page != nullptr ? *ctx.src_page : *ctx.page, value, *ctx.page, stored);
}

void HyperlinkSetTraits::consumed(const Context& ctx, const HyperlinkEntry& value) noexcept {
  // Frees from `page` even if `src_page` is set, so the value's strings must be in `page`.
  value.free(*ctx.page);
}

void HyperlinkSetTraits::dropped(const Context& ctx, const HyperlinkEntry& stored) noexcept {
  stored.free(*ctx.page);
}

} // namespace tolvik::screen
