#pragma once
// Small helpers the editor's key tables share (normal mode, insert mode and
// tag editing).

#include "host/key.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tolvik::workspace {

// The key with no modifiers (lock bits ignored, or its text equal to it).
inline bool plain(const host::Key& key, std::uint32_t cp) noexcept { return key.matches(cp, host::Modifiers{}); }
inline bool ctrl(const host::Key& key, std::uint32_t cp) noexcept {
  return key.matches(cp, host::Modifiers{host::Modifiers::ctrl});
}

// A row count or position clamped into the editor's 32-bit rows.
inline std::int32_t toRow(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

} // namespace tolvik::workspace
