#pragma once
// The yank register: the last text "y" or "c" stored, or the host
// clipboard's last answer; process-wide, main thread only.

#include "core/allocator.h"
#include "core/byte_list.h"

#include <string_view>

namespace tolvik::workspace {

extern ByteList yank_register;
extern bool yank_register_set; // false until the register was first stored
extern bool clipboard_dirty;   // holds text not sent to the host clipboard yet

// Stores a copy of `text` in the yank register and marks it for the host
// clipboard; a failed copy leaves the register empty (still marked).
void storeYank(Allocator& alloc, std::string_view text) noexcept;

} // namespace tolvik::workspace
