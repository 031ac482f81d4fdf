// The pixels are encoded one chunk at a time: a chunk of 4096 base64
// characters is exactly 3072 pixel bytes, so every chunk but the last
// encodes whole groups and the text comes out as if the whole picture had
// been encoded at once, without a buffer as large as the picture.

#include "host/image_transmission.h"
#include "host/base64.h"
#include "host/host_terminal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace tolvik::host {

namespace {

static_assert(kImageChunkChars % 4 == 0 && base64EncodedLength(kImageChunkBytes) == kImageChunkChars);

constexpr std::string_view kStringTerminator = "\x1b\\";

Result<void> writeNumber(TtyWriter& writer, std::uint32_t value) noexcept {
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return writer.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// "\x1b_Gf=32,s=" width ",v=" height ",i=" id [",m=1"] ";" chunk "\x1b\\",
// then "\x1b_Gm=" 1|0 ";" chunk "\x1b\\" for every further chunk.
Result<void> writeCommands(TtyWriter& writer, std::span<const std::uint8_t> pixels, std::uint16_t width,
                           std::uint16_t height, std::uint32_t id) noexcept {
  const std::string_view bytes(reinterpret_cast<const char*>(pixels.data()), pixels.size());
  std::array<char, kImageChunkChars> encoded;
  std::size_t at = 0;
  bool first = true;
  do {
    const std::size_t take = std::min(kImageChunkBytes, bytes.size() - at);
    const std::size_t chars = base64Encode(bytes.substr(at, take), encoded);
    at += take;
    const bool more = at < bytes.size();
    if (first) {
      TOLVIK_TRY(writer.write("\x1b_Gf=32,s="));
      TOLVIK_TRY(writeNumber(writer, width));
      TOLVIK_TRY(writer.write(",v="));
      TOLVIK_TRY(writeNumber(writer, height));
      TOLVIK_TRY(writer.write(",i="));
      TOLVIK_TRY(writeNumber(writer, id));
      TOLVIK_TRY(writer.write(more ? ",m=1;" : ";"));
      first = false;
    } else {
      TOLVIK_TRY(writer.write(more ? "\x1b_Gm=1;" : "\x1b_Gm=0;"));
    }
    TOLVIK_TRY(writer.write(std::string_view(encoded.data(), chars)));
    TOLVIK_TRY(writer.write(kStringTerminator));
  } while (at < bytes.size());
  return writer.flush();
}

} // namespace

std::optional<TransmittedImage> HostTerminal::transmitImage(TtyWriter& writer,
                                                            std::span<const std::uint8_t> pixels,
                                                            std::uint32_t width,
                                                            std::uint32_t height) noexcept {
  if (!capabilities.kitty_graphics) return std::nullopt;
  constexpr std::uint32_t kMaxSide = std::numeric_limits<std::uint16_t>::max();
  if (width > kMaxSide || height > kMaxSide) return std::nullopt;
  // A pixel list that does not match the size would be read past its end
  // or sent cut short: not an attempt, nothing is written.
  if (pixels.size() != static_cast<std::size_t>(width) * height * 4) return std::nullopt;

  const std::uint32_t id = next_image_id;
  // Every attempt consumes its id, also when a write fails; 0 is no id in
  // the protocol, so the count skips it when it wraps.
  next_image_id = id == std::numeric_limits<std::uint32_t>::max() ? 1 : id + 1;
  if (!writeCommands(writer, pixels, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                     id))
    return std::nullopt; // commands already written are not withdrawn
  return TransmittedImage{id, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
}

// "\x1b_Ga=d,d=I,i=" id ",q=2\x1b\\": delete by id, freeing the data; q=2
// keeps the host from answering into the tty reader.
void HostTerminal::deleteImage(TtyWriter& writer, std::uint32_t image_id) noexcept {
  if (!capabilities.kitty_graphics) return;
  if (writer.write("\x1b_Ga=d,d=I,i=") && writeNumber(writer, image_id) && writer.write(",q=2"))
    (void)writer.write(kStringTerminator);
  (void)writer.flush();
}

} // namespace tolvik::host
