/*
 * Carries out the actions the parser recognised by forwarding each one to the pane's Terminal.
 * Calls whose Result is checked go through logIfFailed, which turns a failure into one action
 * error line and returns normally, so the stream can go on with its next byte. The others are
 * forwarded with nothing checked.
 */
#include "emulation/stream_handler.h"

#include "emulation/stream_log.h"

namespace tolvik::emulation {

namespace {
// Runs a fallible operation and writes the action error line on failure.
void logIfFailed(StreamAction action, const Result<void>& result) noexcept {
  if (!result) logActionError(action, result.error());
}
} // namespace

void StreamHandler::print(char32_t cp) noexcept { logIfFailed(StreamAction::print, terminal->print(cp)); }

void StreamHandler::printRepeat(std::uint16_t count) noexcept {
  logIfFailed(StreamAction::print_repeat, terminal->printRepeat(count));
}

void StreamHandler::ringBell() noexcept {
  if (bell != nullptr) bell(*this);
}

void StreamHandler::horizontalTab(std::uint16_t count) noexcept { terminal->horizontalTab(count); }

void StreamHandler::horizontalTabBack(std::uint16_t count) noexcept { terminal->horizontalTabBack(count); }

void StreamHandler::linefeed() noexcept { terminal->linefeed(); }

void StreamHandler::index() noexcept { logIfFailed(StreamAction::index, terminal->index()); }

void StreamHandler::nextLine() noexcept { logIfFailed(StreamAction::next_line, terminal->nextLine()); }

void StreamHandler::scrollUp(std::uint16_t count) noexcept {
  logIfFailed(StreamAction::scroll_up, terminal->scrollUp(count));
}

void StreamHandler::decaln() noexcept { logIfFailed(StreamAction::decaln, terminal->decaln()); }

// The namespace qualifier is needed: inside this member a plain setAttributes would find the
// member itself and hide the free function that does the work on the active screen.
void StreamHandler::setAttributes(const CsiCommand& csi) noexcept {
  emulation::setAttributes(screen(), csi.params, csi.params_sep);
}

void StreamHandler::invokeCharset(CharsetInvocation invocation) noexcept {
  terminal->invokeCharset(invocation);
}

void StreamHandler::configureCharset(screen::CharsetSlot slot, screen::Charset charset) noexcept {
  terminal->configureCharset(slot, charset);
}

// Assigns the flag instead of only raising it, so a format of 0 to 4 also clears what an earlier 5
// had set.
void StreamHandler::setModifyKeyFormat(std::uint8_t format) noexcept {
  terminal->flags.modify_other_keys_2 = format == 5;
}

} // namespace tolvik::emulation
