// The HTTP client's debug log: when switched on (varnel --verbose), every
// transfer writes its connection notes and request and response header
// lines to one descriptor. Secrets never reach it: the values of
// Authorization, Proxy-Authorization, Cookie and Set-Cookie headers and of
// token-like query parameters are replaced by "<redacted>", and bodies are
// not logged at all.
#pragma once

#include <string>
#include <string_view>

namespace varnel::httpclient {

// Switches the log on for the rest of the process (call before requests).
void EnableDebugLog(int fd);
bool DebugLogEnabled();

// Makes a curl handle write to the log when it is on; nothing otherwise.
void AttachDebugLog(void* curl_handle);

// One header or info line with its secrets replaced.
std::string RedactLine(std::string_view line);

}  // namespace varnel::httpclient
