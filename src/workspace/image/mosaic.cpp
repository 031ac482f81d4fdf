// buildMosaic: per cell, 64 sub-block colours, each matched to the palette;
// up to four candidate colours by how many sub-blocks chose them; then every
// ordered pair of candidates against every glyph, the best (pair, glyph)
// being the cell. A pair's error for a glyph is its all-background error
// plus, for each set bit, the sub-block's foreground distance less its
// background distance; that sum S is shared by the pair's two orders
// (E(a, b) = B(b) + S, E(b, a) = B(a) − S), so it is computed once per
// unordered pair and the ordered pairs are then compared in their order.

#include "workspace/image/mosaic.h"

#include "workspace/image/mosaic_font.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace tolvik::workspace {

namespace {

using Rows = std::array<std::uint8_t, 8>;

constexpr Rows uniform(std::uint8_t byte) {
  Rows r{};
  r.fill(byte);
  return r;
}

// Sextant pattern bit 2·band is the band's left part, 2·band + 1 its right
// part; the bands are rows 0–2, 3–5 and 6–7.
constexpr Rows sextant(unsigned pattern) {
  Rows r{};
  for (unsigned row = 0; row < 8; ++row) {
    const unsigned band = row < 3 ? 0 : row < 6 ? 1 : 2;
    unsigned byte = 0;
    if ((pattern >> (2 * band)) & 1u) byte |= 0x0F;
    if ((pattern >> (2 * band + 1)) & 1u) byte |= 0xF0;
    r[row] = static_cast<std::uint8_t>(byte);
  }
  return r;
}

constexpr Rows quadrants(bool upper_left, bool upper_right, bool lower_left, bool lower_right) {
  Rows r{};
  for (unsigned row = 0; row < 8; ++row) {
    const bool upper = row < 4;
    unsigned byte = 0;
    if (upper ? upper_left : lower_left) byte |= 0x0F;
    if (upper ? upper_right : lower_right) byte |= 0xF0;
    r[row] = static_cast<std::uint8_t>(byte);
  }
  return r;
}

constexpr Rows diagonal(bool falling) {
  Rows r{};
  for (unsigned row = 0; row < 8; ++row)
    r[row] = static_cast<std::uint8_t>(falling ? 1u << row : 0x80u >> row);
  return r;
}

constexpr Rows unite(Rows a, Rows b) {
  for (std::size_t i = 0; i < 8; ++i) a[i] = static_cast<std::uint8_t>(a[i] | b[i]);
  return a;
}

// The sextant range lacks the two column patterns (21 and 42), whose
// places the half blocks take.
constexpr char32_t sextantCodepoint(unsigned pattern) {
  if (pattern < 21) return 0x1FB00 + pattern - 1;
  if (pattern == 21) return 0x258C;
  if (pattern < 42) return 0x1FB00 + pattern - 2;
  if (pattern == 42) return 0x2590;
  return 0x1FB00 + pattern - 3;
}

constexpr std::array<MosaicGlyph, kTextGlyphCount> makeTextSet() {
  std::array<MosaicGlyph, kTextGlyphCount> t{};
  std::size_t n = 0;
  t[n++] = {Rows{}, U' '};
  for (unsigned p = 1; p <= 62; ++p) t[n++] = {sextant(p), sextantCodepoint(p)};
  t[n++] = {uniform(0xFF), 0x2588};
  t[n++] = {quadrants(true, true, false, false), 0x2580};
  t[n++] = {quadrants(false, false, true, true), 0x2584};
  t[n++] = {quadrants(true, false, false, false), 0x2598};
  t[n++] = {quadrants(false, true, false, false), 0x259D};
  t[n++] = {quadrants(false, false, true, false), 0x2596};
  t[n++] = {quadrants(false, false, false, true), 0x2597};
  t[n++] = {quadrants(true, false, false, true), 0x259A};
  t[n++] = {quadrants(false, true, true, false), 0x259E};
  t[n++] = {quadrants(true, true, true, false), 0x259B};
  t[n++] = {quadrants(true, true, false, true), 0x259C};
  t[n++] = {quadrants(true, false, true, true), 0x2599};
  t[n++] = {quadrants(false, true, true, true), 0x259F};
  constexpr Rows horizontal{0, 0, 0, 0xFF, 0xFF, 0, 0, 0};
  t[n++] = {horizontal, 0x2500};
  t[n++] = {uniform(0x18), 0x2502};
  t[n++] = {unite(horizontal, uniform(0x18)), 0x253C};
  t[n++] = {diagonal(true), 0x2572};
  t[n++] = {diagonal(false), 0x2571};
  t[n++] = {unite(diagonal(true), diagonal(false)), 0x2573};
  for (std::size_t c = font::kFirst; c < font::kFirst + font::kCount; ++c)
    t[n++] = {font::rows(c), static_cast<char32_t>(c)};
  return t;
}

constexpr std::array<MosaicGlyph, kTextGlyphCount> kTextSet = makeTextSet();
static_assert(kTextSet[kBlockGlyphCount - 1].codepoint == 0x2573 &&
              kTextSet[kBlockGlyphCount].codepoint == U'!');
static_assert(kTextSet[kTextGlyphCount - 1].codepoint == U'~');

// The most glyphs a table may have: what the per-build arrays hold.
constexpr std::size_t kMaxGlyphs = 256;

struct Utf8 {
  std::array<char, 4> bytes{};
  std::uint8_t len = 0;
};

Utf8 encode(char32_t cp) noexcept {
  Utf8 u;
  auto put = [&](unsigned v) { u.bytes[u.len++] = static_cast<char>(static_cast<unsigned char>(v)); };
  const auto c = static_cast<unsigned>(cp);
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
  return u;
}

std::int32_t distance(int r, int g, int b, screen::RGB p) noexcept {
  const int dr = r - p.r, dg = g - p.g, db = b - p.b;
  return dr * dr + dg * dg + db * db;
}

// Picture sides beyond this never come from a decoder; the bound keeps the
// size arithmetic inside 64 bits.
constexpr std::uint64_t kMaxPictureSide = std::uint64_t{1} << 32;

} // namespace

