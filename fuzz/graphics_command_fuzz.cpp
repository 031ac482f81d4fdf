// Feeds arbitrary bytes through the graphics command parser as APC strings
// (0x9C ends a string and starts the next, CAN starts a new one without an
// end, leaving a parser behind), then loads every command it yields as
// direct data into a small image store budget. Checks what the parser
// promises: the payload limit holds and a finished command's data never
// exceeds three bytes per four of payload.

#include "core/allocator.h"
#include "core/log.h"
#include "graphics/command_parser.h"
#include "graphics/loading_image.h"
#include "support/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uint64_t kMaxPayload = 4096;
constexpr std::uint64_t kStorageLimit = 2048;

using tolvik::fuzzing::check;

void finish(tolvik::graphics::ApcHandler& apc) {
  using namespace tolvik::graphics;
  auto result = apc.end();
  check(apc.kind() == ApcHandler::Kind::inactive);
  if (!result || !result->has_value()) return;
  GraphicsCommand& command = **result;
  check(command.bytes().size() <= kMaxPayload / 4 * 3);
  check(command.quiet <= 2);
  if (command.control.transmission() != nullptr) {
    // Direct data only: no medium of this run may touch a file.
    auto loading = LoadingImage::init(tolvik::heapAllocator(), command, 0, kStorageLimit);
    if (loading) {
      check(loading->data.size() <= kStorageLimit);
      loading->deinit(tolvik::heapAllocator());
    }
  }
  command.deinit(tolvik::heapAllocator());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvik::graphics;
  tolvik::fuzzing::silenceLogs();

  ApcHandler apc(tolvik::heapAllocator(), kMaxPayload);
  apc.reset();
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (byte == 0x9C) {
      finish(apc);
      apc.reset();
    } else if (byte == 0x18) {
      apc.reset();
    } else {
      apc.put(byte);
      if (apc.kind() == ApcHandler::Kind::graphics) check(apc.parser().payloadSize() <= kMaxPayload);
    }
  }
  finish(apc);
  apc.deinit();
  return 0;
}
