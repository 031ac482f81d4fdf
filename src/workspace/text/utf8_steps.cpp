#include "workspace/text/utf8_steps.h"

#include "host/utf8.h"
#include "workspace/text/line_cells.h"

namespace tolvik::workspace {

namespace {

constexpr bool isContinuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }
constexpr bool isAscii(char c) noexcept { return static_cast<unsigned char>(c) < 0x80; }
constexpr bool isControl(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// How far back a character's start is looked for. Real clusters are a few
// code points; past this a crafted run of marks is cut at a UTF-8
// sequence, so a step never costs more than this many bytes of decoding.
constexpr std::size_t kMaxLookBack = 1024;

// The UTF-8 sequence that holds byte `pos`, as the strict decoder splits
// text: a continuation byte belongs to the well-formed sequence whose lead
// byte is at most three bytes back.
std::size_t utf8SequenceStart(std::string_view s, std::size_t pos) noexcept {
  if (pos >= s.size() || !isContinuation(s[pos])) return pos;
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    const std::size_t lead = pos - back;
    if (isContinuation(s[lead])) continue;
    const host::Utf8Step step = host::utf8DecodeStrict(s, lead);
    return step.status == host::Utf8Status::ok && step.length > back ? lead : pos;
  }
  return pos;
}

} // namespace

std::size_t sequenceLength(std::string_view s, std::size_t pos) noexcept {
  // A control byte (a line feed too) ends every cluster before it, so the
  // cluster is found without cutting the line out of the text.
  return clusterLength(s, pos);
}

std::size_t sequenceStart(std::string_view s, std::size_t pos) noexcept {
  if (pos >= s.size()) return pos;
  // Two ASCII bytes always part (a line feed ends a line either way).
  if (isAscii(s[pos]) && (pos == 0 || isAscii(s[pos - 1]))) return pos;
  // Back to a certain boundary: the text's start, just after a control
  // byte, or between two ASCII bytes; then the clusters forward from there.
  std::size_t from = pos;
  while (from > 0 && !isControl(s[from - 1]) && !(isAscii(s[from - 1]) && isAscii(s[from]))) {
    if (pos - from >= kMaxLookBack) {
      from = utf8SequenceStart(s, from);
      break;
    }
    --from;
  }
  while (true) {
    const std::size_t length = clusterLength(s, from);
    if (length == 0 || from + length > pos) return from;
    from += length;
  }
}

std::size_t sequenceEnd(std::string_view s, std::size_t pos) noexcept {
  if (pos >= s.size()) return pos;
  const std::size_t start = sequenceStart(s, pos);
  return start + sequenceLength(s, start);
}

std::size_t previousSequence(std::string_view s, std::size_t pos) noexcept {
  if (pos == 0) return 0;
  return sequenceStart(s, pos - 1);
}

std::size_t lastSequenceStart(std::string_view s) noexcept {
  return s.empty() ? 0 : sequenceStart(s, s.size() - 1);
}

std::size_t wholeSequencesPrefix(std::string_view bytes, std::size_t room) noexcept {
  if (room >= bytes.size()) return bytes.size();
  return utf8SequenceStart(bytes, room);
}

} // namespace tolvik::workspace
