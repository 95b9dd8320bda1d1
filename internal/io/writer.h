// Writing all of a text to a file descriptor, retrying short writes and
// interrupted calls: the one loop behind the program's unbuffered output.
#pragma once

#include <string_view>

#include "internal/base/error.h"

namespace varnel {

// Fails with "write <name>: <system reason>"; what was written stays
// written.
Status WriteAllFd(int fd, std::string_view text, std::string_view name);

}  // namespace varnel
