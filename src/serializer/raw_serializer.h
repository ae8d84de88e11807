// Raw: each record batch as one self-contained Arrow IPC stream. Received
// messages are framed as they are where they can be (arrow/stream_framer.h);
// other batches are encoded anew.
#pragma once

#include <memory>

#include "serializer/serializer.h"

namespace ombrix {

std::unique_ptr<Serializer> make_raw_serializer();

}  // namespace ombrix
