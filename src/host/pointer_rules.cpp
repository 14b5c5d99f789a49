/*
 * Pure decisions on pointer input: plain values go in, an edge or a yes or no comes out.
 */
#include "host/pointer_rules.hpp"

namespace host {

std::optional<Edge> edge_at(double x, double y, int width, int height) {
  bool left = x < kResizeBand, right = x >= width - kResizeBand;
  bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
  // Corners go before sides: in an 800 by 600 view (3, 3) is north_west, (794, 300) is east and
  // (793, 300) is no edge.
  if (top && left) return Edge::north_west;
  if (top && right) return Edge::north_east;
  if (bottom && left) return Edge::south_west;
  if (bottom && right) return Edge::south_east;
  if (top) return Edge::north;
  if (bottom) return Edge::south;
  if (left) return Edge::west;
  if (right) return Edge::east;
  return std::nullopt;
}

bool page_sees_motion(Edge edge) {
  return edge == Edge::north || edge == Edge::north_west || edge == Edge::north_east;
}

bool web_view_menu_allowed(const MenuTarget& target) { return target.editable; }

}  // namespace host
