// Builders of the OSC numbers other than the colour ones. Texts are views
// into the parser's capture; where a command hands a text on NUL-terminated
// the NUL is appended through the capture (so a full fixed buffer refuses the
// string) or written over a separator inside it.

#include "emulation/osc_builders.h"
#include "core/log.h"
#include "core/utf8.h"
#include "emulation/osc_parser.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::emulation::osc_build {

namespace {

// Counted in bytes, not characters, and inclusive: a payload of exactly 4096 bytes still passes.
inline constexpr std::size_t kMaxTextSizingPayload = 4096;
inline constexpr std::size_t kMaxContextIdLength = 64;
inline constexpr std::uint16_t kMaxConemuSleepMs = 10000;
// Stands in for a missing or unreadable number; a number that is merely too long a sleep is cut to
// the maximum above instead.
inline constexpr std::uint16_t kDefaultConemuSleepMs = 100;

// A NUL text of length 0 for commands whose text may be absent.
constexpr std::string_view kEmptyNulText{"", 0};

// The view shares the span's bytes, so a NUL written later through the span shows up in the view
// as well. `hyperlink` relies on this when it searches for the NULs it has just written.
std::string_view asView(std::span<char> text) { return {text.data(), text.size()}; }

// The captured text after a NUL was appended behind it; nullopt when the
// NUL does not fit.
std::optional<std::span<char>> textWithNul(OscParser& parser) {
  // The append comes before `text()`, so that the span describes the capture as it stands
  // afterwards.
  if (!parser.appendNul()) return std::nullopt;
  return parser.text();
}

// The whole text as one NUL text.
std::optional<std::string_view> wholeNulText(OscParser& parser) {
  auto text = textWithNul(parser);
  if (!text) return std::nullopt;
  return asView(*text);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // `substr` cuts to what is there, so a text shorter than the prefix compares unequal instead of
  // being read past its end.
  return text.substr(0, prefix.size()) == prefix;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, whatever the locale; other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Digits only, saturating at `cap`; nullopt for an empty or non-digit text.
std::optional<unsigned> cappedDecimal(std::string_view text, unsigned cap) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Clamping after each digit keeps the value small enough for the next multiplication, however
    // long the digits run. With cap 100, "250" goes 2, 25, 250 and ends as 100. The loop still
    // runs on, so a non-digit further back refuses the text.
    if (value > cap) value = cap;
  }
  return value;
}

// Digits only, no greater than `max`; nullopt otherwise.
std::optional<unsigned> boundedDecimal(std::string_view text, unsigned max) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Unlike `cappedDecimal`, too large a number is refused, not cut: with `max` 65535, "65536"
    // gives nullopt. Stopping at the first excess also keeps the value from overflowing.
    if (value > max) return std::nullopt;
  }
  return value;
}

// The whole captured text becomes the body and the title stays empty. `conemu` also falls back to
// this for texts that fit none of its forms.
bool notification(OscParser& parser) {
  auto body = wholeNulText(parser);
  if (!body) return false;
  parser.command.payload = osc::ShowDesktopNotification{kEmptyNulText, *body};
  return true;
}

// The text after a ConEmu prefix, NUL-terminated by the capture.
std::optional<std::string_view> afterPrefixWithNul(OscParser& parser, std::size_t prefix) {
  // `prefix` must not exceed the text's length, or `substr` throws; the callers pass the length of
  // a prefix they have already matched.
  auto text = wholeNulText(parser);
  if (!text) return std::nullopt;
  return text->substr(prefix);
}

// Needs a text that starts with "4;" and a digit from 0 to 4, which `conemu` has checked; the
// digit is cast to the state without another test.
bool progressReport(OscParser& parser, std::string_view text) {
  const auto state = static_cast<ProgressState>(text[2] - '0');
  std::optional<std::uint8_t> progress;
  // For `set`, no number at all means 0, while for `error` and `pause` it means no progress. After
  // the state digit, ";150" gives 100 for all three, and ";" or ";x" gives none, which for `set`
  // takes the 0 back again. Other states ignore whatever follows the digit.
  if (state == ProgressState::set) progress = 0;
  if ((state == ProgressState::set || state == ProgressState::error || state == ProgressState::pause) &&
      text.size() > 3 && text[3] == ';') {
    const auto value = cappedDecimal(text.substr(4), 100);
    if (value) {
      progress.emplace(static_cast<std::uint8_t>(*value));
    } else {
      progress.reset();
    }
  }
  parser.command.payload = osc::ConemuProgressReport{state, progress};
  return true;
}

} // namespace

