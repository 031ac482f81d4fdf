/*
 * Checks parsed CSI commands and turns them into typed requests for the cursor, margin, erase and
 * tab operations. Each function looks at the intermediates or the parameter count first, fills in
 * defaults for missing parameters, and returns an empty optional when it refuses. Refusals are
 * normally logged through two helpers: one prints the whole sequence by way of formatCsi, the
 * other only a letter and the intermediates. Nothing here touches the terminal, and no state is
 * carried between calls.
 */
#include "emulation/csi_params.h"

#include "core/log.h"

#include <charconv>
#include <cstring>

namespace tolvik::emulation {

namespace {

// Appends to a CsiText it does not own. Text past the capacity is cut off silently, so `len` never
// exceeds kCapacity and a long sequence still gives a usable log line.
class TextWriter {
public:
  explicit TextWriter(CsiText& text) noexcept : text_(text) {}
  void put(std::string_view s) noexcept {
    // Once the buffer is full the room left is 0, and every later put does nothing.
    const std::size_t n = std::min(s.size(), CsiText::kCapacity - text_.len);
    if (n == 0) return; // an empty span may have no data pointer
    std::memcpy(text_.bytes.data() + text_.len, s.data(), n);
    text_.len += n;
  }
  void put(char c) noexcept { put(std::string_view(&c, 1)); }
  void number(unsigned value) noexcept {
    // Parameters are 16-bit, so the longest is 65535 and five characters suffice; the result of
    // to_chars needs no error check.
    char digits[8];
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    put(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)));
  }

private:
  CsiText& text_;
};

// The text has no guaranteed terminator, so its length goes to the log as the precision of %.*s.
void warnWithCsi(const char* message, const CsiCommand& cmd) noexcept {
  const CsiText text = formatCsi(cmd);
  TOLVIK_LOG_WARN("stream", "%s%.*s", message, static_cast<int>(text.len), text.bytes.data());
}

// "ignoring unimplemented CSI X with intermediates: " and the intermediate
// bytes; the aliases of a final use the letter of the final they alias.
void warnIntermediates(char letter, const CsiCommand& cmd) noexcept {
  TOLVIK_LOG_WARN("stream", "ignoring unimplemented CSI %c with intermediates: %.*s", letter,
                  static_cast<int>(cmd.intermediates.size()),
                  reinterpret_cast<const char*>(cmd.intermediates.data()));
}

// Per-final wording for csiCount. The letter can differ from the final byte, because an alias
// reports the final it stands for.
struct CountRule {
  char letter;         // of the intermediates message
  const char* invalid; // message for two or more parameters
};

// Doubles as the list of finals csiCount accepts. The aliases k, j and ` report A, D and G, while
// F and E keep their own letters although they share the messages of A and B.
std::optional<CountRule> countRule(std::uint8_t final) noexcept {
  switch (final) {
  case '@': return CountRule{'@', "invalid ICH command: "};
  case 'A': return CountRule{'A', "invalid cursor up command: "};
  case 'k': return CountRule{'A', "invalid cursor up command: "};
  case 'F': return CountRule{'F', "invalid cursor up command: "};
  case 'B': return CountRule{'B', "invalid cursor down command: "};
  case 'E': return CountRule{'E', "invalid cursor down command: "};
  case 'C': return CountRule{'C', "invalid cursor right command: "};
  case 'D': return CountRule{'D', "invalid cursor left command: "};
  case 'j': return CountRule{'D', "invalid cursor left command: "};
  case 'G': return CountRule{'G', "invalid HPA command: "};
  case '`': return CountRule{'G', "invalid HPA command: "};
  case 'I': return CountRule{'I', "invalid horizontal tab command: "};
  case 'Z': return CountRule{'Z', "invalid horizontal tab back command: "};
  case 'a': return CountRule{'a', "invalid HPR command: "};
  case 'b': return CountRule{'b', "invalid print repeat command: "};
  case 'd': return CountRule{'d', "invalid VPA command: "};
  case 'e': return CountRule{'e', "invalid VPR command: "};
  case 'X': return CountRule{'X', "invalid erase characters command: "};
  case 'P': return CountRule{'P', "invalid delete characters command: "};
  case 'L': return CountRule{'L', "invalid IL command: "};
  case 'M': return CountRule{'M', "invalid DL command: "};
  case 'S': return CountRule{'S', "invalid scroll up command: "};
  case 'T': return CountRule{'T', "invalid scroll down command: "};
  default: return std::nullopt;
  }
}

