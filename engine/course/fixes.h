// A device's fixes as the course code takes them: the engine's one fix-column view (engine/core/fix_columns.h).
#pragma once

#include "engine/core/fix_columns.h"
#include "engine/core/missing.h"

namespace selvane::course {

using core::FixColumns;
using core::kNaN;

}  // namespace selvane::course
