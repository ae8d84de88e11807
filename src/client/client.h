#pragma once

#include "bridge/classes.h"

namespace ombrix {

const ClassDesc& client_class();

}  // namespace ombrix
