// Closing, quitting and saving where work would be lost: refused once, with
// the files named in the top bar and the log; the same gesture repeated at
// once goes ahead.

#include "workspace/app/app.h"

#include "core/log.h"

#include <algorithm>
#include <cstring>

namespace tolvik::workspace {

namespace {

// Builds the notice in its fixed buffer; what does not fit ends in "...".
struct NoticeWriter {
  Confirm& confirm;
  bool cut = false;

  void add(std::string_view part) noexcept {
    if (cut) return;
    constexpr std::string_view kCut = "...";
    // Three bytes stay reserved for the dots while text is added, so they fit whenever a part is
    // cut. With 500 of 512 bytes used, a part of 20 has room for 9, and the dots then fill the
    // buffer.
    const std::size_t room = confirm.notice.size() - kCut.size() - confirm.notice_len;
    const std::size_t n = std::min(room, part.size());
    std::memcpy(confirm.notice.data() + confirm.notice_len, part.data(), n);
    confirm.notice_len += n;
    if (n < part.size()) {
      std::memcpy(confirm.notice.data() + confirm.notice_len, kCut.data(), kCut.size());
      confirm.notice_len += kCut.size();
      cut = true;
    }
  }
};

void logNotice(const Confirm& confirm) noexcept {
  const std::string_view text = confirm.noticeText();
  TOLVIK_LOG_WARN("default", "%.*s", static_cast<int>(text.size()), text.data());
}

std::string_view againText(Gesture gesture) noexcept {
  switch (gesture) {
  case Gesture::ctrl_c: return "; Ctrl-c again quits without saving";
  case Gesture::kill: return "; Kill again quits without saving";
  case Gesture::del: return "; Del again closes it without saving";
  case Gesture::delcol: return "; Delcol again closes without saving";
  // saveFilePane words its own notice, so there is nothing to add here.
  case Gesture::save:
  case Gesture::none: break;
  }
  return {};
}

} // namespace

// Counting the action is what lets a refused gesture lapse. This has to run before the gesture's
// own check: run afterwards, it would wipe the notice just written.
void App::userAction() noexcept {
  ++confirm.actions;
  confirm.notice_len = 0;
}

// True means go ahead. An empty `slots` stands for every pane slot, and slots without a pane or
// without unsaved edits are passed over.
bool App::mayDiscard(Gesture gesture, std::size_t slot, std::span<const std::size_t> slots) noexcept {
  auto unsaved = [this](std::size_t s) {
    return s < kPaneSlots && panes[s] != nullptr && panes[s]->hasUnsavedEdits();
  };
  auto listed = [slots](std::size_t s) {
    return slots.empty() || std::find(slots.begin(), slots.end(), s) != slots.end();
  };
  bool any = false;
  for (std::size_t s = 0; s < kPaneSlots && !any; ++s) any = listed(s) && unsaved(s);
  // With nothing to lose the gesture passes without being armed, so no later press counts as its
  // repeat.
  if (!any || confirm.repeats(gesture, slot)) return true;
  confirm.arm(gesture, slot);
  NoticeWriter notice{confirm};
  notice.add("Unsaved changes in ");
  bool first = true;
  for (std::size_t s = 0; s < kPaneSlots; ++s) {
    if (!listed(s) || !unsaved(s)) continue;
    if (!first) notice.add(", ");
    notice.add(panes[s]->path.view());
    first = false;
  }
  notice.add(againText(gesture));
  logNotice(confirm);
  return false;
}

// Quitting belongs to no single pane: the slot is 0 at both presses, and the empty list takes in
// all panes.
bool App::mayQuit(Gesture gesture) noexcept { return mayDiscard(gesture, 0, {}); }

// The slot must hold a pane, as it is dereferenced unchecked.
void App::saveFilePane(std::size_t slot) noexcept {
  Pane& pane = *panes[slot];
  const std::string_view path = pane.path.view();
  // The repeat is asked first, so a confirmed save goes ahead without comparing against the disk
  // again.
  if (!confirm.repeats(Gesture::save, slot) && pane.changedOnDisk()) {
    confirm.arm(Gesture::save, slot);
    NoticeWriter notice{confirm};
    notice.add(path);
    notice.add(" changed on disk since it was read; Save again overwrites it");
    logNotice(confirm);
    return;
  }
  // A failed write returns before markSaved, so the edits are not marked as saved.
  if (auto saved = Pane::saveFile(path, pane.text.view()); !saved) {
    const std::string_view name = errorName(saved.error());
    TOLVIK_LOG_WARN("default", "save %.*s: %.*s", static_cast<int>(path.size()), path.data(),
                    static_cast<int>(name.size()), name.data());
    return;
  }
  pane.markSaved();
}

} // namespace tolvik::workspace
