// The two canonical JSON forms that signed documents use.
//
// EncodeCanonical is the form TUF metadata signatures and key ids are
// computed over:
// the "canonical JSON" dialect of the OLPC project as TUF repositories
// write it (object members sorted by the bytes of their UTF-8 names, no
// white space, strings escaping only '"' and '\', integers only, of at
// most 2^53-1 in magnitude so that a double holds them exactly). Documents
// it cannot represent exactly (fractions, exponents, repeated member names)
// are refused rather than signed or checked over an approximation.
//
// EncodeRfc8785 is the JSON Canonicalization Scheme of RFC 8785, the form in
// which metadata files are stored as canonical values of log entries.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/json/json.h"

namespace varnel {

Result<std::string> EncodeCanonical(const JsonValue& v);

// Refuses an object in which a member name repeats (this level only):
// readers that keep the first and readers that keep the last would see two
// different documents.
Status CheckUniqueNames(const JsonValue& object);

Result<std::string> EncodeRfc8785(const JsonValue& v);

}  // namespace varnel
