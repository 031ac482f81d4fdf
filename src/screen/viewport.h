#pragma once
// What the visible rows of a page list follow, the requests that scroll
// them and where they are. The operations (`PageList.scroll`,
// `PageList.scrollPosition`, `PageList.fixupViewport`, `PageList.pinIsActive`)
// are members of the page list, in viewport.cpp.

#include "screen/pin.h"

#include <cstdint>

namespace tolvik::screen {

enum class Viewport : std::uint8_t {
  active = 0, // the active area (the last `rows` rows)
  top = 1,    // the first `rows` rows of the list
  pin = 2,    // `rows` rows starting at the list's viewport pin
};

struct Scroll {
  enum class Tag : std::uint8_t {
    active = 0,       // follow the active area
    top = 1,          // show the top of the scrollback
    row = 2,          // show rows starting at row number `row` (0 = first row)
    delta_row = 3,    // move by `delta` rows; negative is upwards
    delta_prompt = 4, // move by `delta` shell prompts; negative is upwards
    pin = 5,          // show rows starting at `pin`'s row
  };

  Tag tag = Tag::active;
  std::uint64_t row = 0;
  std::int64_t delta = 0;
  Pin pin{};

  static constexpr Scroll active() noexcept { return {Tag::active, 0, 0, {}}; }
  static constexpr Scroll top() noexcept { return {Tag::top, 0, 0, {}}; }
  static constexpr Scroll toRow(std::uint64_t n) noexcept { return {Tag::row, n, 0, {}}; }
  static constexpr Scroll deltaRow(std::int64_t d) noexcept { return {Tag::delta_row, 0, d, {}}; }
  static constexpr Scroll deltaPrompt(std::int64_t d) noexcept { return {Tag::delta_prompt, 0, d, {}}; }
  static constexpr Scroll toPin(Pin p) noexcept { return {Tag::pin, 0, 0, p}; }
};

struct ScrollPosition {
  std::uint64_t total = 0;  // rows in the list
  std::uint64_t offset = 0; // row number of the first visible row
  std::uint64_t len = 0;    // visible rows

  friend constexpr bool operator==(const ScrollPosition&, const ScrollPosition&) noexcept = default;
};

} // namespace tolvik::screen
