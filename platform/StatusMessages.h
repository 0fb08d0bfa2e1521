#pragma once

#include <string>

#include "WabApiDefs.h"

namespace platform {

// The sentence for a status code, or "OLE error %.8x" for a code the table lacks.
std::string StatusMessage(HRESULT code);

} // namespace platform
