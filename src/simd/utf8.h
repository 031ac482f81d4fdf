#pragma once
// UTF-8 decoding of pane output into code points, with the build's vector
// target. Ill-formed input never stops decoding: each maximal ill-formed
// subpart (the longest start of a well-formed sequence, or else one byte)
// becomes one U+FFFD, so the result does not depend on where the input was
// cut, as long as the caller holds back what utf8_complete_prefix_len leaves.
// No state, no allocation; the output array must hold one code point per
// input byte, and entries past the count returned may be overwritten (the
// vector path stores whole vectors).

#include <cstddef>
#include <cstdint>

namespace tolvik::simd {

inline constexpr std::uint32_t kReplacementCharacter = 0xfffd;

// Decodes the text before the first ESC (0x1B), or, with no ESC, all but a
// trailing sequence that is incomplete but valid so far. Returns the bytes
// consumed (the ESC itself is not); `*count` receives the code points
// written, at most one per byte consumed. A truncated sequence just before
// the ESC becomes U+FFFD.
std::size_t simd_utf8_decode_to_esc(const std::uint8_t* input, std::size_t length, std::uint32_t* output,
                                    std::size_t* count) noexcept;

// Decodes all `length` bytes, a truncated sequence at the end included (it
// becomes U+FFFD). Returns the code points written.
std::size_t utf8_decode_lossy(const std::uint8_t* input, std::size_t length, std::uint32_t* output) noexcept;

// Length (1 to 4) of the maximal subpart at the start: a lead byte with the
// continuation bytes that may follow it (Unicode Table 3-7), at most a whole
// sequence; 1 for any other byte. 0 only for an empty input.
std::size_t utf8_invalid_run_length(const std::uint8_t* p, std::size_t length) noexcept;

// Length of the input without a trailing sequence that is incomplete but
// valid so far (found among the last bytes: it is at most three bytes long).
// A trailing byte that cannot start a sequence counts as complete.
std::size_t utf8_complete_prefix_len(const std::uint8_t* p, std::size_t length) noexcept;

} // namespace tolvik::simd