// The payload is assigned only after the last check, here and in the builders below, so a false
// return leaves the previous one in place.
bool windowTitle(OscParser& parser) noexcept {
  auto title = wholeNulText(parser);
  if (!title) return false;
  parser.command.payload = osc::ChangeWindowTitle{*title};
  return true;
}

bool windowIcon(OscParser& parser) noexcept {
  auto name = wholeNulText(parser);
  if (!name) return false;
  parser.command.payload = osc::ChangeWindowIcon{*name};
  return true;
}

bool workingDirectory(OscParser& parser) noexcept {
  auto value = wholeNulText(parser);
  if (!value) return false;
  parser.command.payload = osc::ReportPwd{*value};
  return true;
}

// The name is passed on as text without a look at the shape table, so an unknown name still
// produces a command.
bool pointerShape(OscParser& parser) noexcept {
  auto value = wholeNulText(parser);
  if (!value) return false;
  parser.command.payload = osc::MouseShape{*value};
  return true;
}

// Reads `options;uri`, with the options as `key=value` pairs split by colons. The first semicolon
// divides the two parts, so the URI may hold more of them.
bool hyperlink(OscParser& parser) noexcept {
  auto text = textWithNul(parser);
  if (!text) return false;
  std::string_view view = asView(*text);
  std::size_t semi = view.find(';');
  if (semi == std::string_view::npos) return false;
  std::string_view uri = view.substr(semi + 1);
  // NULs over the separators make every option value a NUL text.
  (*text)[semi] = '\0';
  // Stops before the semicolon, so that colons inside the URI stay as they are.
  for (std::size_t i = 0; i < semi; ++i)
    if ((*text)[i] == ':') (*text)[i] = '\0';

  std::optional<std::string_view> id;
  std::string_view params = view.substr(0, semi);
  // Walks the options by the NULs just written. The last option has none behind it within
  // `params`, so `end` is npos, `substr` takes the remainder and the loop ends. Empty options make
  // one round with an empty option, which has no "=" and breaks out. In "id=a:junk:x=1" the
  // reading stops at "junk" and the id "a" is kept.
  for (bool more = true; more;) {
    std::size_t end = params.find('\0');
    std::string_view option = params.substr(0, end);
    more = end != std::string_view::npos;
    if (more) params.remove_prefix(end + 1);
    std::size_t eq = option.find('=');
    if (eq == std::string_view::npos) break; // ends the reading; the link still results
    std::string_view key = option.substr(0, eq);
    std::string_view value = option.substr(eq + 1);
    if (key == "id") {
      // An empty id counts as none given and does not clear an earlier one; of several non-empty
      // ids the last wins.
      if (!value.empty()) id = value;
    } else {
      TOLVIK_LOG_WARN("osc_hyperlink", "unknown hyperlink option: '%.*s'", static_cast<int>(key.size()),
                      key.data());
    }
  }
  if (!uri.empty()) {
    parser.command.payload = osc::HyperlinkStart{id, uri};
    return true;
  }
  // Without a URI, an id makes the request invalid, while ";" alone closes the link.
  if (id) return false;
  parser.command.payload = osc::HyperlinkEnd{};
  return true;
}

bool clipboard(OscParser& parser) noexcept {
  auto text = wholeNulText(parser);
  if (!text || text->empty()) return false;
  // With the selection left out it becomes 'c': ";abc" gives 'c' and "abc".
  if ((*text)[0] == ';') {
    parser.command.payload = osc::ClipboardContents{'c', text->substr(1)};
    return true;
  }
  // Only single-letter selections.
  if (text->size() < 2 || (*text)[1] != ';') return false;
  // The data goes on exactly as received and may be empty: "s;abc" gives 's' and "abc", "s;" gives
  // 's' and an empty text.
  parser.command.payload = osc::ClipboardContents{(*text)[0], text->substr(2)};
  return true;
}

// Appends no NUL, so the options are a plain view that must be read by its length. They are not
// parsed here either.
bool semanticPrompt(OscParser& parser) noexcept {
  std::string_view text = asView(parser.text());
  if (text.empty()) return false;
  SemanticPromptAction action;
  switch (text[0]) {
  case 'A': action = SemanticPromptAction::fresh_line_new_prompt; break;
  case 'B': action = SemanticPromptAction::end_prompt_start_input; break;
  case 'C': action = SemanticPromptAction::end_input_start_output; break;
  case 'D': action = SemanticPromptAction::end_command; break;
  case 'I': action = SemanticPromptAction::end_prompt_start_input_terminate_eol; break;
  case 'L': action = SemanticPromptAction::fresh_line; break;
  case 'N': action = SemanticPromptAction::new_command; break;
  case 'P': action = SemanticPromptAction::prompt_start; break;
  default: return false;
  }
  // Stays empty for "A" as well as for "A;". A second character other than ";" refuses the text,
  // as in "Ax".
  std::string_view options;
  if (text.size() > 1) {
    // "L" takes no options at all.
    if (action == SemanticPromptAction::fresh_line || text[1] != ';') return false;
    options = text.substr(2);
  }
  parser.command.payload = osc::SemanticPrompt{action, options};
  return true;
}

