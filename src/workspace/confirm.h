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
};

} // namespace tolvik::workspace
