// Units of bytes for a shell: written at once as far as the pty takes them,
// the rest of each unit queued whole for the reader thread to flush.

#include "workspace/shell/pty_outbox.h"

#include "core/allocator.h"
#include "core/log.h"
#include "workspace/shell/pty_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace tolvik::workspace {

namespace {

// Writes what the non-blocking descriptor takes now; returns the bytes
// written, or nothing when the descriptor failed for good.
std::optional<std::size_t> writeNow(int fd, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    return std::nullopt;
  }
  return done;
}

// The unit's parts written in order as far as the pty takes them: the bytes
// written, or nothing when the shell's side is gone.
std::optional<std::size_t> writeUnitNow(int fd, PtyUnit unit) noexcept {
  std::size_t done = 0;
  for (const std::string_view part : unit) {
    const auto written = writeNow(fd, part);
    if (!written) return std::nullopt;
    done += *written;
    if (*written < part.size()) break; // would block
  }
  return done;
}

std::size_t unitSize(PtyUnit unit) noexcept {
  std::size_t size = 0;
  for (const std::string_view part : unit) size += part.size();
  return size;
}

} // namespace

PtyOutbox::~PtyOutbox() { heapAllocator().free(ring); }

bool PtyOutbox::reserve(std::size_t count) noexcept {
  if (count > kPtyQueuedMax - len) return false;
  const std::size_t needed = len + count;
  if (needed <= ring.size()) return true;
  std::size_t size = std::max<std::size_t>(ring.size(), 4096);
  while (size < needed) size *= 2;
  size = std::min(size, kPtyQueuedMax);
  auto grown = heapAllocator().alloc<char>(size);
  if (!grown) return false;
  // The waiting bytes, unwrapped to the front of the new ring.
  const std::size_t first = std::min(len, ring.size() - head);
  if (len > 0) {
    std::memcpy(grown->data(), ring.data() + head, first);
    std::memcpy(grown->data() + first, ring.data(), len - first);
  }
  heapAllocator().free(ring);
  ring = *grown;
  head = 0;
  return true;
}

void PtyOutbox::append(PtyUnit unit, std::size_t skip) noexcept {
  for (std::string_view part : unit) {
    if (skip >= part.size()) {
      skip -= part.size();
      continue;
    }
    part.remove_prefix(skip);
    skip = 0;
    while (!part.empty()) {
      const std::size_t tail = (head + len) % ring.size();
      const std::size_t run = std::min(part.size(), ring.size() - tail);
      std::memcpy(ring.data() + tail, part.data(), run);
      len += run;
      part.remove_prefix(run);
    }
  }
}

void PtyOutbox::flushTo(int fd) noexcept {
  while (len > 0) {
    const std::size_t run = std::min(len, ring.size() - head);
    const auto written = writeNow(fd, std::string_view(ring.data() + head, run));
    if (!written) { // the shell's side is gone: nothing will ever be read
      len = 0;
      break;
    }
    head = (head + *written) % ring.size();
    len -= *written;
    if (*written < run) return; // would block
  }
  head = 0;
  refused = false;
  if (ring.size() > kPtyOutboxKeep) {
    heapAllocator().free(ring);
    ring = {};
  }
}

void queuePtyUnit(int master_fd, PtyReader* reader, PtyUnit unit) noexcept {
  const std::size_t size = unitSize(unit);
  if (master_fd < 0 || size == 0) return;
  if (reader == nullptr) {
    const auto written = writeUnitNow(master_fd, unit);
    if (written && *written < size)
      TOLVIK_LOG_WARN("default", "pty input full, dropped %zu bytes", size - *written);
    return;
  }
  PtyOutbox& box = reader->outbox;
  std::lock_guard lock(box.mutex);
  // Room first: once a byte of the unit is out, the rest must fit.
  if (!box.reserve(size)) {
    if (!box.refused)
      TOLVIK_LOG_WARN("default", "pty input of slot %zu full, refusing %zu bytes whole until it drains",
                      reader->slot, size);
    box.refused = true;
    return;
  }
  std::size_t written = 0;
  if (box.len == 0) {
    const auto now = writeUnitNow(master_fd, unit);
    if (!now) return; // the shell's side is gone
    written = *now;
    if (written == size) return;
  }
  const bool was_empty = box.len == 0;
  box.append(unit, written);
  if (was_empty) reader->wake();
}

} // namespace tolvik::workspace
