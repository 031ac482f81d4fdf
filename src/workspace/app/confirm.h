#pragma once
// A gesture that would lose work (closing or quitting over unsaved edits,
// saving over a file that changed on disk) is refused once with a notice;
// the same gesture again, with no other user action in between, goes ahead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvik::workspace {

enum class Gesture : std::uint8_t { none, ctrl_c, kill, del, delcol, save };

struct Confirm {
  // User actions (keys, mouse presses, pastes) so far; the refused gesture
  // is confirmed only by the very next one.
  std::uint64_t actions = 0;
  Gesture gesture = Gesture::none;
  std::size_t slot = 0;
  std::uint64_t armed_at = 0;
  // What the top bar shows after its words until the next user action.
  static constexpr std::size_t kNoticeMax = 512;
  std::array<char, kNoticeMax> notice{};
  std::size_t notice_len = 0;

  std::string_view noticeText() const noexcept { return {notice.data(), notice_len}; }

  // Whether `g` on `s` repeats the gesture the last user action was refused
  // for; either way that refusal is used up.
  bool repeats(Gesture g, std::size_t s) noexcept {
    const bool repeated = gesture == g && slot == s && armed_at + 1 == actions;
    gesture = Gesture::none;
    return repeated;
  }
  // Refuses `g` on `s` now, with a notice to be written.
  void arm(Gesture g, std::size_t s) noexcept {
    gesture = g;
    slot = s;
    armed_at = actions;
    notice_len = 0;
  }
};

} // namespace tolvik::workspace
