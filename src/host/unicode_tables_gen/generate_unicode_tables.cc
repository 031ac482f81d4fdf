// Build-time generator of the code point property tables. Reads the Unicode
// Character Database text files and writes two C++ sources: the host layer's
// two-stage table declared in host/unicode_tables.h, and the terminal
// emulator's printing properties declared in emulation/codepoint_properties.h,
// both from the same data and the same width and cluster rules.
//
//   generate_unicode_tables <ucd directory> <host .cpp> <terminal .cpp>
//
// (Named .cc so the host library's glob of *.cpp does not compile it in.)

#include "emulation/codepoint_properties.h"
#include "host/width_rules.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using tolvik::host::EastAsianWidth;
using tolvik::host::GeneralCategory;
using tolvik::host::GraphemeBreakProperty;

constexpr char32_t kCodepoints = 0x110000;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "generate_unicode_tables: %s\n", message.c_str());
  std::exit(1);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    std::size_t semi = line.find(';');
    fields.push_back(trim(line.substr(0, semi)));
    if (semi == std::string_view::npos) break;
    line.remove_prefix(semi + 1);
  }
  return fields;
}

char32_t parseHex(std::string_view s) {
  char32_t value = 0;
  if (s.empty()) die("empty code point");
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else die("bad code point: " + std::string(s));
    value = value * 16 + digit;
  }
  if (value >= kCodepoints) die("code point out of range: " + std::string(s));
  return value;
}

struct Range {
  char32_t first;
  char32_t last;
};

