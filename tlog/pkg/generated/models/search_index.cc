/*
 * Describes an index search and its public key as tables that tie each JSON member name to a
 * struct field and its checks. Each table and each list of allowed values is a function-local
 * static, built on the first call and then shared by reference.
 */
#include "tlog/pkg/generated/models/search_index.h"

#include "tlog/pkg/generated/models/patterns.h"

namespace varnel::models {

const std::vector<std::string>& searchIndexTypeOperatorPropEnum() {
  static const std::vector<std::string> values = MustDecodeEnum(R"(["and","or"])");
  return values;
}

const std::vector<std::string>& searchIndexPublicKeyTypeFormatPropEnum() {
  static const std::vector<std::string> values =
      MustDecodeEnum(R"(["pgp","x509","minisign","ssh","tuf"])");
  return values;
}

const Schema<SearchIndexPublicKey>& SearchIndexPublicKey::Describe() {
  using R = SearchIndexPublicKey;
  // InlineAt puts the parent's name in front of errors, so a missing format reads
  // "publicKey.format in body is required".
  static const Schema<R> schema{
      InlineAt{"publicKey"},
      Field("content", &R::Content).OmitEmpty(),
      Field("format", &R::Format).Required().OneOf(searchIndexPublicKeyTypeFormatPropEnum),
  };
  return schema;
}

const Schema<SearchIndex>& SearchIndex::Describe() {
  using R = SearchIndex;
  static const Schema<R> schema{
      Field("email", &R::Email).OmitEmpty().Format("email"),
      Field("hash", &R::Hash).OmitEmpty().Matches(SearchHashPattern()),
      Field("operator", &R::Operator).OmitEmpty().OneOf(searchIndexTypeOperatorPropEnum),
      Field("publicKey", &R::PublicKey).OmitEmpty(),
  };
  return schema;
}

}  // namespace varnel::models
