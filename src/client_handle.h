// The native side of OmbrixDbClient (lib/client.js): a handle on the
// client's two transports and its open query streams. Its constructor and
// connect() convert the client's arguments and connect; its methods are
// those of write/ and query/, and close().
#pragma once

#include "bridge/classes.h"

namespace ombrix {

const ClassDesc& client_handle_class();

}  // namespace ombrix
