#pragma once
// Export of a range of a screen as plain text, as text with escape sequences
// (`vt`) or as HTML. The workspace reads every terminal pane through the
// plain form: one line per row, lines joined by "\n", cell text as UTF-8,
// blank cells before text as spaces, nothing after the last text of a row,
// and no row ends after the last row that holds text.
//
//   ScreenFormatter f{&screen};
//   f.content = ScreenFormatter::Content::of(Selection::byValue(tl, br));
//   BufferWriter out(arena);
//   if (f.format(out)) use(out.bytes());
//
// The range is walked page by page; `vt` and `html` write a header and a
// closing around each page's rows (formatter_styles.cpp) and `vt` can add
// the cursor's state after the rows (the extras).

#include "core/allocator.h"
#include "core/expected.h"
#include "screen/pin.h"
#include "screen/point.h"
#include "screen/style.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::screen {

struct Screen;

// Where the formatter's bytes go.
class Writer {
public:
  // Any failure stops the export, which then reports WriteFailed.
  virtual Result<void> write(std::string_view bytes) noexcept = 0;

protected:
  ~Writer() = default;
};

// A growable in-memory writer. Pair with deinit (a no-op for an arena).
class BufferWriter final : public Writer {
public:
  explicit BufferWriter(Allocator& alloc) noexcept : alloc_(&alloc) {}
  BufferWriter(const BufferWriter&) = delete;
  BufferWriter& operator=(const BufferWriter&) = delete;
  BufferWriter(BufferWriter&& other) noexcept;
  BufferWriter& operator=(BufferWriter&& other) noexcept;
  ~BufferWriter() = default;

  void deinit() noexcept;
  // WriteFailed when the buffer cannot grow; what fitted before stays.
  Result<void> write(std::string_view bytes) noexcept override;
  std::string_view bytes() const noexcept { return {buf_.data(), len_}; }
  void clear() noexcept { len_ = 0; }

private:
  Allocator* alloc_;
  std::span<char> buf_{};
  std::size_t len_ = 0;
};

// One pin per byte written, in order.
class PinMap {
public:
  explicit PinMap(Allocator& alloc) noexcept : alloc_(&alloc) {}
  PinMap(const PinMap&) = delete;
  PinMap& operator=(const PinMap&) = delete;
  PinMap(PinMap&& other) noexcept;
  PinMap& operator=(PinMap&& other) noexcept;
  ~PinMap() = default;

  void deinit() noexcept;
  // `count` copies of `pin`; OutOfMemory leaves the map as it was.
  Result<void> append(Pin pin, std::size_t count = 1) noexcept;
  std::span<const Pin> pins() const noexcept { return {items_.data(), len_}; }
  std::size_t size() const noexcept { return len_; }
  void clear() noexcept { len_ = 0; }
  Allocator& allocator() const noexcept { return *alloc_; }

private:
  Allocator* alloc_;
  std::span<Pin> items_{};
  std::size_t len_ = 0;
};

// Code point replacements applied to every written character. An entry added
// later wins over an earlier one that also holds the code point.
struct CodepointMap {
  struct Replacement {
    enum class Tag : std::uint8_t { codepoint = 0, string = 1 };
    Tag tag = Tag::codepoint;
    char32_t codepoint = 0;
    std::string_view string{}; // valid UTF-8 (the caller's promise)

    static constexpr Replacement of(char32_t cp) noexcept { return {Tag::codepoint, cp, {}}; }
    static constexpr Replacement of(std::string_view s) noexcept { return {Tag::string, 0, s}; }
  };
  struct Entry {
    char32_t first = 0; // inclusive range of code points
    char32_t last = 0;
    Replacement replacement{};
  };

  std::span<const Entry> entries{}; // the caller's list, oldest first
};

using Palette = std::array<RGB, 256>;

// A range to export: two pins, held by value, or as references to tracked
// pins so that a live selection follows its text.
struct Selection {
  struct Bound {
    Pin pin{};
    const Pin* tracked = nullptr;
    Pin get() const noexcept { return tracked != nullptr ? *tracked : pin; }
  };

  Bound start{};
  Bound end{};
  bool rectangle = false; // block selection: the same columns on every row

  static Selection byValue(Pin s, Pin e, bool rect = false) noexcept { return {{s, nullptr}, {e, nullptr}, rect}; }
  static Selection tracking(const Pin* s, const Pin* e, bool rect = false) noexcept {
    return {{{}, s}, {{}, e}, rect};
  }
};

enum class SelectionOrder : std::uint8_t { forward = 0, reverse = 1, mirrored_forward = 2, mirrored_reverse = 3 };

struct ScreenFormatter {
  enum class Emit : std::uint8_t { plain = 0, vt = 1, html = 2 };

  struct Options {
    Emit emit = Emit::plain;
    bool unwrap = false; // join soft-wrapped rows
    bool trim = false;   // plain: spaces count as empty cells
    const Palette* palette = nullptr; // resolves palette colours of styles into RGB
    std::optional<RGB> background{};  // default colours written in each page's header
    std::optional<RGB> foreground{};
    const CodepointMap* codepoint_map = nullptr;
  };

  struct Content {
    enum class Tag : std::uint8_t { none = 0, selection = 1 };
    Tag tag = Tag::selection;
    std::optional<Selection> selection{}; // none: the whole page list

    static Content nothing() noexcept { return {Tag::none, std::nullopt}; }
    static Content all() noexcept { return {Tag::selection, std::nullopt}; }
    static Content of(Selection s) noexcept { return {Tag::selection, s}; }
  };

  // What `vt` writes after the rows, in this order of bits' meaning:
  // style, hyperlink, protection, keyboard, charsets, cursor position.
  struct Extra {
    static constexpr std::uint8_t cursor = 1u << 0;
    static constexpr std::uint8_t style = 1u << 1;
    static constexpr std::uint8_t hyperlink = 1u << 2;
    static constexpr std::uint8_t protection = 1u << 3;
    static constexpr std::uint8_t keyboard = 1u << 4;
    static constexpr std::uint8_t charsets = 1u << 5;

    std::uint8_t bits = 0;
    constexpr bool has(std::uint8_t bit) const noexcept { return (bits & bit) != 0; }
  };

  const Screen* screen = nullptr;
  Options opts{};
  Content content{};
  PinMap* pin_map = nullptr;
  Extra extra{};

  // Writes the range. WriteFailed when the writer fails or the pin map
  // cannot grow; the output then stops where it stopped.
  Result<void> format(Writer& writer) const noexcept;
};

// How a selection's two ends lie, given as `screen` points (rows over the
// whole list).
SelectionOrder selectionOrder(Point start, Point end, bool rectangle) noexcept;

} // namespace tolvik::screen
