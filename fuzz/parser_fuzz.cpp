// Escape-sequence parser with its OSC parser, fed bytes as a pane's program
// would write them. The first byte picks the OSC parser's allocator: none, or
// one that fails after that many allocations (255: never). Every view an
// action or command carries is read, NUL texts must end in a NUL, and
// everything allocated must be released by deinit.

#include "core/allocator.h"
#include "core/log.h"
#include "emulation/parser.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using namespace tolvik;
using namespace tolvik::emulation;

// Volatile, so the compiler must carry out each read that feeds it; the sum itself is never looked
// at. Unsigned addition may wrap freely.
volatile unsigned sink;

// Reads each byte of the view, so that a sanitizer sees one that dangles or runs too long. With
// `nul_terminated` set it also reads the byte just past the view, so pass true only where the
// parser keeps a terminator there. A view with a null data pointer has no such byte and passes.
void touch(std::string_view text, bool nul_terminated) {
  for (char c : text) sink = sink + static_cast<unsigned char>(c);
  if (nul_terminated && text.data() != nullptr && text.data()[text.size()] != '\0') __builtin_trap();
}
void touch(std::optional<std::string_view> text, bool nul_terminated) {
  if (text) touch(*text, nul_terminated);
}
template <class Span> void touchAll(const Span& items) {
  for (const auto& item : items) sink = sink + static_cast<unsigned>(item);
}

// The payload holds one alternative at a time, so at most one of these tests matches. A false flag
// marks views for which no terminator is demanded: only their own bytes are read.
void touchCommand(const OscCommand& command) {
  using namespace osc;
  const auto& p = command.payload;
  if (auto* c = std::get_if<ChangeWindowTitle>(&p)) touch(c->title, true);
  if (auto* c = std::get_if<ChangeWindowIcon>(&p)) touch(c->name, true);
  if (auto* c = std::get_if<SemanticPrompt>(&p)) touch(c->options_unvalidated, false);
  if (auto* c = std::get_if<ClipboardContents>(&p)) touch(c->data, true);
  if (auto* c = std::get_if<ReportPwd>(&p)) touch(c->value, true);
  if (auto* c = std::get_if<MouseShape>(&p)) touch(c->value, true);
  if (auto* c = std::get_if<ColorOperation>(&p))
    for (const ColorRequest& r : c->requests) sink = sink + r.rgb.r + r.target.value;
  if (auto* c = std::get_if<KittyColorProtocol>(&p)) {
    if (c->list.size() > 526) __builtin_trap();
    for (const KittyColorRequest& r : c->list) sink = sink + r.rgb.g + r.key.value;
  }
  if (auto* c = std::get_if<ShowDesktopNotification>(&p)) {
    touch(c->title, true);
    touch(c->body, true);
  }
  if (auto* c = std::get_if<HyperlinkStart>(&p)) {
    touch(c->id, true);
    touch(c->uri, true);
    if (c->uri.empty()) __builtin_trap();
  }
  if (auto* c = std::get_if<ConemuShowMessageBox>(&p)) touch(c->message, true);
  // The text is read under every tag, but its terminator is demanded only when the tag says a
  // value is present.
  if (auto* c = std::get_if<ConemuChangeTabTitle>(&p))
    touch(c->value, c->tag == ConemuChangeTabTitle::Tag::value);
  if (auto* c = std::get_if<ConemuGuimacro>(&p)) touch(c->macro, true);
  if (auto* c = std::get_if<ConemuRunProcess>(&p)) touch(c->command_line, true);
  if (auto* c = std::get_if<ConemuOutputEnvironmentVariable>(&p)) touch(c->name, true);
  if (auto* c = std::get_if<ConemuComment>(&p)) touch(c->comment, true);
  // An absent progress is accepted; a present one must lie within 0 to 100.
  if (auto* c = std::get_if<ConemuProgressReport>(&p))
    if (c->progress && *c->progress > 100) __builtin_trap();
  if (auto* c = std::get_if<KittyTextSizing>(&p)) {
    touch(c->text, true);
    // Scale must be 1 to 7, so 0 traps, while width may be 0 and is bounded only above.
    if (c->text.size() > 4096 || c->scale < 1 || c->scale > 7 || c->width > 7) __builtin_trap();
  }
  if (auto* c = std::get_if<KittyClipboardProtocol>(&p)) {
    touch(c->metadata, false);
    touch(c->payload, false);
  }
  if (auto* c = std::get_if<ContextSignal>(&p)) {
    touch(c->id, false);
    touch(c->metadata, false);
    if (c->id.empty() || c->id.size() > 64) __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The initializer of a static runs once per process, so only the first input sets the log path.
  static bool quiet = [] {
    setLogPathForTesting("/dev/null");
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  FailingAllocator failing(heapAllocator(), mode == 255 ? static_cast<std::size_t>(-1) : mode);
  // Mode 0 hands the parser no allocator at all; `failing` then stays unused and its live byte
  // count remains zero.
  Allocator* alloc = mode == 0 ? nullptr : &failing;
  {
    // The inner scope destroys both parsers before the leak check, while the allocator, declared
    // outside, outlives them.
    Parser parser;
    OscParser osc(alloc);
    for (std::size_t i = 1; i < size; ++i) {
      // Each byte's actions are read before the next byte goes in, so their views need to hold
      // only until the following call to `next`.
      for (const Parser::Action& action : parser.next(data[i], osc)) {
        if (auto* csi = std::get_if<CsiCommand>(&action)) {
          touchAll(csi->intermediates);
          touchAll(csi->params);
          if (csi->params.size() > kMaxParams || csi->intermediates.size() > kMaxIntermediates)
            __builtin_trap();
        } else if (auto* esc = std::get_if<EscCommand>(&action)) {
          touchAll(esc->intermediates);
        } else if (auto* dcs = std::get_if<Parser::DcsHook>(&action)) {
          touchAll(dcs->intermediates);
          touchAll(dcs->params);
        } else if (auto* o = std::get_if<Parser::OscDispatch>(&action)) {
          touchCommand(*o->command);
        }
      }
    }
    // The input may stop in the middle of a string, so the OSC parser can still hold memory here;
    // it must be released before live bytes are counted.
    osc.deinit();
  }
  if (failing.liveBytes() != 0) __builtin_trap();
  return 0;
}
