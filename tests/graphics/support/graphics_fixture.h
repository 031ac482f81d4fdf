#pragma once
// Graphics commands end to end without a terminal: APC string bodies go
// through the APC handler byte by byte, the command runs against one screen
// through a terminal view, and the response comes back as the bytes the
// program would read. The terminal's cursor operations are stood in for by
// a recorder that moves the screen's cursor inside its page (the tests'
// screens are one page with the default style, so no page references move)
// and counts the scrolls an index at the last row would make.

#include "graphics/command_parser.h"
#include "graphics/execute.h"
#include "graphics/image_storage.h"
#include "graphics/support/test_allocator.h"
#include "graphics/terminal_view.h"
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvik::graphics::testing {

// Standard base64 with padding.
inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]) << 16 |
                                              static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                              static_cast<std::uint8_t>(bytes[i + 2]));
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest != 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]) << 16);
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Puts the cursor at a cell of the active area.
inline void moveCursor(screen::Screen& s, std::uint16_t x, std::uint16_t y) {
  const auto pin = s.pages.pin({screen::PointTag::active, x, y});
  ASSERT_TRUE(pin.has_value());
  *s.cursor.page_pin = *pin;
  const screen::Page::RowAndCell rac = pin->rowAndCell();
  s.cursor.page_row = rac.row;
  s.cursor.page_cell = rac.cell;
  s.cursor.x = x;
  s.cursor.y = y;
}

class GraphicsFixture {
public:
  struct Options {
    std::uint64_t storage_limit = 10'000'000;
    std::uint16_t cols = 10;
    std::uint16_t rows = 6;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
  };

  GraphicsFixture() : GraphicsFixture(Options{}) {}
  explicit GraphicsFixture(const Options& o) {
    auto made = screen::Screen::init(alloc, {0, o.storage_limit, o.cols, o.rows, {}});
    EXPECT_TRUE(made.has_value());
    screen = std::move(*made);
    view.screen = &screen;
    view.width_px = o.width_px;
    view.height_px = o.height_px;
    view.cursor_ops = {this, &GraphicsFixture::index, &GraphicsFixture::setCursorPos};
    base_pins = screen.pages.tracked_pins.count();
  }
  ~GraphicsFixture() {
    screen.deinit();
    EXPECT_EQ(alloc.liveBytes(), 0u) << "the store leaked";
  }
  GraphicsFixture(const GraphicsFixture&) = delete;
  GraphicsFixture& operator=(const GraphicsFixture&) = delete;

  // Runs one APC string body ("G" and what follows) and returns the bytes
  // written back to the program ("" when none).
  std::string send(std::string_view body) { return sendTo(view, body); }
  std::string sendTo(const TerminalView& target, std::string_view body) {
    ApcHandler apc(alloc);
    apc.reset();
    for (char c : body) apc.put(static_cast<std::uint8_t>(c));
    auto ended = apc.end();
    if (!ended || !ended->has_value()) return "";
    GraphicsCommand command = std::move(**ended);
    const auto response = executeGraphicsCommand(alloc, target, command);
    command.deinit(alloc);
    if (!response) return "";
    std::array<std::uint8_t, kResponseBufferBytes> buffer{};
    const auto wire = encodeGraphicsResponse(*response, buffer);
    if (!wire) return "";
    return {reinterpret_cast<const char*>(wire->data()), wire->size()};
  }

  // A solid w x h rgb image as a transmit command body.
  static std::string rgb(std::string_view keys, std::uint32_t w = 1, std::uint32_t h = 1) {
    return "Gf=24,s=" + std::to_string(w) + ",v=" + std::to_string(h) + "," + std::string(keys) + ";" +
           base64(std::string(std::size_t{w} * h * 3, 'x'));
  }

  ImageStorage& store() { return screen.kitty_images; }
  // "image/placement" for every placement, "i" marking internal ids.
  std::set<std::string> placements() {
    std::set<std::string> out;
    store().placements.forEach([&](const PlacementMap::Entry& e) {
      out.insert(std::to_string(e.key.image_id) + "/" +
                 (e.key.placement_id.tag == PlacementId::Tag::internal ? "i" : "") +
                 std::to_string(e.key.placement_id.value));
    });
    return out;
  }
  std::set<std::uint32_t> images() {
    std::set<std::uint32_t> out;
    store().images.forEach([&](const ImageMap::Entry& e) { out.insert(e.key); });
    return out;
  }
  // Tracked pins beyond the screen's own (the cursor's and the viewport's).
  std::size_t placementPins() const { return screen.pages.tracked_pins.count() - base_pins; }

  struct CursorCall {
    std::uint16_t row;
    std::uint16_t col;
    friend bool operator==(const CursorCall&, const CursorCall&) = default;
  };

  TestAllocator alloc;
  screen::Screen screen;
  TerminalView view;
  std::size_t base_pins = 0;
  std::uint32_t indexes = 0;
  std::uint32_t scrolls = 0;
  std::vector<CursorCall> cursor_calls;

private:
  static Result<void> index(void* self) noexcept {
    auto& f = *static_cast<GraphicsFixture*>(self);
    ++f.indexes;
    if (f.screen.cursor.y + 1 < f.screen.pages.rows)
      moveCursor(f.screen, f.screen.cursor.x, static_cast<std::uint16_t>(f.screen.cursor.y + 1));
    else ++f.scrolls;
    return {};
  }
  static void setCursorPos(void* self, std::uint16_t row, std::uint16_t col) noexcept {
    auto& f = *static_cast<GraphicsFixture*>(self);
    f.cursor_calls.push_back({row, col});
    const auto clamp = [](std::uint16_t v, std::uint16_t n) {
      return static_cast<std::uint16_t>(std::clamp<int>(v == 0 ? 1 : v, 1, n) - 1);
    };
    moveCursor(f.screen, clamp(col, f.screen.pages.cols), clamp(row, f.screen.pages.rows));
  }
};

} // namespace tolvik::graphics::testing
