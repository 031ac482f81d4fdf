// Whether a file pane holds work that is not in its file, and whether its
// file changed under it: compared only when the user closes, quits or saves,
// never per key.

#include "workspace/pane/pane.h"
#include "workspace/pane/saved_state.h"
#include "workspace/text/tutor_text.h"

#include "screen/wyhash.h"

#include <array>
#include <climits>
#include <cstring>
#include <sys/stat.h>

namespace tolvik::workspace {

namespace {

// `path` with its terminating zero byte, or none when it cannot be one.
bool terminated(std::string_view path, std::array<char, PATH_MAX>& out) noexcept {
  if (path.empty() || path.size() >= out.size() || path.find('\0') != std::string_view::npos) return false;
  std::memcpy(out.data(), path.data(), path.size());
  out[path.size()] = '\0';
  return true;
}

} // namespace

std::optional<FileStamp> stampOf(const char* path) noexcept {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::uint64_t savedTextHash(std::string_view text) noexcept {
  return screen::wyhash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Pane::markSaved() noexcept {
  if (!is_file() || path.view() == kTutorPath) return;
  saved.known = true;
  saved.text_size = text.len;
  saved.text_hash = savedTextHash(text.view());
  std::array<char, PATH_MAX> name{};
  saved.disk = terminated(path.view(), name) ? stampOf(name.data()) : std::nullopt;
}

bool Pane::hasUnsavedEdits() const noexcept {
  if (!is_file() || !saved.known) return false;
  return text.len != saved.text_size || savedTextHash(text.view()) != saved.text_hash;
}

bool Pane::changedOnDisk() const noexcept {
  if (!is_file() || !saved.known) return false;
  std::array<char, PATH_MAX> name{};
  if (!terminated(path.view(), name)) return false;
  const std::optional<FileStamp> now = stampOf(name.data());
  if (!now) return false; // deleted meanwhile: written anew
  return now != saved.disk;
}

} // namespace tolvik::workspace
