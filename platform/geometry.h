#pragma once

namespace doridoraz {

// Plane geometry of views, in points, with the origin at the top left and y growing downwards. Plain values.

struct Point {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0.0;
  double height = 0.0;

  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  Point center() const { return {origin.x + size.width / 2.0, origin.y + size.height / 2.0}; }

  bool operator==(const Rect&) const = default;
};

inline Rect makeRect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

}  // namespace doridoraz
