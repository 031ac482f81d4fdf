// Image panes: the picture decoded once (by stb_image, after the checks
// that keep a crafted or special file away from it), reduced to the
// 1280-pixel bound, transmitted to a host that speaks the graphics
// protocol, and turned into a mosaic whenever the pane is shown as one.

#include "workspace/image/image_pane.h"

#include "workspace/image/image_alloc.h"
#include "workspace/image/mosaic.h"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::workspace {

namespace {

constexpr std::size_t kPathBuffer = 4096;

// Opens a regular file for reading, or nothing. The open is non-blocking
// (a FIFO or a device would otherwise wait for a writer or a carrier), and
// the type is checked before the open (so no device is ever opened) and on
// the descriptor after it (so a file swapped in between is caught).
std::FILE* openRegularFile(const char* path) noexcept {
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

struct Decoded {
  stbi_uc* data = nullptr;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The picture as 8-bit RGBA, or nothing; the header is read first, and a
// picture whose RGBA size exceeds the budget is never decoded.
Decoded decodeFile(std::string_view path) noexcept {
  std::array<char, kPathBuffer> name;
  if (path.size() >= name.size() || path.find('\0') != std::string_view::npos) return {};
  std::memcpy(name.data(), path.data(), path.size());
  name[path.size()] = '\0';

  std::FILE* file = openRegularFile(name.data());
  if (file == nullptr) return {};
  int w = 0, h = 0, channels = 0;
  Decoded out;
  if (stbi_info_from_file(file, &w, &h, &channels) != 0 && w > 0 && h > 0 &&
      static_cast<std::size_t>(w) * static_cast<std::size_t>(h) <= kImageRgbaBudget / 4) {
    stbi_uc* data = stbi_load_from_file(file, &w, &h, &channels, 4);
    if (data != nullptr && w > 0 && h > 0 &&
        static_cast<std::size_t>(w) * static_cast<std::size_t>(h) <= kImageRgbaBudget / 4) {
      out = {data, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)};
    } else {
      stbi_image_free(data);
    }
  }
  std::fclose(file);
  return out;
}

// Decodes the pane's picture into its pixel fields; any failure leaves
// them empty.
void decodeInto(Allocator& alloc, Pane& pane) noexcept {
  const Decoded decoded = decodeFile(pane.image_path.view());
  if (decoded.data == nullptr) return;
  std::uint64_t width = decoded.width, height = decoded.height;
  const std::uint64_t larger = std::max(width, height);
  const bool reduce = larger > kImageMaxSide;
  if (reduce) {
    width = std::max<std::uint64_t>(1, decoded.width * kImageMaxSide / larger);
    height = std::max<std::uint64_t>(1, decoded.height * kImageMaxSide / larger);
  }
  const std::size_t bytes = width * height * 4;
  auto block = alloc.allocBytes(bytes, 1);
  if (block) {
    auto* out = static_cast<std::uint8_t*>(*block);
    bool ok = true;
    if (reduce) {
      ok = stbir_resize_uint8(decoded.data, static_cast<int>(decoded.width), static_cast<int>(decoded.height),
                              0, out, static_cast<int>(width), static_cast<int>(height), 0, 4) != 0;
    } else {
      std::memcpy(out, decoded.data, bytes);
    }
    if (ok) {
      pane.pixels = std::span(out, bytes);
      pane.pixel_width = width;
      pane.pixel_height = height;
    } else {
      alloc.freeBytes(out, bytes, 1);
    }
  }
  stbi_image_free(decoded.data);
}

} // namespace

void prepareImage(Allocator& allocator, host::HostTerminal& host, host::TtyWriter& writer, Pane& pane,
                  Rect rect) noexcept {
  if (!pane.decode_attempted) {
    pane.decode_attempted = true;
    decodeInto(allocator, pane);
    if (!pane.pixels.empty()) {
      // Whatever `mosaic` is, so that "Petscii" can switch at once.
      if (const auto sent =
              host.transmitImage(writer, pane.pixels, static_cast<std::uint32_t>(pane.pixel_width),
                                 static_cast<std::uint32_t>(pane.pixel_height)))
        pane.host_image = HostImage{sent->image_id, sent->width, sent->height};
    }
  }
  if (pane.pixels.empty() || rect.width < 3 || rect.height < 2) return;
  if (!pane.mosaic && pane.host_image) return; // drawn as a placement

  const auto grid_cols = static_cast<std::uint16_t>(rect.width - 2);
  const auto grid_rows = static_cast<std::uint16_t>(rect.height - 1);
  if (!pane.mosaic_cells.empty() && pane.mosaic_grid_cols == grid_cols &&
      pane.mosaic_grid_rows == grid_rows && pane.mosaic_term_palette == pane.term_palette &&
      pane.mosaic_text_glyphs == pane.text_glyphs)
    return;
  freeMosaic(allocator, pane);
  const auto built = buildMosaic(allocator, pane.pixels, pane.pixel_width, pane.pixel_height, grid_cols,
                                 grid_rows, pane.term_palette ? kTermPalette : kC64Palette,
                                 pane.text_glyphs ? textGlyphs() : blockGlyphs());
  pane.mosaic_grid_cols = grid_cols;
  pane.mosaic_grid_rows = grid_rows;
  pane.mosaic_term_palette = pane.term_palette;
  pane.mosaic_text_glyphs = pane.text_glyphs;
  if (built) { // otherwise the mosaic stays empty and the next frame tries again
    pane.mosaic_cells = built->cells;
    pane.mosaic_cols = built->cols;
    pane.mosaic_rows = built->rows;
  }
}

void deleteHostImage(host::HostTerminal& host, host::TtyWriter& writer, Pane& pane) noexcept {
  if (!pane.host_image) return;
  host.deleteImage(writer, pane.host_image->id);
  pane.host_image.reset();
}

} // namespace tolvik::workspace
