// Replies to the program's questions: device attributes, device status,
// the answerback, the version and size reports and mode requests. Each is
// assembled whole and sent with one write_pty call; without write_pty, or
// without the callback that knows the answer, nothing is sent.
#include "core/log.h"
#include "emulation/reply_buffer.h"
#include "emulation/stream_handler.h"

#include <algorithm>

namespace tolvik::emulation {

void StreamHandler::reply(std::string_view bytes) noexcept {
  if (write_pty != nullptr) write_pty(*this, bytes);
}

void StreamHandler::deviceAttributes(DeviceAttributeKind kind) noexcept {
  if (device_attributes == nullptr || write_pty == nullptr) return;
  const DeviceAttributes attrs = device_attributes(*this);
  ReplyBuffer<128> out(screen().alloc);
  switch (kind) {
  case DeviceAttributeKind::primary:
    out.add("\x1b[?");
    out.addDecimal(attrs.primary.conformance_level);
    for (std::uint16_t feature : attrs.primary.features) {
      out.add(";");
      out.addDecimal(feature);
    }
    out.add("c");
    break;
  case DeviceAttributeKind::secondary:
    out.add("\x1b[>");
    out.addDecimal(attrs.secondary.device_type);
    out.add(";");
    out.addDecimal(attrs.secondary.firmware_version);
    out.add(";");
    out.addDecimal(attrs.secondary.rom_cartridge);
    out.add("c");
    break;
  case DeviceAttributeKind::tertiary:
    out.add("\x1bP!|");
    out.addHex8(attrs.tertiary.unit_id);
    out.add("\x1b\\");
    break;
  }
  // Out of memory for a very long feature list: no reply, by design silent.
  if (!out.failed()) reply(out.view());
}

void StreamHandler::deviceStatusReport(DeviceStatusRequest request) noexcept {
  if (write_pty == nullptr) return;
  switch (request) {
  case DeviceStatusRequest::operating_status: reply("\x1b[0n"); return;
  case DeviceStatusRequest::cursor_position: {
    const screen::Cursor& cursor = screen().cursor;
    std::uint32_t row = cursor.y;
    std::uint32_t col = cursor.x;
    if (terminal->modes.get(Mode::origin)) {
      const ScrollingRegion& region = terminal->scrolling_region;
      row = row >= region.top ? row - region.top : 0;
      col = col >= region.left ? col - region.left : 0;
    }
    ReplyBuffer<64> out;
    out.add("\x1b[");
    out.addDecimal(row + 1);
    out.add(";");
    out.addDecimal(col + 1);
    out.add("R");
    reply(out.view());
    return;
  }
  case DeviceStatusRequest::color_scheme: {
    if (color_scheme == nullptr) return;
    const std::optional<ColorScheme> scheme = color_scheme(*this);
    if (!scheme) return;
    reply(*scheme == ColorScheme::dark ? "\x1b[?997;1n" : "\x1b[?997;2n");
    return;
  }
  }
}

void StreamHandler::enquiry() noexcept {
  if (enquiry_answer == nullptr) return;
  const std::string_view answer = enquiry_answer(*this);
  if (answer.empty() || answer.size() > kMaxAnswerback) return;
  ReplyBuffer<kMaxAnswerback + 1> out;
  out.add(answer);
  reply(out.view());
}

void StreamHandler::reportXtversion() noexcept {
  std::string_view name = xtversion != nullptr ? xtversion(*this) : std::string_view{};
  if (name.empty()) name = kDefaultXtversion;
  // 288 bytes: a name longer than 281 bytes does not fit and is not sent.
  ReplyBuffer<288> out;
  out.add("\x1bP>|");
  out.add(name);
  out.add("\x1b\\");
  if (!out.failed()) reply(out.view());
}

void StreamHandler::sizeReport(SizeReportKind kind) noexcept {
  if (write_pty == nullptr) return;
  ReplyBuffer<256> out(screen().alloc);
  if (kind == SizeReportKind::csi_21_t) {
    // Always the empty title. Any program can set the title, so text that
    // is merely shown in the pane (a file, a fetched page) could set one
    // and have it typed back into the shell as input by this report.
    out.add("\x1b]l\x1b\\");
  } else {
    if (size == nullptr) return;
    const std::optional<SizeReportInfo> info = size(*this);
    if (!info) return;
    switch (kind) {
    case SizeReportKind::csi_14_t:
      out.add("\x1b[4;");
      out.addDecimal(std::uint64_t{info->rows} * info->cell_height);
      out.add(";");
      out.addDecimal(std::uint64_t{info->columns} * info->cell_width);
      break;
    case SizeReportKind::csi_16_t:
      out.add("\x1b[6;");
      out.addDecimal(info->cell_height);
      out.add(";");
      out.addDecimal(info->cell_width);
      break;
    case SizeReportKind::csi_18_t:
    case SizeReportKind::csi_21_t:
      out.add("\x1b[8;");
      out.addDecimal(info->rows);
      out.add(";");
      out.addDecimal(info->columns);
      break;
    }
    out.add("t");
  }
  if (out.failed()) {
    TOLVIK_LOG_WARN("stream_terminal", "error encoding size report err=error.OutOfMemory");
    return;
  }
  reply(out.view());
}

void StreamHandler::requestMode(Mode mode) noexcept {
  const ModeReportState state = terminal->modes.get(mode) ? ModeReportState::set : ModeReportState::reset;
  const ModeReport report = encodeModeReport(modeNumber(mode), state);
  reply(report.view());
}

void StreamHandler::requestModeUnknown(std::uint16_t number) noexcept {
  const ModeReport report = encodeModeReport(number, ModeReportState::not_recognized);
  reply(report.view());
}

} // namespace tolvik::emulation
