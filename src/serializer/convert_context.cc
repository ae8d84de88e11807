#include "serializer/convert_context.h"

namespace ombrix {

ConvertContext::~ConvertContext() = default;

}  // namespace ombrix
