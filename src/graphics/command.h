#pragma once
// Graphics commands as programs send them inside APC strings:
//
//   ESC _ G a=T,f=24,s=1,v=1,i=31 ; <base64 payload> ESC \ (ST)
//          └─ key=value pairs ──┘   └─ optional ─────┘
//
// The records below are what a finished string parses into; the byte-level
// parser that builds them is in command_parser.h.

#include "core/allocator.h"
#include "core/assert.h"
#include "core/byte_list.h"

#include <cstdint>
#include <span>
#include <variant>

namespace tolvik::graphics {

struct Transmission {
  enum class Format : std::uint8_t { rgb = 0, rgba = 1, png = 2, gray_alpha = 3, gray = 4 };
  enum class Medium : std::uint8_t { direct = 0, file = 1, temporary_file = 2, shared_memory = 3 };
  enum class Compression : std::uint8_t { none = 0, zlib_deflate = 1 };

  std::uint32_t width = 0;                     // s, pixels
  std::uint32_t height = 0;                    // v, pixels
  std::uint32_t size = 0;                      // S, bytes to read from a file or shared memory
  std::uint32_t offset = 0;                    // O, byte offset in a file or shared memory
  std::uint32_t image_id = 0;                  // i
  std::uint32_t image_number = 0;              // I
  std::uint32_t placement_id = 0;              // p
  Format format = Format::rgba;                // f
  Medium medium = Medium::direct;              // t
  Compression compression = Compression::none; // o
  bool more_chunks = false;                    // m, only ever set for direct data
};

// Bytes of one pixel in a raw format; 0 for png, which has no fixed size.
constexpr std::uint32_t bytesPerPixel(Transmission::Format format) noexcept {
  switch (format) {
  case Transmission::Format::rgb: return 3;
  case Transmission::Format::rgba: return 4;
  case Transmission::Format::gray_alpha: return 2;
  case Transmission::Format::gray: return 1;
  case Transmission::Format::png: return 0;
  }
  return 0;
}

struct Display {
  enum class CursorMovement : std::uint8_t { after = 0, none = 1 };

  std::uint32_t image_id = 0;                             // i
  std::uint32_t image_number = 0;                         // I
  std::uint32_t placement_id = 0;                         // p
  std::uint32_t x = 0;                                    // x, left edge of the shown part, pixels
  std::uint32_t y = 0;                                    // y
  std::uint32_t width = 0;                                // w
  std::uint32_t height = 0;                               // h
  std::uint32_t x_offset = 0;                             // X, inside the first cell
  std::uint32_t y_offset = 0;                             // Y
  std::uint32_t columns = 0;                              // c
  std::uint32_t rows = 0;                                 // r
  std::uint32_t parent_id = 0;                            // P
  std::uint32_t parent_placement_id = 0;                  // Q
  std::int32_t horizontal_offset = 0;                     // H
  std::int32_t vertical_offset = 0;                       // V
  std::int32_t z = 0;                                     // z
  CursorMovement cursor_movement = CursorMovement::after; // C
  bool virtual_placement = false;                         // U
};

// What a delete command removes. One record for every selector: the fields a
// tag does not carry stay 0.
//
//   all, intersect_cursor, animation_frames  delete_data
//   id                                       image_id, placement_id
//   newest                                   image_number, placement_id
//   intersect_cell, range                    x, y
//   intersect_cell_z                         x, y, z
//   column                                   x
//   row                                      y
//   z                                        z
struct DeleteSelector {
  enum class Tag : std::uint8_t {
    all = 0,
    id = 1,
    newest = 2,
    intersect_cursor = 3,
    animation_frames = 4,
    intersect_cell = 5,
    intersect_cell_z = 6,
    range = 7,
    column = 8,
    row = 9,
    z = 10,
  };

  Tag tag = Tag::all;
  bool delete_data = false; // the upper-case letter: free images left without a placement
  std::uint32_t image_id = 0;
  std::uint32_t image_number = 0;
  std::uint32_t placement_id = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::int32_t z = 0;
};

// The animation commands are parsed and checked, never acted on.
// Fields are named after their keys; an upper-case key gets `_upper`.
struct AnimationFrame {
  std::uint32_t x = 0, y = 0, c = 0, r = 0, x_upper = 0, y_upper = 0;
  std::int32_t z = 0;
};
struct AnimationControl {
  std::uint32_t s = 0, r = 0, c = 0, v = 0;
  std::int32_t z = 0;
};
struct AnimationComposition {
  std::uint32_t c = 0, r = 0, x = 0, y = 0, w = 0, h = 0, x_upper = 0, y_upper = 0, c_upper = 0;
};

// The control of a command, by the key `a`. The alternatives are in tag
// order, so index() is the tag's value.
struct GraphicsControl {
  enum class Tag : std::uint8_t {
    query = 0,
    transmit = 1,
    transmit_and_display = 2,
    display = 3,
    delete_ = 4, // `delete` is a keyword
    transmit_animation_frame = 5,
    control_animation = 6,
    compose_animation = 7,
  };

  struct Query {
    Transmission transmission;
  };
  struct Transmit {
    Transmission transmission;
  };
  struct TransmitAndDisplay {
    Transmission transmission;
    Display display;
  };
  struct DisplayImage {
    Display display;
  };
  struct Delete {
    DeleteSelector selector;
  };
  using Value = std::variant<Query, Transmit, TransmitAndDisplay, DisplayImage, Delete, AnimationFrame,
                             AnimationControl, AnimationComposition>;

  Value value;

  Tag tag() const noexcept { return static_cast<Tag>(value.index()); }
  // The transmission of a query, transmit or transmit_and_display; else null.
  const Transmission* transmission() const noexcept;
  // The display of a transmit_and_display or display; else null.
  const Display* display() const noexcept;
};

// A parsed command. Owns its decoded payload; release it with deinit using
// the allocator the parser was given.
struct GraphicsCommand {
  GraphicsControl control{GraphicsControl::Transmit{}};
  std::uint8_t quiet = 0; // 0 every response, 1 no "OK" responses, 2 none
  ByteList data;          // the decoded payload, empty when there was none

  std::span<const std::uint8_t> bytes() const noexcept { return data.items(); }
  void deinit(Allocator& alloc) noexcept { data.deinit(alloc); }
};

} // namespace tolvik::graphics
