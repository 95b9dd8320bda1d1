// Server processes of tests (docker-registry, openssl s_server): started
// without a shell, standard output and error into a log file, standard input
// from /dev/null; stopped with SIGTERM and reaped. Test-only code.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace varnel {

// Starts argv[0] (a full path) with `argv`; the child's pid.
Result<pid_t> SpawnLogged(const std::vector<std::string>& argv, const std::string& log_path);

// Whether the child has ended (then it is reaped).
bool ChildExited(pid_t pid);

// Ends and reaps the child when `pid` is positive; `pid` becomes -1.
void StopChild(pid_t& pid);

}  // namespace varnel
