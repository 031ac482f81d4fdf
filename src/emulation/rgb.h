#pragma once
// The 24-bit colour of palette entries and dynamic colours: the screen
// model's own record, so a colour moves between a palette and a cell style
// without conversion.

#include "screen/style.h"

namespace tolvik::emulation {

using RGB = screen::RGB;

} // namespace tolvik::emulation
