// Runs arbitrary bytes as graphics commands against a small screen: APC
// strings as in the parser's target (0x9C ends one and starts the next, CAN
// starts a new one), each finished command executed against the screen's
// store with a 4,096-byte budget, its response encoded. The cursor is moved
// by the byte after a 0x1F, and the terminal's index and cursor position are
// stood in for inside the grid. Checks after every command: the store's
// bytes match its images and stay within the budget, the entry bounds hold,
// every on-grid placement holds a pin the page list tracks, the page list
// and the cursor are intact, and a response fits its buffer and is framed.

#include "core/allocator.h"
#include "core/log.h"
#include "graphics/command_parser.h"
#include "graphics/execute.h"
#include "graphics/image_storage.h"
#include "graphics/terminal_view.h"
#include "screen/screen.h"
#include "support/fuzz_support.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tolvik;
using namespace tolvik::graphics;

constexpr std::uint64_t kMaxPayload = 4096;
constexpr std::uint64_t kStorageLimit = 4096;
constexpr std::uint16_t kCols = 8;
constexpr std::uint16_t kRows = 5;

using tolvik::fuzzing::check;

void moveCursor(screen::Screen& s, std::uint16_t x, std::uint16_t y) {
  const auto pin = s.pages.pin({screen::PointTag::active, x, y});
  check(pin.has_value());
  *s.cursor.page_pin = *pin;
  const screen::Page::RowAndCell rac = pin->rowAndCell();
  s.cursor.page_row = rac.row;
  s.cursor.page_cell = rac.cell;
  s.cursor.x = x;
  s.cursor.y = y;
}

Result<void> index(void* context) noexcept {
  auto& s = *static_cast<screen::Screen*>(context);
  if (s.cursor.y + 1 < kRows) moveCursor(s, s.cursor.x, static_cast<std::uint16_t>(s.cursor.y + 1));
  return {};
}

void setCursorPos(void* context, std::uint16_t row, std::uint16_t col) noexcept {
  auto& s = *static_cast<screen::Screen*>(context);
  const auto clamp = [](std::uint16_t v, std::uint16_t n) {
    const std::uint16_t one_based = v == 0 ? 1 : (v > n ? n : v);
    return static_cast<std::uint16_t>(one_based - 1);
  };
  moveCursor(s, clamp(col, kCols), clamp(row, kRows));
}

void checkStore(const TerminalView& view) {
  const ImageStorage& store = view.store();
  std::uint64_t bytes = 0;
  store.images.forEach([&](const ImageMap::Entry& e) {
    check(e.key == e.value.id);
    bytes += e.value.data.size();
  });
  check(bytes == store.total_bytes);
  check(store.total_bytes <= store.total_limit);
  check(store.images.count() <= ImageStorage::kMaxImages);
  check(store.placements.count() <= ImageStorage::kMaxPlacements);
  store.placements.forEach([&](const PlacementMap::Entry& e) {
    if (e.value.location.isPin()) check(view.pages().tracked_pins.contains(e.value.location.pin));
  });
  if (store.loading != nullptr) check(store.loading->data.size() <= kStorageLimit);
  check(view.pages().verifyIntegrity().has_value());
  view.screen->assertIntegrity();
}

void finish(ApcHandler& apc, const TerminalView& view) {
  auto result = apc.end();
  if (!result || !result->has_value()) return;
  GraphicsCommand& command = **result;
  const auto response = executeGraphicsCommand(heapAllocator(), view, command);
  command.deinit(heapAllocator());
  if (response) {
    std::array<std::uint8_t, kResponseBufferBytes> buffer{};
    if (const auto wire = encodeGraphicsResponse(*response, buffer)) {
      check(wire->size() >= 7 && (*wire)[0] == 0x1B && (*wire)[wire->size() - 1] == '\\');
      for (std::size_t i = 1; i + 2 < wire->size(); ++i)
        check((*wire)[i] >= 0x20 && (*wire)[i] < 0x7F); // nothing a terminal would act on
    }
  }
  checkStore(view);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvik::fuzzing::silenceLogs();

  // One screen for the whole run (building its pages per input would cost
  // more than the commands); every input starts with an empty store and
  // the cursor home, and graphics changes nothing else of the screen.
  static screen::Screen s = [] {
    auto made = screen::Screen::init(heapAllocator(), {0, kStorageLimit, kCols, kRows, {}});
    check(made.has_value());
    return std::move(*made);
  }();
  moveCursor(s, 0, 0);
  TerminalView view;
  view.screen = &s;
  view.cursor_ops = {&s, &index, &setCursorPos};

  ApcHandler apc(heapAllocator(), kMaxPayload);
  apc.reset();
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (byte == 0x9C) {
      finish(apc, view);
      apc.reset();
    } else if (byte == 0x18) {
      apc.reset();
    } else if (byte == 0x1F && i + 1 < size) {
      const std::uint8_t at = data[++i];
      moveCursor(s, static_cast<std::uint16_t>(at % kCols), static_cast<std::uint16_t>((at / kCols) % kRows));
    } else {
      apc.put(byte);
    }
  }
  finish(apc, view);
  apc.deinit();
  s.kitty_images.deinit(heapAllocator(), s.pages);
  s.kitty_images = ImageStorage{};
  s.kitty_images.total_limit = kStorageLimit;
  check(s.pages.tracked_pins.count() == 2); // the cursor's and the viewport's
  return 0;
}
