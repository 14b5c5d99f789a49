#pragma once
// What the host does with pointer input on a web view before the page gets it: the resize band
// of a frameless window, and whether a right-click may open the web view's own menu. Kept apart
// from the GTK backend so that the rules can be checked without a display.

#include <optional>

namespace host {

// Width of the band along the edges of a frameless, non-maximised window that starts a resize.
inline constexpr int kResizeBand = 6;

enum class Edge { north_west, north_east, south_west, south_east, north, south, west, east };

// The edge that a point of a view `width` x `height` lies on, or nothing inside the band.
std::optional<Edge> edge_at(double x, double y, int width, int height);

// Whether the page still sees pointer motion inside the band at `edge`. The top edge is where
// the page's hidden title bar comes back, so motion there reaches the page; a press there still
// resizes.
bool page_sees_motion(Edge edge);

// What a right-click landed on.
struct MenuTarget {
  bool editable = false;  // a text field or other editable content
};

// Whether the web view's own menu may open. Our pages draw every menu they offer; WebKit's page
// menu ("Back", "Forward", "Stop", "Reload") would let a right-click reload the page, so it never
// opens. An editable field keeps WebKit's cut, copy and paste menu.
bool web_view_menu_allowed(const MenuTarget& target);

}  // namespace host
