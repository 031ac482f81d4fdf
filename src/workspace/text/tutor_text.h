#pragma once
// The built-in tutorial, copied into each tutor pane (path "/Tutor").

#include <string_view>

namespace tolvik::workspace {

inline constexpr std::string_view kTutorPath = "/Tutor";

std::string_view tutorText() noexcept;

} // namespace tolvik::workspace
