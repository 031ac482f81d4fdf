#pragma once
// Running a parsed graphics command against the image store of the
// terminal's active screen, and the response the program gets back.
//
//   GraphicsCommand ─▶ executeGraphicsCommand ─▶ GraphicsResponse (or none)
//                          │                          │
//                          ▼                          ▼
//        store: loading slot, images, placements    encodeGraphicsResponse
//                                                   ─▶ ESC _ G i=…;OK ST
//
// The stream handler's apc_end builds the command (command_parser.h), runs
// it here, encodes the response into its 1,024-byte buffer and writes it
// through its write_pty callback.
//
// Module split: execute.cpp (dispatch, transmissions, queries, display,
// quiet levels), execute_inflate.cpp (zlib), execute_response.cpp (the
// messages and the wire form).

#include "core/allocator.h"
#include "core/assert.h"
#include "core/byte_list.h"
#include "core/expected.h"
#include "graphics/command.h"
#include "graphics/terminal_view.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::graphics {

// The texts of the responses.
namespace response_message {
inline constexpr std::string_view ok = "OK";
inline constexpr std::string_view invalid_data = "EINVAL: invalid data";
inline constexpr std::string_view unsupported_medium = "EINVAL: unsupported medium";
inline constexpr std::string_view temporary_file_not_in_temp_dir = "EINVAL: temporary file not in temp dir";
inline constexpr std::string_view temporary_file_not_named_correctly =
    "EINVAL: temporary file not named correctly";
inline constexpr std::string_view decompression_failed = "EINVAL: decompression failed";
inline constexpr std::string_view unsupported_format = "EINVAL: unsupported format";
inline constexpr std::string_view dimensions_required = "EINVAL: dimensions required";
inline constexpr std::string_view dimensions_too_large = "EINVAL: dimensions too large";
inline constexpr std::string_view out_of_memory = "ENOMEM: out of memory";
inline constexpr std::string_view image_id_required = "EINVAL: image ID required";
inline constexpr std::string_view id_and_number_exclusive =
    "EINVAL: image ID and number are mutually exclusive";
inline constexpr std::string_view id_or_number_required = "EINVAL: image ID or number required";
inline constexpr std::string_view image_not_found = "ENOENT: image not found";
inline constexpr std::string_view virtual_with_parent = "EINVAL: virtual placement cannot refer to a parent";
inline constexpr std::string_view terminal_state = "EINVAL: failed to prepare terminal state";
inline constexpr std::string_view unimplemented = "ERROR: unimplemented action";
} // namespace response_message

// The message of a failed transmission or query step.
std::string_view responseMessageFor(Error error) noexcept;

struct GraphicsResponse {
  std::string_view message = response_message::ok; // one of response_message
  std::uint32_t image_id = 0;
  std::uint32_t image_number = 0;
  std::uint32_t placement_id = 0;

  bool isOk() const noexcept { return message == response_message::ok; }
};

// Widest and tallest image accepted, in pixels.
inline constexpr std::uint32_t kMaxImageDimension = 10'000;
// Rows a placement moves the cursor down at most: the result is clamped to
// the screen anyway, and a hostile row count must not stall the terminal.
inline constexpr std::uint32_t kMaxCursorMoveRows = 65'535;

// Runs one command against `terminal.store()`, the active screen's store.
// None: no answer is due (quiet level, no ids, or a store whose total_limit
// is 0, which changes nothing and logs nothing). Every answer other than
// "OK" is logged, whether or not it is returned.
std::optional<GraphicsResponse> executeGraphicsCommand(Allocator& alloc, const TerminalView& terminal,
                                                       const GraphicsCommand& command) noexcept;

// The display action (also the display half of transmit-and-display):
// places the image at the cursor and moves the cursor past it.
GraphicsResponse executeDisplay(Allocator& alloc, const TerminalView& terminal,
                                const Display& display) noexcept;

// Inflates a zlib stream (RFC 1950) into `out` (empty on entry), which
// takes one buffer of `max_bytes` (the size the image must have) before
// inflating and never grows: a stream that would pass it is stopped there,
// so a small stream that inflates to gigabytes costs at most max_bytes of
// memory. Every failure is logged and is DecompressionFailed; `out` is
// then empty.
Result<void> inflateImageData(Allocator& alloc, std::span<const std::uint8_t> in, std::uint64_t max_bytes,
                              ByteList& out) noexcept;

// The size of the buffer a response is encoded into.
inline constexpr std::size_t kResponseBufferBytes = 1024;

// The wire form: ESC _ G, then "i=" id, "I=" number (after a "," when i=
// came first) and ",p=" placement id for those that are not 0, then ";",
// the message and ESC \. None when both the image id and number are 0
// (nothing is written then) or when it does not fit the buffer.
std::optional<std::span<const std::uint8_t>>
encodeGraphicsResponse(const GraphicsResponse& response,
                       std::span<std::uint8_t, kResponseBufferBytes> buffer) noexcept;

} // namespace tolvik::graphics
