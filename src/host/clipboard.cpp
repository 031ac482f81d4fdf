#include "host/clipboard.h"

#include "host/base64.h"
#include "host/host_terminal.h"

namespace tolvik::host {

void HostTerminal::requestSystemClipboard(TtyWriter& writer) noexcept {
  // Without an allocator for the reply's text the reader could not deliver
  // it, so the terminal is not asked at all.
  if (options.system_clipboard_allocator == nullptr) return;
  if (!writer.write(kClipboardQuery)) return;
  (void)writer.flush();
}

void HostTerminal::copyToSystemClipboard(std::string_view text, Allocator& allocator,
                                         TtyWriter& writer) noexcept {
  std::span<char> encoded;
  if (!text.empty()) {
    if (!base64EncodedLengthFits(text.size())) return;
    auto buffer = allocator.alloc<char>(base64EncodedLength(text.size()));
    if (!buffer) return; // nothing is written: a cut copy would be worse
    encoded = *buffer;
    base64Encode(text, encoded);
  }
  [&]() {
    if (!writer.write(kClipboardCopyPrefix)) return;
    if (!encoded.empty() && !writer.write(std::string_view(encoded.data(), encoded.size()))) return;
    if (!writer.write(kClipboardCopyEnd)) return;
    (void)writer.flush();
  }();
  if (!encoded.empty()) allocator.free(encoded);
}

} // namespace tolvik::host
