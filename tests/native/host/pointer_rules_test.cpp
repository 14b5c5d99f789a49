#include <gtest/gtest.h>

#include "host/pointer_rules.hpp"

namespace {

using host::Edge;

TEST(PointerRules, EdgeBandOfAView) {
  struct Case {
    double x, y;
    std::optional<Edge> edge;
  } cases[] = {
      {400, 0, Edge::north},      // the very top pixel
      {400, 5, Edge::north},      // the band's last row
      {400, 6, std::nullopt},     // just below the band
      {0, 0, Edge::north_west},   // corners take both edges
      {799, 0, Edge::north_east},
      {0, 599, Edge::south_west},
      {799, 599, Edge::south_east},
      {0, 300, Edge::west},
      {799, 300, Edge::east},
      {400, 594, Edge::south},
      {400, 300, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::edge_at(c.x, c.y, 800, 600), c.edge) << c.x << "," << c.y;
}

TEST(PointerRules, OnlyTheTopEdgeLetsThePageSeeThePointer) {
  // The hidden title bar comes back when the pointer reaches the top, so the page must see it there.
  for (Edge e : {Edge::north, Edge::north_west, Edge::north_east}) EXPECT_TRUE(host::page_sees_motion(e));
  for (Edge e : {Edge::south, Edge::south_west, Edge::south_east, Edge::west, Edge::east})
    EXPECT_FALSE(host::page_sees_motion(e));
}

TEST(PointerRules, TheWebViewMenuOpensOnlyOnEditableTargets) {
  EXPECT_FALSE(host::web_view_menu_allowed({.editable = false}));  // page text, buttons, empty space
  EXPECT_TRUE(host::web_view_menu_allowed({.editable = true}));    // a text field keeps cut, copy and paste
}

}  // namespace
