#include "graphics/execute.h"

#include "core/assert.h"
#include "core/log.h"
#include "graphics/image_storage.h"
#include "graphics/loading_image.h"

#include <algorithm>
#include <ctime>
#include <limits>

namespace tolvik::graphics {

namespace {

namespace msg = response_message;

// A response and the quiet level that decides whether it is sent.
struct Outcome {
  GraphicsResponse response;
  std::uint8_t quiet = 0;
};

TransmitTime wallClockNow() noexcept {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return static_cast<TransmitTime>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

GraphicsResponse withIds(std::string_view message, const Transmission& t) noexcept {
  return {message, t.image_id, t.image_number, t.placement_id};
}

// Checks, decompresses and stores a complete transmission. The loading
// image's data is released whatever happens; on success the image is in the
// store and `stored` is its record.
Result<void> storeTransmission(Allocator& alloc, const TerminalView& terminal, LoadingImage& loading,
                               Image& stored) noexcept {
  ImageStorage& store = terminal.store();
  Image& image = loading.image;
  auto checked = [&]() -> Result<void> {
    // Every check that needs no pixels comes first: the size the image must
    // have is then known, and data is inflated only into exactly that much.
    if (image.format == Transmission::Format::png) return fail(Error::UnsupportedFormat);
    if (image.width == 0 || image.height == 0) return fail(Error::DimensionsRequired);
    if (image.width > kMaxImageDimension || image.height > kMaxImageDimension)
      return fail(Error::DimensionsTooLarge);
    const std::uint32_t bpp = bytesPerPixel(image.format);
    const std::uint64_t expected = std::uint64_t{image.width} * image.height * bpp;
    // An image the store could never hold, however much it evicted.
    if (expected > store.total_limit) return fail(Error::OutOfMemory);
    if (image.compression == Transmission::Compression::zlib_deflate) {
      ByteList inflated;
      TOLVIK_TRY(inflateImageData(alloc, loading.data.items(), expected, inflated));
      loading.data.deinit(alloc);
      loading.data = std::move(inflated);
      image.compression = Transmission::Compression::none;
    }
    if (loading.data.size() != expected) {
      TOLVIK_LOG_WARN(
          "default",
          "unexpected length image id=%u width=%u height=%u bpp=%u expected_len=%llu actual_len=%zu",
          image.id, image.width, image.height, bpp, static_cast<unsigned long long>(expected),
          loading.data.size());
      return fail(Error::InvalidData);
    }
    image.transmit_time = wallClockNow();
    auto owned = loading.data.releaseExact(alloc);
    if (!owned) return fail(owned.error());
    image.data = *owned;
    if (auto added = store.addImage(alloc, terminal.pages(), image); !added) return fail(added.error());
    stored = image;
    image.data = {}; // the store owns it now
    return {};
  }();
  loading.deinit(alloc);
  return checked;
}

Outcome transmit(Allocator& alloc, const TerminalView& terminal, const GraphicsCommand& command,
                 const Transmission& t) noexcept {
  ImageStorage& store = terminal.store();
  // A transmission in progress keeps its quiet level unless a chunk sets one.
  std::uint8_t quiet = command.quiet;
  if (store.loading != nullptr) {
    if (quiet == 0) quiet = store.loading->quiet;
    else store.loading->quiet = quiet;
  }
  if (t.image_id != 0 && t.image_number != 0) return {{msg::id_and_number_exclusive}, quiet};

  LoadingImage fresh;
  LoadingImage* loading = store.loading;
  if (loading != nullptr) {
    // Every transmit command is the next chunk; only its data and m count.
    if (auto added = loading->addData(alloc, command.bytes()); !added)
      return {withIds(responseMessageFor(added.error()), t), quiet};
  } else {
    auto made = LoadingImage::init(alloc, command, store.allowed_media.bits, store.total_limit);
    if (!made) return {withIds(responseMessageFor(made.error()), t), quiet};
    fresh = std::move(*made);
    if (fresh.image.id == 0) {
      fresh.image.id = store.next_image_id++; // wraps to 0 past the largest id
      fresh.image.implicit_id = fresh.image.number == 0;
    }
  }

  if (t.more_chunks) {
    if (loading == nullptr) {
      auto slot = alloc.create<LoadingImage>(std::move(fresh));
      if (!slot) {
        fresh.deinit(alloc);
        return {withIds(msg::out_of_memory, t), quiet};
      }
      store.loading = *slot;
    }
    return {{msg::ok}, quiet}; // intermediate chunks are never answered
  }

  // The last chunk: the slot is empty from here on, whatever happens.
  LoadingImage* taken = loading != nullptr ? store.takeLoading() : nullptr;
  LoadingImage& complete = taken != nullptr ? *taken : fresh;
  const std::optional<Display> display = complete.display;
  Image stored;
  auto result = storeTransmission(alloc, terminal, complete, stored);
  if (taken != nullptr) ImageStorage::destroyLoading(alloc, taken);
  if (!result) return {withIds(responseMessageFor(result.error()), t), quiet};

  if (display) {
    Display d = *display;
    d.image_id = stored.id;
    const GraphicsResponse shown = executeDisplay(alloc, terminal, d);
    if (stored.implicit_id) return {{msg::ok}, quiet};
    return {{shown.message, stored.id, shown.image_number, shown.placement_id}, quiet};
  }
  if (stored.implicit_id) return {{msg::ok}, quiet};
  // The number is the image's own (a chunked transmission gives it in its
  // first chunk), so a program that sent I= can tell which answer is its.
  return {{msg::ok, stored.id, stored.number, t.placement_id}, quiet};
}

Outcome query(Allocator& alloc, const TerminalView& terminal, const GraphicsCommand& command,
              const Transmission& t) noexcept {
  if (t.image_id == 0) return {{msg::image_id_required}, command.quiet};
  ImageStorage& store = terminal.store();
  auto loaded = LoadingImage::init(alloc, command, store.allowed_media.bits, store.total_limit);
  if (!loaded) return {withIds(responseMessageFor(loaded.error()), t), command.quiet};
  loaded->deinit(alloc);
  return {withIds(msg::ok, t), command.quiet};
}

// Moves the cursor past a placement: down its rows with the terminal's
// index (scrolling at the bottom margin), then to the column right of it on
// the row the index moves left the cursor on, taken one-based (so the
// cursor ends on the image's last row).
void moveCursorPast(const TerminalView& terminal, const Placement& placement, const Image& image) noexcept {
  const TerminalView::CursorOps& ops = terminal.cursor_ops;
  if (!ops.present()) return;
  const Placement::GridSize size = placement.gridSize(image, terminal);
  const std::uint32_t moves = std::min(size.rows, kMaxCursorMoveRows);
  Result<void> moved{};
  if (ops.index_rows != nullptr) {
    if (moves != 0) moved = ops.index_rows(ops.context, moves);
  } else {
    for (std::uint32_t i = 0; i < moves && moved; ++i) moved = ops.index(ops.context);
  }
  if (!moved) {
    const std::string_view name = errorName(moved.error());
    TOLVIK_LOG_WARN("kitty_gfx", "failed to move cursor: error.%.*s", static_cast<int>(name.size()),
                    name.data());
  }
  const std::uint16_t row = terminal.screen->cursor.y;
  const std::uint64_t col = std::uint64_t{placement.location.pin->x} + size.columns + 1;
  ops.set_cursor_pos(
      ops.context, row,
      static_cast<std::uint16_t>(std::min<std::uint64_t>(col, std::numeric_limits<std::uint16_t>::max())));
}

} // namespace

GraphicsResponse executeDisplay(Allocator& alloc, const TerminalView& terminal, const Display& d) noexcept {
  ImageStorage& store = terminal.store();
  GraphicsResponse response{msg::ok, d.image_id, d.image_number, d.placement_id};
  if (d.image_id == 0 && d.image_number == 0) {
    response.message = msg::id_or_number_required;
    return response;
  }
  const Image* found =
      d.image_id != 0 ? store.images.find(d.image_id) : store.newestWithNumber(d.image_number);
  if (found == nullptr) {
    response.message = msg::image_not_found;
    return response;
  }
  const Image image = *found;
  response.image_id = image.id;
  if (d.virtual_placement && d.parent_id != 0) {
    response.message = msg::virtual_with_parent;
    return response;
  }

  Placement placement;
  placement.x_offset = d.x_offset;
  placement.y_offset = d.y_offset;
  placement.source_x = d.x;
  placement.source_y = d.y;
  placement.source_width = d.width;
  placement.source_height = d.height;
  placement.columns = d.columns;
  placement.rows = d.rows;
  placement.z = d.z;
  if (d.virtual_placement) {
    placement.location = Placement::Location::virtualPlacement();
  } else {
    auto pin = terminal.pages().trackPin(*terminal.screen->cursor.page_pin);
    if (!pin) {
      const std::string_view name = errorName(pin.error());
      TOLVIK_LOG_WARN("kitty_gfx", "failed to create pin for Kitty graphics err=error.%.*s",
                      static_cast<int>(name.size()), name.data());
      response.message = msg::terminal_state;
      return response;
    }
    placement.location = Placement::Location::onGrid(*pin);
  }

  PlacementKey key{image.id, {PlacementId::Tag::external, d.placement_id}};
  if (d.placement_id == 0)
    key.placement_id = {PlacementId::Tag::internal, store.next_internal_placement_id++};
  if (auto put = store.putPlacement(alloc, terminal.pages(), key, placement); !put) {
    if (placement.location.isPin()) terminal.pages().untrackPin(placement.location.pin);
    response.message = msg::out_of_memory;
    return response;
  }

  if (placement.location.isPin() && d.cursor_movement == Display::CursorMovement::after)
    moveCursorPast(terminal, placement, image);
  return response;
}

std::optional<GraphicsResponse> executeGraphicsCommand(Allocator& alloc, const TerminalView& terminal,
                                                       const GraphicsCommand& command) noexcept {
  // A zero budget turns the protocol off on this screen.
  if (terminal.store().total_limit == 0) return std::nullopt;

  Outcome outcome{{msg::ok}, command.quiet};
  using Tag = GraphicsControl::Tag;
  switch (command.control.tag()) {
  case Tag::query: outcome = query(alloc, terminal, command, *command.control.transmission()); break;
  case Tag::transmit:
  case Tag::transmit_and_display:
    outcome = transmit(alloc, terminal, command, *command.control.transmission());
    break;
  case Tag::display: outcome.response = executeDisplay(alloc, terminal, *command.control.display()); break;
  case Tag::delete_:
    terminal.store().delete_(alloc, terminal,
                             std::get<GraphicsControl::Delete>(command.control.value).selector);
    break;
  case Tag::transmit_animation_frame:
  case Tag::control_animation:
  case Tag::compose_animation: outcome.response.message = msg::unimplemented; break;
  }

  const GraphicsResponse& response = outcome.response;
  if (!response.isOk())
    TOLVIK_LOG_WARN("kitty_gfx", "erroneous kitty graphics response: %.*s",
                    static_cast<int>(response.message.size()), response.message.data());
  switch (outcome.quiet) {
  case 0:
    if (response.image_id == 0 && response.image_number == 0) return std::nullopt;
    return response;
  case 1:
    if (response.isOk()) return std::nullopt;
    return response;
  default: return std::nullopt;
  }
}

} // namespace tolvik::graphics
