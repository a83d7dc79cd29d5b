// The floating window's shapes on X11. Click-through is an empty input shape (the window takes no
// cursor event, which reaches the window below); taking the cursor again removes the input shape.
// While nothing composites, transparent pixels show black: the window is then cut (its bounding
// shape) to the areas its page draws, so the desktop shows around the button; with a compositor the
// window keeps its whole rectangle.
#pragma once

#include <gdk/gdk.h>

#include <span>

#include "appkit/ui_state.hpp"

namespace ulvane::app {

void set_input_passthrough(GdkWindow* window, bool through);

// `regions` in page pixels measured at `dpr`; none or a composited screen leave the window whole.
void set_solid_shape(GdkWindow* window, std::span<const Region> regions, double dpr);

}  // namespace ulvane::app
