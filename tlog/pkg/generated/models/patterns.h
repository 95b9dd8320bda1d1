// The regular expressions of the log API's schemas, each compiled once.
// They are matched as the schemas mean them (see Pattern): the anchors they
// carry make them whole-text matches.
#pragma once

#include "internal/restruntime/validate.h"

namespace varnel::models {

// 64 hexadecimal digits: log IDs, root hashes, proof hashes.
const Pattern& Hex64Pattern();
// Decimal digits only: tree IDs.
const Pattern& TreeIDPattern();
// An artifact hash with optional algorithm prefix (sha512/sha256/sha1).
const Pattern& SearchHashPattern();
// An entry UUID: 64 or 80 hexadecimal digits.
const Pattern& EntryUUIDPattern();
// A Semantic Versioning 2.0.0 version.
const Pattern& SemVerPattern();
// Non-empty standard base64 with padding.
const Pattern& Base64SignaturePattern();

}  // namespace varnel::models
