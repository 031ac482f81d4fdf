#pragma once
// Standard base64 (RFC 4648: A-Z a-z 0-9 + /, "=" filling the last group),
// encoding only: what the host terminal is sent (clipboard copies, image
// data). Replies from the terminal are decoded by the input parser.

#include <cstddef>
#include <span>
#include <string_view>

namespace tolvik::host {

// 4 × ⌈length ÷ 3⌉; 0 for an empty input. Inputs too long for the result to
// fit a size_t cannot be encoded (see base64EncodedLengthFits).
constexpr std::size_t base64EncodedLength(std::size_t length) noexcept {
  return (length / 3 + (length % 3 != 0 ? 1 : 0)) * 4;
}
constexpr bool base64EncodedLengthFits(std::size_t length) noexcept {
  return length / 3 + 1 <= static_cast<std::size_t>(-1) / 4;
}

// Encodes `input` into the front of `out`, which must hold at least
// base64EncodedLength(input.size()) bytes; returns the bytes written.
std::size_t base64Encode(std::string_view input, std::span<char> out) noexcept;

} // namespace tolvik::host
