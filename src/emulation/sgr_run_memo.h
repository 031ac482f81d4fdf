#pragma once
// What a run of colon-free SGR sequences did (see setAttributesRun), kept so
// that the same bytes met again are carried out without reading them.
//
// A full-screen program draws every cell of a box or a menu item with the
// same few runs (ESC[0;1m ESC[37m ESC[47m), and each run's lists, each
// list's style and each check that a style need not be stored cost more
// than the text they colour. The outcome of a run is a function of its
// bytes, the cursor style before it and the state of the page's style set.
// When the run changed nothing in the set but counts, each style between
// its first and last list was one whose store the next list would undo
// exactly; if that still holds for each of them, the new style is still
// live and the old one keeps a reference after its release, the same
// outcome is had again by releasing the old style and raising the count of
// the new one. While the set's generation stands, all of that holds
// without looking.

#include "emulation/parser.h"
#include "screen/screen.h"
#include "screen/style.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvik::emulation {

struct SgrRunMemo {
  // Runs go to a set of entries by their first bytes and the style they
  // start from; a redraw's runs often share both.
  static constexpr std::size_t kSets = 16; // a power of two
  static constexpr std::size_t kWays = 4;
  static constexpr std::size_t kMaxBytes = 64; // longer runs are not kept
  static constexpr std::size_t kMaxLastParams = 8;
  static constexpr std::size_t kMaxSteps = 4; // styles between the first list and the last

  struct Entry {
    // The page the run was read on: its list (0 for an empty entry), its
    // serial and its style set's generation when the run's outcome was last
    // known to hold.
    std::uint64_t list = 0;
    std::uint64_t serial = 0;
    std::uint64_t generation = 0;
    screen::Style from{};
    screen::Style to{};
    std::uint16_t from_id = 0;
    std::uint16_t to_id = 0;
    bool ids_current = false; // the cursor's ids named this page before the run
    bool sets_serial = false; // the run made them name it
    std::uint8_t len = 0;
    // The parser fields the last list leaves.
    std::uint8_t last_count = 0;
    std::uint8_t last_digits = 0;
    std::uint16_t last_accumulator = 0;
    std::array<std::uint16_t, kMaxLastParams> last_params{};
    std::array<std::uint8_t, kMaxBytes> bytes{};
    // The styles between, other than the default one, with their home slots.
    std::uint8_t steps = 0;
    std::array<screen::Style, kMaxSteps> step_styles{};
    std::array<std::uint32_t, kMaxSteps> step_homes{};
  };

  // What the record of a run needs from before it, taken at its start.
  struct Before {
    std::uint64_t key = 0; // the run's first bytes and style mixed; 0 when not looked up
    std::size_t set = 0;
    std::uint64_t list = 0;
    const screen::PageListNode* node = nullptr;
    std::uint64_t serial = 0;
    std::uint64_t generation = 0;
    screen::Style from{};
    std::uint16_t from_id = 0;
    bool ids_current = false;
  };

  std::array<std::array<Entry, kWays>, kSets> entries{};
  std::array<std::array<std::uint64_t, kWays>, kSets> keys{}; // each entry's key, 0 when empty
  std::array<std::uint8_t, kSets> next_way{};                 // the way a new run takes in each set, by turns

  // The entry that holds the run starting at `p` (the ESC of its first
  // list) among the `n` bytes, when its outcome is sure to be the run's:
  // the bytes read the same up to the entry's end, no further sequence
  // joins the run there, and the cursor style, its id and the page's style
  // set are as they were. The first list ends at `known`. Fills `before`
  // for record() when there is no such entry but a second list follows;
  // changes nothing.
  Entry* find(screen::Screen& screen, const std::uint8_t* p, std::size_t n, std::size_t known,
              Before& before) noexcept;

  // The run of `entry` done again: the old style released, the new one
  // current, and the parser's fields as the last list leaves them.
  static void replay(Entry& entry, screen::Screen& screen, Parser& parser) noexcept;

  // Keeps the run of `len` bytes at `p` just carried out the full way,
  // when it changed nothing in the style set but counts.
  void record(screen::Screen& screen, const Parser& parser, const std::uint8_t* p, std::size_t len,
              const Before& before) noexcept;
};

} // namespace tolvik::emulation
