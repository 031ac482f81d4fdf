#pragma once
// One screen of an emulated terminal (the primary screen with its
// scrollback, or the alternate screen): the page list of its rows, the cursor
// the terminal operations move and print at, what DECSC saved, the
// character-set, protection and keyboard-flag state of the screen, its image
// store and the click mode of the shell's last prompt mark.
//
// The cursor reaches its cell three ways that always agree:
//
//   page_pin  (tracked Pin: node, y, x) ── moved by every page-list change
//   page_row  ──▶ Row header in the pin's page memory
//   page_cell ──▶ Cell (x) of that row
//
// so printing writes the cursor cell without walking the list. `style_id`
// and `hyperlink_id` are ids in the sets of the pin's page; each holds one
// reference there while it is not 0.

#include "core/allocator.h"
#include "core/expected.h"
#include "graphics/image_storage.h"
#include "screen/cell.h"
#include "screen/charset.h"
#include "screen/page_list.h"
#include "screen/pin.h"
#include "screen/style.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvik::screen {

enum class CursorStyle : std::uint8_t { bar = 0, block = 1, underline = 2 };

enum class ProtectedMode : std::uint8_t { off = 0, iso = 1, dec = 2 };

// The cursor's own copy of its OSC 8 link (the page holds another copy of the
// strings in its own memory). Heap record from the screen's allocator.
struct Hyperlink {
  enum class IdTag : std::uint8_t { explicit_ = 0, implicit = 1 };

  std::span<std::uint8_t> explicit_id{}; // owned; explicit ids only
  std::uint32_t implicit_id = 0;         // implicit ids only
  IdTag tag = IdTag::implicit;
  std::span<std::uint8_t> uri{}; // owned

  // Frees the uri and, for a non-empty explicit id, the id bytes; the record
  // itself is the caller's.
  void deinit(Allocator& alloc) noexcept;
};
static_assert(sizeof(Hyperlink) == 40);

struct Cursor {
  std::uint16_t x = 0; // column in the active area
  std::uint16_t y = 0; // row in the active area
  bool pending_wrap = false;
  bool protected_ = false; // cells printed now are protected
  SemanticContent semantic_content = SemanticContent::output;
  bool semantic_content_clear_eol = false;
  CursorStyle cursor_style = CursorStyle::block;
  Style style{};
  std::uint16_t style_id = 0; // 0: `style` is the default style
  Hyperlink* hyperlink = nullptr; // owned; null when hyperlink_id is 0
  std::uint16_t hyperlink_id = 0;
  std::uint32_t hyperlink_implicit_id = 0; // taken by the next link without an id
  Pin* page_pin = nullptr;                 // tracked by the screen's page list
  Row* page_row = nullptr;
  Cell* page_cell = nullptr;
};

// What DECSC (and mode 1048) saves.
struct SavedCursor {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  Style style{};
  bool protected_ = false;
  bool pending_wrap = false;
  bool origin = false; // origin mode was set
  CharsetState charset{};
};

// Kitty keyboard progressive-enhancement flags: a stack of 8 entries of 5
// flag bits; `idx` names the current one.
struct KeyFlagStack {
  static constexpr std::size_t kDepth = 8;
  static constexpr std::uint8_t kFlagMask = 0x1F;

  std::array<std::uint8_t, kDepth> flags{};
  std::uint8_t idx = 0; // 0..7

  std::uint8_t current() const noexcept { return flags[idx & (kDepth - 1)]; }
  friend bool operator==(const KeyFlagStack&, const KeyFlagStack&) noexcept = default;
};

// The click mode announced with the shell's last prompt mark.
struct PromptClick {
  enum class Tag : std::uint8_t { none = 0, click_events = 1, cl = 2 };
  enum class ClickKind : std::uint8_t { line = 0, multiple = 1, conservative_vertical = 2, smart_vertical = 3 };

  Tag tag = Tag::none;
  ClickKind kind = ClickKind::line; // `cl` only

  friend bool operator==(PromptClick, PromptClick) noexcept = default;
};

struct Screen {
  struct Options {
    std::uint64_t max_scrollback = 0;             // page-memory budget; 0: no scrollback
    std::uint64_t kitty_image_storage_limit = 0;  // 0: no images are stored
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    graphics::AllowedMedia kitty_image_loading{};
  };

  Allocator* alloc = nullptr; // everything the screen owns, page blocks included
  PageList pages{};
  bool no_scrollback = false;
  Cursor cursor{};
  std::optional<SavedCursor> saved_cursor{};
  CharsetState charset{};
  ProtectedMode protected_mode = ProtectedMode::off;
  KeyFlagStack keyboard_flags{};
  graphics::ImageStorage kitty_images{};
  PromptClick prompt_click{};

  Screen() noexcept = default;
  // The page list, the cursor's pin and link and the image store are owned:
  // a copy would free them twice. A moved-from screen is only destroyed.
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  Screen(Screen&& other) noexcept;
  Screen& operator=(Screen&& other) noexcept;
  ~Screen() = default;

  // A screen of cols x rows blank cells in the default style with the cursor
  // at (0, 0). OutOfMemory, or the page list's own errors, with nothing left
  // allocated.
  static Result<Screen> init(Allocator& alloc, const Options& opts) noexcept;

  // Releases everything the screen owns: the image store first (its pins
  // belong to the page list), the cursor's link, then the page list.
  void deinit() noexcept;

  // The cursor invariants: inside the grid, and its pin at (x, y) of the
  // active area with the row and cell references naming the same cell. A
  // violation ends the process. Compiled out of builds without checks.
  void assertIntegrity() const noexcept {
    if constexpr (kChecksEnabled) checkIntegrityOrCrash();
  }

private:
  void checkIntegrityOrCrash() const noexcept;
};

} // namespace tolvik::screen
