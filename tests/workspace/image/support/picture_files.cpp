/*
 * Builds small RGBA pictures in memory and writes them as image files into a temporary directory
 * that lives as long as its PictureDir. The picture functions fill four bytes per pixel, and the
 * writers read the same layout, dropping alpha for BMP and PPM. PPM files and bare PNG headers are
 * put together as byte strings and go through writeBytes(), while stb_image_write produces the PNG
 * and BMP files. A failed write is reported as a test failure, and the path is returned all the
 * same.
 */
#include "workspace/image/support/picture_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO_FOPEN_S
// Third-party C code written for C's conversion rules.
#pragma GCC diagnostic push
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#endif
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace tolvik::workspace::testing {

Picture solidPicture(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b) {
  Picture p{width, height, {}};
  // Widened before multiplying, so that the product of two 32-bit sizes does not wrap.
  p.rgba.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, 255});
  return p;
}

Picture patternPicture(std::uint32_t width, std::uint32_t height) {
  Picture p{width, height, {}};
  p.rgba.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      p.rgba.insert(p.rgba.end(),
                    {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 5 + x / 3),
                     static_cast<std::uint8_t>(x ^ y), 255});
  return p;
}

// Bit 0 is the leftmost pixel: rows[1] = 0x01 lights the pixel at byte (1 * 8 + 0) * 4 = 32. Only
// the three colour bytes change, so alpha stays 255.
Picture bitmapPicture(const std::uint8_t (&rows)[8]) {
  Picture p = solidPicture(8, 8, 0, 0, 0);
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = 0; j < 8; ++j)
      if ((rows[i] >> j) & 1u)
        for (std::size_t c = 0; c < 3; ++c) p.rgba[(i * 8 + j) * 4 + c] = 255;
  return p;
}

PictureDir::PictureDir() {
  // mkdtemp() replaces the X's in place, so it needs a writable buffer, and dir_ is copied from it
  // afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tolvik-pictures-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
  dir_ = tmpl;
}

PictureDir::~PictureDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string PictureDir::path(std::string_view name) const { return dir_ + "/" + std::string(name); }

std::string PictureDir::writePng(std::string_view name, const Picture& p) const {
  const std::string file = path(name);
  EXPECT_NE(stbi_write_png(file.c_str(), static_cast<int>(p.width), static_cast<int>(p.height), 4,
                           p.rgba.data(), static_cast<int>(p.width * 4)),
            0);
  return file;
}

std::string PictureDir::writeBmp(std::string_view name, const Picture& p) const {
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < p.rgba.size(); i += 4)
    rgb.insert(rgb.end(), {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]});
  const std::string file = path(name);
  EXPECT_NE(
      stbi_write_bmp(file.c_str(), static_cast<int>(p.width), static_cast<int>(p.height), 3, rgb.data()), 0);
  return file;
}

std::string PictureDir::writePpm(std::string_view name, const Picture& p) const {
  std::string bytes = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  for (std::size_t i = 0; i < p.rgba.size(); i += 4)
    bytes.append(
        {static_cast<char>(p.rgba[i]), static_cast<char>(p.rgba[i + 1]), static_cast<char>(p.rgba[i + 2])});
  return writeBytes(name, bytes);
}

std::string PictureDir::writeBytes(std::string_view name, std::string_view bytes) const {
  const std::string file = path(name);
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good());
  return file;
}

namespace {

// The bitwise CRC-32 that PNG chunks carry. In the inner loop, 0 - (crc & 1) is all ones or all
// zeros, so the polynomial is applied only when the bit shifted out is 1.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    // Through uint8_t first: a negative char would otherwise sign-extend and flip the upper 24
    // bits too.
    crc ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores integers: 258 becomes 00 00 01 02.
void put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, but the checksum covers the type and the data.
void chunk(std::string& s, std::string_view type, std::string_view data) {
  put32(s, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  s.append(body);
  put32(s, crc32(body));
}

} // namespace

// The file is 69 bytes long whatever size it claims. The IDAT view is given its length because the
// literal contains zero bytes, where a plain conversion would stop.
std::string PictureDir::writePngHeader(std::string_view name, std::uint32_t width,
                                       std::uint32_t height) const {
  std::string s = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.append({8, 6, 0, 0, 0}); // 8-bit RGBA, deflate, no filter variant, no interlace
  chunk(s, "IHDR", ihdr);
  // A zlib stream of a few zero bytes: the decoder must refuse before it.
  chunk(s, "IDAT", std::string_view("\x78\x9c\x63\x60\x60\x60\x00\x00\x00\x04\x00\x01", 12));
  chunk(s, "IEND", "");
  return writeBytes(name, s);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace tolvik::workspace::testing
