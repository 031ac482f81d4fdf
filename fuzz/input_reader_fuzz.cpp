// The host input parser through the tty reader's carry-over loop: arbitrary
// bytes arrive in reads of sizes the input itself chooses, with a small bound
// on carried sequences so that growth, dropping and skipping all happen.
// Every paste text must be handed over exactly once (no leak, no double
// free), every key's text must lie in the bytes or the key buffer, and
// nothing may crash or hang.
//
// Input: byte 0 picks the read sizes and the quiet spells, the rest is the
// stream.

#include "core/allocator.h"
#include "host/input_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>

namespace {

using namespace tolvik;
using namespace tolvik::host;

class CountingAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    void* p = heapAllocator().allocate(size, alignment);
    if (p != nullptr) live += size;
    return p;
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    live -= size;
    heapAllocator().deallocate(ptr, size, alignment);
  }
  std::size_t live = 0;
};

struct Sink {
  CountingAllocator* allocator;
  std::size_t events = 0;

  static bool take(void* context, const ParseResult& result) noexcept {
    auto* self = static_cast<Sink*>(context);
    if (!result.event) return true;
    ++self->events;
    if (const auto* key = std::get_if<Key>(&*result.event); key != nullptr && key->text) {
      // Reading every byte lets the sanitizer see where the text points.
      volatile unsigned sum = 0;
      for (const char c : *key->text) sum = sum + static_cast<unsigned char>(c);
      (void)sum;
    }
    if (const auto* paste = std::get_if<PasteText>(&*result.event);
        paste != nullptr && !paste->bytes.empty()) {
      volatile char first = paste->bytes.front();
      volatile char last = paste->bytes.back();
      (void)first;
      (void)last;
      self->allocator->free(paste->bytes);
    }
    return true;
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pattern = data[0];
  ++data;
  --size;
  CountingAllocator allocator;
  {
    InputReader reader(&allocator, 4096);
    Sink sink{&allocator};
    std::size_t read = 0;
    std::size_t turn = 0;
    while (read < size) {
      // Read sizes from 1 to 64 bytes in a pattern, or as large as the room.
      const std::size_t want = (pattern & 0x80) != 0 ? ((pattern + turn * 7) % 64) + 1 : size;
      const auto space = reader.space();
      if (space.empty()) std::abort();
      std::size_t n = want < space.size() ? want : space.size();
      if (n > size - read) n = size - read;
      std::memcpy(space.data(), data + read, n);
      read += n;
      ++turn;
      if (!reader.feed(n, Sink::take, &sink)) std::abort();
      if (reader.carried() > 4096) std::abort();
      // With bit 6 of the pattern the terminal goes quiet after every third
      // read: an open paste ends with what came of it.
      if ((pattern & 0x40) != 0 && turn % 3 == 0 && reader.pasteOpen()) {
        if (!reader.endOpenPaste(Sink::take, &sink) || reader.pasteOpen()) std::abort();
      }
    }
  }
  if (allocator.live != 0) std::abort(); // a paste text or the grown buffer leaked
  return 0;
}
