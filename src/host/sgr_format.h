#pragma once
// The SGR bytes that take the host terminal from the style in force to
// another: only the colours and attributes that differ, each in its own
// sequence. A styled flood changes style every few cells, so this runs
// about as often as cells are written, straight into the output buffer.

#include "host/host_screen.h"

#include <cstddef>

namespace tolvik::host {

// Room the caller gives `formatSgr`. It writes at most 107 bytes (three
// RGB colours, an underline style, bold and dim each set again after the
// other's reset, five flags), and may store up to 8 bytes past the last
// one it counts, since digits go out as whole words.
inline constexpr std::size_t kSgrRoom = 160;

// How colours are written: `separator` between the parameters of 38/48/58
// (':' or, for hosts that know only the old form, ';'), and whether an RGB
// underline colour takes the colour-space form `58:2::r:g:b`.
struct SgrForm {
  char separator = ':';
  bool ul_rgb_colorspace_form = true;
};

// Writes the change from `before` to `style` at `at` (which has `kSgrRoom`
// bytes) and returns the end of what it wrote. Styles that compare equal
// write nothing.
char* formatSgr(char* at, const HostStyle& style, const HostStyle& before, SgrForm form) noexcept;

} // namespace tolvik::host
