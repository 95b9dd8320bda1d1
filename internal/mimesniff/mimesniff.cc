#include "internal/mimesniff/mimesniff.h"

#include <cstdint>

namespace varnel::mimesniff {
namespace {

bool IsWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// The standard's "binary data byte".
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A byte pattern with its mask (an empty mask means every bit counts) and
// whether leading whitespace of the input is skipped first.
struct Pattern {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
  bool skip_whitespace = false;
};

bool PatternMatches(std::string_view in, const Pattern& p) {
  size_t s = 0;
  if (p.skip_whitespace) {
    while (s < in.size() && IsWhitespace(static_cast<unsigned char>(in[s]))) ++s;
  }
  if (in.size() - s < p.pattern.size()) return false;
  for (size_t i = 0; i < p.pattern.size(); ++i) {
    unsigned char m = p.mask.empty() ? 0xFF : static_cast<unsigned char>(p.mask[i]);
    if ((static_cast<unsigned char>(in[s + i]) & m) != static_cast<unsigned char>(p.pattern[i])) {
      return false;
    }
  }
  return true;
}

// An HTML pattern: leading whitespace skipped, letters compared without
// case, and the tag name followed by a space or ">".
bool HtmlMatches(std::string_view in, std::string_view tag) {
  size_t s = 0;
  while (s < in.size() && IsWhitespace(static_cast<unsigned char>(in[s]))) ++s;
  if (in.size() - s < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[s + i]);
    unsigned char want = static_cast<unsigned char>(tag[i]);
    if (want >= 'A' && want <= 'Z') c &= 0xDF;
    if (c != want) return false;
  }
  char end = in[s + tag.size()];
  return end == ' ' || end == '>';
}

using namespace std::string_view_literals;

constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",      "<BODY",   "<BR", "<P",   "<!--"};

const Pattern kScriptable[] = {
    {"<?xml"sv, {}, "text/xml; charset=utf-8"sv, true},
    {"%PDF-"sv, {}, "application/pdf"sv},
};

const Pattern kNonScriptable[] = {
    {"%!PS-Adobe-"sv, {}, "application/postscript"sv},
    {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"sv},
    {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"sv},
};

const Pattern kImages[] = {
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    {"BM"sv, {}, "image/bmp"sv},
    {"GIF87a"sv, {}, "image/gif"sv},
    {"GIF89a"sv, {}, "image/gif"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"sv},
    {"\x89PNG\r\n\x1A\n"sv, {}, "image/png"sv},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
};

const Pattern kAudioVideo[] = {
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/aiff"sv},
    {"ID3"sv, {}, "audio/mpeg"sv},
    {"OggS\x00"sv, {}, "application/ogg"sv},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"sv},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "video/avi"sv},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"sv},
};

// The RAR signatures as RAR 1.5 to 4 and RAR 5 files begin (the standard's
// table writes a space where the files have "!").
const Pattern kArchives[] = {
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"sv},
    {"PK\x03\x04"sv, {}, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"sv},
};

template <size_t N>
const Pattern* FirstMatch(std::string_view in, const Pattern (&table)[N]) {
  for (const Pattern& p : table) {
    if (PatternMatches(in, p)) return &p;
  }
  return nullptr;
}

uint32_t BigEndian32(std::string_view in, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(in[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(in[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(in[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(in[at + 3]));
}

// An ISO base media file whose "ftyp" box names an mp4 brand.
bool IsMp4(std::string_view in) {
  if (in.size() < 12) return false;
  uint32_t box_size = BigEndian32(in, 0);
  if (in.size() < box_size || box_size % 4 != 0) return false;
  if (in.substr(4, 4) != "ftyp") return false;
  if (in.substr(8, 3) == "mp4") return true;
  for (size_t at = 16; at < box_size && at + 3 <= in.size(); at += 4) {
    if (in.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The length of an EBML variable-size integer starting at `at`: one more
// than the number of leading zero bits of its first byte, at most 8.
size_t VintLength(std::string_view in, size_t at) {
  unsigned mask = 0x80;
  size_t length = 1;
  while (length < 8 && at + length < in.size()) {
    if (static_cast<unsigned char>(in[at]) & mask) break;
    mask >>= 1;
    ++length;
  }
  return length;
}

// An EBML document whose DocType element (0x4282) says "webm", within the
// header's first 38 bytes.
bool IsWebm(std::string_view in) {
  if (in.size() < 4 || in.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  size_t iter = 4;
  while (iter < in.size() && iter < 38) {
    if (iter + 1 < in.size() && in.substr(iter, 2) == "\x42\x82"sv) {
      iter += 2;
      if (iter >= in.size()) break;
      iter += VintLength(in, iter);
      if (iter + 4 > in.size()) break;
      if (in.substr(iter, 4) == "webm") return true;
    }
    ++iter;
  }
  return false;
}

// An MPEG audio frame header at `at`: sync bits, a layer, a usable bit rate
// and sample rate.
bool Mp3HeaderAt(std::string_view in, size_t at) {
  if (in.size() < at + 4) return false;
  auto b = [&](size_t i) { return static_cast<unsigned char>(in[at + i]); };
  if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return false;
  if (((b(1) & 0x06) >> 1) == 0) return false;
  if (((b(2) & 0xF0) >> 4) == 15) return false;
  if (((b(2) & 0x0C) >> 2) == 3) return false;
  return true;
}

// MP3 without an ID3 tag: a frame header, and another one where the first
// frame's size says the next frame starts.
bool IsMp3WithoutId3(std::string_view in) {
  static constexpr uint32_t kRates[] = {0,      32000,  40000,  48000,  56000,
                                        64000,  80000,  96000,  112000, 128000,
                                        160000, 192000, 224000, 256000, 320000};
  static constexpr uint32_t kRates25[] = {0,     8000,  16000, 24000,  32000,
                                          40000, 48000, 56000, 64000,  80000,
                                          96000, 112000, 128000, 144000, 160000};
  static constexpr uint32_t kSampleRates[] = {44100, 48000, 32000};
  if (!Mp3HeaderAt(in, 0)) return false;
  auto b = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  unsigned version = (b(1) & 0x18) >> 3;
  unsigned bitrate_index = (b(2) & 0xF0) >> 4;
  uint32_t bitrate = (version & 0x01) != 0 ? kRates25[bitrate_index] : kRates[bitrate_index];
  uint32_t freq = kSampleRates[(b(2) & 0x0C) >> 2];
  bool pad = (b(2) & 0x02) != 0;
  uint64_t size = uint64_t{bitrate} * (version == 1 ? 72 : 144) / freq + (pad ? 1 : 0);
  if (size < 4 || size > in.size()) return false;
  return Mp3HeaderAt(in, size);
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  std::string_view in = data.substr(0, kResourceHeaderSize);
  for (std::string_view tag : kHtmlTags) {
    if (HtmlMatches(in, tag)) return "text/html; charset=utf-8";
  }
  if (const Pattern* p = FirstMatch(in, kScriptable)) return std::string(p->type);
  if (const Pattern* p = FirstMatch(in, kNonScriptable)) return std::string(p->type);
  if (const Pattern* p = FirstMatch(in, kImages)) return std::string(p->type);
  if (const Pattern* p = FirstMatch(in, kAudioVideo)) return std::string(p->type);
  if (IsMp4(in)) return "video/mp4";
  if (IsWebm(in)) return "video/webm";
  if (IsMp3WithoutId3(in)) return "audio/mpeg";
  if (const Pattern* p = FirstMatch(in, kArchives)) return std::string(p->type);
  for (char c : in) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace varnel::mimesniff
