/*
 * Runs DetectContentType over sample byte strings and checks the exact Content-Type value. The
 * table goes through the detection steps with both matches and near misses, and two helpers build
 * the inputs whose lengths matter, mp4 boxes and MP3 frames. A second test pins the limit on how
 * many bytes are looked at.
 */
#include "internal/mimesniff/mimesniff.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel::mimesniff {
namespace {

using namespace std::string_literals;

// An mp4 file starts with an "ftyp" box naming its brands.
std::string Mp4(std::string major, std::string compatible) {
  // The four zero bytes after the major brand put the first compatible brand at offset 16 of the
  // file, where the scan for further brands starts. With "isom" and "avc1mp41" the mp4 brand is
  // found at offset 20.
  std::string box = "ftyp" + major + "\0\0\0\0"s + compatible;
  // The box size counts its own four bytes: for "isom" and "avc1mp41" it is 20 + 4 = 24. It is
  // written high byte first.
  uint32_t size = static_cast<uint32_t>(box.size() + 4);
  std::string out = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                     static_cast<char>(size >> 8), static_cast<char>(size)};
  // The literal is split because f is a hex digit and would be taken into the escape before it.
  return out + box + "\0\0\0\x08" "free"s;
}

// Two MPEG audio frames without an ID3 tag: the first header's bit rate and
// sample rate put the second header `frame_size` bytes on.
std::string Mp3Frames(size_t frame_size, std::string second_header) {
  // These bytes select 80000 from kRates25 and a sample rate of 44100 with no padding, so the
  // detector computes 80000 * 144 / 44100 = 261, the frame size the table uses.
  std::string first = "\xFF\xFB\x90\x64"s;
  // frame_size must be at least 4, or the unsigned subtraction wraps.
  return first + std::string(frame_size - first.size(), '\0') + second_header;
}

TEST(DetectContentTypeTest, Table) {
  // Data with zero bytes needs the s suffix, since a plain literal converted to std::string stops
  // at the first one.
  struct Case {
    std::string name;
    std::string data;
    std::string want;
  } cases[] = {
      // Scriptable types: HTML tags without case, after whitespace, ended by
      // a space or ">".
      {"doctype", "<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
      {"leading whitespace", " \t\r\n<HtMl><body>", "text/html; charset=utf-8"},
      {"comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"tag not terminated", "<htmlx>", "text/plain; charset=utf-8"},
      {"short tag prefix", "<br/>", "text/plain; charset=utf-8"},
      {"xml", "\n<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3", "application/pdf"},
      {"pdf needs start", " %PDF-1.7", "text/plain; charset=utf-8"},
      // PostScript and byte-order marks.
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\0h\0i"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\0i\0"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      // Images.
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"gif", "GIF89a\x01\0\x01\0"s, "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"icon", "\0\0\1\0\1\0"s, "image/x-icon"},
      {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
      // Audio and video.
      {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"avi", "RIFF\x24\0\0\0" "AVI LIST"s, "video/avi"},
      {"riff other", "RIFF\x24\0\0\0XXXX"s, "application/octet-stream"},
      {"mp3 id3", "ID3\x03\0\0\0\0\0\0"s, "audio/mpeg"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"aiff", "FORM\0\0\0\x20" "AIFFCOMM"s, "audio/aiff"},
      {"mp3 frames", Mp3Frames(261, "\xFF\xFB\x90\x64"s), "audio/mpeg"},
      {"mp3 second header misplaced", Mp3Frames(260, "\xFF\xFB\x90\x64"s),
       "application/octet-stream"},
      {"mp3 frame cut short", Mp3Frames(261, ""), "application/octet-stream"},
      {"mp4 major brand", Mp4("mp42", ""), "video/mp4"},
      {"mp4 compatible brand", Mp4("isom", "avc1mp41"), "video/mp4"},
      {"ftyp without mp4 brand", Mp4("qt  ", "qt  "), "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"matroska", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
      // Archives.
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"rar 4", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\0"s, "application/x-rar-compressed"},
      // Text versus binary: escape, form feed and line ends are text bytes.
      {"empty", "", "text/plain; charset=utf-8"},
      {"plain text", "hello, world\n", "text/plain; charset=utf-8"},
      {"text controls", "a\x1B[0m\f\tb\r\n", "text/plain; charset=utf-8"},
      {"utf-8 text", "gr\xC3\xBC\xC3\x9F" "e", "text/plain; charset=utf-8"},
      {"nul", "ab\0cd"s, "application/octet-stream"},
      {"vertical tab", "a\x0B", "application/octet-stream"},
      {"elf", "\x7F" "ELF\x02\x01\x01\0"s, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectContentType(c.data), c.want) << c.name;
  }
}

TEST(DetectContentTypeTest, OnlyTheResourceHeaderCounts) {
  std::string text(kResourceHeaderSize, 'a');
  EXPECT_EQ(DetectContentType(text + "\0"s), "text/plain; charset=utf-8");
  // Dropping one letter moves the zero byte from position 1446 to 1445, the last one looked at,
  // and the text turns binary.
  EXPECT_EQ(DetectContentType(text.substr(1) + "\0"s), "application/octet-stream");
}

}  // namespace
}  // namespace varnel::mimesniff
