#pragma once
// The command builders the OSC parser calls at the end of a string, one per
// OSC number (or family). Each reads the parser's captured text, may append a
// NUL through the capture, and either fills `parser.command` and returns true
// or refuses the text (no command) and returns false. A refusal leaves no
// storage behind.

#include "emulation/color.h"

namespace tolvik::emulation {

struct OscParser;

namespace osc_build {

bool windowTitle(OscParser& parser) noexcept;      // 0, 2
bool windowIcon(OscParser& parser) noexcept;       // 1
bool workingDirectory(OscParser& parser) noexcept; // 7
bool hyperlink(OscParser& parser) noexcept;        // 8
bool conemu(OscParser& parser) noexcept;           // 9
bool pointerShape(OscParser& parser) noexcept;     // 22
bool clipboard(OscParser& parser) noexcept;        // 52
bool textSizing(OscParser& parser) noexcept;       // 66
bool semanticPrompt(OscParser& parser) noexcept;   // 133
bool rxvtExtension(OscParser& parser) noexcept;    // 777
bool iterm(OscParser& parser) noexcept;            // 1337
bool contextSignal(OscParser& parser) noexcept;    // 3008
bool kittyClipboard(OscParser& parser) noexcept;   // 5522

// 4, 5, 10..19, 104, 110..119; needs the parser's allocator.
bool colorOperation(OscParser& parser, unsigned number, ColorSource source) noexcept;
// 21; needs the allocator and a capture.
bool kittyColor(OscParser& parser) noexcept;

} // namespace osc_build
} // namespace tolvik::emulation
