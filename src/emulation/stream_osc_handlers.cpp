// What the OSC commands that act do to the terminal: the title, the colours,
// the pointer shape, hyperlinks and the semantic-prompt marks. None of them
// answers the program, colour queries included.
#include "core/log.h"
#include "emulation/mouse_shape.h"
#include "emulation/stream_handler.h"
#include "emulation/stream_log.h"

namespace tolvik::emulation {

namespace {

// The longest prefix of at most `max` bytes that ends on a code-point
// boundary: a cut inside a UTF-8 sequence would leave the stored title
// ill-formed.
std::string_view cutAtCodepoint(std::string_view text, std::size_t max) noexcept {
  if (text.size() <= max) return text;
  std::size_t end = max;
  // A sequence is at most four bytes: three continuation bytes at most
  // stand before its lead byte.
  for (int back = 0; back < 3 && end > 0; ++back) {
    if ((static_cast<std::uint8_t>(text[end]) & 0xC0) != 0x80) break;
    --end;
  }
  return text.substr(0, end);
}

void setPaletteEntry(Palette& palette, std::uint8_t index, RGB rgb) noexcept {
  palette.current[index] = rgb;
  palette.mask.set(index);
}

void resetPaletteEntry(Palette& palette, std::uint8_t index) noexcept {
  palette.current[index] = palette.initial[index];
  palette.mask.reset(index);
}

// The dynamic colour a program may change: OSC 10, 11 and 12. The numbers
// 13 to 19 (pointer, Tektronix and highlight colours) are not kept.
DynamicRGB* dynamicColor(TerminalColors& colors, std::uint8_t number) noexcept {
  switch (number) {
  case 10: return &colors.foreground;
  case 11: return &colors.background;
  case 12: return &colors.cursor;
  default: return nullptr;
  }
}

DynamicRGB* kittyDynamicColor(TerminalColors& colors, std::uint8_t key) noexcept {
  switch (static_cast<KittyColorName>(key)) {
  case KittyColorName::foreground: return &colors.foreground;
  case KittyColorName::background: return &colors.background;
  case KittyColorName::cursor: return &colors.cursor;
  default: return nullptr;
  }
}

} // namespace

void StreamHandler::setTitle(std::string_view title) noexcept {
  if (title.size() > kMaxTitle) {
    TOLVIK_LOG_WARN("stream_terminal", "title length %zu exceeds max length %zu, truncating", title.size(),
                    kMaxTitle);
    title = cutAtCodepoint(title, kMaxTitle);
  }
  ByteList& stored = terminal->title;
  stored.clear();
  if (!title.empty()) {
    // Kept NUL-terminated, so the owner can hand it on as a C string.
    const std::size_t needed = title.size() + 1;
    Result<void> grown = stored.capacity() >= needed
                             ? Result<void>{}
                             : stored.ensureCapacity(*screen().alloc, needed + needed / 2 + 128);
    if (!grown) {
      const std::string_view name = errorName(grown.error());
      TOLVIK_LOG_WARN("stream_terminal", "error setting title err=error.%.*s", static_cast<int>(name.size()),
                      name.data());
      return;
    }
    // Both fit in the capacity just made sure of.
    (void)stored.append(*screen().alloc, title);
    (void)stored.append(*screen().alloc, std::string_view("\0", 1));
  }
  if (title_changed != nullptr) title_changed(*this);
}

void StreamHandler::logIcon(std::string_view name) noexcept {
  TOLVIK_LOG_INFO("stream", "OSC 1 (change icon) received and ignored icon=%.*s",
                  static_cast<int>(name.size()), name.data());
}

void StreamHandler::colorOperation(const osc::ColorOperation& op) noexcept {
  TerminalColors& colors = terminal->colors;
  Palette& palette = colors.palette;
  for (const ColorRequest& request : op.requests) {
    const ColorTarget target = request.target;
    switch (request.tag) {
    case ColorRequest::Tag::set:
      if (target.tag == ColorTarget::Tag::palette) {
        setPaletteEntry(palette, target.value, request.rgb);
      } else if (target.tag == ColorTarget::Tag::dynamic) {
        if (DynamicRGB* dynamic = dynamicColor(colors, target.value)) dynamic->override = request.rgb;
      }
      break;
    case ColorRequest::Tag::reset:
      if (target.tag == ColorTarget::Tag::palette) {
        resetPaletteEntry(palette, target.value);
      } else if (target.tag == ColorTarget::Tag::dynamic) {
        if (DynamicRGB* dynamic = dynamicColor(colors, target.value)) dynamic->reset();
      }
      break;
    case ColorRequest::Tag::reset_palette:
      for (std::size_t i = 0; i < Palette::kSize; ++i)
        if (palette.mask.test(i)) palette.current[i] = palette.initial[i];
      palette.mask.reset();
      break;
    case ColorRequest::Tag::query: break;
    }
  }
}

void StreamHandler::kittyColorReport(const osc::KittyColorProtocol& request) noexcept {
  TerminalColors& colors = terminal->colors;
  for (const KittyColorRequest& r : request.list) {
    const bool palette = r.key.tag == KittyColorKey::Tag::palette;
    switch (r.tag) {
    case KittyColorRequest::Tag::set:
      if (palette) {
        setPaletteEntry(colors.palette, r.key.value, r.rgb);
      } else if (DynamicRGB* dynamic = kittyDynamicColor(colors, r.key.value)) {
        dynamic->override = r.rgb;
      }
      break;
    case KittyColorRequest::Tag::reset:
      if (palette) {
        resetPaletteEntry(colors.palette, r.key.value);
      } else if (DynamicRGB* dynamic = kittyDynamicColor(colors, r.key.value)) {
        dynamic->reset();
      }
      break;
    case KittyColorRequest::Tag::query: break;
    }
  }
}

void StreamHandler::setMouseShape(std::string_view name) noexcept {
  if (const std::optional<MouseShape> shape = mouseShapeFromName(name)) {
    terminal->mouse_shape = *shape;
    return;
  }
  TOLVIK_LOG_WARN("stream", "unknown cursor shape: %.*s", static_cast<int>(name.size()), name.data());
}

void StreamHandler::startHyperlink(std::string_view uri, std::optional<std::string_view> id) noexcept {
  if (const Result<void> started = screen().startHyperlink(uri, id); !started)
    logActionError(StreamAction::start_hyperlink, started.error());
}

void StreamHandler::endHyperlink() noexcept { screen().endHyperlink(); }

void StreamHandler::semanticPrompt(const osc::SemanticPrompt& prompt) noexcept {
  if (const Result<void> marked = terminal->semanticPrompt(prompt.action, prompt.options_unvalidated);
      !marked)
    logActionError(StreamAction::semantic_prompt, marked.error());
}

} // namespace tolvik::emulation