// Accepts only `notify;title;body`, with the name matched case-sensitively.
bool rxvtExtension(OscParser& parser) noexcept {
  auto text = textWithNul(parser);
  if (!text) return false;
  std::string_view view = asView(*text);
  std::size_t first = view.find(';');
  if (first == std::string_view::npos) return false;
  std::string_view name = view.substr(0, first);
  if (name != "notify") {
    TOLVIK_LOG_WARN("osc_rxvt_extension", "unknown rxvt extension: %.*s", static_cast<int>(name.size()),
                    name.data());
    return false;
  }
  // Only the second semicolon divides title from body; later ones belong to the body.
  // "notify;a;b;c" has its semicolons at 6 and 8, so the title is the one byte at 7, "a", and the
  // body is "b;c". The NUL written over the second semicolon ends the title, and the appended one
  // ends the body.
  std::size_t second = view.find(';', first + 1);
  if (second == std::string_view::npos) {
    TOLVIK_LOG_WARN("osc_rxvt_extension", "rxvt notify extension is missing the title");
    return false;
  }
  (*text)[second] = '\0';
  parser.command.payload =
      osc::ShowDesktopNotification{view.substr(first + 1, second - first - 1), view.substr(second + 1)};
  return true;
}

// Picks the command by the number at the start of the text. Forms that carry free text append a
// NUL through `withRest`; the others set their payload directly and so cannot fail on a full
// buffer.
bool conemu(OscParser& parser) noexcept {
  const std::string_view text = asView(parser.text());
  // Takes the rest from a view fetched after the append, not from `text`, which was fetched before
  // it. When the NUL does not fit, the request is refused and does not turn into a notification.
  auto withRest = [&](std::size_t prefix, auto make) {
    auto rest = afterPrefixWithNul(parser, prefix);
    if (!rest) return false;
    parser.command.payload = make(*rest);
    return true;
  };
  if (startsWith(text, "1;")) {
    // A number that does not fit in 16 bits counts as no number.
    auto value = boundedDecimal(text.substr(2), 65535);
    std::uint16_t ms = kDefaultConemuSleepMs;
    // "1;20000" sleeps 10000, "1;0" sleeps 0, and "1;70000" keeps the default of 100 because it
    // counts as no number.
    if (value) ms = static_cast<std::uint16_t>(*value < kMaxConemuSleepMs ? *value : kMaxConemuSleepMs);
    parser.command.payload = osc::ConemuSleep{ms};
    return true;
  }
  if (text == "10") {
    parser.command.payload = osc::ConemuXtermEmulation{true, true};
    return true;
  }
  // The size test guards `text[3]`. A bare "10;" matches nothing further down either and ends as a
  // notification. Only the one digit is read, so "10;1x" acts like "10;1".
  if (startsWith(text, "10;") && text.size() > 3) {
    switch (text[3]) {
    case '0': parser.command.payload = osc::ConemuXtermEmulation{false, false}; return true;
    case '1': parser.command.payload = osc::ConemuXtermEmulation{true, true}; return true;
    // For 2 and 3 the first field stays nullopt, which keeps "not mentioned" apart from an
    // explicit false.
    case '2': parser.command.payload = osc::ConemuXtermEmulation{std::nullopt, false}; return true;
    case '3': parser.command.payload = osc::ConemuXtermEmulation{std::nullopt, true}; return true;
    default: return notification(parser);
    }
  }
  if (startsWith(text, "11;"))
    return withRest(3, [](std::string_view rest) { return osc::ConemuComment{rest}; });
  if (startsWith(text, "12")) {
    parser.command.payload = osc::SemanticPrompt{SemanticPromptAction::fresh_line_new_prompt, {}};
    return true;
  }
  if (startsWith(text, "2;"))
    return withRest(2, [](std::string_view rest) { return osc::ConemuShowMessageBox{rest}; });
  // Must come before the general "3;" test, which would otherwise turn this into a title with an
  // empty text instead of a reset.
  if (text == "3;") {
    parser.command.payload = osc::ConemuChangeTabTitle{osc::ConemuChangeTabTitle::Tag::reset, {}};
    return true;
  }
  if (startsWith(text, "3;")) {
    return withRest(2, [](std::string_view rest) {
      return osc::ConemuChangeTabTitle{osc::ConemuChangeTabTitle::Tag::value, rest};
    });
  }
  // A state outside 0 to 4, as in "4;7", or a missing one falls through to the notification below.
  if (startsWith(text, "4;") && text.size() > 2 && text[2] >= '0' && text[2] <= '4')
    return progressReport(parser, text);
  if (startsWith(text, "5")) {
    parser.command.payload = osc::ConemuWaitInput{};
    return true;
  }
  if (startsWith(text, "6;"))
    return withRest(2, [](std::string_view rest) { return osc::ConemuGuimacro{rest}; });
  if (startsWith(text, "7;"))
    return withRest(2, [](std::string_view rest) { return osc::ConemuRunProcess{rest}; });
  if (startsWith(text, "8;")) {
    return withRest(2, [](std::string_view rest) { return osc::ConemuOutputEnvironmentVariable{rest}; });
  }
  // Yields the same command as `workingDirectory`, so consumers need not tell the two sources
  // apart.
  if (startsWith(text, "9;")) return withRest(2, [](std::string_view rest) { return osc::ReportPwd{rest}; });
  // The body keeps its leading digits: "4;7" is shown as "4;7".
  return notification(parser);
}

