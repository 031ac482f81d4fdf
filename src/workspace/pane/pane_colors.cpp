#include "workspace/pane/pane_colors.h"

namespace tolvik::workspace {

void fillPaneColors(emulation::TerminalColors& colors) noexcept {
  // The built-in set is exactly the panes' palette; a pane overrides nothing.
  colors = emulation::TerminalColors::builtin();
}

emulation::Terminal::Options paneTerminalOptions(std::uint64_t max_scrollback, std::uint16_t cols,
                                                 std::uint16_t rows) noexcept {
  emulation::Terminal::Options opts{};
  opts.max_scrollback = max_scrollback;
  fillPaneColors(opts.colors);
  opts.default_modes = emulation::ModeBits{}; // the default set, 0x64002204
  opts.kitty_image_storage_limit = 10'000'000;
  opts.cols = cols;
  opts.rows = rows;
  opts.kitty_image_loading = {}; // data inside the commands only
  return opts;
}

} // namespace tolvik::workspace
