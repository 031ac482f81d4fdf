#pragma once
// Where the characters of byte-indexed text begin and end. The editor counts
// columns in bytes, but every step and every edit of the file editor, the
// insertion overlay and the tag goes by whole UTF-8 sequences, so no edit
// can split a character. A byte that is not part of a well-formed sequence
// is a sequence of its own: invalid text stays editable, and unchanged
// where it is not edited. Line feeds are one-byte sequences, so boundaries
// in a whole text are the boundaries of its lines.

#include <cstddef>
#include <string_view>

namespace tolvik::workspace {

// Bytes of the sequence starting at `pos` (1 for an invalid byte); 0 at or
// past the end.
std::size_t sequenceLength(std::string_view s, std::size_t pos) noexcept;

// Start of the sequence that holds byte `pos`; `pos` itself at or past the
// end.
std::size_t sequenceStart(std::string_view s, std::size_t pos) noexcept;

// Just past the sequence that holds byte `pos`; `pos` itself at or past the
// end.
std::size_t sequenceEnd(std::string_view s, std::size_t pos) noexcept;

// One character left of `pos`: the start of the sequence holding byte
// pos - 1 (0 stays 0; past the end it is plain pos - 1, as on ASCII).
std::size_t previousSequence(std::string_view s, std::size_t pos) noexcept;

// Start of the last sequence; 0 for an empty text.
std::size_t lastSequenceStart(std::string_view s) noexcept;

// The longest prefix of `bytes` holding at most `room` bytes that does not
// end inside a well-formed sequence.
std::size_t wholeSequencesPrefix(std::string_view bytes, std::size_t room) noexcept;

} // namespace tolvik::workspace
