// The response messages and their wire form.
#include "graphics/execute.h"

#include <charconv>
#include <cstring>

namespace tolvik::graphics {

// Maps an error to a fixed reply text, and turns a response into the escape sequence the program
// reads. The encoder appends the pieces in wire order through a bounded writer over the caller's
// buffer and tests for overflow once, at the end. The result is a view into that buffer, so it
// holds only until the buffer is reused.
std::string_view responseMessageFor(Error error) noexcept {
  namespace m = response_message;
  switch (error) {
  case Error::InvalidData: return m::invalid_data;
  case Error::UnsupportedMedium: return m::unsupported_medium;
  case Error::TemporaryFileNotInTempDir: return m::temporary_file_not_in_temp_dir;
  case Error::TemporaryFileNotNamedCorrectly: return m::temporary_file_not_named_correctly;
  case Error::DecompressionFailed: return m::decompression_failed;
  case Error::UnsupportedFormat: return m::unsupported_format;
  case Error::DimensionsRequired: return m::dimensions_required;
  case Error::DimensionsTooLarge: return m::dimensions_too_large;
  case Error::OutOfMemory: return m::out_of_memory;
  default:
    // Loading reports only the errors above; anything else reached the
    // program's data all the same, so it is answered as invalid data.
    return m::invalid_data;
  }
}

namespace {

class Writer {
public:
  explicit Writer(std::span<std::uint8_t> buffer) noexcept : buffer_(buffer) {}

  void text(std::string_view s) noexcept {
    if (!fits(s.size())) return;
    std::memcpy(buffer_.data() + len_, s.data(), s.size());
    len_ += s.size();
  }
  void number(std::uint32_t v) noexcept {
    // Ten digits hold the largest value, 4294967295, so to_chars cannot run out of room.
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    text({digits, static_cast<std::size_t>(end - digits)});
  }
  bool overflowed() const noexcept { return overflowed_; }
  std::span<const std::uint8_t> written() const noexcept { return {buffer_.data(), len_}; }

private:
  bool fits(std::size_t n) noexcept {
    // len_ never passes the buffer's size, so the subtraction cannot wrap. The flag is sticky:
    // after one piece is dropped, a shorter later one is refused too, which keeps text with a gap
    // from building up.
    if (overflowed_ || n > buffer_.size() - len_) overflowed_ = true;
    return !overflowed_;
  }

  std::span<std::uint8_t> buffer_;
  std::size_t len_ = 0;
  bool overflowed_ = false;
};

} // namespace

std::optional<std::span<const std::uint8_t>>
encodeGraphicsResponse(const GraphicsResponse& response,
                       std::span<std::uint8_t, kResponseBufferBytes> buffer) noexcept {
  if (response.image_id == 0 && response.image_number == 0) return std::nullopt;
  Writer w(buffer);
  w.text("\x1b_G");
  if (response.image_id != 0) {
    w.text("i=");
    w.number(response.image_id);
  }
  if (response.image_number != 0) {
    if (response.image_id != 0) w.text(",");
    w.text("I=");
    w.number(response.image_number);
  }
  // The check on entry means i= or I= came before, so the comma has a key to follow: id 7 with
  // placement 3 gives i=7,p=3.
  if (response.placement_id != 0) {
    w.text(",p=");
    w.number(response.placement_id);
  }
  w.text(";");
  w.text(response.message);
  w.text("\x1b\\");
  if (w.overflowed()) return std::nullopt;
  return w.written();
}

} // namespace tolvik::graphics