std::span<const MosaicGlyph> blockGlyphs() noexcept { return std::span(kTextSet).first(kBlockGlyphCount); }
std::span<const MosaicGlyph> textGlyphs() noexcept { return kTextSet; }

const MosaicPalette kC64Palette = {{
    {0x00, 0x00, 0x00},
    {0xff, 0xff, 0xff},
    {0x68, 0x37, 0x2b},
    {0x70, 0xa4, 0xb2},
    {0x6f, 0x3d, 0x86},
    {0x58, 0x8d, 0x43},
    {0x35, 0x28, 0x79},
    {0xb8, 0xc7, 0x6f},
    {0x6f, 0x4f, 0x25},
    {0x43, 0x39, 0x00},
    {0x9a, 0x67, 0x59},
    {0x44, 0x44, 0x44},
    {0x6c, 0x6c, 0x6c},
    {0x9a, 0xd2, 0x84},
    {0x6c, 0x5e, 0xb5},
    {0x95, 0x95, 0x95},
}};

const MosaicPalette kTermPalette = {{
    {0x1d, 0x1f, 0x21},
    {0xcc, 0x66, 0x66},
    {0xb5, 0xbd, 0x68},
    {0xf0, 0xc6, 0x74},
    {0x81, 0xa2, 0xbe},
    {0xb2, 0x94, 0xbb},
    {0x8a, 0xbe, 0xb7},
    {0xc5, 0xc8, 0xc6},
    {0x66, 0x66, 0x66},
    {0xd5, 0x4e, 0x53},
    {0xb9, 0xca, 0x4a},
    {0xe7, 0xc5, 0x47},
    {0x7a, 0xa6, 0xda},
    {0xc3, 0x97, 0xd8},
    {0x70, 0xc0, 0xb1},
    {0xea, 0xea, 0xea},
}};

MosaicSize mosaicSize(std::uint64_t width, std::uint64_t height, std::uint16_t grid_cols,
                      std::uint16_t grid_rows) noexcept {
  if (width == 0 || height == 0 || grid_cols == 0 || grid_rows == 0) return {};
  if (width > kMaxPictureSide || height > kMaxPictureSide) return {};
  const std::uint64_t g = grid_cols, h = grid_rows;
  const std::uint64_t q = g * height / (2 * width);
  if (q <= h) return {g, std::max<std::uint64_t>(1, q)};
  return {std::max<std::uint64_t>(1, std::min(g, 2 * h * width / height)), h};
}

