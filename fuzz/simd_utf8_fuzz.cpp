// The vector byte routines against the plain references, on any bytes: UTF-8
// decoding up to ESC, lossy decoding, the held-back tail, the byte search,
// and base64 (out of place and in place) of the same bytes.

#include "simd/base64.h"
#include "simd/find_byte.h"
#include "simd/utf8.h"

#include "simd/support/base64_reference.h"
#include "simd/support/utf8_reference.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tolvik::simd;

// Aborts in every build, whereas an assert would vanish under NDEBUG.
void require(bool ok) {
  if (!ok) std::abort();
}

// One output slot per input byte is enough as long as no decoder yields more code points than it
// was given bytes; a write beyond that leaves the buffer. Both decoders share the buffer, and only
// the first `count` or `lossy` entries are compared, so leftovers of the first run do not matter.
void checkUtf8(const std::uint8_t* data, std::size_t size) {
  const auto& reference = testing::Utf8Reference::get();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint32_t> out(size);

  std::size_t count = 0;
  const std::size_t consumed = simd_utf8_decode_to_esc(data, size, out.data(), &count);
  const auto [expectedConsumed, expectedCps] = reference.decodeToEsc(bytes);
  require(consumed == expectedConsumed);
  require(std::vector<std::uint32_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count)) ==
          expectedCps);

  const std::size_t lossy = utf8_decode_lossy(data, size, out.data());
  require(std::vector<std::uint32_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(lossy)) ==
          reference.codePoints(bytes));
  require(utf8_complete_prefix_len(data, size) == reference.completePrefix(bytes));
}

// The first byte is the needle and the rest the text searched, so a single byte searches an empty
// range. A miss must return the length of the rest: bytes 61 62 61 expect 1, bytes 61 62 63 expect
// 2.
void checkFind(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t needle = data[0];
  const std::uint8_t* rest = data + 1;
  const std::size_t expected = static_cast<std::size_t>(std::find(rest, rest + size - 1, needle) - rest);
  require(simd_find_byte(needle, rest, size - 1) == expected);
}

void checkBase64(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = testing::base64DecodeReference(text);
  const std::uint64_t bound = base64_decoded_len_max(data, size);
  std::vector<std::uint8_t> out(bound);
  const std::int64_t n = base64_decode_bytes(data, size, out.data());
  // When the reference rejects the text, the result must be exactly -1. Otherwise the sign and the
  // bound are tested first, so that the view built from `n` never reaches past `out`.
  require(expected ? n >= 0 && static_cast<std::uint64_t>(n) <= bound &&
                         std::string_view(reinterpret_cast<const char*>(out.data()),
                                          static_cast<std::size_t>(n)) == *expected
                   : n == -1);
  std::vector<std::uint8_t> inPlace(data, data + size);
  const std::int64_t m = base64_decode_bytes(inPlace.data(), size, inPlace.data());
  // Decoding over its own input must give the same result, failure included. After a failure the
  // bytes are not compared.
  require(m == n && (m < 0 || std::equal(inPlace.begin(), inPlace.begin() + m, out.begin())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy: reads past the end are caught.
  const std::vector<std::uint8_t> copy(data, data + size);
  checkUtf8(copy.data(), size);
  checkFind(copy.data(), size);
  checkBase64(copy.data(), size);
  return 0;
}
