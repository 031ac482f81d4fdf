/*
 * Keeps a sorted table of line starts, 0 first and then the byte after each line feed, and answers
 * by subscript or binary search. `rebuild` fills the table from the whole text, while `update`
 * keeps the starts before a change, shifts those after it and scans only the new bytes. Both
 * record the text's address and size last, once the table matches; the lookups compare these
 * through `covers` and scan the text when they differ.
 */
#include "workspace/text/line_index.h"

#include "workspace/text/text_edits.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tolvik::workspace {

std::uint64_t countLineFeeds(std::string_view bytes) noexcept {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  constexpr std::uint64_t kFeeds = 0x0a0a0a0a0a0a0a0aULL;
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    const std::uint64_t x = word ^ kFeeds; // a line feed byte is zero here
    // The sum sets a byte's high bit when any of its low seven bits is set, and `| x` adds the
    // byte's own high bit. At most 0x7f + 0x7f = 0xfe, nothing carries into the next byte, so the
    // count is exact.
    const std::uint64_t nonzero = ((x & kLow7) + kLow7) | x;
    count += static_cast<std::uint64_t>(std::popcount(~nonzero & ~kLow7));
  }
  for (; i < bytes.size(); ++i) count += bytes[i] == '\n' ? 1U : 0U;
  return count;
}

namespace {

// Writes the start after every line feed of text[from, to) to `out`.
std::uint64_t* startsAfterFeeds(std::string_view text, std::size_t from, std::size_t to,
                                std::uint64_t* out) noexcept {
  const char* base = text.data();
  for (std::size_t at = from; at < to;) {
    const void* lf = std::memchr(base + at, '\n', to - at);
    if (lf == nullptr) break;
    // May equal the text's size: a line feed at the very end starts an empty last line.
    at = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
    *out++ = at;
  }
  return out;
}

} // namespace

Result<void> LineIndex::reserve(std::size_t count) noexcept {
  if (count <= starts_.size()) return {};
  // A quarter more: lines typed in one by one do not reallocate each time.
  const std::size_t capacity = count + count / 4 + 64;
  auto grown = alloc_->alloc<std::uint64_t>(capacity);
  if (!grown) return fail(grown.error());
  // The old block is freed only after its live starts are copied; a failed allocation returns
  // earlier and leaves the table as it was.
  if (count_ > 0) std::memcpy(grown->data(), starts_.data(), count_ * sizeof(std::uint64_t));
  alloc_->free(starts_);
  starts_ = *grown;
  return {};
}

Result<void> LineIndex::build(Allocator& alloc, std::string_view text) noexcept {
  // The table must go back to the allocator it came from, so it is freed before `alloc_` changes.
  if (alloc_ != nullptr && alloc_ != &alloc) deinit();
  alloc_ = &alloc;
  return rebuild(text);
}

Result<void> LineIndex::rebuild(std::string_view text) noexcept {
  if (alloc_ == nullptr) alloc_ = &heapAllocator();
  Allocator* alloc = alloc_;
  text_data_ = nullptr;
  text_size_ = 0;
  // With no live starts left, `reserve` copies nothing from the old table.
  count_ = 0;
  if (auto room = reserve(countLineFeeds(text) + 1); !room) {
    deinit();
    // `deinit` forgets the allocator too; putting it back lets a later `rebuild` use the same one.
    alloc_ = alloc;
    return fail(room.error());
  }
  starts_[0] = 0;
  count_ =
      static_cast<std::size_t>(startsAfterFeeds(text, 0, text.size(), starts_.data() + 1) - starts_.data());
  text_data_ = text.data();
  text_size_ = text.size();
  return {};
}

void LineIndex::update(bool indexed_old, std::string_view new_text, const TextChange& change) noexcept {
  // The bytes after the change must be equally many in both texts, or shifting their starts would
  // give wrong lines. The range checks come first so that the subtractions cannot wrap.
  if (!indexed_old || alloc_ == nullptr || change.start > change.old_end || change.start > change.new_end ||
      change.old_end > text_size_ || change.new_end > new_text.size() ||
      new_text.size() - change.new_end != text_size_ - change.old_end) {
    (void)rebuild(new_text);
    return;
  }
  // Lines that start inside the replaced bytes (after a line feed among
  // them) go; those after them move by the change in length.
  std::uint64_t* begin = starts_.data();
  // A start equal to `change.start` stays, as its line feed lies before the replaced bytes. Start
  // 0 therefore always stays.
  const std::size_t first_gone =
      static_cast<std::size_t>(std::upper_bound(begin, begin + count_, change.start) - begin);
  // A start equal to `change.old_end` goes if its line feed was replaced. With starts 0, 3, 6 and
  // bytes [1, 4) replaced by five bytes holding two feeds, 0 stays, 3 goes, and 6 becomes 8 behind
  // two new starts.
  const std::size_t first_kept =
      static_cast<std::size_t>(std::upper_bound(begin + first_gone, begin + count_, change.old_end) - begin);
  const std::size_t added = countLineFeeds(new_text.substr(change.start, change.new_end - change.start));
  const std::size_t tail = count_ - first_kept;
  const std::size_t count = first_gone + added + tail;
  if (auto room = reserve(count); !room) {
    deinit();
    return;
  }
  // `reserve` may have moved the table, so the pointer is read again.
  begin = starts_.data();
  // The tail moves before the new starts are written, as they may land where it stood; the two
  // ranges can overlap.
  std::memmove(begin + first_gone + added, begin + first_kept, tail * sizeof(std::uint64_t));
  const std::uint64_t delta = change.new_end - change.old_end; // modulo 2^64: a shrink wraps back
  for (std::uint64_t* s = begin + first_gone + added; s != begin + count; ++s) *s += delta;
  (void)startsAfterFeeds(new_text, change.start, change.new_end, begin + first_gone);
  count_ = count;
  text_data_ = new_text.data();
  text_size_ = new_text.size();
}

void LineIndex::deinit() noexcept {
  if (alloc_ != nullptr) alloc_->free(starts_);
  alloc_ = nullptr;
  starts_ = {};
  count_ = 0;
  text_data_ = nullptr;
  text_size_ = 0;
}

std::uint64_t LineIndex::lineCount(std::string_view text) const noexcept {
  if (covers(text)) return count_;
  return countLineFeeds(text) + 1;
}

std::uint64_t LineIndex::lineStart(std::string_view text, std::uint64_t n) const noexcept {
  if (covers(text)) return starts_[std::min<std::uint64_t>(n, count_ - 1)];
  return workspace::lineStart(text, n);
}

std::string_view LineIndex::line(std::string_view text, std::uint64_t n) const noexcept {
  if (n >= lineCount(text)) return {};
  const std::uint64_t start = lineStart(text, n);
  // The next start less one is this line's feed. The last line has none, so `find` gives `npos`
  // and the minimum turns it into the text's size.
  const std::uint64_t end =
      covers(text) && n + 1 < count_ ? starts_[n + 1] - 1 : std::min(text.find('\n', start), text.size());
  return text.substr(start, end - start);
}

std::uint64_t LineIndex::lineOf(std::string_view text, std::uint64_t offset) const noexcept {
  offset = std::min<std::uint64_t>(offset, text.size());
  if (!covers(text)) return countLineFeeds(text.substr(0, offset));
  const std::uint64_t* begin = starts_.data();
  return static_cast<std::uint64_t>(std::upper_bound(begin, begin + count_, offset) - begin) - 1;
}

} // namespace tolvik::workspace
