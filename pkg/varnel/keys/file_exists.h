// Whether a file (anything but a directory) exists at a path.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace varnel {

// False without error when nothing is there or when it is a directory; any
// other failure to look is returned.
Result<bool> FileExists(const std::string& path);

}  // namespace varnel
