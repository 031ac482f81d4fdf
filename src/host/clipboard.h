#pragma once
// OSC 52 transfers with the system clipboard through the host terminal. The
// operations are HostTerminal members (requestSystemClipboard,
// copyToSystemClipboard); the reply is decoded by the input parser and
// arrives on the tty reader as a paste event. Nothing on this side records
// that a reply is expected: a reply that never comes is never missed, and
// one that comes unasked is posted like any other.

#include <string_view>

namespace tolvik::host {

// Asks for the contents of selection "c".
inline constexpr std::string_view kClipboardQuery = "\x1b]52;c;?\x1b\\";
// A copy is the prefix, the base64 text and the terminator.
inline constexpr std::string_view kClipboardCopyPrefix = "\x1b]52;c;";
inline constexpr std::string_view kClipboardCopyEnd = "\x1b\\";

} // namespace tolvik::host
