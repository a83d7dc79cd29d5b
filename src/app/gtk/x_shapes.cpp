/*
 * Sets and clears two separate shapes of a window: the input shape, which decides where it takes
 * the cursor, and the bounding shape, which decides what of it exists on screen. A null region
 * removes a shape, while an empty one leaves no area at all. Each region built here is destroyed
 * after GDK has been given it.
 */
#include "app/gtk/x_shapes.hpp"

#include "app/window_shape.hpp"

namespace ulvane::app {

void set_input_passthrough(GdkWindow* window, bool through) {
  if (!through) {
    gdk_window_input_shape_combine_region(window, nullptr, 0, 0);
    return;
  }
  cairo_region_t* nothing = cairo_region_create();
  gdk_window_input_shape_combine_region(window, nothing, 0, 0);
  cairo_region_destroy(nothing);
}

void set_solid_shape(GdkWindow* window, std::span<const Region> regions, double dpr) {
  if (regions.empty() || gdk_screen_is_composited(gdk_window_get_screen(window))) {
    gdk_window_shape_combine_region(window, nullptr, 0, 0);
    return;
  }
  // GDK takes the shape in its own units: physical pixels over the window's integer scale.
  const int scale = std::max(gdk_window_get_scale_factor(window), 1);
  cairo_region_t* solid = cairo_region_create();
  // At dpr 2 and scale 2 the ratio is 1; at dpr 1.5 and scale 1 it is 1.5.
  for (const PixelRect& r : region_pixels(regions, dpr / scale)) {
    const cairo_rectangle_int_t rect{r.x, r.y, r.w, r.h};
    cairo_region_union_rectangle(solid, &rect);
  }
  gdk_window_shape_combine_region(window, solid, 0, 0);
  cairo_region_destroy(solid);
}

}  // namespace ulvane::app
