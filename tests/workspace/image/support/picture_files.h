#pragma once
// Picture files made by the tests themselves, in a private directory that
// goes with the fixture: PNG and BMP through stb_image_write, PPM and
// crafted headers by hand.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::workspace::testing {

// RGBA rows, top to bottom.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

Picture solidPicture(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b);
// Every pixel different, alpha opaque.
Picture patternPicture(std::uint32_t width, std::uint32_t height);
// An 8 × 8 picture: `rows` bytes as a glyph bitmap, set bits white on black.
Picture bitmapPicture(const std::uint8_t (&rows)[8]);

class PictureDir {
public:
  PictureDir();
  ~PictureDir();
  PictureDir(const PictureDir&) = delete;
  PictureDir& operator=(const PictureDir&) = delete;

  std::string path(std::string_view name) const;
  std::string writePng(std::string_view name, const Picture& picture) const;
  std::string writeBmp(std::string_view name, const Picture& picture) const; // 24-bit
  std::string writePpm(std::string_view name, const Picture& picture) const; // binary P6
  std::string writeBytes(std::string_view name, std::string_view bytes) const;
  // A PNG signature and header claiming the size, then a small data chunk.
  std::string writePngHeader(std::string_view name, std::uint32_t width, std::uint32_t height) const;

private:
  std::string dir_;
};

std::string readFile(const std::string& path);

} // namespace tolvik::workspace::testing
