#pragma once
// Plain UTF-8 decoding for checking the vector routines, built from the
// definitions rather than from the decoder's tables: a well-formed sequence
// is the encoding of a scalar value (every code point but the surrogates, up
// to U+10FFFF), and a maximal ill-formed subpart is the longest start of such
// an encoding, or else one byte. The encodings are generated once and their
// proper prefixes recorded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::simd::testing {

// UTF-8 of a scalar value (no checks: callers pass scalar values).
inline std::string utf8Encode(std::uint32_t cp) {
  std::string out;
  const auto put = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xc0 | cp >> 6), put(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    put(0xe0 | cp >> 12), put(0x80 | (cp >> 6 & 0x3f)), put(0x80 | (cp & 0x3f));
  } else {
    put(0xf0 | cp >> 18), put(0x80 | (cp >> 12 & 0x3f)), put(0x80 | (cp >> 6 & 0x3f)),
        put(0x80 | (cp & 0x3f));
  }
  return out;
}

inline bool isScalarValue(std::uint32_t cp) { return cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff); }

class Utf8Reference {
public:
  struct Item {
    std::uint32_t cp;
    std::size_t start;
    std::size_t length;
    bool truncated; // an ill-formed subpart that is the start of an encoding and runs to the end
  };

  static const Utf8Reference& get() {
    static const Utf8Reference reference;
    return reference;
  }

  std::vector<Item> decode(std::string_view bytes) const {
    std::vector<Item> items;
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (std::uint32_t cp = 0; std::size_t n = wellFormedAt(bytes.substr(i), cp)) {
        items.push_back({cp, i, n, false});
        i += n;
        continue;
      }
      std::size_t n = 1;
      for (std::size_t k = 3; k >= 1; --k)
        if (i + k <= bytes.size() && isProperPrefix(bytes.substr(i, k))) {
          n = k;
          break;
        }
      const bool truncated = i + n == bytes.size() && isProperPrefix(bytes.substr(i, n));
      items.push_back({0xfffd, i, n, truncated});
      i += n;
    }
    return items;
  }

  std::vector<std::uint32_t> codePoints(std::string_view bytes) const {
    std::vector<std::uint32_t> out;
    for (const Item& item : decode(bytes)) out.push_back(item.cp);
    return out;
  }

  // Where a trailing start of an encoding begins, or the length.
  std::size_t completePrefix(std::string_view bytes) const {
    const std::vector<Item> items = decode(bytes);
    return !items.empty() && items.back().truncated ? items.back().start : bytes.size();
  }

  // What the decoder up to ESC must give: {bytes consumed, code points}.
  std::pair<std::size_t, std::vector<std::uint32_t>> decodeToEsc(std::string_view bytes) const {
    const std::size_t esc = bytes.find('\x1b');
    const std::size_t end = esc != std::string_view::npos ? esc : completePrefix(bytes);
    return {end, codePoints(bytes.substr(0, end))};
  }

private:
  Utf8Reference() : prefixes_((std::size_t{1} << 24) / 64 + (1 << 16) / 64 + 256 / 64, 0) {
    // The proper prefixes of an encoding do not depend on the last six bits
    // of the code point: one code point of each run of 64 stands for all
    // (the surrogates fill whole runs).
    for (std::uint32_t cp = 0x80; cp <= 0x10ffff; cp += 64) {
      if (!isScalarValue(cp)) continue;
      const std::string bytes = utf8Encode(cp);
      for (std::size_t k = 1; k < bytes.size(); ++k) mark(std::string_view(bytes).substr(0, k));
    }
  }

  static std::size_t bitOf(std::string_view prefix) {
    std::size_t key = 0;
    for (char c : prefix) key = key << 8 | static_cast<std::uint8_t>(c);
    static constexpr std::size_t kBase[4] = {0, 0, 256, 256 + 65536};
    return kBase[prefix.size()] + key;
  }
  void mark(std::string_view prefix) {
    prefixes_[bitOf(prefix) / 64] |= std::uint64_t{1} << (bitOf(prefix) % 64);
  }
  bool isProperPrefix(std::string_view prefix) const {
    return prefixes_[bitOf(prefix) / 64] >> (bitOf(prefix) % 64) & 1;
  }

  // The length of the encoding at the start of `bytes`, or 0: read the
  // bits the lead byte's pattern announces, then encode them again and
  // compare (which refuses overlongs, surrogates and values past U+10FFFF).
  static std::size_t wellFormedAt(std::string_view bytes, std::uint32_t& cp) {
    const auto b = [&](std::size_t k) {
      return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k]));
    };
    std::size_t n = 0;
    if (b(0) < 0x80) n = 1, cp = b(0);
    else if ((b(0) & 0xe0) == 0xc0) n = 2, cp = b(0) & 0x1f;
    else if ((b(0) & 0xf0) == 0xe0) n = 3, cp = b(0) & 0x0f;
    else if ((b(0) & 0xf8) == 0xf0) n = 4, cp = b(0) & 0x07;
    else return 0;
    if (bytes.size() < n) return 0;
    for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (b(k) & 0x3f);
    if (!isScalarValue(cp) || utf8Encode(cp) != bytes.substr(0, n)) return 0;
    return n;
  }

  std::vector<std::uint64_t> prefixes_;
};

} // namespace tolvik::simd::testing
