#pragma once
// Drives the tty reader's byte handling (`InputReader`) without a terminal:
// the bytes arrive as reads of a chosen size, and what the reader would post
// is recorded as short texts ("key 97 a", "paste hi", "mouse 9,4", ...).
// Paste texts are freed with the allocator they came from.

#include "host/input_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvik::host::testing {

inline std::string describeInput(const InputEvent& event) {
  struct Describe {
    std::string operator()(const Key& key) const {
      std::string s = "key " + std::to_string(key.codepoint);
      if (key.mods.bits != 0) s += " mods " + std::to_string(key.mods.bits);
      if (key.text) s += " " + std::string(*key.text);
      return s;
    }
    std::string operator()(const Mouse& m) const {
      return "mouse " + std::to_string(m.col) + "," + std::to_string(m.row) + " button " +
             std::to_string(static_cast<int>(m.button)) + " action " +
             std::to_string(static_cast<int>(m.action));
    }
    std::string operator()(const PasteText& p) const {
      return "paste " + std::string(p.bytes.data(), p.bytes.size());
    }
    std::string operator()(const struct winsize& w) const {
      return "size " + std::to_string(w.ws_row) + "x" + std::to_string(w.ws_col);
    }
    std::string operator()(CapabilityAnswer a) const { return "cap " + std::to_string(static_cast<int>(a)); }
  };
  return std::visit(Describe{}, event);
}

struct ReaderFeed {
  Allocator* allocator;
  std::vector<std::string> items;

  static bool sink(void* context, const ParseResult& result) noexcept {
    auto* self = static_cast<ReaderFeed*>(context);
    if (!result.event) return true;
    self->items.push_back(describeInput(*result.event));
    if (const auto* paste = std::get_if<PasteText>(&*result.event); paste != nullptr && !paste->bytes.empty())
      self->allocator->free(paste->bytes);
    return true;
  }
};

// What `bytes`, arriving `chunk` bytes per read, yield through one reader.
// A read never ends right after an ESC: a lone ESC at the end of a read is
// the Escape key, which no terminal splits a sequence to produce.
inline std::vector<std::string> readerItems(std::string_view bytes, std::size_t chunk, Allocator& allocator,
                                            std::size_t max_sequence_size = 16u << 20) {
  InputReader reader(&allocator, max_sequence_size);
  ReaderFeed feed{&allocator, {}};
  while (!bytes.empty()) {
    const std::span<std::uint8_t> room = reader.space();
    std::size_t n = std::min({room.size(), chunk, bytes.size()});
    while (n < bytes.size() && n < room.size() && bytes[n - 1] == '\x1b') ++n;
    std::memcpy(room.data(), bytes.data(), n);
    bytes.remove_prefix(n);
    if (!reader.feed(n, ReaderFeed::sink, &feed)) break;
  }
  return feed.items;
}

} // namespace tolvik::host::testing
