#pragma once
// The line a failed terminal action leaves in the log; the stream goes on
// with the next byte.

#include "core/error.h"

#include <string_view>

namespace tolvik::emulation {

// "[warn] stream_terminal: error handling VT action action=<tag>
// err=error.<name>", the tag being the action's name (linefeed, index...).
void logActionError(std::string_view action, Error err) noexcept;

} // namespace tolvik::emulation