// One intermediate and no more: "?" followed by another byte does not match.
bool exactlyIntermediate(const CsiCommand& cmd, char c) noexcept {
  return cmd.intermediates.size() == 1 && cmd.intermediates[0] == static_cast<std::uint8_t>(c);
}

// No intermediates, or exactly "?" for the selective form; nullopt refuses.
std::optional<bool> selectiveFlag(const CsiCommand& cmd) noexcept {
  if (cmd.intermediates.empty()) return false;
  if (exactlyIntermediate(cmd, '?')) return true;
  return std::nullopt;
}

} // namespace

// CSI ? 5 W reads "ESC [ ? { 5 } W". With no parameters the braces stay, with only spaces between
// them.
CsiText formatCsi(const CsiCommand& cmd) noexcept {
  CsiText text;
  TextWriter w(text);
  w.put("ESC [ ");
  w.put(std::string_view(reinterpret_cast<const char*>(cmd.intermediates.data()), cmd.intermediates.size()));
  w.put(" { ");
  for (std::size_t i = 0; i < cmd.params.size(); ++i) {
    if (i > 0) w.put(", ");
    w.number(cmd.params[i]);
  }
  w.put(" } ");
  w.put(static_cast<char>(cmd.final));
  return text;
}

std::optional<std::uint16_t> csiCount(const CsiCommand& cmd) noexcept {
  const std::optional<CountRule> rule = countRule(cmd.final);
  // A final outside the table is refused without a warning, unlike the refusals below.
  if (!rule) return std::nullopt;
  // Intermediates are tested before the count, so a sequence wrong in both ways logs one warning,
  // about its intermediates.
  if (!cmd.intermediates.empty()) {
    if (cmd.final == '@') warnWithCsi("ignoring unimplemented CSI @: ", cmd);
    else warnIntermediates(rule->letter, cmd);
    return std::nullopt;
  }
  if (cmd.params.size() > 1) {
    warnWithCsi(rule->invalid, cmd);
    return std::nullopt;
  }
  const std::uint16_t n = cmd.params.empty() ? std::uint16_t{1} : cmd.params[0];
  // CSI 0 @ gives 1, but CSI 0 A gives 0, so callers of the other finals must be ready for a zero
  // count.
  if (cmd.final == '@' && n == 0) return std::uint16_t{1};
  return n;
}

// CSI 5 H gives row 5, column 1. An explicit 0 is passed on unchanged, and refused intermediates
// are logged under H for either final.
std::optional<CursorPosition> csiCursorPosition(const CsiCommand& cmd) noexcept {
  if (!cmd.intermediates.empty()) {
    warnIntermediates('H', cmd);
    return std::nullopt;
  }
  switch (cmd.params.size()) {
  case 0: return CursorPosition{1, 1};
  case 1: return CursorPosition{cmd.params[0], 1};
  case 2: return CursorPosition{cmd.params[0], cmd.params[1]};
  default: warnWithCsi("invalid CUP command: ", cmd); return std::nullopt;
  }
}

// Looks at the parameters only, so the caller must already have ruled out intermediates. A missing
// value becomes 0, the same as an explicit one: CSI 5 r and CSI 5 ; 0 r both give {5, 0}.
std::optional<MarginPair> csiTopAndBottomMargin(const CsiCommand& cmd) noexcept {
  switch (cmd.params.size()) {
  case 0: return MarginPair{0, 0};
  case 1: return MarginPair{cmd.params[0], 0};
  case 2: return MarginPair{cmd.params[0], cmd.params[1]};
  default: warnWithCsi("invalid DECSTBM command: ", cmd); return std::nullopt;
  }
}

// Only an empty list selects the ambiguous form: CSI 0 s has one parameter and is a margin request
// for {0, 0}. As with csiTopAndBottomMargin, intermediates are not examined here.
std::optional<CsiS> csiLeftAndRightMargin(const CsiCommand& cmd) noexcept {
  switch (cmd.params.size()) {
  case 0: return CsiS{CsiSKind::save_cursor_or_reset_margins, {}};
  case 1: return CsiS{CsiSKind::left_and_right_margin, {cmd.params[0], 0}};
  case 2: return CsiS{CsiSKind::left_and_right_margin, {cmd.params[0], cmd.params[1]}};
  default: warnWithCsi("invalid DECSLRM command: ", cmd); return std::nullopt;
  }
}

