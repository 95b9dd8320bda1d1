/*
 * Decides what happens when a new signature or attestation meets the ones already stored for an
 * image. The duplicate search compares cheap properties first and runs the verifier only on
 * candidates that still match, handing back the stored entry or a null pointer. The replacement
 * unwraps each stored attestation down to its predicate type and returns a view of the stored set
 * with a new list. Both treat the stored set as read-only. They differ on bad stored entries: the
 * search skips them, the replacement fails.
 */
#include "pkg/varnel/remote/remote.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "pkg/oci/forward.h"

namespace varnel::remote {
namespace {

using oci::SignaturePtr;
using oci::SignaturesPtr;

class dd final : public oci::mutate::DupeDetector {
 public:
  explicit dd(std::shared_ptr<const signature::Verifier> verifier)
      : verifier_(std::move(verifier)) {}

  Result<SignaturePtr> Find(const SignaturesPtr& stored, const SignaturePtr& sig) const override {
    // Errors from the new signature or from listing the set end the search, while errors from a
    // single stored entry, further down, only rule that entry out.
    auto digest = sig->Digest();
    if (!digest) return Fail(digest.error());
    auto media_type = sig->MediaType();
    if (!media_type) return Fail(media_type.error());
    auto annotations = sig->Annotations();
    if (!annotations) return Fail(annotations.error());
    auto list = stored->Get();
    if (!list) return Fail(list.error());

    // Read once, and only when a candidate gets that far.
    std::optional<std::string> content;
    for (const auto& e : *list) {
      auto e_ann = e->Annotations();
      if (!e_ann) continue;
      bool same_annotations = true;
      for (const auto& [key, value] : *annotations) {
        // The signature itself is kept as an annotation and may differ between two signings with
        // one key, so comparing it would hide real duplicates.
        if (key == oci::kSignatureAnnotationKey) continue;
        auto it = e_ann->find(key);
        // The test runs one way only: with {k: v} on the new signature, a stored {k: v, x: y}
        // still matches, but a stored set without k does not.
        if (it == e_ann->end() || it->second != value) {
          same_annotations = false;
          break;
        }
      }
      if (!same_annotations) continue;
      auto e_digest = e->Digest();
      if (!e_digest || *e_digest != *digest) continue;
      auto e_media_type = e->MediaType();
      if (!e_media_type || *e_media_type != *media_type) continue;
      auto b64 = e->Base64Signature();
      if (!b64 || b64->empty()) continue;
      auto raw = Base64Decode(*b64);
      if (!raw) continue;
      // The payload is kept in memory after the first read, so several candidates can be verified
      // without reading it again.
      if (!content) {
        auto r = sig->Uncompressed();
        if (!r) return Fail(r.error());
        auto bytes = ReadAll(**r);
        if (!bytes) return Fail(bytes.error());
        content = std::move(*bytes);
      }
      // Fresh readers for each candidate, because verifying consumes them; a shared one would
      // leave later candidates with nothing to read.
      StringReader signature_reader(*raw);
      StringReader message_reader(*content);
      if (verifier_->VerifySignature(&signature_reader, &message_reader)) return e;
    }
    // Success holding a null pointer means "no duplicate"; callers must check the pointer as well
    // as the result.
    return SignaturePtr{};
  }

 private:
  std::shared_ptr<const signature::Verifier> verifier_;
};

// The stored set with the kept list: its image is still the stored one;
// ReplaceSignatures builds the image to write from the list.
class replaceOCISignatures final : public oci::ForwardImage<oci::Signatures> {
 public:
  replaceOCISignatures(SignaturesPtr stored, std::vector<SignaturePtr> attestations)
      : ForwardImage(std::move(stored)), attestations_(std::move(attestations)) {}
  // Overrides the list alone; the other calls are forwarded to the stored set, so its manifest
  // still describes the old entries.
  Result<std::vector<SignaturePtr>> Get() const override { return attestations_; }

 private:
  std::vector<SignaturePtr> attestations_;
};

// The name a decoder of untyped JSON gives the type of a value.
std::string TypeName(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      return "<nil>";
    case JsonValue::Kind::kBool:
      return "bool";
    case JsonValue::Kind::kNumber:
      // Every number gets this name, whole or not, because such a decoder reads them all as
      // doubles.
      return "float64";
    case JsonValue::Kind::kString:
      return "string";
    case JsonValue::Kind::kArray:
      return "[]interface {}";
    case JsonValue::Kind::kObject:
      return "map[string]interface {}";
  }
  return "";
}

// Valid JSON of another kind is an error here too: "[1]" gives "not a JSON object: []interface
// {}". Callers can then look up members without checking the kind.
Result<JsonValue> ParseObject(std::string_view text) {
  auto v = ParseJson(text);
  if (!v) return Fail(v.error());
  if (!v->is_object()) return Fail(Errorf("not a JSON object: {}", TypeName(*v)));
  return v;
}

class ro final : public oci::mutate::ReplaceOp {
 public:
  explicit ro(std::string predicate_uri) : predicate_uri_(std::move(predicate_uri)) {}

  Result<SignaturesPtr> Replace(const SignaturesPtr& stored,
                                const SignaturePtr& sig) const override {
    auto list = stored->Get();
    if (!list) return Fail(list.error());
    // The new attestation goes in first, and the stored ones that stay follow in their old order.
    std::vector<SignaturePtr> kept = {sig};
    for (const auto& e : *list) {
      auto payload = e->Payload();
      if (!payload) return Fail(Errorf("could not get payload: {}", payload.error()));
      auto envelope = ParseObject(*payload);
      if (!envelope) return Fail(Errorf("unmarshal payload data: {}", envelope.error()));
      const JsonValue* inner = envelope->FindExact("payload");
      if (inner == nullptr) return Fail(Error::New("could not find 'payload' in payload data"));
      if (!inner->is_string()) {
        return Fail(
            Errorf("invalid payload: 'payload' field is not a string (got {})", TypeName(*inner)));
      }
      // The envelope's payload is base64 text around a second JSON document, hence the second
      // decode and parse.
      auto decoded = Base64Decode(inner->text());
      if (!decoded) return Fail(Errorf("could not decode 'payload': {}", decoded.error()));
      auto statement = ParseObject(*decoded);
      if (!statement) return Fail(Errorf("unmarshal payloadData: {}", statement.error()));
      const JsonValue* type = statement->FindExact("predicateType");
      if (type == nullptr) {
        return Fail(Error::New("could not find 'predicateType' in payload data"));
      }
      // A predicateType that is not a string cannot match and is kept; the message then shows it
      // as JSON, so the number 1 is reported as "1".
      if (type->is_string() && type->text() == predicate_uri_) {
        fmt::print(stderr, "Replacing attestation predicate: {}\n", predicate_uri_);
        continue;
      }
      std::string found = type->is_string() ? type->text() : WriteJson(*type);
      fmt::print(stderr, "Not replacing attestation predicate: {}\n", found);
      kept.push_back(e);
    }
    return SignaturesPtr(std::make_shared<const replaceOCISignatures>(stored, std::move(kept)));
  }

 private:
  std::string predicate_uri_;
};

}  // namespace

std::shared_ptr<const oci::mutate::DupeDetector> NewDupeDetector(
    std::shared_ptr<const signature::Verifier> verifier) {
  return std::make_shared<const dd>(std::move(verifier));
}

std::shared_ptr<const oci::mutate::ReplaceOp> NewReplaceOp(std::string predicate_uri) {
  return std::make_shared<const ro>(std::move(predicate_uri));
}

}  // namespace varnel::remote
