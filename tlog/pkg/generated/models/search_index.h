// An index search request: find entries by signer e-mail, artifact hash or
// public key, combined with "and" or "or".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

// Checked as part of its search: its members are named "publicKey.…".
struct SearchIndexPublicKey : Model<SearchIndexPublicKey> {
  Bytes Content;                      // "content"
  std::optional<std::string> Format;  // "format", required, one of the formats below

  static const Schema<SearchIndexPublicKey>& Describe();
};

struct SearchIndex : Model<SearchIndex> {
  std::string Email;     // "email", checked by the "email" format when non-empty
  std::string Hash;      // "hash", [sha512:|sha256:|sha1:] and hex digits
  std::string Operator;  // "operator", "and" or "or"
  std::optional<SearchIndexPublicKey> PublicKey;  // "publicKey"

  static const Schema<SearchIndex>& Describe();
};

// The allowed values: "and", "or".
const std::vector<std::string>& searchIndexTypeOperatorPropEnum();
// The allowed values: "pgp", "x509", "minisign", "ssh", "tuf".
const std::vector<std::string>& searchIndexPublicKeyTypeFormatPropEnum();

}  // namespace varnel::models
