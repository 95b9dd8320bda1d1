// For tests only: a look at the header lines handed to curl (they may hold
// tokens) right after they are wiped and before they are freed, so that a
// test can check the very memory curl read is zeroed. Nothing in the tool
// sets an observer.
#pragma once

#include <cstddef>

namespace varnel {

// Called once per header line of a finished request with the line's memory
// and its length before wiping; called from the thread that ran the request.
using WipedHeaderLineObserver = void (*)(const char* line, size_t length);

// Sets (or, with nullptr, clears) the observer for every client.
void SetWipedHeaderLineObserver(WipedHeaderLineObserver observer);

}  // namespace varnel
