// The OmbrixDbClient class: its constructor, connect and close, with the
// methods of write/ and query/.
#pragma once

#include "bridge/classes.h"

namespace ombrix {

const ClassDesc& client_class();

}  // namespace ombrix
