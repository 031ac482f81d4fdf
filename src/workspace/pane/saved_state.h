#pragma once
// What a file pane's text and its file were when the text was last read or
// saved: the text by length and hash (so that undoing back to it counts as
// unchanged, without a copy of the text), the file by the identity and
// times a stat gives (so that a change by another program is seen at Save).

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace tolvik::workspace {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct SavedState {
  bool known = false; // a file pane whose text came from (or went to) a file
  std::uint64_t text_size = 0;
  std::uint64_t text_hash = 0;
  std::optional<FileStamp> disk; // none: there was no file
};

// The file at `path` (links followed) as a stamp; none when there is no
// file there (or it cannot be looked at).
std::optional<FileStamp> stampOf(const char* path) noexcept;
std::uint64_t savedTextHash(std::string_view text) noexcept;

} // namespace tolvik::workspace
