#pragma once
// Where each line of a file pane's text starts, kept beside the text so that
// a key, a move or a frame finds a line without walking the text from its
// start: a line's offset, the line holding an offset, the number of lines.
// An edit moves the starts after it by the change in length and rescans only
// the bytes it put in. Lines are separated by line feeds: n line feeds make
// n + 1 lines.
//
// The index remembers the text it was made for (where its bytes are and how
// many): asked about another text it answers by scanning that text, so a
// text set without the index (or an index that could not be allocated)
// costs time, never a wrong line.

#include "core/allocator.h"
#include "core/expected.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tolvik::workspace {

struct TextChange;

class LineIndex {
public:
  LineIndex() = default;
  LineIndex(const LineIndex&) = delete;
  LineIndex& operator=(const LineIndex&) = delete;
  ~LineIndex() { deinit(); }

  // The starts of every line of `text`. OutOfMemory leaves the index empty.
  Result<void> build(Allocator& alloc, std::string_view text) noexcept;
  // The same for an allocator already given (the heap's when none was).
  Result<void> rebuild(std::string_view text) noexcept;
  // The index brought to `new_text`, which `change` made from the text the
  // index was made for (`indexed_old`: `covers` held for the old text; the
  // old bytes may since have been overwritten in place). Only the inserted
  // bytes are scanned. Without an index of the old text the new one is
  // indexed whole; when the room cannot be had the index is left empty
  // (answers then scan).
  void update(bool indexed_old, std::string_view new_text, const TextChange& change) noexcept;
  void deinit() noexcept;

  // Whether the index answers for `text` without scanning it.
  bool covers(std::string_view text) const noexcept {
    return alloc_ != nullptr && text.data() == text_data_ && text.size() == text_size_;
  }

  // Line feeds plus one.
  std::uint64_t lineCount(std::string_view text) const noexcept;
  // Where line n starts; n is clamped to the last line.
  std::uint64_t lineStart(std::string_view text, std::uint64_t n) const noexcept;
  // Line n without its line feed; empty past the last line.
  std::string_view line(std::string_view text, std::uint64_t n) const noexcept;
  // The line that holds byte `offset` (the last line for the text's end).
  std::uint64_t lineOf(std::string_view text, std::uint64_t offset) const noexcept;

private:
  Result<void> reserve(std::size_t count) noexcept;

  Allocator* alloc_ = nullptr;
  std::span<std::uint64_t> starts_{}; // capacity; the first `count_` are line starts
  std::size_t count_ = 0;
  const char* text_data_ = nullptr;
  std::size_t text_size_ = 0;
};

// Line feeds in the bytes, eight at a time.
std::uint64_t countLineFeeds(std::string_view bytes) noexcept;

} // namespace tolvik::workspace
