/*
 * Passes libcurl's debug output to one descriptor, line by line, with secrets masked on the way.
 * AttachDebugLog installs OnDebug on a handle; OnDebug splits each block, runs its non-empty lines
 * through RedactLine and hands the result to WriteLog. They share the atomic log_fd, where a
 * negative value means off, so a handle attached before EnableDebugLog stays silent.
 */
#include "internal/httpclient/debug_log.h"

#include "internal/base/strings.h"
#include "internal/io/writer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>

namespace varnel::httpclient {
namespace {

std::atomic<int> log_fd{-1};

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return EqualFoldAscii(s.substr(0, prefix.size()), prefix);
}

// A failed write is ignored, so the transfer goes on without its log lines.
void WriteLog(std::string_view text) {
  int fd = log_fd.load();
  if (fd >= 0) (void)WriteAllFd(fd, text, "debug log");
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  const char* prefix;
  switch (type) {
    case CURLINFO_TEXT:
      prefix = "* ";
      break;
    case CURLINFO_HEADER_OUT:
      prefix = "> ";
      break;
    case CURLINFO_HEADER_IN:
      prefix = "< ";
      break;
    default:
      return 0;  // bodies and TLS records are not logged
  }
  std::string_view block(data, size);
  std::string out;
  while (!block.empty()) {
    size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out += prefix + RedactLine(line) + "\n";
    // A last piece without a newline is already in out; going on would add 1 to npos, wrap to 0
    // and loop forever.
    if (nl == std::string_view::npos) break;
    block.remove_prefix(nl + 1);
  }
  WriteLog(out);
  return 0;
}

}  // namespace

void EnableDebugLog(int fd) { log_fd.store(fd); }

bool DebugLogEnabled() { return log_fd.load() >= 0; }

void AttachDebugLog(void* curl_handle) {
  if (!DebugLogEnabled()) return;
  CURL* h = static_cast<CURL*>(curl_handle);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &OnDebug);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
}

std::string RedactLine(std::string_view line) {
  for (std::string_view name : {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"}) {
    if (StartsWithNoCase(line, name)) return std::string(line.substr(0, name.size())) + " <redacted>";
  }
  // Token-like query parameters of a request line.
  std::string out(line);
  for (std::string_view key : {"token=", "access_token=", "id_token=", "refresh_token=", "client_secret=",
                               "password=", "code="}) {
    size_t pos = 0;
    while ((pos = out.find(key, pos)) != std::string::npos) {
      // The key must follow ? or &: access_token= is passed over under token= and caught under its
      // own key.
      bool at_start = pos > 0 && (out[pos - 1] == '?' || out[pos - 1] == '&');
      size_t value = pos + key.size();
      if (!at_start) {
        pos = value;
        continue;
      }
      size_t end = out.find_first_of("& ", value);
      if (end == std::string::npos) end = out.size();
      out.replace(value, end - value, "<redacted>");
      // Skips the 10-character marker. In GET /cb?code=abc HTTP/1.1 the value spans 13 to 16, and
      // the search resumes at 23.
      pos = value + 10;
    }
  }
  return out;
}

}  // namespace varnel::httpclient
