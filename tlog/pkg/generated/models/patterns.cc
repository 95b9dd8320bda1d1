#include "tlog/pkg/generated/models/patterns.h"

namespace varnel::models {

// The texts are part of the messages of pattern errors, so they stay exactly
// as the API's schemas spell them (the escaped slashes included).

const Pattern& Hex64Pattern() {
  static const Pattern p(R"(^[0-9a-fA-F]{64}$)");
  return p;
}

const Pattern& TreeIDPattern() {
  static const Pattern p(R"(^[0-9]+$)");
  return p;
}

const Pattern& SearchHashPattern() {
  static const Pattern p(
      R"(^(sha512:)?[0-9a-fA-F]{128}$|^(sha256:)?[0-9a-fA-F]{64}$|^(sha1:)?[0-9a-fA-F]{40}$)");
  return p;
}

const Pattern& EntryUUIDPattern() {
  static const Pattern p(R"(^([0-9a-fA-F]{64}|[0-9a-fA-F]{80})$)");
  return p;
}

const Pattern& SemVerPattern() {
  static const Pattern p(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return p;
}

const Pattern& Base64SignaturePattern() {
  static const Pattern p(
      R"(^(?:[A-Za-z0-9+\/]{4})*(?:[A-Za-z0-9+\/]{2}==|[A-Za-z0-9+\/]{3}=|[A-Za-z0-9+\/]{4})$)");
  return p;
}

}  // namespace varnel::models
