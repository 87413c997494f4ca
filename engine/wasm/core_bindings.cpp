// Bindings of engine/core: scalars in, scalars out.
#include <emscripten/bind.h>

#include "engine/core/geodesy.h"

EMSCRIPTEN_BINDINGS(selvane_core) {
  emscripten::function("distanceMeters", &selvane::geo::distanceMeters);
}
