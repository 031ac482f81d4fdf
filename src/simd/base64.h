#pragma once
// Base64 decoding of graphics payloads: the standard alphabet (RFC 4648:
// A-Z a-z 0-9 + /) read the forgiving way browsers read it. ASCII white space
// (tab, line feed, form feed, carriage return, space) is skipped anywhere;
// the last group may lack its "=" padding, and when padding is present it
// must complete the group; the unused low bits of a short last group are not
// checked. Anything else (another character, a "=" that does not end the
// text, a last group of one character) is an error.

#include <cstddef>
#include <cstdint>

namespace tolvik::simd {

// Upper bound of the bytes base64_decode_bytes writes for this text: three
// bytes per four characters, not counting up to two trailing "=". Looks only
// at the length and the last two characters.
std::uint64_t base64_decoded_len_max(const std::uint8_t* input, std::size_t length) noexcept;

// Decodes `length` characters into `output`, which must hold
// base64_decoded_len_max bytes and may be `input` itself (decoding in place:
// the output never overtakes the input still to be read). Returns the bytes
// written, or -1 when the text is not base64; after an error the output holds
// unspecified bytes.
std::int64_t base64_decode_bytes(const std::uint8_t* input, std::size_t length,
                                 std::uint8_t* output) noexcept;

} // namespace tolvik::simd
