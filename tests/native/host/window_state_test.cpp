/*
 * Checks how a remembered window placement is turned into a restore plan, how a new placement is
 * recorded into it, and how the states are written to text and read back. The functions work on
 * plain values, with flags choosing the parts to handle and screens passed in as rectangles, so no
 * real window is needed.
 */
#include <gtest/gtest.h>

#include "host/window_state.hpp"

namespace {

constexpr unsigned kFlags = host::kStateSize | host::kStatePosition | host::kStateMaximized | host::kStateDecorations |
                            host::kStateFullscreen;
const std::vector<host::ui::Rect> kScreen = {{0, 0, 1280, 900}};

// 55 is 110111 in binary: five bits, one for each flag joined above.
TEST(WindowState, FlagsOfTheProgramAreFiftyFive) { EXPECT_EQ(kFlags, 55u); }

TEST(WindowState, TheProgramDoesNotBringBackARememberedFrame) {
  // A state starts with width and height and then x and y, while a placement starts with x and y.
  // Mixing them up still compiles.
  host::WindowState framed{900, 700, 120, 80, false, true, true, false};
  auto plan = host::plan_restore(framed, host::kRememberedState, kScreen);
  EXPECT_TRUE(plan.size);
  EXPECT_FALSE(plan.decorated.has_value());
  // A frame remembered by an older file is dropped at the next record.
  host::WindowState recorded = framed;
  host::record_placement(recorded, host::ui::Placement{10, 20, 900, 700, false, false, true, true}, host::kRememberedState);
  EXPECT_FALSE(recorded.decorated);
}

TEST(WindowState, RestorePlans) {
  host::WindowState normal{900, 700, 120, 80, false, false, false, false};
  host::WindowState offscreen = normal;
  // Far to the right of and below the single 1280 by 900 screen, so the size may come back but the
  // position may not.
  offscreen.x = 4000;
  offscreen.y = 3000;
  host::WindowState maximized = normal;
  maximized.maximized = true;

  auto plan = host::plan_restore(normal, kFlags, kScreen);
  EXPECT_TRUE(plan.size);
  EXPECT_TRUE(plan.position);
  EXPECT_FALSE(plan.maximize);

  plan = host::plan_restore(offscreen, kFlags, kScreen);
  EXPECT_TRUE(plan.size);
  EXPECT_FALSE(plan.position);

  plan = host::plan_restore(maximized, kFlags, kScreen);
  EXPECT_TRUE(plan.position);
  EXPECT_TRUE(plan.maximize);

  // An all-default state is not applied at all.
  plan = host::plan_restore(host::WindowState{}, kFlags, kScreen);
  EXPECT_FALSE(plan.size || plan.position || plan.maximize || plan.fullscreen || plan.decorated);

  // Partly on screen counts as on screen; a second monitor counts too.
  host::WindowState left = normal;
  // With a width of 900 the right edge lies at 50, which leaves a strip of 50 pixels on the
  // screen.
  left.x = -850;
  EXPECT_TRUE(host::plan_restore(left, kFlags, kScreen).position);
  host::WindowState second = normal;
  // Past the first screen's edge at 1280, but within the second, which spans 1280 to 3200.
  second.x = 1500;
  EXPECT_FALSE(host::plan_restore(second, kFlags, kScreen).position);
  EXPECT_TRUE(host::plan_restore(second, kFlags, {{0, 0, 1280, 900}, {1280, 0, 1920, 1080}}).position);
}

TEST(WindowState, MaximizedPlacementKeepsTheNormalOne) {
  host::WindowState s;
  host::record_placement(s, {100, 50, 900, 700, false, false, false, true}, kFlags);
  // The screen-filling rectangle must not overwrite the normal one, or leaving the maximized state
  // after a restart would have no size to return to.
  host::record_placement(s, {0, 0, 1280, 900, true, false, false, true}, kFlags);
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(s.width, 900);
  EXPECT_TRUE(s.maximized);
  EXPECT_FALSE(s.visible);  // visibility is not one of the program's flags
}

TEST(WindowState, FileRoundTripAndDamage) {
  std::map<std::string, host::WindowState> states = {{"main", {900, 700, 120, 80, true, false, false, false}},
                                                     {"tessellon-study", {1020, 900, 10, 20, false, false, true, false}}};
  EXPECT_EQ(host::parse_window_states(host::serialize_window_states(states)), states);
  EXPECT_TRUE(host::parse_window_states("not json").empty());
  // Damage is handled piece by piece: a height of the wrong type becomes 0 while the width is
  // kept, and an entry that is not an object is dropped.
  auto partial = host::parse_window_states(R"({"main": {"width": 640, "height": "tall"}, "x": 3})");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial["main"].width, 640);
  EXPECT_EQ(partial["main"].height, 0);
}

}  // namespace
