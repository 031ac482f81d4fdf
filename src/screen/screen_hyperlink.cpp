// The cursor's OSC 8 link. The cursor owns a heap record with copies of the
// uri and id; the page holds its own copies in its string memory and an
// entry in its hyperlink set, which the cursor's `hyperlink_id` names with
// one reference. Printed cells take further references through the page's
// link map. A full page grows and the step is retried.
#include "core/assert.h"
#include "core/log.h"
#include "screen/screen.h"

#include <cstring>

namespace tolvik::screen {

namespace {

// A heap copy of `text`; an empty text owns no bytes.
Result<std::span<std::uint8_t>> copyBytes(Allocator& alloc, std::string_view text) noexcept {
  if (text.empty()) return std::span<std::uint8_t>{};
  auto bytes = alloc.alloc<std::uint8_t>(text.size());
  if (!bytes) return fail(Error::OutOfMemory);
  std::memcpy(bytes->data(), text.data(), text.size());
  return *bytes;
}

void destroyRecord(Allocator& alloc, Hyperlink* link) noexcept {
  link->deinit(alloc);
  alloc.destroy(link);
}

// Whether the page's string memory has a run for `len` bytes.
bool stringsHaveRoom(Page& page, std::size_t len) noexcept {
  auto slice = page.string_alloc.alloc(page.base(), len);
  if (!slice) return false;
  page.string_alloc.free(page.base(), *slice);
  return true;
}

std::optional<CapacityField> adjustmentFor(Error err) noexcept {
  switch (err) {
  case Error::StringsOutOfMemory: return CapacityField::string_bytes;
  case Error::SetOutOfMemory: return CapacityField::hyperlink_bytes;
  default: return std::nullopt; // SetNeedsRehash: the same capacity, rehashed
  }
}

} // namespace

Result<void> Screen::startHyperlinkOnce(std::string_view uri, const HyperlinkIdArg& id) noexcept {
  endHyperlink();

  auto record = alloc->create<Hyperlink>();
  if (!record) return fail(Error::OutOfMemory);
  Hyperlink* link = *record;
  auto uri_copy = copyBytes(*alloc, uri);
  if (!uri_copy) {
    alloc->destroy(link);
    return fail(Error::OutOfMemory);
  }
  link->uri = *uri_copy;
  if (id.explicit_id) {
    link->tag = Hyperlink::IdTag::explicit_;
    auto id_copy = copyBytes(*alloc, *id.explicit_id);
    if (!id_copy) {
      destroyRecord(*alloc, link);
      return fail(Error::OutOfMemory);
    }
    link->explicit_id = *id_copy;
  } else {
    link->tag = Hyperlink::IdTag::implicit;
    link->implicit_id = id.implicit_id;
  }

  Page& page = cursor.page_pin->node->page;
  std::byte* base = page.base();
  auto uri_slice = page.string_alloc.alloc(base, uri.size());
  if (!uri_slice) {
    destroyRecord(*alloc, link);
    return fail(Error::StringsOutOfMemory);
  }
  if (!uri.empty()) std::memcpy(uri_slice->in(base).data(), uri.data(), uri.size());
  HyperlinkEntry entry = HyperlinkEntry::makeImplicit(id.implicit_id, *uri_slice);
  if (id.explicit_id) {
    auto id_slice = page.string_alloc.alloc(base, id.explicit_id->size());
    if (!id_slice) {
      page.string_alloc.free(base, *uri_slice);
      destroyRecord(*alloc, link);
      return fail(Error::StringsOutOfMemory);
    }
    if (!id.explicit_id->empty())
      std::memcpy(id_slice->in(base).data(), id.explicit_id->data(), id.explicit_id->size());
    entry = HyperlinkEntry::makeExplicit(*id_slice, *uri_slice);
  }

  auto added = page.hyperlink_set.add(page.hyperlinkContext(), entry);
  if (!added) {
    // A live equal entry whose count is at its limit: more room does not
    // help, so this is not a capacity error to grow for.
    const auto equal = page.hyperlink_set.lookup(page.hyperlinkContext(), entry);
    const bool at_limit = equal && page.hyperlink_set.refCount(base, *equal) == HyperlinkSet::kMaxRefs;
    entry.free(page);
    destroyRecord(*alloc, link);
    if (at_limit) return fail(Error::OutOfSpace);
    return fail(added.error() == Error::NeedsRehash ? Error::SetNeedsRehash : Error::SetOutOfMemory);
  }
  cursor.hyperlink = link;
  cursor.hyperlink_id = *added;
  cursor.ids_page_serial = cursor.page_pin->node->serial;
  return {};
}

Result<void> Screen::startHyperlink(std::string_view uri, std::optional<std::string_view> id) noexcept {
  HyperlinkIdArg arg;
  arg.explicit_id = id;
  if (!id) arg.implicit_id = cursor.hyperlink_implicit_id++;
  const auto giveBack = [&]() noexcept {
    if (!id) cursor.hyperlink_implicit_id -= 1;
  };
  for (;;) {
    auto started = startHyperlinkOnce(uri, arg);
    if (started) return {};
    const Error err = started.error();
    if (err != Error::StringsOutOfMemory && err != Error::SetOutOfMemory && err != Error::SetNeedsRehash) {
      giveBack();
      return fail(err);
    }
    auto grown = increaseCapacity(cursor.page_pin->node, adjustmentFor(err));
    if (!grown) {
      giveBack();
      return fail(grown.error());
    }
    assertIntegrity();
  }
}

void Screen::endHyperlink() noexcept {
  if (cursor.hyperlink_id == 0) return;
  Page& page = cursor.page_pin->node->page;
  page.hyperlink_set.release(page.base(), cursor.hyperlink_id);
  if (cursor.hyperlink != nullptr) destroyRecord(*alloc, cursor.hyperlink);
  cursor.hyperlink = nullptr;
  cursor.hyperlink_id = 0;
}

Result<void> Screen::applyCursorHyperlink() noexcept {
  TOLVIK_ASSERT(cursor.hyperlink_id != 0);
  for (;;) {
    Page& page = cursor.page_pin->node->page;
    std::byte* base = page.base();
    auto entry = page.hyperlink_map.findOrInsert(base, page.cellOffset(cursor.page_cell));
    if (entry) {
      std::uint16_t& stored = page.hyperlink_map.valueAt(base, entry->slot);
      if (!entry->found_existing || stored != cursor.hyperlink_id) {
        // Counts are refused at their limit rather than wrapped: the cell
        // then keeps what it had.
        if (auto used = page.hyperlink_set.use(base, cursor.hyperlink_id); !used) {
          if (!entry->found_existing) page.hyperlink_map.removeAt(base, entry->slot);
          return fail(Error::OutOfSpace);
        }
        if (entry->found_existing) page.hyperlink_set.release(base, stored);
        stored = cursor.hyperlink_id;
      }
      page.noteCellsWritten();
      cursor.page_cell->setHyperlink(true);
      cursor.page_row->setHyperlink(true);
      page.assertRowIntegrity(cursor.page_row);
      return {};
    }

    // The map is full: grow the link memory, first making sure the strings
    // have room for the cursor's link to be made again in the new page.
    page.assertIntegrity();
    while (cursor.hyperlink != nullptr &&
           !stringsHaveRoom(cursor.page_pin->node->page, cursor.hyperlink->uri.size())) {
      TOLVIK_TRY(increaseCapacity(cursor.page_pin->node, CapacityField::string_bytes));
    }
    TOLVIK_TRY(increaseCapacity(cursor.page_pin->node, CapacityField::hyperlink_bytes));
    // Making the link again in the new page may have failed.
    if (cursor.hyperlink_id == 0) return {};
  }
}

std::size_t Screen::cursorHyperlinkRoom() const noexcept {
  TOLVIK_ASSERT(cursor.hyperlink_id != 0);
  const Page& page = cursor.page_pin->node->page;
  const std::byte* base = page.base();
  const std::uint32_t slots = page.hyperlink_map.capacity(base) - page.hyperlink_map.count(base);
  const std::uint32_t refs = HyperlinkSet::kMaxRefs - page.hyperlink_set.refCount(base, cursor.hyperlink_id);
  return slots < refs ? slots : refs;
}

void Screen::applyCursorHyperlinkRun(Cell* first, std::size_t n) noexcept {
  TOLVIK_ASSERT(cursor.hyperlink_id != 0 && n <= cursorHyperlinkRoom());
  if (n == 0) return;
  Page& page = cursor.page_pin->node->page;
  std::byte* base = page.base();
  const std::uint16_t id = cursor.hyperlink_id;
  page.noteCellsWritten();
  // Left to right, as one applyCursorHyperlink per cell would: a cell
  // without a link is a new key (the map's slots come out alike), a linked
  // one changes its entry's value. The old links are let go before the
  // cursor's references are taken, which ends with the same counts: the
  // cursor holds its own link, so that one never dies between.
  std::uint32_t uses = 0;
  for (std::size_t i = 0; i < n;) {
    if (first[i].hyperlink()) {
      const auto slot = page.hyperlink_map.find(base, page.cellOffset(&first[i]));
      TOLVIK_ASSERT(slot.has_value());
      i += 1;
      if (!slot) continue;
      std::uint16_t& stored = page.hyperlink_map.valueAt(base, *slot);
      if (stored == id) continue;
      page.hyperlink_set.release(base, stored);
      stored = id;
      uses += 1;
      continue;
    }
    // The cells up to the next linked one are new keys, in their order.
    std::size_t end = i + 1;
    while (end < n && !first[end].hyperlink()) end += 1;
    const auto count = static_cast<std::uint32_t>(end - i);
    page.hyperlink_map.insertNewRun(base, page.cellOffset(&first[i]), count, sizeof(Cell), id);
    for (; i < end; ++i) first[i].setHyperlink(true);
    uses += count;
  }
  [[maybe_unused]] const std::uint32_t taken = page.hyperlink_set.useMany(base, id, uses);
  TOLVIK_ASSERT(taken == uses);
  cursor.page_row->setHyperlink(true);
  page.assertRowIntegrity(cursor.page_row);
}

} // namespace tolvik::screen
