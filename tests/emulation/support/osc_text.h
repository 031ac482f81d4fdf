/*
 * Renders a parsed OSC command as one line of text, so that a test table can state its expectation
 * as a plain string. describeCommand finds which payload the command holds and writes a label
 * followed by its fields, leaving strings, colours, targets and optional flags to the small
 * helpers above it. Enumerations without a helper appear as their numbers, so renumbering one
 * changes the text that tests compare.
 */
#pragma once
// A short text form of an OscCommand for table-driven tests, e.g.
//   title=abc | link id=x uri=file:///a | colors op=4 [set p1 ff0000, query s0] bel
// A NUL text that is not followed by a NUL in the buffer is marked "!nul".

#include "emulation/osc_command.h"

#include <cstdio>
#include <string>

namespace tolvik::emulation::testing {

// Reads the byte just past the view, so the text must lie in a buffer with at least one more
// readable byte. A view of "abc" in a buffer holding "abcd" gives "abc!nul". The null test comes
// first, so a default view isn't indexed and gives "!nul".
inline std::string nulText(std::string_view text) {
  std::string out(text);
  if (text.data() == nullptr || text.data()[text.size()] != '\0') out += "!nul";
  return out;
}

inline std::string hex(RGB rgb) {
  // Six digits and the closing NUL take seven of the eight bytes.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x", rgb.r, rgb.g, rgb.b);
  return buf;
}

// A tag that is neither palette nor special gets the letter d, so palette entry 1 reads p1 and
// special colour 0 reads s0.
inline std::string targetText(ColorTarget t) {
  const char* kind = t.tag == ColorTarget::Tag::palette   ? "p"
                     : t.tag == ColorTarget::Tag::special ? "s"
                                                          : "d";
  return kind + std::to_string(t.value);
}

// For a key outside the palette, the value is used directly as an index into names. It must be 0
// to 7, and the list must keep the order of the key's numbering: 2 gives selection_foreground.
inline std::string kittyKeyText(KittyColorKey k) {
  static const char* const names[] = {
      "foreground", "background",  "selection_foreground", "selection_background",
      "cursor",     "cursor_text", "visual_bell",          "second_transparent_background"};
  return k.tag == KittyColorKey::Tag::palette ? "p" + std::to_string(k.value) : names[k.value];
}

inline std::string terminatorText(OscTerminator t) { return t == OscTerminator::bel ? "bel" : "st"; }

// Keeps three cases apart: a dash for not given, 0 for false and 1 for true.
inline std::string optionalBool(std::optional<bool> b) { return b ? (*b ? "1" : "0") : "-"; }

// A variant holds one alternative at a time, so the order of the tests doesn't affect the result.
// A payload type added without a branch here would come out as "invalid".
inline std::string describeCommand(const OscCommand& command) {
  using namespace osc;
  const auto& p = command.payload;
  if (auto* c = std::get_if<ChangeWindowTitle>(&p)) return "title=" + nulText(c->title);
  if (auto* c = std::get_if<ChangeWindowIcon>(&p)) return "icon=" + nulText(c->name);
  // The options are copied as they stand, without the NUL check that titles and names get.
  if (auto* c = std::get_if<SemanticPrompt>(&p))
    return "prompt " + std::to_string(static_cast<int>(c->action)) +
           " opts=" + std::string(c->options_unvalidated);
  if (auto* c = std::get_if<ClipboardContents>(&p))
    return std::string("clipboard ") + c->kind + " " + nulText(c->data);
  if (auto* c = std::get_if<ReportPwd>(&p)) return "pwd=" + nulText(c->value);
  if (auto* c = std::get_if<MouseShape>(&p)) return "shape=" + nulText(c->value);
  if (auto* c = std::get_if<ColorOperation>(&p)) {
    std::string out = "colors op=" + std::to_string(static_cast<int>(c->op)) + " [";
    bool first = true;
    for (const ColorRequest& r : c->requests) {
      // The separator goes before each entry but the first, so an empty list leaves just the
      // brackets.
      out += first ? "" : ", ";
      first = false;
      switch (r.tag) {
      case ColorRequest::Tag::set: out += "set " + targetText(r.target) + " " + hex(r.rgb); break;
      case ColorRequest::Tag::query: out += "query " + targetText(r.target); break;
      case ColorRequest::Tag::reset: out += "reset " + targetText(r.target); break;
      // Applies to the palette as a whole, so there is no target to print.
      case ColorRequest::Tag::reset_palette: out += "reset_palette"; break;
      }
    }
    return out + "] " + terminatorText(c->terminator);
  }
  if (auto* c = std::get_if<KittyColorProtocol>(&p)) {
    std::string out = "kitty [";
    bool first = true;
    for (const KittyColorRequest& r : c->list) {
      out += first ? "" : ", ";
      first = false;
      switch (r.tag) {
      case KittyColorRequest::Tag::query: out += "query " + kittyKeyText(r.key); break;
      case KittyColorRequest::Tag::set: out += "set " + kittyKeyText(r.key) + " " + hex(r.rgb); break;
      case KittyColorRequest::Tag::reset: out += "reset " + kittyKeyText(r.key); break;
      }
    }
    return out + "] " + terminatorText(c->terminator);
  }
  if (auto* c = std::get_if<ShowDesktopNotification>(&p))
    return "notify title=" + nulText(c->title) + " body=" + nulText(c->body);
  // A missing id prints a dash, while an id that is present but empty prints nothing after the
  // equals sign, so a test can tell them apart.
  if (auto* c = std::get_if<HyperlinkStart>(&p))
    return "link id=" + (c->id ? nulText(*c->id) : "-") + " uri=" + nulText(c->uri);
  if (std::holds_alternative<HyperlinkEnd>(p)) return "link_end";
  if (auto* c = std::get_if<ConemuSleep>(&p)) return "sleep " + std::to_string(c->duration_ms);
  if (auto* c = std::get_if<ConemuShowMessageBox>(&p)) return "message=" + nulText(c->message);
  // A reset has its own form, so it can't be mistaken for a title that is set to empty text.
  if (auto* c = std::get_if<ConemuChangeTabTitle>(&p))
    return c->tag == ConemuChangeTabTitle::Tag::reset ? "tab_title reset" : "tab_title=" + nulText(c->value);
  if (auto* c = std::get_if<ConemuProgressReport>(&p))
    return "progress " + std::to_string(static_cast<int>(c->state)) + " " +
           (c->progress ? std::to_string(*c->progress) : "-");
  if (std::holds_alternative<ConemuWaitInput>(p)) return "wait_input";
  if (auto* c = std::get_if<ConemuGuimacro>(&p)) return "guimacro=" + nulText(c->macro);
  if (auto* c = std::get_if<ConemuRunProcess>(&p)) return "run=" + nulText(c->command_line);
  if (auto* c = std::get_if<ConemuOutputEnvironmentVariable>(&p)) return "env=" + nulText(c->name);
  if (auto* c = std::get_if<ConemuXtermEmulation>(&p))
    return "xterm_emulation kb=" + optionalBool(c->keyboard) + " out=" + optionalBool(c->output);
  if (auto* c = std::get_if<ConemuComment>(&p)) return "comment=" + nulText(c->comment);
  if (auto* c = std::get_if<KittyTextSizing>(&p))
    return "sizing s=" + std::to_string(c->scale) + " w=" + std::to_string(c->width) +
           " n=" + std::to_string(c->numerator) + " d=" + std::to_string(c->denominator) +
           " v=" + std::to_string(static_cast<int>(c->valign)) +
           " h=" + std::to_string(static_cast<int>(c->halign)) + " text=" + nulText(c->text);
  // Metadata and payload are printed without a NUL check. A payload that is absent shows as a
  // dash, an empty one as nothing.
  if (auto* c = std::get_if<KittyClipboardProtocol>(&p))
    return "kitty_clipboard meta=" + std::string(c->metadata) +
           " payload=" + (c->payload ? std::string(*c->payload) : "-") + " " + terminatorText(c->terminator);
  if (auto* c = std::get_if<ContextSignal>(&p))
    return std::string("context ") + (c->action == ContextSignalAction::start ? "start" : "end") +
           " id=" + std::string(c->id) + " meta=" + std::string(c->metadata);
  // Reached when no branch matched the payload.
  return "invalid";
}

} // namespace tolvik::emulation::testing
