// Content-type sniffing of bytes, after the WHATWG MIME Sniffing standard's
// rules for identifying an unknown MIME type (with scriptable types sniffed):
// HTML, XML and PDF, PostScript and text byte-order marks, then the image,
// audio/video (with the mp4, webm and ID3-less MP3 checks) and archive
// patterns, then text versus binary.
//
// Only the first 1445 bytes (the standard's resource header) are looked at.
// The answer is a Content-Type value: text types carry the charset they
// were recognised by ("text/plain; charset=utf-8"); anything unrecognised
// is "application/octet-stream". Never fails.
#pragma once

#include <string>
#include <string_view>

namespace varnel::mimesniff {

inline constexpr size_t kResourceHeaderSize = 1445;

std::string DetectContentType(std::string_view data);

}  // namespace varnel::mimesniff
