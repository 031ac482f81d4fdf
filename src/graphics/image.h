#pragma once
// One image of the graphics protocol: the record an image being loaded fills
// in and the image store keeps. In a header of its own so that the loading
// image and the store, which holds a loading image, both include it.

#include "core/allocator.h"
#include "graphics/command.h"

#include <cstdint>
#include <span>

namespace tolvik::graphics {

// Nanoseconds since the Unix epoch.
__extension__ typedef __int128 TransmitTime;

struct Image {
  TransmitTime transmit_time = 0; // wall clock when stored; 0 when it could not be read
  std::span<std::uint8_t> data;   // owned pixel data, exactly its length, already decompressed
  std::uint32_t id = 0;
  std::uint32_t number = 0; // the I value, 0 when none
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Transmission::Format format = Transmission::Format::rgba;
  Transmission::Compression compression = Transmission::Compression::none;
  bool implicit_id = false; // the id came from the store's counter

  void deinit(Allocator& alloc) noexcept {
    alloc.free(data);
    data = {};
  }
};

} // namespace tolvik::graphics
