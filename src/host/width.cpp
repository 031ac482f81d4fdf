/*
 * Measures UTF-8 text in terminal columns by one of three methods that stringWidth picks from.
 * Widths of single code points come from the packed property records. The cluster method also
 * steps through the grapheme break table and lets ClusterWidth settle each cluster, and the
 * joiner-splitting method runs that same walk on each piece. Totals are kept in 16 bits and wrap
 * on overflow.
 */
#include "host/width.h"

#include "host/unicode_tables.h"

namespace tolvik::host {

namespace {

constexpr std::string_view kZwjBytes = "\xe2\x80\x8d";

using detail::ClusterWidth;
using detail::isEmojiModifier;
using detail::isPrintableAscii;
using detail::recordWidth;

// The mask drops the emoji and width bits that lie above the five bits of the break property.
inline unsigned recordBreakProperty(std::uint16_t record) { return (record >> detail::kGbpShift) & 0x1fu; }

inline std::uint16_t add16(std::uint16_t a, std::uint16_t b) { return static_cast<std::uint16_t>(a + b); }

std::uint16_t unicodeWidth(std::string_view text) noexcept {
  Utf8Decoder decoder(text);
  std::optional<char32_t> first = utf8DecodeNext(decoder);
  if (!first) return 0;
  char32_t cp = *first;
  std::uint16_t record = detail::propertyRecord(cp);
  std::size_t state = 0;
  std::uint16_t total = 0;
  ClusterWidth cluster;
  for (;;) {
    // Runs of printable ASCII: two such characters are always separate
    // clusters of one column, whatever the carried state.
    if (cluster.empty && cp < 0x80 && isPrintableAscii(static_cast<unsigned char>(cp))) {
      const std::size_t run_start = decoder.offset;
      while (decoder.offset < text.size() &&
             isPrintableAscii(static_cast<unsigned char>(text[decoder.offset])))
        ++decoder.offset;
      // The last character of the run stays pending, since a combining mark may follow and join
      // its cluster. For "abc" and then U+0301, the run adds 2, which stands for a and b, and c
      // goes on to cluster.add.
      if (decoder.offset != run_start) {
        total = add16(total, static_cast<std::uint16_t>(decoder.offset - run_start));
        cp = static_cast<unsigned char>(text[decoder.offset - 1]);
        record = detail::propertyRecord(cp);
        state = 0;
      }
    }
    cluster.add(cp, record);
    std::optional<char32_t> next = utf8DecodeNext(decoder);
    if (!next) break;
    const std::uint16_t next_record = detail::propertyRecord(*next);
    const std::uint8_t entry = graphemeBreakEntry(
        static_cast<BreakState>(state), static_cast<GraphemeBreakProperty>(recordBreakProperty(record)),
        static_cast<GraphemeBreakProperty>(recordBreakProperty(next_record)));
    // An entry holds the next state above a low bit that says whether a cluster ends between the
    // two code points.
    state = entry >> 1;
    if ((entry & 1) != 0) total = add16(total, cluster.finish());
    cp = *next;
    record = next_record;
  }
  // The last cluster has no code point after it to close it, so it is added here.
  return add16(total, cluster.finish());
}

std::uint16_t wcwidthWidth(std::string_view text) noexcept {
  Utf8Decoder decoder(text);
  std::uint16_t total = 0;
  while (decoder.offset < text.size()) {
    const auto byte = static_cast<unsigned char>(text[decoder.offset]);
    if (byte < 0x80) {
      ++decoder.offset;
      if (isPrintableAscii(byte)) total = add16(total, 1);
      continue;
    }
    std::optional<char32_t> cp = utf8DecodeNext(decoder);
    if (!cp) break;
    std::int16_t w = isEmojiModifier(*cp) ? std::int16_t{2} : recordWidth(detail::propertyRecord(*cp));
    // C1 controls have width -1, which would turn into 65535 in the cast.
    if (w > 0) total = add16(total, static_cast<std::uint16_t>(w));
  }
  return total;
}

std::uint16_t splitZwjWidth(std::string_view text) noexcept {
  std::uint16_t total = 0;
  for (;;) {
    const std::size_t joiner = text.find(kZwjBytes);
    // With no joiner left, substr takes the whole rest, so the tail is counted before the return.
    total = add16(total, unicodeWidth(text.substr(0, joiner)));
    if (joiner == std::string_view::npos) return total;
    text.remove_prefix(joiner + kZwjBytes.size());
  }
}

} // namespace

std::int16_t codepointWidth(char32_t cp) noexcept { return recordWidth(detail::propertyRecord(cp)); }

std::int16_t codepointWidth(char32_t cp, EastAsianWidth east_asian_width,
                            GeneralCategory general_category) noexcept {
  return codepointWidthRule(cp, east_asian_width, general_category);
}

std::uint16_t stringWidth(std::string_view text, WidthMethod method) noexcept {
  // Window.print measures cluster by cluster, most of them one byte: a
  // control counts 0, anything else (a lone non-ASCII byte reads as U+FFFD)
  // 1 under every method.
  if (text.size() == 1) {
    const auto byte = static_cast<unsigned char>(text[0]);
    return byte < 0x20 || byte == 0x7f ? 0 : 1;
  }
  switch (method) {
  case WidthMethod::unicode: return unicodeWidth(text);
  case WidthMethod::wcwidth: return wcwidthWidth(text);
  case WidthMethod::split_zwj: return splitZwjWidth(text);
  }
  return 0;
}

} // namespace tolvik::host
