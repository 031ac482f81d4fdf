#include "emulation/stream_handler.h"

#include "emulation/stream_log.h"

namespace tolvik::emulation {

namespace {
// Runs a fallible operation and writes the action error line on failure.
void logIfFailed(StreamAction action, const Result<void>& result) noexcept {
  if (!result) logActionError(action, result.error());
}
} // namespace

void StreamHandler::print(char32_t cp) noexcept {
  logIfFailed(StreamAction::print, terminal->print(cp));
}

void StreamHandler::printRepeat(std::uint16_t count) noexcept {
  logIfFailed(StreamAction::print_repeat, terminal->printRepeat(count));
}

void StreamHandler::ringBell() noexcept {
  if (bell != nullptr) bell(*this);
}

void StreamHandler::horizontalTab(std::uint16_t count) noexcept {
  terminal->horizontalTab(count);
}

void StreamHandler::horizontalTabBack(std::uint16_t count) noexcept {
  terminal->horizontalTabBack(count);
}

void StreamHandler::linefeed() noexcept { terminal->linefeed(); }

void StreamHandler::index() noexcept { logIfFailed(StreamAction::index, terminal->index()); }

void StreamHandler::nextLine() noexcept { logIfFailed(StreamAction::next_line, terminal->nextLine()); }

void StreamHandler::scrollUp(std::uint16_t count) noexcept {
  logIfFailed(StreamAction::scroll_up, terminal->scrollUp(count));
}

void StreamHandler::decaln() noexcept { logIfFailed(StreamAction::decaln, terminal->decaln()); }

void StreamHandler::setAttributes(const CsiCommand& csi) noexcept {
  emulation::setAttributes(screen(), SgrParser{csi.params, csi.params_sep});
}

void StreamHandler::invokeCharset(CharsetInvocation invocation) noexcept { terminal->invokeCharset(invocation); }

void StreamHandler::configureCharset(screen::CharsetSlot slot, screen::Charset charset) noexcept {
  terminal->configureCharset(slot, charset);
}

Result<void> StreamHandler::setMode(Mode mode, bool enabled) noexcept {
  terminal->modes.set(mode, enabled);
  if (mode == Mode::column_132) return terminal->setColumnMode(enabled);
  return {};
}

void StreamHandler::setModeAction(Mode mode) noexcept { logIfFailed(StreamAction::set_mode, setMode(mode, true)); }

void StreamHandler::resetModeAction(Mode mode) noexcept {
  logIfFailed(StreamAction::reset_mode, setMode(mode, false));
}

void StreamHandler::saveMode(Mode mode) noexcept { terminal->modes.save(mode); }

void StreamHandler::restoreMode(Mode mode) noexcept {
  const bool value = terminal->modes.restore(mode);
  logIfFailed(StreamAction::restore_mode, setMode(mode, value));
}

void StreamHandler::setModifyKeyFormat(std::uint8_t format) noexcept {
  terminal->flags.modify_other_keys_2 = format == 5;
}

void StreamHandler::apcEnd() noexcept {
  Result<std::optional<graphics::GraphicsCommand>> ended = apc.end();
  // Failures were logged by the APC handler. Graphics commands are not
  // executed yet: a completed one is released unanswered.
  if (!ended || !*ended) return;
  (*ended)->deinit(apc.commandAllocator());
}

} // namespace tolvik::emulation
