#include "emulation/modes.h"

#include <charconv>

namespace tolvik::emulation {

// The report names the number that was asked, all 16 bits of it (a number
// cut to 15 bits would name another mode); ESC [ ? 65535 ; 4 $ y is 12 bytes.
static_assert(ModeReport::kCapacity >= 3 + 5 + 1 + 1 + 2);

ModeReport encodeModeReport(std::uint16_t number, ModeReportState state) noexcept {
  ModeReport report;
  char* out = report.bytes.data();
  char* const end = out + report.bytes.size();
  *out++ = '\x1b';
  *out++ = '[';
  *out++ = '?';
  out = std::to_chars(out, end, number).ptr;
  *out++ = ';';
  *out++ = static_cast<char>('0' + static_cast<std::uint8_t>(state));
  *out++ = '$';
  *out++ = 'y';
  report.len = static_cast<std::uint8_t>(out - report.bytes.data());
  return report;
}

ModeReportState modeReportState(const ModeState& modes, std::uint16_t number) noexcept {
  const auto mode = modeFromNumber(number, false);
  if (!mode) return ModeReportState::not_recognized;
  return modes.get(*mode) ? ModeReportState::set : ModeReportState::reset;
}

} // namespace tolvik::emulation
