#pragma once
// Transmitting a decoded picture to the host terminal with the kitty
// graphics protocol (HostTerminal::transmitImage, image_transmission.cpp).
// The pixels go once, under an id this layer chooses; every frame then
// places the image through cells that carry a placement with that id.

#include <cstddef>
#include <cstdint>

namespace tolvik::host {

// Base64 characters per command: the first command carries the format,
// size and id, every further one only whether more follow.
inline constexpr std::size_t kImageChunkChars = 4096;
// The pixel bytes behind one full chunk (4096 / 4 × 3).
inline constexpr std::size_t kImageChunkBytes = kImageChunkChars / 4 * 3;

struct TransmittedImage {
  std::uint32_t image_id = 0;
  std::uint16_t width = 0;  // pixels
  std::uint16_t height = 0; // pixels
  friend constexpr bool operator==(const TransmittedImage&, const TransmittedImage&) noexcept = default;
};

} // namespace tolvik::host
