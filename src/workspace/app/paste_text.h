#pragma once
// The text rules of a paste from the host terminal (paste_text.cpp).

#include <cstddef>
#include <string_view>

namespace tolvik::workspace {

// `text` with CR LF and lone CR as LF (terminals send CR for a line break),
// into `out` (at least text.size() bytes); returns the length.
std::size_t pastedLineBreaks(std::string_view text, char* out) noexcept;
// `text` without any end-of-paste marker, also one that removing another
// would form, into `out` (at least text.size() bytes); returns the length.
// A paste sent bracketed to a shell can then not close its bracket early.
std::size_t withoutPasteEnd(std::string_view text, char* out) noexcept;

} // namespace tolvik::workspace