// CSI ? 2 J gives `complete` with the selective flag set. A wrong intermediate, a second parameter
// and an unknown mode all fall through to the single warning at the end.
std::optional<EraseDisplayRequest> csiEraseDisplay(const CsiCommand& cmd) noexcept {
  const std::optional<bool> selective = selectiveFlag(cmd);
  if (selective && cmd.params.size() <= 1) {
    const std::uint16_t p = cmd.params.empty() ? std::uint16_t{0} : cmd.params[0];
    switch (p) {
    case 0: return EraseDisplayRequest{EraseDisplay::below, *selective};
    case 1: return EraseDisplayRequest{EraseDisplay::above, *selective};
    case 2: return EraseDisplayRequest{EraseDisplay::complete, *selective};
    case 3: return EraseDisplayRequest{EraseDisplay::scrollback, *selective};
    case 22: return EraseDisplayRequest{EraseDisplay::scroll_complete, *selective};
    default: break;
    }
  }
  warnWithCsi("invalid erase display command: ", cmd);
  return std::nullopt;
}

// Follows the same path as csiEraseDisplay with modes 0 to 2; a bare CSI K means mode 0, to the
// right.
std::optional<EraseLineRequest> csiEraseLine(const CsiCommand& cmd) noexcept {
  const std::optional<bool> selective = selectiveFlag(cmd);
  if (selective && cmd.params.size() <= 1) {
    const std::uint16_t p = cmd.params.empty() ? std::uint16_t{0} : cmd.params[0];
    switch (p) {
    case 0: return EraseLineRequest{EraseLine::right, *selective};
    case 1: return EraseLineRequest{EraseLine::left, *selective};
    case 2: return EraseLineRequest{EraseLine::complete, *selective};
    default: break;
    }
  }
  warnWithCsi("invalid erase line command: ", cmd);
  return std::nullopt;
}

std::optional<TabAction> csiTabClear(const CsiCommand& cmd) noexcept {
  if (!cmd.intermediates.empty()) {
    warnIntermediates('g', cmd);
    return std::nullopt;
  }
  if (cmd.params.size() > 1) {
    warnWithCsi("invalid tab clear command: ", cmd);
    return std::nullopt;
  }
  // A missing parameter is 0, the stop at the cursor: programs send a bare
  // CSI g and every terminal clears that stop.
  const std::uint16_t mode = cmd.params.empty() ? 0 : cmd.params[0];
  // This only changes the log text: CSI 300 g is reported as invalid and CSI 1 g as unknown, and
  // both are refused.
  if (mode > 255) {
    TOLVIK_LOG_WARN("stream", "invalid tab clear mode: %u", unsigned{mode});
    return std::nullopt;
  }
  if (mode == 0) return TabAction::clear_current;
  if (mode == 3) return TabAction::clear_all;
  TOLVIK_LOG_WARN("stream", "unknown tab clear mode: %u", unsigned{mode});
  return std::nullopt;
}

// The intermediates choose the parameter set: none allows 0, 2 or 5 with 0 as the default, "?"
// allows only 5.
std::optional<TabAction> csiTabControl(const CsiCommand& cmd) noexcept {
  if (cmd.intermediates.empty()) {
    if (cmd.params.size() <= 1) {
      switch (cmd.params.empty() ? 0 : cmd.params[0]) {
      case 0: return TabAction::set;
      case 2: return TabAction::clear_current;
      case 5: return TabAction::clear_all;
      default: break;
      }
    }
    warnWithCsi("invalid cursor tabulation control: ", cmd);
    return std::nullopt;
  }
  if (exactlyIntermediate(cmd, '?')) {
    // There is no default here: CSI ? W without its 5 is refused.
    if (cmd.params.size() == 1 && cmd.params[0] == 5) return TabAction::reset;
    warnWithCsi("invalid cursor tabulation control: ", cmd);
    return std::nullopt;
  }
  warnIntermediates('W', cmd);
  return std::nullopt;
}

} // namespace tolvik::emulation
