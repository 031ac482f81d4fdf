// The page-list integrity check catching each of its errors on a
// hand-corrupted list, with the warning it logs, the pause counter, and the
// crash path that every caller takes.
#include "screen/page_list.h"

#include "core/log.h"
#include "support/page_list_fixture.h"

#include "support/test_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tolvik::screen {
namespace {

using fixture::makeList;
using fixture::nodeAt;

class Integrity : public ::testing::Test {
protected:
  void SetUp() override {
    log_path = ::testing::TempDir() + "tolvik-page-list-integrity-" + std::to_string(::getpid()) + ".log";
    setLogPathForTesting(log_path.c_str());
    list = makeList(80, 24, {10, 10, 4}); // exactly 24 rows over three pages
    restartLog();
  }
  void TearDown() override {
    if (list.first != nullptr) list.deinit();
    setLogPathForTesting(tolvik::test_support::testLogPath());
    ::unlink(log_path.c_str());
  }
  void restartLog() {
    setLogPathForTesting(log_path.c_str()); // the next line truncates
  }
  std::string logText() {
    std::ifstream in(log_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Error errorOf() {
    const Result<void> r = list.verifyIntegrity();
    EXPECT_FALSE(r.has_value());
    return r ? Error::Unexpected : r.error();
  }
  std::string log_path;
  PageList list;
};

TEST_F(Integrity, SoundListPasses) {
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  EXPECT_EQ(logText(), "");
  list.deinit();
}

TEST_F(Integrity, TotalRowsMismatchAndThePauseCounter) {
  list.total_rows = 25;
  list.pause_integrity_checks = 1;
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.pause_integrity_checks = 0;
  EXPECT_EQ(errorOf(), Error::TotalRowsMismatch);
  EXPECT_EQ(logText(),
            "[warn] page_list: PageList integrity violation: total_rows mismatch cached=25 actual=24\n");
  list.total_rows = 24;
  list.deinit();
}

TEST_F(Integrity, SerialBelowTheFloorIsFoundBeforeTheRowTotal) {
  list.first->serial = 5;
  nodeAt(list, 1)->serial = 3;
  nodeAt(list, 2)->serial = 6;
  list.page_serial_min = 4;
  list.total_rows = 99;
  EXPECT_EQ(errorOf(), Error::PageSerialInvalid);
  EXPECT_EQ(logText(),
            "[warn] page_list: PageList integrity violation: page serial too low serial=3 min=4\n");
  list.page_serial_min = 0;
  list.total_rows = 24;
  list.deinit();
}

TEST_F(Integrity, TrackedPinOutsideItsPageOrTheList) {
  auto tracked = list.trackPin(Pin{nodeAt(list, 1), 9, 79, false});
  ASSERT_TRUE(tracked.has_value());
  Pin* p = *tracked;
  EXPECT_TRUE(list.verifyIntegrity().has_value());

  p->y = 10; // = size.rows
  EXPECT_EQ(errorOf(), Error::TrackedPinInvalid);
  EXPECT_EQ(logText(), ""); // reported without a warning
  p->y = 9;
  p->x = 80; // = size.cols
  EXPECT_EQ(errorOf(), Error::TrackedPinInvalid);
  // A node that is not linked (a destroyed one would be the same).
  PageListNode stray;
  stray.page.size = {80, 24};
  *p = Pin{&stray, 0, 0, false};
  EXPECT_EQ(errorOf(), Error::TrackedPinInvalid);
  // The viewport pin is a tracked pin too.
  *p = Pin{list.first, 0, 0, false};
  list.viewport_pin->y = 200;
  EXPECT_EQ(errorOf(), Error::TrackedPinInvalid);
  list.viewport_pin->y = 0;
  list.untrackPin(p);
  list.deinit();
}

TEST_F(Integrity, ViewportPinPositionMattersOnlyInPinMode) {
  PageList tall = makeList(80, 24, {40, 30, 30});
  PageListNode stray;
  stray.page.size = {80, 24};
  *tall.viewport_pin = Pin{tall.first, 10, 0, false};
  tall.viewport_pin_row_offset = 99; // wrong, but unused
  for (const Viewport v : {Viewport::active, Viewport::top}) {
    tall.viewport = v;
    EXPECT_TRUE(tall.verifyIntegrity().has_value());
  }
  tall.viewport = Viewport::pin;
  tall.viewport_pin_row_offset = 10;
  EXPECT_TRUE(tall.verifyIntegrity().has_value());
  tall.viewport = Viewport::active;
  tall.deinit();
}

TEST_F(Integrity, ViewportPinOffsetMismatch) {
  PageList tall = makeList(80, 24, {40, 30, 30});
  tall.scroll(Scroll::toRow(45));
  ASSERT_EQ(tall.viewport, Viewport::pin);
  restartLog();
  tall.viewport_pin_row_offset = 44;
  const Result<void> r = tall.verifyIntegrity();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::ViewportPinOffsetMismatch);
  EXPECT_EQ(
      logText(),
      "[warn] page_list: PageList integrity violation: viewport pin offset mismatch cached=44 actual=45\n");
  // An unknown offset is not compared.
  tall.viewport_pin_row_offset.reset();
  EXPECT_TRUE(tall.verifyIntegrity().has_value());
  tall.scroll(Scroll::active());
  tall.deinit();
  list.deinit();
}

TEST_F(Integrity, ViewportPinNotInTheList) {
  PageList tall = makeList(80, 24, {40, 30, 30});
  tall.scroll(Scroll::toRow(45));
  restartLog();
  // Taken out of the tracked set so that the viewport check is the one that
  // meets it: unlinked from the list, with the tracked-pin check passing.
  tall.tracked_pins.remove(tall.viewport_pin);
  PageListNode stray;
  stray.page.size = {80, 24};
  tall.viewport_pin->node = &stray;
  const Result<void> r = tall.verifyIntegrity();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::ViewportPinOffsetMismatch);
  EXPECT_EQ(logText(), "[warn] page_list: PageList integrity violation: viewport pin not in list\n");
  tall.viewport_pin->node = tall.first;
  ASSERT_TRUE(tall.tracked_pins.insert(tall.viewport_pin).has_value());
  tall.viewport = Viewport::active;
  tall.deinit();
  list.deinit();
}

TEST_F(Integrity, ViewportPinWithTooFewRowsBelow) {
  // A pin viewport 10 rows above the bottom of a 24-row screen.
  list.viewport = Viewport::pin;
  *list.viewport_pin = fixture::screenRow(list, 14);
  EXPECT_EQ(errorOf(), Error::ViewportPinInsufficientRows);
  EXPECT_EQ(
      logText(),
      "[warn] page_list: PageList integrity violation: viewport pin rows too small rows=10 needed=24\n");
  list.viewport = Viewport::active;
  list.deinit();
}

using IntegrityDeath = Integrity;

TEST_F(IntegrityDeath, CallersCrashWithTheErrorLogged) {
  if (!kChecksEnabled) GTEST_SKIP() << "integrity checks are compiled out";
  list.total_rows = 23;
  EXPECT_DEATH(list.assertIntegrity(), "PageList integrity check failed");
  // The child logged the warning and the error line before it ended.
  EXPECT_EQ(logText(),
            "[warn] page_list: PageList integrity violation: total_rows mismatch cached=23 actual=24\n"
            "[err] page_list: PageList integrity check failed: error.TotalRowsMismatch\n");
  // Scrolling and releasing verify the list too.
  EXPECT_DEATH(list.scroll(Scroll::active()), "PageList integrity check failed");
  EXPECT_DEATH(list.deinit(), "PageList integrity check failed");
  list.total_rows = 24;
  list.deinit();
}

TEST_F(IntegrityDeath, GarbageViewportPinIsAnAssertion) {
  if (!kChecksEnabled) GTEST_SKIP() << "integrity checks are compiled out";
  list.viewport_pin->garbage = true;
  EXPECT_DEATH((void)list.verifyIntegrity(), "assertion failed");
  list.viewport_pin->garbage = false;
  list.deinit();
}

} // namespace
} // namespace tolvik::screen
