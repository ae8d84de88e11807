// Point: a point's record with property accessors and its line protocol.
#pragma once

#include "bridge/classes.h"

namespace ombrix {

const ClassDesc& point_class();

}  // namespace ombrix