// Reads `metadata;payload`, where the metadata is `key=value` fields split by colons. A bad
// payload refuses the whole request, whereas a bad field is logged and leaves its setting alone:
// "s=2:w=9;hi" gives scale 2, the default width and the text "hi".
bool textSizing(OscParser& parser) noexcept {
  auto text = wholeNulText(parser);
  if (!text) return false;
  std::size_t semi = text->find(';');
  if (semi == std::string_view::npos) {
    TOLVIK_LOG_WARN("kitty_text_sizing", "missing semicolon before payload");
    return false;
  }
  std::string_view payload = text->substr(semi + 1);
  if (payload.size() > kMaxTextSizingPayload) {
    TOLVIK_LOG_WARN("kitty_text_sizing", "payload is too long");
    return false;
  }
  if (!isPrintableText(payload)) {
    TOLVIK_LOG_WARN("kitty_text_sizing", "payload is not escape code safe UTF-8");
    return false;
  }
  osc::KittyTextSizing sizing;
  sizing.text = payload;
  std::string_view metadata = text->substr(0, semi);
  // An empty metadata part has no fields (the plain "66;;text" form).
  for (bool more = !metadata.empty(); more;) {
    std::size_t colon = metadata.find(':');
    std::string_view field = metadata.substr(0, colon);
    // The metadata is advanced before the field is examined, because the `continue` paths below
    // would otherwise meet the same field forever. A trailing colon, as in "s=2:", leaves one
    // empty field, which is logged and skipped.
    more = colon != std::string_view::npos;
    if (more) metadata.remove_prefix(colon + 1);

    std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) {
      if (field.size() == 1) TOLVIK_LOG_WARN("kitty_text_sizing", "missing value");
      else TOLVIK_LOG_WARN("kitty_text_sizing", "key must be a single character");
      continue;
    }
    if (eq != 1) {
      TOLVIK_LOG_WARN("kitty_text_sizing", "key must be a single character");
      continue;
    }
    const char key = field[0];
    // The "=" is known to be at index 1, so the field has at least two bytes and `substr(2)` stays
    // in range; the value may be empty.
    std::string_view value = field.substr(2);
    // A second "=" ends the value: "s=2=5" is read as 2.
    value = value.substr(0, value.find('='));
    auto invalid = [key] {
      TOLVIK_LOG_WARN("kitty_text_sizing", "invalid value for key '%c': error.InvalidValue", key);
    };
    // The cap is one above the largest accepted number, so "16" and "999" both come out as 16 and
    // are refused. A cap of 15 would let them pass as 15.
    auto number = cappedDecimal(value, 16);
    if (!number || *number > 15) {
      invalid();
      continue;
    }
    auto n = static_cast<std::uint8_t>(*number);
    switch (key) {
    case 's':
      if (n < 1 || n > 7) invalid();
      else sizing.scale = n;
      break;
    case 'w':
      if (n > 7) invalid();
      else sizing.width = n;
      break;
    // The numerator and denominator take the full 0 to 15 and are not compared with each other
    // here.
    case 'n': sizing.numerator = n; break;
    case 'd': sizing.denominator = n; break;
    case 'v':
      // The cast does no checking of its own, so the range test has to come first; the same holds
      // for `h`.
      if (n > 2) invalid();
      else sizing.valign = static_cast<VerticalAlign>(n);
      break;
    case 'h':
      if (n > 2) invalid();
      else sizing.halign = static_cast<HorizontalAlign>(n);
      break;
    default: TOLVIK_LOG_WARN("kitty_text_sizing", "unknown key: '%c'", key); break;
    }
  }
  parser.command.payload = sizing;
  return true;
}

