// The host input parser over bytes as the host terminal might send them,
// consumed item by item as the tty reader does: an incomplete sequence stops
// the walk, every consumed count stays inside the bytes, key texts are read,
// and clipboard texts are freed with the allocator they came from.

#include "core/allocator.h"
#include "host/input_parser.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace {
volatile unsigned sink;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvik;
  FailingAllocator paste(heapAllocator(), size > 0 && data[0] == 0 ? 0 : static_cast<std::size_t>(-1));
  host::KeyTextBuffer text_buffer{};
  std::span<const std::uint8_t> bytes(data, size);
  while (!bytes.empty()) {
    host::ParseResult result = host::parseInput(bytes, &paste, text_buffer);
    if (result.consumed == 0) break;
    if (result.consumed > bytes.size()) __builtin_trap();
    if (result.event) {
      if (auto* key = std::get_if<host::Key>(&*result.event)) {
        if (key->text)
          for (char c : *key->text) sink = sink + static_cast<unsigned char>(c);
      } else if (auto* text = std::get_if<host::PasteText>(&*result.event)) {
        for (char c : text->bytes) sink = sink + static_cast<unsigned char>(c);
        paste.free(text->bytes);
      }
    }
    bytes = bytes.subspan(result.consumed);
  }
  if (paste.liveBytes() != 0) __builtin_trap();
  return 0;
}
