#include "emulation/osc_builders.h"

#include "emulation/osc_parser.h"

// Placeholder builders: every recognised number yields no command yet.
namespace tolvik::emulation::osc_build {

bool windowTitle(OscParser&) noexcept { return false; }
bool windowIcon(OscParser&) noexcept { return false; }
bool workingDirectory(OscParser&) noexcept { return false; }
bool hyperlink(OscParser&) noexcept { return false; }
bool conemu(OscParser&) noexcept { return false; }
bool pointerShape(OscParser&) noexcept { return false; }
bool clipboard(OscParser&) noexcept { return false; }
bool textSizing(OscParser&) noexcept { return false; }
bool semanticPrompt(OscParser&) noexcept { return false; }
bool rxvtExtension(OscParser&) noexcept { return false; }
bool iterm(OscParser&) noexcept { return false; }
bool contextSignal(OscParser&) noexcept { return false; }
bool kittyClipboard(OscParser&) noexcept { return false; }
bool colorOperation(OscParser&, unsigned, ColorSource) noexcept { return false; }
bool kittyColor(OscParser&) noexcept { return false; }

} // namespace tolvik::emulation::osc_build
