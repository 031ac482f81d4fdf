// From the key map of a finished command to its control: which keys each
// control reads and which values they accept. Every refusal is
// InvalidFormat, decided before any image state is touched.

#include "graphics/command_parser.h"

#include <bit>

namespace tolvik::graphics {

namespace {

// The key map holds raw 32-bit values, and parseControlNumber stores a signed number as its
// two's-complement bits, so the bits are reinterpreted here rather than converted. z=-1 is stored
// as 4294967295 and comes back as -1. An absent key gives 0.
std::int32_t signedKey(const KeyMap& keys, std::uint8_t key) noexcept {
  return std::bit_cast<std::int32_t>(keys.getOr(key, 0));
}

// A key that only takes 0 or 1 (absent is 0).
Result<bool> flagKey(const KeyMap& keys, std::uint8_t key) noexcept {
  // A letter is refused just as 2 is, because a one-letter value is stored as its character code.
  switch (keys.getOr(key, 0)) {
  case 0: return false;
  case 1: return true;
  default: return fail(Error::InvalidFormat);
  }
}

// Shared by the controls for a=q, a=t and a=T. The sizes, offset and ids are copied without a
// range check; a refusal can come from f, t or o alone.
Result<Transmission> transmissionFromKeys(const KeyMap& keys) noexcept {
  Transmission t;
  t.width = keys.getOr('s', 0);
  t.height = keys.getOr('v', 0);
  t.size = keys.getOr('S', 0);
  t.offset = keys.getOr('O', 0);
  t.image_id = keys.getOr('i', 0);
  t.image_number = keys.getOr('I', 0);
  t.placement_id = keys.getOr('p', 0);

  // get is used instead of getOr so that an absent key leaves the default that Transmission gives
  // the field. The same holds for t and o below.
  if (auto f = keys.get('f')) {
    switch (*f) {
    case 24: t.format = Transmission::Format::rgb; break;
    case 32: t.format = Transmission::Format::rgba; break;
    case 100: t.format = Transmission::Format::png; break;
    default: return fail(Error::InvalidFormat);
    }
  }
  // The medium is a letter, so the cases compare character codes: t=f is stored as 102, which is
  // 'f'.
  if (auto medium = keys.get('t')) {
    switch (*medium) {
    case 'd': t.medium = Transmission::Medium::direct; break;
    case 'f': t.medium = Transmission::Medium::file; break;
    case 't': t.medium = Transmission::Medium::temporary_file; break;
    case 's': t.medium = Transmission::Medium::shared_memory; break;
    default: return fail(Error::InvalidFormat);
    }
  }
  if (auto o = keys.get('o')) {
    if (*o != 'z') return fail(Error::InvalidFormat);
    t.compression = Transmission::Compression::zlib_deflate;
  }
  // Only direct data arrives in chunks.
  t.more_chunks = t.medium == Transmission::Medium::direct && keys.getOr('m', 0) != 0;
  return t;
}

Result<Display> displayFromKeys(const KeyMap& keys) noexcept {
  Display d;
  d.image_id = keys.getOr('i', 0);
  d.image_number = keys.getOr('I', 0);
  d.placement_id = keys.getOr('p', 0);
  d.x = keys.getOr('x', 0);
  d.y = keys.getOr('y', 0);
  d.width = keys.getOr('w', 0);
  d.height = keys.getOr('h', 0);
  d.x_offset = keys.getOr('X', 0);
  d.y_offset = keys.getOr('Y', 0);
  d.columns = keys.getOr('c', 0);
  d.rows = keys.getOr('r', 0);
  d.parent_id = keys.getOr('P', 0);
  d.parent_placement_id = keys.getOr('Q', 0);
  d.horizontal_offset = signedKey(keys, 'H');
  d.vertical_offset = signedKey(keys, 'V');
  d.z = signedKey(keys, 'z');
  auto no_cursor_movement = flagKey(keys, 'C');
  if (!no_cursor_movement) return fail(no_cursor_movement.error());
  // C=1 gives none; C=0 or no C gives after.
  d.cursor_movement = *no_cursor_movement ? Display::CursorMovement::none : Display::CursorMovement::after;
  auto virtual_placement = flagKey(keys, 'U');
  if (!virtual_placement) return fail(virtual_placement.error());
  d.virtual_placement = *virtual_placement;
  return d;
}

// The letter in d picks the tag and decides which further keys are read. Fields that the chosen
// tag does not use keep their DeleteSelector defaults, and keys meant for other tags are ignored.
// Without d the selector is 'a' in lower case: everything is selected, with delete_data false.
Result<DeleteSelector> deleteFromKeys(const KeyMap& keys) noexcept {
  using Tag = DeleteSelector::Tag;
  const std::uint32_t letter = keys.getOr('d', 'a');
  // The value may have been written as a number, so it can be larger than a character code: d=300
  // stops here, while d=97 reads the same as d=a.
  if (letter > 255) return fail(Error::InvalidFormat);
  const bool upper = letter >= 'A' && letter <= 'Z';
  if (!upper && !(letter >= 'a' && letter <= 'z')) return fail(Error::InvalidFormat);
  DeleteSelector s;
  // The upper-case letter frees images left without a placement as well.
  s.delete_data = upper;
  // Upper case is folded to lower so that one case serves both letters: 'I' is 73, and 73 - 65 +
  // 97 is 105, which is 'i'. The difference between them survives in delete_data.
  switch (upper ? letter - 'A' + 'a' : letter) {
  case 'a': s.tag = Tag::all; break;
  case 'i':
    s.tag = Tag::id;
    s.image_id = keys.getOr('i', 0);
    s.placement_id = keys.getOr('p', 0);
    break;
  case 'n':
    s.tag = Tag::newest;
    // This selector takes the image number from I, where the one above takes the image id from i.
    s.image_number = keys.getOr('I', 0);
    s.placement_id = keys.getOr('p', 0);
    break;
  case 'c': s.tag = Tag::intersect_cursor; break;
  case 'f': s.tag = Tag::animation_frames; break;
  case 'p':
    s.tag = Tag::intersect_cell;
    s.x = keys.getOr('x', 0);
    s.y = keys.getOr('y', 0);
    break;
  case 'q':
    s.tag = Tag::intersect_cell_z;
    s.x = keys.getOr('x', 0);
    s.y = keys.getOr('y', 0);
    s.z = signedKey(keys, 'z');
    break;
  case 'r': {
    auto x = keys.get('x');
    auto y = keys.get('y');
    // Both ends must be given; a missing one is not read as 0. x=3,y=7 and x=5,y=5 pass, x=7,y=3
    // is refused.
    if (!x || !y || *x > *y) return fail(Error::InvalidFormat);
    s.tag = Tag::range;
    s.x = *x;
    s.y = *y;
    break;
  }
  case 'x':
    s.tag = Tag::column;
    s.x = keys.getOr('x', 0);
    break;
  case 'y':
    s.tag = Tag::row;
    s.y = keys.getOr('y', 0);
    break;
  case 'z':
    s.tag = Tag::z;
    s.z = signedKey(keys, 'z');
    break;
  // Reached by letters without a selector, such as 'b'.
  default: return fail(Error::InvalidFormat);
  }
  return s;
}

// Lower-case and upper-case keys are separate entries in the map, so x and X fill different
// fields.
Result<AnimationFrame> animationFrameFromKeys(const KeyMap& keys) noexcept {
  AnimationFrame f;
  f.x = keys.getOr('x', 0);
  f.y = keys.getOr('y', 0);
  f.c = keys.getOr('c', 0);
  f.r = keys.getOr('r', 0);
  f.z = signedKey(keys, 'z');
  f.x_upper = keys.getOr('X', 0);
  f.y_upper = keys.getOr('Y', 0);
  // X is the one key here with a limited range, 0 or 1; Y is taken as it is.
  if (f.x_upper > 1) return fail(Error::InvalidFormat);
  return f;
}

Result<AnimationControl> animationControlFromKeys(const KeyMap& keys) noexcept {
  AnimationControl a;
  a.s = keys.getOr('s', 0);
  a.r = keys.getOr('r', 0);
  a.z = signedKey(keys, 'z');
  a.c = keys.getOr('c', 0);
  a.v = keys.getOr('v', 0);
  // Values 0 to 3 of s are accepted; the other keys are not checked.
  if (a.s > 3) return fail(Error::InvalidFormat);
  return a;
}

Result<AnimationComposition> animationCompositionFromKeys(const KeyMap& keys) noexcept {
  AnimationComposition c;
  c.c = keys.getOr('c', 0);
  c.r = keys.getOr('r', 0);
  c.x = keys.getOr('x', 0);
  c.y = keys.getOr('y', 0);
  c.w = keys.getOr('w', 0);
  c.h = keys.getOr('h', 0);
  c.x_upper = keys.getOr('X', 0);
  c.y_upper = keys.getOr('Y', 0);
  c.c_upper = keys.getOr('C', 0);
  // C takes 0 or 1, with absent counting as 0. The remaining fields are passed on unchecked.
  if (c.c_upper > 1) return fail(Error::InvalidFormat);
  return c;
}

// Lifts one parsed part into a GraphicsControl. An error is passed on unchanged and make is not
// called. The caller's lambda names the alternative, which is needed because Query and Transmit
// both hold a Transmission and differ only in that choice.
template <class T, class Wrap> Result<GraphicsControl> wrap(Result<T> part, Wrap make) noexcept {
  if (!part) return fail(part.error());
  return GraphicsControl{make(*part)};
}

} // namespace

// The letter in a picks the control, and a command without it is a plain transmission. Keys that
// the chosen control does not read are ignored, not refused.
Result<GraphicsControl> controlFromKeys(const KeyMap& keys) noexcept {
  using C = GraphicsControl;
  switch (keys.getOr('a', 't')) {
  case 'q':
    return wrap(transmissionFromKeys(keys), [](const Transmission& t) { return C::Value{C::Query{t}}; });
  case 't':
    return wrap(transmissionFromKeys(keys), [](const Transmission& t) { return C::Value{C::Transmit{t}}; });
  // Built by hand because wrap takes a single part. Both parts must be accepted before the control
  // exists, so a bad C or U also refuses the transmission.
  case 'T': {
    auto t = transmissionFromKeys(keys);
    if (!t) return fail(t.error());
    auto d = displayFromKeys(keys);
    if (!d) return fail(d.error());
    return C{C::TransmitAndDisplay{*t, *d}};
  }
  case 'p': return wrap(displayFromKeys(keys), [](const Display& d) { return C::Value{C::DisplayImage{d}}; });
  case 'd': return wrap(deleteFromKeys(keys), [](const DeleteSelector& s) { return C::Value{C::Delete{s}}; });
  case 'f': return wrap(animationFrameFromKeys(keys), [](const AnimationFrame& f) { return C::Value{f}; });
  case 'a':
    return wrap(animationControlFromKeys(keys), [](const AnimationControl& a) { return C::Value{a}; });
  case 'c':
    return wrap(animationCompositionFromKeys(keys),
                [](const AnimationComposition& c) { return C::Value{c}; });
  default: return fail(Error::InvalidFormat);
  }
}

Result<std::uint8_t> quietFromKeys(const KeyMap& keys) noexcept {
  const std::uint32_t quiet = keys.getOr('q', 0);
  // The range is tested before the value is narrowed; otherwise 256 would be cut to 0 and
  // accepted.
  if (quiet > 2) return fail(Error::InvalidFormat);
  return static_cast<std::uint8_t>(quiet);
}

// The pointer leads into this control's own value, so it must not be used after the control is
// destroyed or given another alternative. Controls that carry no transmission give nullptr.
const Transmission* GraphicsControl::transmission() const noexcept {
  if (auto* q = std::get_if<Query>(&value)) return &q->transmission;
  if (auto* t = std::get_if<Transmit>(&value)) return &t->transmission;
  if (auto* td = std::get_if<TransmitAndDisplay>(&value)) return &td->transmission;
  return nullptr;
}

// The same lifetime rule applies as for transmission(). A combined transmit-and-display control
// answers both calls.
const Display* GraphicsControl::display() const noexcept {
  if (auto* td = std::get_if<TransmitAndDisplay>(&value)) return &td->display;
  if (auto* d = std::get_if<DisplayImage>(&value)) return &d->display;
  return nullptr;
}

} // namespace tolvik::graphics