Range parseRange(std::string_view s) {
  std::size_t dots = s.find("..");
  if (dots == std::string_view::npos) {
    char32_t cp = parseHex(s);
    return {cp, cp};
  }
  return {parseHex(s.substr(0, dots)), parseHex(s.substr(dots + 2))};
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot open " + path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// "range ; value [; value2]" lines of a property file, comments stripped.
// With `missing`, the file's "# @missing:" default lines are passed too, to
// `missing`; otherwise they are comments like any other.
template <class F, class M> void forEachEntry(const std::string& path, F&& f, M&& missing) {
  constexpr std::string_view kMissing = "# @missing:";
  for (const std::string& raw : readLines(path)) {
    std::string_view line = raw;
    const bool is_missing = line.substr(0, kMissing.size()) == kMissing;
    if (is_missing) line.remove_prefix(kMissing.size());
    std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    auto fields = splitFields(line);
    if (fields.size() < 2) die("malformed line in " + path + ": " + raw);
    if (is_missing) missing(parseRange(fields[0]), fields);
    else f(parseRange(fields[0]), fields);
  }
}
template <class F> void forEachEntry(const std::string& path, F&& f) {
  forEachEntry(path, std::forward<F>(f), [](Range, const auto&) {});
}

GeneralCategory categoryFromName(std::string_view name) {
  static constexpr std::array<std::string_view, 30> kNames = {
      "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
      "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<GeneralCategory>(i);
  die("unknown general category " + std::string(name));
}

EastAsianWidth eastAsianWidthFromName(std::string_view name) {
  if (name == "N") return EastAsianWidth::neutral;
  if (name == "F") return EastAsianWidth::fullwidth;
  if (name == "H") return EastAsianWidth::halfwidth;
  if (name == "W") return EastAsianWidth::wide;
  if (name == "Na") return EastAsianWidth::narrow;
  if (name == "A") return EastAsianWidth::ambiguous;
  die("unknown east Asian width " + std::string(name));
}

struct Database {
  std::vector<GeneralCategory> gc = std::vector<GeneralCategory>(kCodepoints, GeneralCategory::Cn);
  std::vector<EastAsianWidth> eaw = std::vector<EastAsianWidth>(kCodepoints, EastAsianWidth::neutral);
  std::vector<std::string> gcb = std::vector<std::string>(kCodepoints);
  std::vector<bool> emoji = std::vector<bool>(kCodepoints);
  std::vector<bool> emoji_presentation = std::vector<bool>(kCodepoints);
  std::vector<bool> emoji_modifier_base = std::vector<bool>(kCodepoints);
  std::vector<bool> extended_pictographic = std::vector<bool>(kCodepoints);
  std::vector<bool> emoji_variation_base = std::vector<bool>(kCodepoints);
  std::vector<std::string> incb = std::vector<std::string>(kCodepoints);
  std::vector<std::uint8_t> ccc = std::vector<std::uint8_t>(kCodepoints);
  std::vector<std::string> isc = std::vector<std::string>(kCodepoints);
  std::vector<std::string> script = std::vector<std::string>(kCodepoints);
  std::string version = "unknown";
};

void readUnicodeData(const std::string& dir, Database& db) {
  // Large blocks appear as a "<..., First>" line followed by "<..., Last>".
  std::optional<char32_t> range_first;
  for (const std::string& raw : readLines(dir + "/UnicodeData.txt")) {
    if (trim(raw).empty()) continue;
    auto fields = splitFields(raw);
    if (fields.size() < 4) die("malformed UnicodeData line: " + raw);
    char32_t cp = parseHex(fields[0]);
    GeneralCategory category = categoryFromName(fields[2]);
    const int combining_class = std::atoi(std::string(fields[3]).c_str());
    if (combining_class < 0 || combining_class > 255) die("bad combining class: " + raw);
    std::string_view name = fields[1];
    if (name.size() > 8 && name.substr(name.size() - 7) == ", First>") {
      range_first = cp;
      continue;
    }
    char32_t first = cp;
    if (name.size() > 7 && name.substr(name.size() - 6) == ", Last>") {
      if (!range_first) die("range end without start: " + raw);
      first = *range_first;
      range_first.reset();
    }
    for (char32_t c = first; c <= cp; ++c) {
      db.gc[c] = category;
      db.ccc[c] = static_cast<std::uint8_t>(combining_class);
    }
  }
}

void readEastAsianWidth(const std::string& dir, Database& db) {
  // Unlisted unassigned code points of the ideograph blocks and planes 2 and
  // 3 are wide; the file states this in its header rather than its data.
  for (Range r : {Range{0x3400, 0x4dbf}, Range{0x4e00, 0x9fff}, Range{0xf900, 0xfaff},
                  Range{0x20000, 0x2fffd}, Range{0x30000, 0x3fffd}})
    for (char32_t c = r.first; c <= r.last; ++c) db.eaw[c] = EastAsianWidth::wide;
  std::vector<std::pair<Range, EastAsianWidth>> missing;
  std::vector<std::pair<Range, EastAsianWidth>> explicit_values;
  forEachEntry(
      dir + "/EastAsianWidth.txt",
      [&](Range r, const auto& fields) {
        explicit_values.emplace_back(r, eastAsianWidthFromName(fields[1]));
      },
      [&](Range r, const auto& fields) { missing.emplace_back(r, eastAsianWidthFromName(fields[1])); });
  // Defaults for the whole range would undo the header's wide blocks.
  for (auto& [r, v] : missing)
    if (!(r.first == 0 && r.last == kCodepoints - 1))
      for (char32_t c = r.first; c <= r.last; ++c) db.eaw[c] = v;
  for (auto& [r, v] : explicit_values)
    for (char32_t c = r.first; c <= r.last; ++c) db.eaw[c] = v;
}

void readGraphemeBreak(const std::string& dir, Database& db) {
  forEachEntry(dir + "/auxiliary/GraphemeBreakProperty.txt", [&](Range r, const auto& fields) {
    for (char32_t c = r.first; c <= r.last; ++c) db.gcb[c] = std::string(fields[1]);
  });
}

void readEmoji(const std::string& dir, Database& db) {
  forEachEntry(dir + "/emoji/emoji-data.txt", [&](Range r, const auto& fields) {
    std::vector<bool>* target = nullptr;
    if (fields[1] == "Emoji") target = &db.emoji;
    else if (fields[1] == "Emoji_Presentation") target = &db.emoji_presentation;
    else if (fields[1] == "Emoji_Modifier_Base") target = &db.emoji_modifier_base;
    else if (fields[1] == "Extended_Pictographic") target = &db.extended_pictographic;
    if (target == nullptr) return;
    for (char32_t c = r.first; c <= r.last; ++c) (*target)[c] = true;
  });
}

// The bases of the emoji variation sequences (base FE0E / base FE0F).
void readEmojiVariationSequences(const std::string& dir, Database& db) {
  for (const std::string& raw : readLines(dir + "/emoji/emoji-variation-sequences.txt")) {
    std::string_view line = raw;
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto fields = splitFields(line);
    const std::string_view sequence = fields[0];
    const std::size_t space = sequence.find(' ');
    if (space == std::string_view::npos) die("malformed variation sequence: " + raw);
    db.emoji_variation_base[parseHex(sequence.substr(0, space))] = true;
  }
}

void readDerivedCore(const std::string& dir, Database& db) {
  const std::string path = dir + "/DerivedCoreProperties.txt";
  std::vector<std::string> lines = readLines(path);
  constexpr std::string_view kPrefix = "# DerivedCoreProperties-";
  if (!lines.empty() && std::string_view(lines[0]).substr(0, kPrefix.size()) == kPrefix) {
    std::string_view rest = std::string_view(lines[0]).substr(kPrefix.size());
    db.version = std::string(rest.substr(0, rest.find(".txt")));
  }
  // Indic_Conjunct_Break exists from Unicode 15.1 on; for an older database
  // it is derived (deriveIndicConjunctBreak).
  forEachEntry(path, [&](Range r, const auto& fields) {
    if (fields[1] != "InCB" || fields.size() < 3) return;
    for (char32_t c = r.first; c <= r.last; ++c) db.incb[c] = std::string(fields[2]);
  });
}

void readIndicCategories(const std::string& dir, Database& db) {
  forEachEntry(dir + "/IndicSyllabicCategory.txt", [&](Range r, const auto& fields) {
    for (char32_t c = r.first; c <= r.last; ++c) db.isc[c] = std::string(fields[1]);
  });
  forEachEntry(dir + "/Scripts.txt", [&](Range r, const auto& fields) {
    for (char32_t c = r.first; c <= r.last; ++c) db.script[c] = std::string(fields[1]);
  });
}

// Indic_Conjunct_Break as Unicode 15.1 defines it, for a database that does
// not list it yet (Debian 12 ships 15.0): Linker is a virama and Consonant a
// consonant of the six scripts whose conjuncts form clusters; Extend is a
// Grapheme_Cluster_Break Extend with a non-zero combining class (and ZWJ,
// which has its own break property here).
void deriveIndicConjunctBreak(Database& db) {
  for (const std::string& value : db.incb)
    if (!value.empty()) return; // the database has the property
  auto conjunctScript = [](const std::string& script) {
    return script == "Bengali" || script == "Devanagari" || script == "Gujarati" || script == "Malayalam" ||
           script == "Oriya" || script == "Telugu";
  };
  for (char32_t c = 0; c < kCodepoints; ++c) {
    if (conjunctScript(db.script[c]) && db.isc[c] == "Virama") db.incb[c] = "Linker";
    else if (conjunctScript(db.script[c]) && db.isc[c] == "Consonant") db.incb[c] = "Consonant";
    else if ((db.gcb[c] == "Extend" && db.ccc[c] != 0) || c == 0x200d) db.incb[c] = "Extend";
  }
}

GraphemeBreakProperty breakProperty(const Database& db, char32_t cp) {
  using P = GraphemeBreakProperty;
  if (cp == 0x200d) return P::zwj;
  if (cp == 0x200c) return P::zwnj;
  if (cp >= 0x1f3fb && cp <= 0x1f3ff) return P::emoji_modifier;
  const std::string& gcb = db.gcb[cp];
  if (gcb == "CR") return P::cr;
  if (gcb == "LF") return P::lf;
  if (gcb == "Control") return P::control;
  if (gcb == "Extend") {
    if (db.incb[cp] == "Linker") return P::indic_conjunct_linker;
    return db.incb[cp] == "Extend" ? P::indic_conjunct_extend : P::extend;
  }
  if (gcb == "ZWJ") return P::zwj;
  if (gcb == "Prepend") return P::prepend;
  if (gcb == "SpacingMark") return P::spacing_mark;
  if (gcb == "Regional_Indicator") return P::regional_indicator;
  if (gcb == "L") return P::l;
  if (gcb == "V") return P::v;
  if (gcb == "T") return P::t;
  if (gcb == "LV") return P::lv;
  if (gcb == "LVT") return P::lvt;
  if (!gcb.empty()) die("unknown Grapheme_Cluster_Break value " + gcb);
  if (db.emoji_modifier_base[cp]) return P::emoji_modifier_base;
  // Pictographs that are not emoji (U+2605, U+1F000, ...) are drawn as text
  // and do not join emoji sequences; reserved pictographic code points do.
  if (db.extended_pictographic[cp] && (db.emoji[cp] || db.gc[cp] == GeneralCategory::Cn))
    return P::extended_pictographic;
  if (db.incb[cp] == "Consonant") return P::indic_conjunct_consonant;
  return P::other;
}

void writeTables(const Database& db, const std::string& out_path) {
  using tolvik::host::detail::kPropertyStage1Size;
  std::vector<std::uint16_t> stage1(kPropertyStage1Size);
  std::vector<std::array<std::uint16_t, 256>> blocks;
  std::map<std::array<std::uint16_t, 256>, std::uint16_t> block_index;
  for (std::size_t hi = 0; hi < kPropertyStage1Size; ++hi) {
    std::array<std::uint16_t, 256> block{};
    for (std::size_t lo = 0; lo < 256; ++lo) {
      auto cp = static_cast<char32_t>(hi << 8 | lo);
      std::int16_t width = tolvik::host::codepointWidthRule(cp, db.eaw[cp], db.gc[cp]);
      block[lo] = tolvik::host::detail::packProperties(db.eaw[cp], db.gc[cp], breakProperty(db, cp),
                                                       db.emoji_presentation[cp], width);
    }
    auto [it, inserted] = block_index.emplace(block, static_cast<std::uint16_t>(blocks.size()));
    if (inserted) blocks.push_back(block);
    stage1[hi] = it->second;
  }

  std::FILE* out = std::fopen(out_path.c_str(), "w");
  if (out == nullptr) die("cannot write " + out_path);
  std::fprintf(out,
               "// Generated by generate_unicode_tables from the Unicode Character Database %s.\n"
               "// Do not edit.\n\n#include \"host/unicode_tables.h\"\n\n"
               "namespace tolvik::host::detail {\n\n",
               db.version.c_str());
  std::fprintf(out, "extern const char kUnicodeVersion[] = \"%s\";\n\n", db.version.c_str());
  std::fprintf(out, "extern const std::uint16_t kPropertyStage1[kPropertyStage1Size] = {");
  for (std::size_t i = 0; i < stage1.size(); ++i)
    std::fprintf(out, "%s%u,", i % 16 == 0 ? "\n" : "", static_cast<unsigned>(stage1[i]));
  std::fprintf(out, "\n};\n\n// %zu distinct blocks\nextern const std::uint16_t kPropertyStage2[] = {",
               blocks.size());
  for (const auto& block : blocks)
    for (std::size_t i = 0; i < block.size(); ++i)
      std::fprintf(out, "%s%u,", i % 16 == 0 ? "\n" : "", static_cast<unsigned>(block[i]));
  std::fprintf(
      out,
      "\n};\n\nextern const std::size_t kPropertyStage2Size = %zu;\n\n} // namespace tolvik::host::detail\n",
      blocks.size() * 256);
  if (std::fclose(out) != 0) die("cannot write " + out_path);
}

// ---- The terminal emulator's printing properties ----

using tolvik::emulation::CodepointProperties;
using tolvik::emulation::GraphemeBreakClass;

// The host's break property folded into the classes printing uses: controls
// never reach printing as text, and only the three Indic conjunct roles
// matter to its rules.
GraphemeBreakClass terminalClass(const Database& db, char32_t cp) {
  using P = GraphemeBreakProperty;
  using C = GraphemeBreakClass;
  switch (breakProperty(db, cp)) {
  case P::other:
  case P::control:
  case P::cr:
  case P::lf: return C::other;
  case P::prepend: return C::prepend;
  case P::regional_indicator: return C::regional_indicator;
  case P::spacing_mark: return C::spacing_mark;
  case P::l: return C::l;
  case P::v: return C::v;
  case P::t: return C::t;
  case P::lv: return C::lv;
  case P::lvt: return C::lvt;
  case P::zwj: return C::zwj;
  case P::zwnj: return C::zwnj;
  case P::extended_pictographic: return C::extended_pictographic;
  case P::emoji_modifier_base: return C::emoji_modifier_base;
  case P::emoji_modifier: return C::emoji_modifier;
  case P::extend:
  case P::indic_conjunct_extend: return C::extend;
  case P::indic_conjunct_linker: return C::linker;
  case P::indic_conjunct_consonant: return C::consonant;
  }
  die("unhandled break property");
}

// Cells of a code point in the emulated terminal: the host's width, except
// where a terminal grid differs from measuring text.
unsigned terminalWidth(const Database& db, char32_t cp, GraphemeBreakClass cls) {
  using C = GraphemeBreakClass;
  using G = GeneralCategory;
  // Conjoining jamo after the leading one, and the leading filler, are
  // drawn inside the syllable's cell.
  if (cls == C::v || cls == C::t || cp == 0x115f) return 0;
  // Prepended concatenation marks (U+0600.., format characters) and the soft
  // hyphen are shown, each in a cell of its own.
  if (cls == C::prepend || cp == 0x00ad) return 1;
  const G gc = db.gc[cp];
  if (gc == G::Cc || gc == G::Cf || gc == G::Zl || gc == G::Zp) return 0;
  if (db.emoji_presentation[cp]) return 2;
  const std::int16_t width = tolvik::host::codepointWidthRule(cp, db.eaw[cp], gc);
  return width < 0 ? 0u : static_cast<unsigned>(width);
}

CodepointProperties terminalProperties(const Database& db, char32_t cp) {
  using C = GraphemeBreakClass;
  const C cls = terminalClass(db, cp);
  const unsigned width = terminalWidth(db, cp, cls);
  const bool joins_narrow = width == 0 || cls == C::prepend || cls == C::emoji_modifier;
  // A variation selector picks the presentation of emoji that have both:
  // the listed variation-sequence bases, and the older emoji of the Basic
  // Multilingual Plane, which fonts commonly draw either way.
  const bool vs_base = db.emoji[cp] && (db.emoji_variation_base[cp] || cp < 0x10000);
  return CodepointProperties::make(width, joins_narrow, cls, vs_base);
}

void writeTerminalTables(const Database& db, const std::string& out_path) {
  using tolvik::emulation::detail::kCodepointStage1Size;
  std::vector<std::uint16_t> stage1(kCodepointStage1Size);
  std::vector<std::array<std::uint16_t, 256>> blocks;
  std::map<std::array<std::uint16_t, 256>, std::size_t> block_index;
  for (std::size_t hi = 0; hi < kCodepointStage1Size; ++hi) {
    // Stage 2 holds the properties themselves: printing reads a code
    // point's in two steps.
    std::array<std::uint16_t, 256> block{};
    for (std::size_t lo = 0; lo < 256; ++lo)
      block[lo] = terminalProperties(db, static_cast<char32_t>(hi << 8 | lo)).bits;
    auto [it, inserted] = block_index.emplace(block, blocks.size());
    if (inserted) blocks.push_back(block);
    // Stage 1 holds where the block's run starts in stage 2.
    if (it->second * 256 > 0xffff) die("too many distinct property blocks for 16-bit starts");
    stage1[hi] = static_cast<std::uint16_t>(it->second * 256);
  }

  std::FILE* out = std::fopen(out_path.c_str(), "w");
  if (out == nullptr) die("cannot write " + out_path);
  std::fprintf(out,
               "// Generated by generate_unicode_tables from the Unicode Character Database %s.\n"
               "// Do not edit.\n\n#include \"emulation/codepoint_properties.h\"\n\n"
               "namespace tolvik::emulation::detail {\n\n",
               db.version.c_str());
  std::fprintf(out, "extern const std::uint16_t kCodepointStage1[kCodepointStage1Size] = {");
  for (std::size_t i = 0; i < stage1.size(); ++i)
    std::fprintf(out, "%s%u,", i % 16 == 0 ? "\n" : "", static_cast<unsigned>(stage1[i]));
  std::fprintf(out, "\n};\n\n// %zu distinct blocks\nextern const CodepointProperties kCodepointStage2[] = {",
               blocks.size());
  for (const auto& block : blocks)
    for (std::size_t i = 0; i < block.size(); ++i)
      std::fprintf(out, "%s{%u},", i % 16 == 0 ? "\n" : "", static_cast<unsigned>(block[i]));
  std::fprintf(out,
               "\n};\n\nextern const std::size_t kCodepointStage2Size = %zu;\n\n"
               "} // namespace tolvik::emulation::detail\n",
               blocks.size() * 256);
  if (std::fclose(out) != 0) die("cannot write " + out_path);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: generate_unicode_tables <ucd directory> <host .cpp> <terminal .cpp>");
  const std::string dir = argv[1];
  Database db;
  readUnicodeData(dir, db);
  readEastAsianWidth(dir, db);
  readGraphemeBreak(dir, db);
  readEmoji(dir, db);
  readEmojiVariationSequences(dir, db);
  readDerivedCore(dir, db);
  readIndicCategories(dir, db);
  deriveIndicConjunctBreak(db);
  writeTables(db, argv[2]);
  writeTerminalTables(db, argv[3]);
  return 0;
}
