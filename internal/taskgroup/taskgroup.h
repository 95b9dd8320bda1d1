// A bounded group of tasks: one task per item, at most `limit` running at
// once, started in item order; the caller waits until every task has ended.
// Failures are kept in the order in which their tasks finished. Nothing is
// cancelled when a task fails: a task that should stop early checks a
// Context the caller shares with it.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "internal/base/error.h"

namespace varnel {

// Runs task(0) .. task(count - 1) on at most `limit` threads and returns the
// errors of the failed tasks in finish order (empty when all succeeded). A
// limit below 1 is a programming error and ends the process.
std::vector<Error> RunBounded(int limit, size_t count, const std::function<Status(size_t)>& task);

}  // namespace varnel
