#pragma once
// Where the characters of byte-indexed text begin and end. The editor counts
// columns in bytes, but every step and every edit of the file editor, the
// insertion overlay and the tag goes by whole characters: a character is a
// grapheme cluster of a line (a letter with its combining marks, an emoji
// sequence joined by zero-width joiners), the same unit the screen draws in
// one go (line_cells.h). No edit can split a UTF-8 sequence or take a mark
// off its letter. A maximal ill-formed subpart of UTF-8 is a character of
// its own, as is every control byte: invalid text stays editable, and
// unchanged where it is not edited. Line feeds are characters of their
// own, so boundaries in a whole text are the boundaries of its lines.

#include <cstddef>
#include <string_view>

namespace tolvik::workspace {

// Bytes of the character starting at `pos`; 0 at or past the end.
std::size_t sequenceLength(std::string_view s, std::size_t pos) noexcept;

// Start of the character that holds byte `pos`; `pos` itself at or past
// the end.
std::size_t sequenceStart(std::string_view s, std::size_t pos) noexcept;

// Just past the character that holds byte `pos`; `pos` itself at or past
// the end.
std::size_t sequenceEnd(std::string_view s, std::size_t pos) noexcept;

// One character left of `pos`: the start of the character holding byte
// pos - 1 (0 stays 0; past the end it is plain pos - 1, as on ASCII).
std::size_t previousSequence(std::string_view s, std::size_t pos) noexcept;

// Start of the last character; 0 for an empty text.
std::size_t lastSequenceStart(std::string_view s) noexcept;

// The longest prefix of `bytes` holding at most `room` bytes that does not
// end inside a well-formed UTF-8 sequence (a mark may be cut off its
// letter: this bounds what fits, and a cluster may be any length).
std::size_t wholeSequencesPrefix(std::string_view bytes, std::size_t room) noexcept;

} // namespace tolvik::workspace