namespace {

// Sub-block bounds along one side of a cell: eight parts of [from, to),
// each at least one pixel, end exclusive, never past the picture's side.
struct Bands {
  std::array<std::uint64_t, 8> begin;
  std::array<std::uint64_t, 8> end;
};

Bands cellBands(std::uint64_t index, std::uint64_t count, std::uint64_t side) noexcept {
  const std::uint64_t from = index * side / count;
  const std::uint64_t to = std::max(from + 1, (index + 1) * side / count);
  const std::uint64_t span = to - from;
  Bands b;
  for (std::uint64_t i = 0; i < 8; ++i) {
    b.begin[i] = from + i * span / 8;
    b.end[i] = std::min(side, std::max(b.begin[i] + 1, from + (i + 1) * span / 8));
  }
  return b;
}

// Palette colour × sub-block distances of one cell.
using Distances = std::array<std::array<std::int32_t, 64>, 16>;

// The cell's 64 sub-block mean colours (an empty sub-block is black),
// each matched to the palette as it comes; returns how many sub-blocks
// chose each palette colour.
std::array<std::uint32_t, 16> matchSubBlocks(std::span<const std::uint8_t> pixels, std::uint64_t width,
                                             const Bands& ys, const Bands& xs, const MosaicPalette& palette,
                                             Distances& dist) noexcept {
  std::array<std::uint32_t, 16> counts{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 8; ++j) {
      std::uint64_t sr = 0, sg = 0, sb = 0, n = 0;
      for (std::uint64_t y = ys.begin[i]; y < ys.end[i]; ++y) {
        const std::uint8_t* p = pixels.data() + (y * width + xs.begin[j]) * 4;
        for (std::uint64_t x = xs.begin[j]; x < xs.end[j]; ++x, p += 4) {
          sr += p[0];
          sg += p[1];
          sb += p[2];
        }
        n += xs.end[j] > xs.begin[j] ? xs.end[j] - xs.begin[j] : 0;
      }
      int cr = 0, cg = 0, cb = 0;
      if (n != 0) {
        cr = static_cast<int>(sr / n);
        cg = static_cast<int>(sg / n);
        cb = static_cast<int>(sb / n);
      }
      const std::size_t s = i * 8 + j;
      std::size_t nearest = 0;
      for (std::size_t k = 0; k < 16; ++k) {
        dist[k][s] = distance(cr, cg, cb, palette[k]);
        if (dist[k][s] < dist[nearest][s]) nearest = k;
      }
      ++counts[nearest];
    }
  }
  return counts;
}

struct Candidates {
  std::array<std::uint8_t, 4> colour{};
  std::size_t count = 0;
};

// The most chosen colours, at most four, lower index first on equal counts.
Candidates pickCandidates(const std::array<std::uint32_t, 16>& counts) noexcept {
  Candidates c;
  std::uint32_t taken = 0;
  while (c.count < 4) {
    std::size_t best = 16;
    for (std::size_t k = 0; k < 16; ++k)
      if (counts[k] > 0 && !((taken >> k) & 1u) && (best == 16 || counts[k] > counts[best])) best = k;
    if (best == 16) break;
    taken |= 1u << best;
    c.colour[c.count++] = static_cast<std::uint8_t>(best);
  }
  return c;
}

// The glyph tables one build uses: each glyph's set bits and its text.
struct GlyphTable {
  std::array<std::uint64_t, kMaxGlyphs> masks;
  std::array<Utf8, kMaxGlyphs> texts;
  std::size_t count = 0;
};

struct Choice {
  std::size_t fg = 0; // candidate indices
  std::size_t bg = 1;
  std::size_t glyph = 0;
};

