#pragma once
// Plain base64 for checking the vector decoder: an encoder for test texts and
// the forgiving decoder written step by step as browsers define it (drop the
// white space, drop the padding of a complete last group, refuse a lone last
// character and anything outside the alphabet, then take six bits a
// character).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvik::simd::testing {

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string base64Encode(std::string_view bytes, bool pad = true) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto b = [&](std::size_t k) {
      return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k]));
    };
    const std::uint32_t group = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kBase64Alphabet[group >> shift & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
  if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
  out.push_back(kBase64Alphabet[group >> 18 & 63]);
  out.push_back(kBase64Alphabet[group >> 12 & 63]);
  if (rest == 2) out.push_back(kBase64Alphabet[group >> 6 & 63]);
  if (pad) out.append(rest == 2 ? "=" : "==");
  return out;
}

inline std::optional<std::string> base64DecodeReference(std::string_view text) {
  std::string data;
  for (char c : text)
    if (std::string_view("\t\n\f\r ").find(c) == std::string_view::npos) data.push_back(c);
  if (data.size() % 4 == 0) {
    if (data.ends_with("=")) data.pop_back();
    if (data.ends_with("=")) data.pop_back();
  }
  if (data.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : data) {
    const std::size_t value = kBase64Alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    buffer = buffer << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(buffer >> bits & 0xff));
    }
  }
  return out;
}

} // namespace tolvik::simd::testing
