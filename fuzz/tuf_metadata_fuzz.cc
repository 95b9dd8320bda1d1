// TUF metadata files as a repository or mirror serves them: the envelope,
// every role's body parser, the signature threshold check against the
// document's own root keys, and the trusted set started from the document
// and rotated to it. Checked: the RFC 8785 form of an accepted document
// states the same values as its signed canonical form (both canonical forms
// agree), and a root never rotates to itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "internal/json/canonical.h"
#include "trust/pkg/tuf/metadata/metadata.h"
#include "trust/pkg/tuf/metadata/trusted.h"

namespace {

using namespace varnel;
using namespace varnel::tuf;
using varnel::fuzz::Require;

void CheckBodies(const Envelope& env) {
  auto jcs = EncodeRfc8785(env.signed_body);
  Require(jcs.has_value(), "signed body has no RFC 8785 form");
  auto reread = ParseJson(*jcs);
  Require(reread.has_value(), "RFC 8785 form does not parse");
  auto canonical = EncodeCanonical(*reread);
  Require(canonical && *canonical == env.canonical, "canonical forms disagree");

  if (auto root = ParseRoot(env.signed_body)) {
    for (const auto& [name, role] : root->roles) (void)VerifyRole(env, root->keys, role, name);
    for (const auto& [id, key] : root->keys) (void)key.PkixDer();
  }
  (void)ParseTimestamp(env.signed_body);
  (void)ParseSnapshot(env.signed_body);
  if (auto targets = ParseTargets(env.signed_body); targets && targets->delegations) {
    for (const auto& role : targets->delegations->roles) {
      for (const auto& [path, file] : targets->targets) {
        (void)role.IsDelegatedPath(path);
        (void)VerifyTargetFile(file, path, "target");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto env = ParseEnvelope(bytes);
  if (env) CheckBodies(*env);
  const Time now = std::chrono::sys_days(std::chrono::year(2030) / 1 / 1);
  auto trusted = TrustedMetadata::New(bytes, now);
  if (trusted) {
    Require(!trusted->UpdateRoot(bytes), "root rotated to its own version");
    (void)trusted->CheckRootExpiry();
    (void)trusted->UpdateTimestamp(bytes);
  }
  return 0;
}
