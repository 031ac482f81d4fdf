#pragma once
// A set of reference-counted values inside a page block: each distinct value
// is stored once and cells refer to it by a 16-bit id. Open addressing with
// Robin Hood probing; table and items are found from offsets.
//
//   region: [ T u16 slots (ids, 0 = empty) | pad | K items indexed by id ]
//   item:   [ value | bucket u16 | psl u16 | ref_count u16 ]
//
// Item states: free (cleared, bucket 0xFFFF), live (in the table, count > 0),
// dead (still in the table, count 0). Dead items stay until an insertion
// reuses their slot or `add` trims them from the end of the id range, so ids
// stay stable while referenced and rows copied between pages can keep them.
//
// `Traits` supplies the value type, a context (the page memory the set and
// the values' side data live in), hash, equality, and what happens to a
// stored value the set drops (`dropped`) and to a given value it does not need
// because an equal one is stored already (`consumed`).

#include "core/assert.h"
#include "core/expected.h"
#include "screen/offset.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tolvik::screen {

// Where a set's parts lie, relative to the start of its region.
struct SetLayout {
  std::uint32_t cap = 0;        // K: items, item 0 unused
  std::uint32_t table_cap = 0;  // T: slots, a power of two
  std::uint32_t table_mask = 0; // T - 1
  std::uint64_t table_start = 0;
  std::uint64_t items_start = 0;
  std::uint64_t total_size = 0;
};

// The region for `n` requested items of `item_size` bytes, the table padded
// to `table_align`. An empty region when n is 0.
constexpr SetLayout setLayout(std::uint64_t n, std::uint64_t item_size, std::uint64_t table_align) noexcept {
  SetLayout l;
  if (n == 0) return l;
  std::uint64_t t = 1;
  while (t < n) t <<= 1;
  l.table_cap = static_cast<std::uint32_t>(t);
  l.table_mask = static_cast<std::uint32_t>(t - 1);
  l.cap = static_cast<std::uint32_t>(t * 13 / 16); // floor(0.8125 * T)
  l.items_start = alignForward(2 * t, table_align);
  l.total_size = l.items_start + l.cap * item_size;
  return l;
}