// The best (ordered pair, glyph) of at least two candidates (see the top
// of the file for the shared sum S).
Choice chooseGlyph(const Candidates& cand, const Distances& dist, const GlyphTable& glyphs) noexcept {
  std::array<std::int32_t, 4> background{}; // B: every sub-block in that colour
  for (std::size_t a = 0; a < cand.count; ++a)
    for (std::size_t s = 0; s < 64; ++s) background[a] += dist[cand.colour[a]][s];
  // S for the unordered pair (p < q), with p's colour on the set bits.
  std::array<std::array<std::int32_t, kMaxGlyphs>, 6> sums;
  std::size_t pair_index[4][4] = {};
  std::size_t pairs = 0;
  for (std::size_t p = 0; p < cand.count; ++p) {
    for (std::size_t q = p + 1; q < cand.count; ++q) {
      pair_index[p][q] = pairs;
      std::array<std::int32_t, 64> diff;
      for (std::size_t s = 0; s < 64; ++s) diff[s] = dist[cand.colour[p]][s] - dist[cand.colour[q]][s];
      std::array<std::int32_t, kMaxGlyphs>& sum = sums[pairs++];
      for (std::size_t g = 0; g < glyphs.count; ++g) {
        std::int32_t total = 0;
        for (std::uint64_t bits = glyphs.masks[g]; bits != 0; bits &= bits - 1)
          total += diff[static_cast<std::size_t>(std::countr_zero(bits))];
        sum[g] = total;
      }
    }
  }

  std::int32_t best_error = std::numeric_limits<std::int32_t>::max();
  Choice best;
  for (std::size_t a = 0; a < cand.count && best_error != 0; ++a) {
    for (std::size_t b = 0; b < cand.count && best_error != 0; ++b) {
      if (a == b) continue;
      const bool forward = a < b;
      const std::array<std::int32_t, kMaxGlyphs>& sum = sums[forward ? pair_index[a][b] : pair_index[b][a]];
      const std::int32_t base = background[b];
      for (std::size_t g = 0; g < glyphs.count; ++g) {
        const std::int32_t error = forward ? base + sum[g] : base - sum[g];
        if (error < best_error) {
          best_error = error;
          best = {a, b, g};
        }
      }
    }
  }
  return best;
}

} // namespace

Result<Mosaic> buildMosaic(Allocator& alloc, std::span<const std::uint8_t> pixels, std::uint64_t width,
                           std::uint64_t height, std::uint16_t grid_cols, std::uint16_t grid_rows,
                           const MosaicPalette& palette, std::span<const MosaicGlyph> glyphs) noexcept {
  const MosaicSize size = mosaicSize(width, height, grid_cols, grid_rows);
  if (size.cols == 0 || glyphs.empty() || glyphs.size() > kMaxGlyphs) return Mosaic{};
  if (width > std::numeric_limits<std::size_t>::max() / 4 / height || pixels.size() != width * height * 4)
    return Mosaic{};
  auto cells = alloc.alloc<MosaicCell>(size.cols * size.rows);
  if (!cells) return fail(cells.error());

  GlyphTable table;
  table.count = glyphs.size();
  for (std::size_t k = 0; k < glyphs.size(); ++k) {
    table.masks[k] = glyphs[k].bits();
    table.texts[k] = encode(glyphs[k].codepoint);
  }
  const Utf8 space = encode(U' ');

  Distances dist;
  for (std::uint64_t r = 0; r < size.rows; ++r) {
    const Bands ys = cellBands(r, size.rows, height);
    for (std::uint64_t c = 0; c < size.cols; ++c) {
      const Bands xs = cellBands(c, size.cols, width);
      const Candidates cand = pickCandidates(matchSubBlocks(pixels, width, ys, xs, palette, dist));
      MosaicCell& cell = (*cells)[r * size.cols + c];
      if (cand.count == 1) {
        cell.glyph = space.bytes;
        cell.glyph_len = space.len;
        cell.fg = cell.bg = cand.colour[0];
        continue;
      }
      const Choice best = chooseGlyph(cand, dist, table);
      cell.glyph = table.texts[best.glyph].bytes;
      cell.glyph_len = table.texts[best.glyph].len;
      cell.fg = cand.colour[best.fg];
      cell.bg = cand.colour[best.bg];
    }
  }
  return Mosaic{*cells, size.cols, size.rows};
}

} // namespace tolvik::workspace
