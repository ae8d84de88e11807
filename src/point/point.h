#pragma once

#include "bridge/classes.h"

namespace ombrix {

const ClassDesc& point_class();

}  // namespace ombrix