template <class Traits> class RefCountedSet {
public:
  using Value = typename Traits::Value;
  using Context = typename Traits::Context;
  using Id = std::uint16_t;

  static constexpr Id kNoBucket = 0xFFFF;
  static constexpr std::uint16_t kMaxPsl = 31;
  static constexpr std::uint16_t kMaxRefs = 0xFFFF;
  static constexpr std::uint32_t kNoStop = 0xFFFFFFFF;

  struct Item {
    Value value;
    Id bucket;
    std::uint16_t psl;
    std::uint16_t ref_count;
  };

  static constexpr SetLayout layout(std::uint64_t n) noexcept {
    return setLayout(n, sizeof(Item), Traits::kTableAlign);
  }

  // Lays the set out in the region at `region` of a zero-filled block.
  static RefCountedSet init(std::byte* base, std::uint32_t region, const SetLayout& l) noexcept {
    RefCountedSet s;
    s.layout_ = l;
    s.table = Offset<Id>{static_cast<std::uint32_t>(region + l.table_start)};
    s.items = Offset<Item>{static_cast<std::uint32_t>(region + l.items_start)};
    // A 65,536-slot table has a slot numbered 0xFFFF, the bucket value that
    // means "not in the table"; that one slot is left out of the probing.
    s.slots_ = l.table_cap == 0x10000 ? 0xFFFF : l.table_cap;
    Id* t = s.table.ptr(base);
    for (std::uint32_t i = 0; i < l.table_cap; ++i) t[i] = 0;
    Item* it = s.items.ptr(base);
    for (std::uint32_t i = 0; i < l.cap; ++i) clear(it[i]);
    return s;
  }

  const SetLayout& layout() const noexcept { return layout_; }

  // The id of an equal live value with its count raised, or the value stored
  // under a new id with count 1. NeedsRehash: the ids are used up while
  // fewer than 90% of them are live; OutOfMemory: the set is full. On an error
  // nothing changes and the value is not consumed.
  Result<Id> add(Context ctx, const Value& value) noexcept {
    ctx = Traits::storeContext(ctx); // a value being stored lives in the set's own memory
    trimDeadTail(ctx);
    if (slots_ == 0) return storeAbsent(ctx, value, 0);
    return addHashed(ctx, value, Traits::hash(ctx, value));
  }

  // add through `cache`, a table of ids (its size a power of two) indexed
  // by the value's cache key (Traits::cacheKey, cheaper than its hash): ids
  // that held such values a moment ago, here or in
  // another page, so any id may come. When the entry names a live item equal
  // to `value`, that is the one add finds (a live value is stored once), so
  // the result and every field come out the same without the walk. Otherwise
  // add runs and its id goes into the entry. The dead tail is trimmed
  // first, as add does.
  Result<Id> addCached(Context ctx, const Value& value, std::span<Id> cache) noexcept {
    TOLVIK_ASSERT(!cache.empty() && (cache.size() & (cache.size() - 1)) == 0);
    ctx = Traits::storeContext(ctx);
    trimDeadTail(ctx);
    if (slots_ == 0) return storeAbsent(ctx, value, 0);
    Id& entry = cache[(Traits::cacheKey(ctx, value) >> 32) & (cache.size() - 1)];
    if (const Id id = entry; id != 0 && id < next_id) {
      const Item& item = items.ptr(Traits::base(ctx))[id];
      if (item.ref_count != 0 && Traits::eql(ctx, value, item.value)) {
        TOLVIK_ASSERT(lookupHashed(ctx, value, Traits::hash(ctx, value)) == std::optional<Id>{id});
        return addFound(ctx, value, id);
      }
    }
    auto added = addHashed(ctx, value, Traits::hash(ctx, value));
    if (added) entry = *added;
    return added;
  }

  // Like add, but keeps the value under `id` (non-zero) when it can: no id
  // when the value now has that id, else the id it got instead.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// g++ 12 at -O2 takes the unused payload of an empty optional copied into the
// result for an uninitialised read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  Result<std::optional<Id>> addWithId(Context ctx, const Value& value, Id id) noexcept {
    TOLVIK_ASSERT(id != 0);
    ctx = Traits::storeContext(ctx);
    std::byte* base = Traits::base(ctx);
    Item* it = items.ptr(base);
    if (id < next_id) {
      if (it[id].ref_count == 0) {
        if (psl_stats[kMaxPsl] != 0) return fail(Error::OutOfMemory);
        Id chosen;
        const std::uint64_t h = Traits::hash(ctx, value);
        if (const auto found = lookupHashed(ctx, value, h); found && it[*found].ref_count < kMaxRefs) {
          // An equal live value elsewhere: the dead item in the way can go.
          deleteItem(ctx, id);
          chosen = *found;
          Traits::consumed(ctx, value);
        } else if (found) {
          return fail(Error::OutOfMemory);
        } else {
          deleteItem(ctx, id);
          chosen = insertHashed(ctx, value, id, h);
        }
        if (it[chosen].ref_count == 0) {
          living += 1;
          changed(); // stored afresh (a raised count only changes at its limit)
        }
        raise(it[chosen]);
        if (chosen == id) return std::optional<Id>{};
        return std::optional<Id>{chosen};
      }
      if (Traits::eql(ctx, value, it[id].value) && it[id].ref_count < kMaxRefs) {
        raise(it[id]);
        Traits::consumed(ctx, value);
        return std::optional<Id>{};
      }
    }
    auto added = add(ctx, value);
    if (!added) return fail(added.error());
    if (*added == id) return std::optional<Id>{};
    return std::optional<Id>{*added};
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // Trims the dead tail, as add does first, and tells whether add(value),
  // then the release of the reference it took and the trim of the next add,
  // would leave every field, table slot and item as they are now. Then a
  // value that is dropped again at once need not be stored at all. True when
  // the value is live with room in its count (one up, one down), or when it
  // is absent, could be stored, and its insertion would only walk past items
  // to an empty slot: it takes the fresh id at the end of the range and that
  // slot, the release makes it the dead tail, and the trim's deletion empties
  // the slot again with nothing to shift back (no item is stored past an
  // empty slot on its probe) and the probe-length bound back where it was.
  // Only for values whose `consumed` does
  // nothing, such as styles.
  bool addThenReleaseLeavesSet(Context ctx, const Value& value) noexcept {
    ctx = Traits::storeContext(ctx);
    trimDeadTail(ctx);
    if (slots_ == 0) return false;
    return leavesSetFrom(ctx, value, home(Traits::hash(ctx, value)));
  }

  // addThenReleaseLeavesSet for a set whose dead tail is trimmed already
  // (tailTrimmed), `home_slot` the value's home (homeSlot).
  bool addThenReleaseLeavesSetAt(Context ctx, const Value& value, std::uint32_t home_slot) const noexcept {
    TOLVIK_ASSERT(tailTrimmed(Traits::base(ctx)));
    if (slots_ == 0) return false;
    return leavesSetFrom(Traits::storeContext(ctx), value, home_slot);
  }

  // Whether add would trim nothing: the last id handed out is live.
  bool tailTrimmed(const std::byte* base) const noexcept {
    return next_id == 1 || items.ptr(base)[next_id - 1].ref_count != 0;
  }

  // The slot a value's probe starts at (0 in a set without slots).
  std::uint32_t homeSlot(Context ctx, const Value& value) const noexcept {
    return slots_ == 0 ? 0 : home(Traits::hash(Traits::storeContext(ctx), value));
  }

  // The id of an equal live item.
  std::optional<Id> lookup(Context ctx, const Value& value) const noexcept {
    if (slots_ == 0) return std::nullopt;
    return lookupHashed(ctx, value, Traits::hash(ctx, value));
  }

  // What addWithId(value, id) does when the call before it, with the same
  // value and id, left the value live under `chosen` and nothing has changed
  // the set since, in the case that it only raises that count: true with the
  // count raised. False, with nothing changed, when the full call is needed
  // (the count at its limit, a dead item at `id`, dead ids to trim). For
  // values whose `consumed` does nothing, such as styles.
  bool addWithIdAgain(std::byte* base, Id id, Id chosen) noexcept {
    Item* it = items.ptr(base);
    Item& c = it[chosen];
    TOLVIK_ASSERT(chosen != 0 && chosen < next_id && c.ref_count > 0);
    if (c.ref_count == kMaxRefs) return false;
    if (chosen != id) {
      // addWithId goes to add(), whose lookup finds `chosen`; add trims the
      // end of the id range first.
      if (id < next_id && it[id].ref_count == 0) return false;
      if (it[next_id - 1].ref_count == 0) return false;
    }
    raise(c);
    return true;
  }

  // One more reference to the live `id`. Counts are 16-bit: at 65,535 the
  // set refuses with OutOfMemory (nothing changed), as `add` does, so the
  // caller grows or splits the page instead of letting the count wrap and the
  // id die while cells still hold it.
  [[nodiscard]] Result<void> use(std::byte* base, Id id) noexcept {
    Item& item = liveItem(base, id);
    if (item.ref_count == kMaxRefs) return fail(Error::OutOfMemory);
    raise(item);
    return {};
  }

  // One reference less to the live `id`; at 0 the item becomes dead.
  void release(std::byte* base, Id id) noexcept {
    Item& item = liveItem(base, id);
    item.ref_count -= 1;
    if (item.ref_count == 0) [[unlikely]]
      died();
  }

  // `n` references less to the live `id` at once, as n releases would; the
  // id must hold at least n.
  void releaseMany(std::byte* base, Id id, std::uint32_t n) noexcept {
    Item& item = liveItem(base, id);
    TOLVIK_ASSERT(n <= item.ref_count);
    item.ref_count = static_cast<std::uint16_t>(item.ref_count - n);
    if (item.ref_count == 0) died();
  }

  // Up to `n` more references to the live `id`, as many `use` calls as
  // succeed would take: the count stops at its limit. Returns how many were
  // taken.
  std::uint32_t useMany(std::byte* base, Id id, std::uint32_t n) noexcept {
    Item& item = liveItem(base, id);
    const std::uint32_t room = kMaxRefs - item.ref_count;
    const std::uint32_t taken = n < room ? n : room;
    item.ref_count = static_cast<std::uint16_t>(item.ref_count + taken);
    if (item.ref_count == kMaxRefs && taken != 0) changed();
    return taken;
  }

  // The value of `id` (live or dead; free items read as zero).
  const Value& get(const std::byte* base, Id id) const noexcept {
    TOLVIK_ASSERT(id < layout_.cap);
    return items.ptr(base)[id].value;
  }
  std::uint16_t refCount(const std::byte* base, Id id) const noexcept {
    TOLVIK_ASSERT(id < layout_.cap);
    return items.ptr(base)[id].ref_count;
  }
  const Item& item(const std::byte* base, Id id) const noexcept {
    TOLVIK_ASSERT(id < layout_.cap);
    return items.ptr(base)[id];
  }
  // Whether `id` names a live item.
  bool isLive(const std::byte* base, Id id) const noexcept {
    return id != 0 && id < layout_.cap && items.ptr(base)[id].ref_count > 0;
  }
  // Ids handed out are below this; the set's item capacity is layout().cap.
  std::uint32_t capacity() const noexcept { return layout_.cap; }

  // --- Filling a set copied from another page ---

  // What add does for a value known to have no equal live item here (a
  // page copy adding the first cell of each distinct style of a page whose
  // live values are distinct): the same id, table and errors, without the
  // lookup that would find nothing. The value is not consumed on an error.
  Result<Id> addAbsent(Context ctx, const Value& value) noexcept {
    return addAbsentAt(ctx, value, slots_ == 0 ? 0 : home(Traits::hash(Traits::storeContext(ctx), value)));
  }

  // --- end of the copy block ---

  // --- Filling a set whose table has as many slots as another's ---

  // Whether this set's table probes as many slots as `other`'s: then an
  // item's home slot there (its bucket less its probe length) is the home
  // slot its value has here, and no hash need be taken to find it.
  bool sameSlots(const RefCountedSet& other) const noexcept { return slots_ == other.slots_; }

  // The home slot of the item `id` (in the table): its bucket less its probe
  // length, round the table.
  std::uint32_t homeOf(const std::byte* base, Id id) const noexcept {
    const Item& item = items.ptr(base)[id];
    TOLVIK_ASSERT(item.bucket != kNoBucket && slots_ != 0);
    const std::uint32_t bucket = item.bucket;
    return bucket >= item.psl ? bucket - item.psl : bucket + slots_ - item.psl;
  }

  // addAbsent for a value whose home slot here, `home_slot`, is known (from
  // homeOf in a set with the same slots): the same id, table and errors.
  // Ignored in a set without slots.
  Result<Id> addAbsentAt(Context ctx, const Value& value, std::uint32_t home_slot) noexcept {
    ctx = Traits::storeContext(ctx);
    trimDeadTail(ctx);
    if (slots_ == 0) return storeAbsent(ctx, value, 0);
    TOLVIK_ASSERT(home(Traits::hash(ctx, value)) == home_slot);
    TOLVIK_ASSERT(!lookupHashed(ctx, value, Traits::hash(ctx, value)).has_value());
    TOLVIK_TRY(canStoreAbsent());
    return storedNew(Traits::base(ctx), insertFrom(ctx, value, next_id, home_slot, 0));
  }

  // --- end of the same-slots block ---

  // --- Filling a set that has released nothing since it was laid out ---

  // addAbsent, or addAbsentAt when `home_slot` is given, for a set that
  // nothing was ever released from (a page copy only adds and raises
  // counts): it holds no dead item, so there is no tail to trim and no dead
  // item for the insertion to take over, and the value takes the next id.
  // The same id, table and errors, with the new item built where it ends up
  // instead of carried in a copy. For values whose `dropped` does nothing.
  Result<Id> addAbsentUnreleased(std::byte* base, const Value& value,
                                 std::optional<std::uint32_t> home_slot = std::nullopt) noexcept {
    if (slots_ == 0) return addAbsent(base, value);
    TOLVIK_ASSERT(living + 1 == next_id); // every id handed out is live
    TOLVIK_TRY(canStoreAbsent());
    const std::uint32_t slot = home_slot ? *home_slot : home(Traits::hash(base, value));
    TOLVIK_ASSERT(slot == home(Traits::hash(base, value)));
    TOLVIK_ASSERT(!lookupHashed(base, value, Traits::hash(base, value)).has_value());
    return storedNew(base, insertFresh(base, value, slot));
  }

  // --- end of the released-nothing block ---

  std::uint64_t living = 0;
  Offset<Id> table{};
  Offset<Item> items{};
  std::uint16_t max_psl = 0;
  std::array<std::uint16_t, kMaxPsl + 1> psl_stats{};
  Id next_id = 1;
  // Moves on at every change that can make an addition or a lookup end
  // otherwise: a value stored or deleted, a count reaching 0 or its limit.
  // Counts moving between those leave it. While it stands, what was found
  // of a value still holds: a live item stays live with room in its count,
  // and an absent value would take the same slot and id.
  std::uint64_t generation = 0;

private:
  // addThenReleaseLeavesSet's walk from the value's home slot, in a set
  // with slots whose dead tail is trimmed.
  bool leavesSetFrom(Context ctx, const Value& value, std::uint32_t slot) const noexcept {
    const std::byte* base = Traits::base(ctx);
    const Id* t = table.ptr(base);
    const Item* it = items.ptr(base);
    // The walk add would take: past live items probing at least as far
    // (insertion passes them: a fresh item never wins a tie) and dead ones
    // probing further (not taken over).
    for (std::uint32_t k = 0;; ++k) {
      const Id id = t[slot];
      if (id == 0) break;
      if (k > max_psl) return false; // insertion would displace this item
      const Item& item = it[id];
      if (item.psl < k) return false; // displaced
      if (item.psl == k) {
        if (item.ref_count == 0) return false; // taken over
        if (Traits::eql(ctx, value, item.value)) return item.ref_count < kMaxRefs;
      }
      slot = next(slot);
    }
    if (!canStoreAbsent()) return false;
    // Exact already: only the deletion lowers the bound, and insertion only
    // takes over a dead item from an item probing at least as far.
    TOLVIK_ASSERT(max_psl == 0 || psl_stats[max_psl] != 0);
    // An item is never stored past an empty slot on its probe.
    TOLVIK_ASSERT(t[next(slot)] == 0 || it[t[next(slot)]].psl == 0);
    TOLVIK_ASSERT(it[next_id].bucket == kNoBucket && it[next_id].ref_count == 0);
    return true;
  }

  void changed() noexcept { generation += 1; }
  void died() noexcept {
    living -= 1;
    changed();
  }
  // One more reference, noting a count that reaches its limit.
  void raise(Item& item) noexcept {
    item.ref_count += 1;
    if (item.ref_count == kMaxRefs) [[unlikely]]
      changed();
  }

  // add's walk, the dead tail trimmed and the value's hash `h` taken, in a
  // set with slots.
  Result<Id> addHashed(Context ctx, const Value& value, std::uint64_t h) noexcept {
    std::byte* base = Traits::base(ctx);
    const Id* t = table.ptr(base);
    Item* it = items.ptr(base);
    std::uint32_t slot = home(h);

    // One walk for the lookup and the start of the insertion: until the
    // lookup ends, the insertion's walk only passes slots, except that it
    // places the new value at the first dead item of exactly its probe
    // length, which the lookup has to look past. Insertion goes on from the
    // first slot where it would place the value.
    std::uint32_t stop_slot = kNoStop;
    std::uint32_t stop_k = 0;
    std::uint32_t k = 0;
    for (; k <= max_psl; ++k) {
      const Id id = t[slot];
      if (id == 0) break;
      const Item& item = it[id];
      const std::uint32_t psl = item.psl;
      if (psl < k) break;
      if (psl == k) {
        if (item.ref_count != 0) {
          if (Traits::eql(ctx, value, item.value)) return addFound(ctx, value, id);
        } else if (stop_slot == kNoStop) {
          stop_slot = slot;
          stop_k = k;
        }
      }
      slot = next(slot);
    }
    if (stop_slot == kNoStop) {
      stop_slot = slot;
      stop_k = k;
    }
    TOLVIK_TRY(canStoreAbsent());
    return storedNew(base, insertFrom(ctx, value, next_id, stop_slot, stop_k));
  }

  // lookup with the value's hash already taken.
  std::optional<Id> lookupHashed(Context ctx, const Value& value, std::uint64_t hash) const noexcept {
    const std::byte* base = Traits::base(ctx);
    const Id* t = table.ptr(base);
    const Item* it = items.ptr(base);
    if (slots_ == 0) return std::nullopt;
    std::uint32_t slot = home(hash);
    for (std::uint32_t k = 0; k <= max_psl; ++k) {
      const Id id = t[slot];
      if (id == 0) return std::nullopt;
      const Item& item = it[id];
      if (item.psl < k) return std::nullopt;
      if (item.psl == k && item.ref_count > 0 && Traits::eql(ctx, value, item.value)) return id;
      slot = next(slot);
    }
    return std::nullopt;
  }

  static void clear(Item& item) noexcept {
    std::memset(static_cast<void*>(&item), 0, sizeof(Item));
    item.bucket = kNoBucket;
  }

  std::uint32_t home(std::uint64_t hash) const noexcept {
    if (slots_ == layout_.table_cap) return static_cast<std::uint32_t>(hash) & layout_.table_mask;
    return static_cast<std::uint32_t>(hash % slots_);
  }
  std::uint32_t next(std::uint32_t slot) const noexcept { return slot + 1 == slots_ ? 0 : slot + 1; }

  Item& liveItem(std::byte* base, Id id) const noexcept {
    TOLVIK_ASSERT(id != 0 && id < layout_.cap);
    Item& item = items.ptr(base)[id];
    TOLVIK_ASSERT(item.ref_count > 0);
    return item;
  }

  void place(Id* t, Item& held, Id held_id, std::uint32_t slot) noexcept {
    TOLVIK_ASSERT(held.psl <= kMaxPsl);
    t[slot] = held_id;
    held.bucket = static_cast<Id>(slot);
    psl_stats[held.psl] += 1;
    if (held.psl > max_psl) max_psl = held.psl;
  }

  // Dead items at the end of the id range go first, so that their ids are
  // given out again.
  void trimDeadTail(Context ctx) noexcept {
    const Item* it = items.ptr(Traits::base(ctx));
    while (next_id > 1 && it[next_id - 1].ref_count == 0) {
      next_id = static_cast<Id>(next_id - 1);
      deleteItem(ctx, next_id);
    }
  }

  // What add does on finding an equal live value at `id`.
  Result<Id> addFound(Context ctx, const Value& value, Id id) noexcept {
    Item& item = items.ptr(Traits::base(ctx))[id];
    if (item.ref_count == kMaxRefs) return fail(Error::OutOfMemory);
    raise(item);
    Traits::consumed(ctx, value);
    return id;
  }

  // Whether an absent value can be stored now: not while a probe is at its
  // limit or the ids are used up.
  Result<void> canStoreAbsent() const noexcept {
    if (psl_stats[kMaxPsl] != 0) [[unlikely]]
      return fail(Error::OutOfMemory);
    if (next_id >= layout_.cap) [[unlikely]] {
      const auto live_limit = static_cast<std::uint16_t>(static_cast<double>(layout_.cap) * 0.9);
      return fail(living < live_limit ? Error::NeedsRehash : Error::OutOfMemory);
    }
    return {};
  }

  // The count and id bookkeeping once insertion stored a new value at `id`.
  Id storedNew(std::byte* base, Id id) noexcept {
    items.ptr(base)[id].ref_count = 1;
    living += 1;
    if (id == next_id) next_id = static_cast<Id>(next_id + 1);
    changed();
    return id;
  }

  // The value is absent: store it with one reference, unless the table has
  // a probe at its limit or the ids are exhausted.
  Result<Id> storeAbsent(Context ctx, const Value& value, std::uint64_t h) noexcept {
    TOLVIK_TRY(canStoreAbsent());
    return storedNew(Traits::base(ctx), insertHashed(ctx, value, next_id, h));
  }

  // Stores an absent value whose hash is `hash`; the result is `new_id`, or
  // a lower dead id whose slot the probe took over.
  Id insertHashed(Context ctx, const Value& value, Id new_id, std::uint64_t hash) noexcept {
    return insertFrom(ctx, value, new_id, home(hash), 0);
  }

  // The insertion's walk from `slot`, `p` slots past the value's home, every
  // slot before it one the walk only passes.
  Id insertFrom(Context ctx, const Value& value, Id new_id, std::uint32_t slot,
                std::uint32_t start_p) noexcept {
    std::byte* base = Traits::base(ctx);
    Id* t = table.ptr(base);
    Item* it = items.ptr(base);

    Item fresh;
    fresh.value = value;
    fresh.bucket = kNoBucket;
    fresh.psl = static_cast<std::uint16_t>(start_p);
    fresh.ref_count = 0;
    Id result = new_id;

    // The held item is the fresh one until it is placed, then each item it
    // displaces in turn (those live in the item array).
    // Its probe length and count stay in registers while it is carried
    // along; only the placed item's psl is written.
    Item* held = &fresh;
    Id held_id = new_id;
    std::uint16_t held_refs = 0;
    auto p = static_cast<std::uint16_t>(start_p);
    bool placed = false;
    for (std::uint32_t k = start_p; k < slots_; ++k) {
      const Id occupant = t[slot];
      if (occupant == 0) {
        held->psl = p;
        place(t, *held, held_id, slot);
        placed = true;
        break;
      }
      Item& e = it[occupant];
      // A dead item is taken over only where the held item probes at least
      // as far: a shorter probe there would end later lookups early, before
      // the live values stored past it, and those values would be stored a
      // second time.
      const std::uint16_t e_psl = e.psl;
      if (e.ref_count == 0 && e_psl <= p) {
        psl_stats[e_psl] -= 1;
        Traits::dropped(ctx, e.value);
        clear(e);
        if (occupant < result) result = occupant;
        held->psl = p;
        place(t, *held, held_id, slot);
        placed = true;
        break;
      }
      if (e_psl < p || (e_psl == p && e.ref_count < held_refs)) {
        held->psl = p;
        place(t, *held, held_id, slot);
        psl_stats[e_psl] -= 1;
        held = &e;
        held_id = occupant;
        held_refs = e.ref_count;
        p = e_psl;
      }
      p = static_cast<std::uint16_t>(p + 1);
      slot = next(slot);
    }
    TOLVIK_ASSERT(placed); // a set never fills its table
    (void)placed;
    t[fresh.bucket] = result;
    it[result] = fresh;
    return result;
  }

  // insertFrom's walk from the home slot `slot` in a set without dead items,
  // the new item written in place at next_id (a free item until now): the
  // result is always next_id.
  // The displacement step is insertFrom's, written out again: shared
  // through a helper, it grew addHashed past what the compiler inlines into
  // every style change.
  Id insertFresh(std::byte* base, const Value& value, std::uint32_t slot) noexcept {
    Id* t = table.ptr(base);
    Item* it = items.ptr(base);
    const Id new_id = next_id;
    Item& fresh = it[new_id];
    TOLVIK_ASSERT(fresh.bucket == kNoBucket && fresh.ref_count == 0);
    fresh.value = value;
    fresh.psl = 0;

    Item* held = &fresh;
    Id held_id = new_id;
    std::uint16_t held_refs = 0;
    std::uint16_t p = 0;
    for (std::uint32_t k = 0; k < slots_; ++k) {
      const Id occupant = t[slot];
      if (occupant == 0) {
        held->psl = p;
        place(t, *held, held_id, slot);
        return new_id;
      }
      Item& e = it[occupant];
      const std::uint16_t e_psl = e.psl;
      TOLVIK_ASSERT(e.ref_count != 0);
      if (e_psl < p || (e_psl == p && e.ref_count < held_refs)) {
        held->psl = p;
        place(t, *held, held_id, slot);
        psl_stats[e_psl] -= 1;
        held = &e;
        held_id = occupant;
        held_refs = e.ref_count;
        p = e_psl;
      }
      p = static_cast<std::uint16_t>(p + 1);
      slot = next(slot);
    }
    TOLVIK_ASSERT(false); // a set never fills its table
    return new_id;
  }

  // Takes `id` out of the table and clears it; the items after it shift back.
  void deleteItem(Context ctx, Id id) noexcept {
    std::byte* base = Traits::base(ctx);
    Id* t = table.ptr(base);
    Item* it = items.ptr(base);
    Item& item = it[id];
    if (item.bucket == kNoBucket) return;
    changed();
    std::uint32_t slot = item.bucket;
    TOLVIK_ASSERT(t[slot] == id);
    psl_stats[item.psl] -= 1;
    Traits::dropped(ctx, item.value);
    clear(item);
    for (;;) {
      const std::uint32_t n = next(slot);
      const Id moved = t[n];
      if (moved == 0) break;
      Item& m = it[moved];
      if (m.psl == 0) break;
      t[slot] = moved;
      m.bucket = static_cast<Id>(slot);
      psl_stats[m.psl] -= 1;
      m.psl -= 1;
      psl_stats[m.psl] += 1;
      slot = n;
    }
    t[slot] = 0;
    while (max_psl > 0 && psl_stats[max_psl] == 0) max_psl -= 1;
  }

  SetLayout layout_{};
  std::uint32_t slots_ = 0; // slots in use: T, or T - 1 for a 65,536-slot table
};

} // namespace tolvik::screen
