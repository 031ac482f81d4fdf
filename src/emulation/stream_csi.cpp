// CSI dispatch: one switch over the packed (intermediates, final) keys of
// the accepted forms; every other form falls to logMalformed, which writes
// the line of its final. The cursor, tabulation, margin, erase, insert and
// delete sequences check their parameters with the rules of csi_params.h.
// A logged sequence does nothing else.
#include "emulation/csi_params.h"
#include "emulation/kitty_keyboard.h"
#include "emulation/stream.h"
#include "emulation/stream_keys.h"
#include "emulation/stream_log.h"

namespace tolvik::emulation {

namespace {

using stream_key::key;

// The line of a final that takes no intermediates but came with some.
void logUnexpectedIntermediates(const CsiCommand& csi) noexcept {
  // The finals p, q and } come here straight from logMalformed, also with no intermediates at all,
  // so nothing in this function may read the first intermediate. Other finals arrive through the
  // default of logOtherIntermediates.
  switch (csi.final) {
  case 'c': logCsi("invalid device attributes command: ", csi); return;
  case 'h':
  case 'l': logCsi("invalid set mode command: ", csi); return;
  case 'p': logCsiIntermediates("ignoring unimplemented CSI p with intermediates: ", csi); return;
  case 'q': logCsiIntermediates("ignoring unimplemented CSI q with intermediates: ", csi); return;
  case 'r': logCsi("ignoring unimplemented CSI r with intermediates: ", csi); return;
  case 't': logCsi("ignoring unimplemented CSI t with intermediates: ", csi); return;
  case '}': logCsi("unimplemented CSI callback: ", csi); return;
  default: logUnimplementedCsi(csi); return;
  }
}

// CSI m, n, s and u with intermediates other than their accepted ones.
void logOtherIntermediates(const CsiCommand& csi) noexcept {
  // There is at least one intermediate here, since logMalformed handles the empty case before it
  // calls this function; reading the first one below depends on that.
  const bool single = csi.intermediates.size() == 1;
  switch (csi.final) {
  case 'm':
    if (single) logNumber("unknown CSI m with intermediate: ", csi.intermediates[0]);
    else logCsiIntermediates("ignoring unimplemented CSI m with intermediates: ", csi);
    return;
  case 'n':
    if (csi.intermediates[0] == '?') {
      // "?" with more intermediates: the parameter count is checked first.
      if (csi.params.size() != 1) logCsi("invalid device status report command: ", csi);
      else logCsiIntermediates("ignoring unimplemented CSI n with intermediates: ", csi);
    } else if (single) {
      logNumber("unknown CSI n with intermediate: ", csi.intermediates[0]);
    } else {
      logCsiIntermediates("ignoring unimplemented CSI n with intermediates: ", csi);
    }
    return;
  case 's':
    if (single) logCsi("unknown CSI s with intermediate: ", csi);
    else logCsi("ignoring unimplemented CSI s with intermediates: ", csi);
    return;
  case 'u':
    if (single) logCsi("unknown CSI u with intermediate: ", csi);
    else logCsi("ignoring unimplemented CSI u: ", csi);
    return;
  default: logUnexpectedIntermediates(csi); return;
  }
}

// The finals whose parameter rules live in csi_params.h: their helper
// writes the line when it refuses the sequence.
bool refusedByParameterRules(const CsiCommand& csi) noexcept {
  // Each helper is run only for the line it logs, and its result is thrown away, so nothing is
  // carried out from here. True means the final belongs to this group and the caller must not log
  // a second line.
  switch (csi.final) {
  case 'H':
  case 'f': (void)csiCursorPosition(csi); return true;
  case 'J': (void)csiEraseDisplay(csi); return true;
  case 'K': (void)csiEraseLine(csi); return true;
  case 'g': (void)csiTabClear(csi); return true;
  case 'W': (void)csiTabControl(csi); return true;
  case '@':
  case 'A':
  case 'k':
  case 'B':
  case 'C':
  case 'D':
  case 'j':
  case 'E':
  case 'F':
  case 'G':
  case '`':
  case 'I':
  case 'Z':
  case 'a':
  case 'b':
  case 'd':
  case 'e':
  case 'X':
  case 'P':
  case 'L':
  case 'M':
  case 'S':
  case 'T': (void)csiCount(csi); return true;
  default: return false;
  }
}

// Chooses the line in three steps: finals with parameter rules, finals that need intermediates,
// then the rest by whether intermediates came. The second step has to precede the test for none,
// or a plain CSI q would get the general line instead of its own.
void logMalformed(const CsiCommand& csi) noexcept {
  if (refusedByParameterRules(csi)) return;
  switch (csi.final) {
  // Finals whose every accepted form has intermediates: the plain form is
  // logged like a wrong intermediate.
  case 'p':
  case 'q':
  case '}': logUnexpectedIntermediates(csi); return;
  default: break;
  }
  if (csi.intermediates.empty()) {
    logUnimplementedCsi(csi);
    return;
  }
  logOtherIntermediates(csi);
}

void tabAction(Terminal& t, TabAction action) noexcept {
  // The switch names each action without a default, so a compiler that checks enumeration switches
  // can point here when an action is added.
  switch (action) {
  case TabAction::set: t.tabSet(); return;
  case TabAction::clear_current: t.tabClearCurrent(); return;
  case TabAction::clear_all: t.tabClearAll(); return;
  case TabAction::reset: t.tabReset(); return;
  }
}

// SM / RM: each parameter a mode of the namespace the intermediates chose.
void setModes(StreamHandler& h, const CsiCommand& csi, bool ansi, bool enable) noexcept {
  // Parameters are handled one by one from left to right: an unknown number is logged and skipped,
  // and those after it still take effect. An empty list does nothing and logs nothing.
  for (std::uint16_t number : csi.params) {
    const std::optional<Mode> mode = modeFromNumber(number, ansi);
    if (!mode) {
      logNumber("unimplemented mode: ", number);
      continue;
    }
    if (enable) h.setModeAction(*mode);
    else h.resetModeAction(*mode);
  }
}

// CSI > Ps ; Pv m.
void modifyKeyFormat(StreamHandler& h, const CsiCommand& csi) noexcept {
  // With no parameters the flag is cleared directly and setModifyKeyFormat is not called. The
  // return also guarantees that the first parameter exists below.
  if (csi.params.empty()) {
    h.terminal->flags.modify_other_keys_2 = false;
    return;
  }
  std::uint8_t format = 0;
  // Maps the parameter to a format number that differs from it for 4, which becomes 3. A parameter
  // of 3 or above 4 gets 0xFF, a marker outside the formats passed on, so one test below can
  // refuse both a bad first parameter and a third one.
  switch (csi.params[0]) {
  case 0: format = 0; break;
  case 1: format = 1; break;
  case 2: format = 2; break;
  case 4: format = 3; break;
  default: format = 0xFF; break;
  }
  if (format == 0xFF || csi.params.size() > 2) {
    logCsi("invalid setModifyKeyFormat: ", csi);
    return;
  }
  // Only the pair 4 ; 2 is raised to format 5. CSI > 4 m and CSI > 4 ; 1 m stay at 3, and a second
  // parameter after 0, 1 or 2 is accepted without effect.
  if (format == 3 && csi.params.size() == 2 && csi.params[1] == 2) format = 5;
  h.setModifyKeyFormat(format);
}

// DECSCA (CSI Ps " q).
void setProtection(StreamHandler& h, const CsiCommand& csi) noexcept {
  // A missing parameter counts as 0. Both 0 and 2 then switch protection off, and 1 selects the
  // DEC kind.
  const std::uint16_t ps = csi.params.empty() ? 0 : csi.params[0];
  if (csi.params.size() > 1 || ps > 2) {
    logCsi("invalid set protected mode command: ", csi);
    return;
  }
  h.setProtectedMode(ps == 1 ? screen::ProtectedMode::dec : screen::ProtectedMode::off);
}

// XTSHIFTESCAPE (CSI > Ps s).
void shiftEscape(StreamHandler& h, const CsiCommand& csi) noexcept {
  // A missing parameter counts as 0 here too, so CSI > s stores false_ just as CSI > 0 s does.
  const std::uint16_t ps = csi.params.empty() ? 0 : csi.params[0];
  if (csi.params.size() > 1 || ps > 1) {
    logCsi("invalid XTSHIFTESCAPE command: ", csi);
    return;
  }
  h.terminal->flags.mouse_shift_capture = ps == 1 ? MouseShiftCapture::true_ : MouseShiftCapture::false_;
}

// CSI Ps t without intermediates.
void windowOperation(StreamHandler& h, const CsiCommand& csi) noexcept {
  if (csi.params.empty()) {
    logCsiTNoParameters(csi);
    return;
  }
  const std::size_t n = csi.params.size();
  switch (csi.params[0]) {
  case 14:
  case 16:
  case 18:
  case 21: {
    // The reports take exactly one parameter. The inner switch merely picks the text, and its
    // default means 21 because the outer labels let no other value through.
    if (n > 1) {
      switch (csi.params[0]) {
      case 14: logCsi("ignoring CSI 14 t with extra parameters: ", csi); return;
      case 16: logCsi("ignoring CSI 16 t with extra parameters: ", csi); return;
      case 18: logCsi("ignoring CSI 18 t with extra parameters: ", csi); return;
      default: logCsi("ignoring CSI 21 t with extra parameters: ", csi); return;
      }
    }
    // The default stands for 21 for the same reason, so this mapping must not be used with a
    // number outside the four labels above.
    static constexpr auto kind = [](std::uint16_t p) {
      switch (p) {
      case 14: return SizeReportKind::csi_14_t;
      case 16: return SizeReportKind::csi_16_t;
      case 18: return SizeReportKind::csi_18_t;
      default: return SizeReportKind::csi_21_t;
      }
    };
    h.sizeReport(kind(csi.params[0]));
    return;
  }
  case 22:
  case 23:
    // Title push and pop are accepted and ignored in their full forms
    // only; the one-parameter forms are logged.
    if ((n == 2 || n == 3) && (csi.params[1] == 0 || csi.params[1] == 2)) return;
    logCsi("ignoring CSI 22/23 t with extra parameters: ", csi);
    return;
  default: logCsi("ignoring CSI t with unimplemented parameter: ", csi); return;
  }
}

// CSI n without intermediates, and with exactly "?".
void deviceStatus(StreamHandler& h, const CsiCommand& csi, bool dec) noexcept {
  // The two forms accept different numbers: 5 and 6 only without the question mark, 996 only with
  // it. CSI ? 6 n therefore falls through to the log line at the end, as does a wrong parameter
  // count.
  if (csi.params.size() == 1) {
    const std::uint16_t p = csi.params[0];
    if (!dec && (p == 5 || p == 6)) {
      h.deviceStatusReport(p == 5 ? DeviceStatusRequest::operating_status
                                  : DeviceStatusRequest::cursor_position);
      return;
    }
    if (dec && p == 996) {
      h.deviceStatusReport(DeviceStatusRequest::color_scheme);
      return;
    }
  }
  logCsi("invalid device status report command: ", csi);
}

// DECRQM (CSI ? Ps $ p).
void requestMode(StreamHandler& h, const CsiCommand& csi) noexcept {
  if (csi.params.size() != 1) {
    logCsi("invalid DECRQM command: ", csi);
    return;
  }
  const std::uint16_t number = csi.params[0];
  // An unknown number is not an error here: it goes to the handler with its own call instead of
  // being logged. The false selects the same mode namespace as CSI ? h.
  if (const std::optional<Mode> mode = modeFromNumber(number, false)) h.requestMode(*mode);
  else h.requestModeUnknown(number);
}

// XTSAVE and XTRESTORE.
void saveOrRestoreModes(StreamHandler& h, const CsiCommand& csi, bool save) noexcept {
  // As in setModes, an unknown number is logged and skipped without stopping the others.
  for (std::uint16_t number : csi.params) {
    const std::optional<Mode> mode = modeFromNumber(number, false);
    if (!mode) {
      logNumber(save ? "unimplemented save mode: " : "unimplemented restore mode: ", number);
      continue;
    }
    if (save) h.saveMode(*mode);
    else h.restoreMode(*mode);
  }
}

// DECSASD (CSI Ps $ }).
void activeStatusDisplay(Terminal& t, const CsiCommand& csi) noexcept {
  // The size is tested before the first parameter is read, so an empty list is logged rather than
  // indexed. The parameter is unsigned, which leaves just 0 and 1 as accepted values.
  if (csi.params.size() == 1 && csi.params[0] <= 1) {
    t.status_display = csi.params[0] == 0 ? StatusDisplay::main_display : StatusDisplay::status_line;
    return;
  }
  logCsi("unimplemented CSI callback: ", csi);
}

} // namespace

// Final and intermediates are matched together, so one final can mean unrelated things: CSI s
// concerns the cursor or margins, CSI ? s saves modes and CSI > s sets the shift capture. The
// labels are constants, and two cases with the same key do not compile.
void Stream::csiDispatch(const CsiCommand& csi) noexcept {
  StreamHandler& h = handler;
  Terminal& t = *h.terminal;

  // The count-taking finals: run the operation on the count csiCount
  // accepts (it logs what it refuses).
  const auto counted = [&](auto op) {
    // The operation runs only when csiCount returns a value; after a refusal the terminal is left
    // alone.
    if (const std::optional<std::uint16_t> n = csiCount(csi)) op(*n);
  };

  switch (stream_key::of(csi)) {
  // Cursor movement.
  case key('A'):
  case key('k'): counted([&](std::uint16_t n) { t.cursorUp(n); }); return;
  case key('B'): counted([&](std::uint16_t n) { t.cursorDown(n); }); return;
  case key('C'): counted([&](std::uint16_t n) { t.cursorRight(n); }); return;
  case key('D'):
  case key('j'): counted([&](std::uint16_t n) { t.cursorLeft(n); }); return;
  case key('E'):
    // CSI 3 E moves down by three and then does a carriage return.
    counted([&](std::uint16_t n) {
      t.cursorDown(n);
      t.carriageReturn();
    });
    return;
  case key('F'):
    counted([&](std::uint16_t n) {
      t.cursorUp(n);
      t.carriageReturn();
    });
    return;
  case key('G'):
  case key('`'): counted([&](std::uint16_t n) { t.setCursorColAbsolute(n); }); return;
  case key('H'):
  case key('f'):
    if (const std::optional<CursorPosition> p = csiCursorPosition(csi)) t.setCursorPos(p->row, p->col);
    return;
  case key('I'): counted([&](std::uint16_t n) { h.horizontalTab(n); }); return;
  case key('Z'): counted([&](std::uint16_t n) { h.horizontalTabBack(n); }); return;
  case key('a'): counted([&](std::uint16_t n) { t.cursorColRelative(n); }); return;
  case key('d'): counted([&](std::uint16_t n) { t.cursorRow(n); }); return;
  case key('e'): counted([&](std::uint16_t n) { t.cursorRowRelative(n); }); return;

  // Erasing, insertion, deletion and scrolling.
  case key('J'):
  // Both forms share this case because the helper receives the whole sequence, and its result
  // carries the protected flag along with the mode.
  case key('J', "?"):
    if (const std::optional<EraseDisplayRequest> r = csiEraseDisplay(csi))
      t.eraseDisplay(r->mode, r->protected_req);
    return;
  case key('K'):
  case key('K', "?"):
    if (const std::optional<EraseLineRequest> r = csiEraseLine(csi)) t.eraseLine(r->mode, r->protected_req);
    return;
  case key('@'): counted([&](std::uint16_t n) { t.insertBlanks(n); }); return;
  case key('L'): counted([&](std::uint16_t n) { t.insertLines(n); }); return;
  case key('M'): counted([&](std::uint16_t n) { t.deleteLines(n); }); return;
  case key('P'): counted([&](std::uint16_t n) { t.deleteChars(n); }); return;
  case key('X'): counted([&](std::uint16_t n) { t.eraseChars(n); }); return;
  case key('S'): counted([&](std::uint16_t n) { h.scrollUp(n); }); return;
  case key('T'): counted([&](std::uint16_t n) { t.scrollDown(n); }); return;
  case key('b'): counted([&](std::uint16_t n) { h.printRepeat(n); }); return;

  // Tab stops.
  case key('W'):
  case key('W', "?"):
    if (const std::optional<TabAction> a = csiTabControl(csi)) tabAction(t, *a);
    return;
  case key('g'):
    if (const std::optional<TabAction> a = csiTabClear(csi)) tabAction(t, *a);
    return;

  // Modes.
  case key('h'): setModes(h, csi, true, true); return;
  case key('h', "?"): setModes(h, csi, false, true); return;
  case key('l'): setModes(h, csi, true, false); return;
  case key('l', "?"): setModes(h, csi, false, false); return;
  case key('s', "?"): saveOrRestoreModes(h, csi, true); return;
  case key('r', "?"): saveOrRestoreModes(h, csi, false); return;
  case key('p', "?$"): requestMode(h, csi); return;

  // Attributes and keyboard.
  case key('m'): h.setAttributes(csi); return;
  case key('m', ">"): modifyKeyFormat(h, csi); return;
  // Clears the same flag as CSI > m without parameters; any parameters given here are not looked
  // at.
  case key('n', ">"): t.flags.modify_other_keys_2 = false; return;

  // Reports.
  case key('c'): h.deviceAttributes(DeviceAttributeKind::primary); return;
  case key('c', ">"): h.deviceAttributes(DeviceAttributeKind::secondary); return;
  case key('c', "="): h.deviceAttributes(DeviceAttributeKind::tertiary); return;
  case key('n'): deviceStatus(h, csi, false); return;
  case key('n', "?"): deviceStatus(h, csi, true); return;
  case key('q', ">"): h.reportXtversion(); return;
  case key('t'): windowOperation(h, csi); return;

  // Cursor shape and protection, margins and the rest.
  case key('q', " "): h.setCursorStyle(csi); return;
  case key('q', "\""): setProtection(h, csi); return;
  case key('r'):
    if (const std::optional<MarginPair> p = csiTopAndBottomMargin(csi))
      t.setTopAndBottomMargin(p->first, p->second);
    return;
  case key('s'):
    // The plain form has two outcomes, told apart by the kind in the result; the margins are read
    // only when it is not the save or reset kind.
    if (const std::optional<CsiS> p = csiLeftAndRightMargin(csi)) {
      if (p->kind == CsiSKind::save_cursor_or_reset_margins) t.saveCursorOrResetMargins();
      else t.setLeftAndRightMargin(p->margins.first, p->margins.second);
    }
    return;
  case key('s', ">"): shiftEscape(h, csi); return;
  case key('u'): t.restoreCursor(); return;
  // The query result is a temporary that lives until the end of this statement, so its view is
  // valid during reply but not afterwards. Query, push, pop and set all work on the flags of the
  // screen the handler returns.
  case key('u', "?"): h.reply(kittyKeyboardQuery(h.screen().keyboard_flags).view()); return;
  case key('u', ">"): kittyKeyboardPush(h.screen().keyboard_flags, csi); return;
  case key('u', "<"): kittyKeyboardPop(h.screen().keyboard_flags, csi); return;
  case key('u', "="): kittyKeyboardSet(h.screen().keyboard_flags, csi); return;
  case key('}', "$"): activeStatusDisplay(t, csi); return;
  // Reached by unknown finals and by known ones with intermediates that match no case above.
  default: logMalformed(csi); return;
  }
}

} // namespace tolvik::emulation
