#include "workspace/utf8_steps.h"

#include "host/utf8.h"

namespace tolvik::workspace {

namespace {

constexpr bool isContinuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

} // namespace

std::size_t sequenceLength(std::string_view s, std::size_t pos) noexcept {
  if (pos >= s.size()) return 0;
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  const host::Utf8Step step = host::utf8DecodeStrict(s, pos);
  return step.status == host::Utf8Status::ok ? step.length : 1;
}

std::size_t sequenceStart(std::string_view s, std::size_t pos) noexcept {
  if (pos >= s.size() || !isContinuation(s[pos])) return pos;
  // A continuation byte belongs to the well-formed sequence whose lead byte
  // is at most three bytes back; a lead byte, ASCII or an invalid byte that
  // is no continuation starts a sequence however segmenting began, since no
  // well-formed sequence holds one after its first byte.
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    const std::size_t lead = pos - back;
    if (isContinuation(s[lead])) continue;
    return sequenceLength(s, lead) > back ? lead : pos;
  }
  return pos;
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

std::size_t lastSequenceStart(std::string_view s) noexcept { return s.empty() ? 0 : sequenceStart(s, s.size() - 1); }

std::size_t wholeSequencesPrefix(std::string_view bytes, std::size_t room) noexcept {
  if (room >= bytes.size()) return bytes.size();
  return sequenceStart(bytes, room);
}

} // namespace tolvik::workspace
