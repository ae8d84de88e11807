// PointValues: a point's values without a measurement.
#pragma once

#include "bridge/classes.h"

namespace ombrix {

const ClassDesc& point_values_class();

}  // namespace ombrix