// Reads `key=value`, with the key matched in any letter case. Without "=" the whole text is the
// key and the value stays nullopt, which both accepted keys refuse.
bool iterm(OscParser& parser) noexcept {
  auto text = textWithNul(parser);
  if (!text) return false;
  std::string_view view = asView(*text);
  std::size_t eq = view.find('=');
  std::string_view key = view.substr(0, eq);
  std::optional<std::string_view> value;
  if (eq != std::string_view::npos) {
    (*text)[eq] = '\0';
    value = view.substr(eq + 1);
  }
  // Of the protocol's keys only these two become commands; every other key,
  // known or not, is refused.
  if (equalsIgnoringAsciiCase(key, "Copy")) {
    // The size test comes first because it guards the index. "Copy=:abc" gives 'c' and "abc"; a
    // bare ":" and ":?" are refused.
    if (!value || value->size() < 2 || (*value)[0] != ':' || *value == ":?") return false;
    parser.command.payload = osc::ClipboardContents{'c', value->substr(1)};
    return true;
  }
  if (equalsIgnoringAsciiCase(key, "CurrentDir")) {
    if (!value || value->empty()) return false;
    parser.command.payload = osc::ReportPwd{*value};
    return true;
  }
  return false;
}

// Reads `start=id;metadata` or `end=id;metadata`. The id is checked here, while the metadata is
// passed on unread; neither is NUL-terminated by this builder.
bool contextSignal(OscParser& parser) noexcept {
  std::string_view text = asView(parser.text());
  if (text.empty()) return false;
  ContextSignalAction action;
  std::string_view rest;
  if (startsWith(text, "start=")) {
    action = ContextSignalAction::start;
    rest = text.substr(6);
  } else if (startsWith(text, "end=")) {
    action = ContextSignalAction::end;
    rest = text.substr(4);
  } else {
    // At most ten bytes of the refused text go into the log.
    std::string_view shown = text.substr(0, 10);
    TOLVIK_LOG_WARN("osc_context_signal", "OSC 3008: expected 'start=' or 'end=' prefix, got: %.*s",
                    static_cast<int>(shown.size()), shown.data());
    return false;
  }
  if (rest.empty()) {
    TOLVIK_LOG_WARN("osc_context_signal", "OSC 3008: missing context ID");
    return false;
  }
  std::size_t semi = rest.find(';');
  std::string_view id = rest.substr(0, semi);
  // Catches an empty id that the test above lets through because metadata follows, as in
  // "start=;a=b". Without a semicolon the whole rest is the id.
  if (id.empty() || id.size() > kMaxContextIdLength) {
    TOLVIK_LOG_WARN("osc_context_signal", "OSC 3008: context ID length %zu out of range (1-%zu)", id.size(),
                    kMaxContextIdLength);
    return false;
  }
  for (char c : id) {
    // Where char is signed, a byte such as 0xE9 would be negative and be logged sign-extended; the
    // cast keeps it at two hex digits. Space and "~" are the ends of the accepted range.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) {
      TOLVIK_LOG_WARN("osc_context_signal", "OSC 3008: invalid character 0x%02x in context ID", unsigned{b});
      return false;
    }
  }
  // "start=a" and "start=a;" give the same empty metadata.
  std::string_view metadata = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  parser.command.payload = osc::ContextSignal{action, id, metadata};
  return true;
}

// Never refuses: even an empty text makes a command. The terminator is read from the parser here,
// so it must be set before this runs.
bool kittyClipboard(OscParser& parser) noexcept {
  std::string_view text = asView(parser.text());
  std::size_t semi = text.find(';');
  osc::KittyClipboardProtocol command{text.substr(0, semi), std::nullopt, parser.terminator};
  // A payload that is present but empty stays distinct from none: "x;" gives an empty text, "x"
  // gives nullopt.
  if (semi != std::string_view::npos) command.payload = text.substr(semi + 1);
  parser.command.payload = command;
  return true;
}

} // namespace tolvik::emulation::osc_build
