/*
 * Two command bodies live here. GenerateCmd resolves an image to a digest and hands the payload
 * JSON to the writer in one piece. GenerateKeyPairCmd picks one destination, trying a key
 * management reference first, then a scheme argument, then local files. The file route ends in
 * writeKeyFiles, which the key import command also calls.
 */
#include "cmd/varnel/cli/generate/generate.h"

#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "internal/io/file.h"
#include "internal/ui/messages.h"
#include "internal/ui/prompt.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/varnel/git/git.h"
#include "pkg/varnel/keys/file_exists.h"
#include "pkg/varnel/keys/password.h"
#include "pkg/varnel/kubernetes/secret.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/kms/kms.h"
#include "signing/pkg/signature/payload/payload.h"

namespace varnel::generate {
namespace {

// The password callback of the key stores, through the process-wide reader.
Result<SecretBytes> Pass(bool confirm) { return GetPass(confirm); }

}  // namespace

Status GenerateCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                   const std::string& image, const signature::AnnotationsMap& annotations,
                   const Writer& out) {
  auto ref = registry::ParseReference(image, regOpts.NameOptions());
  if (!ref) return Fail(ref.error());
  auto opts = regOpts.ClientOpts(ctx);
  if (!opts) return Fail(opts.error());
  // A tag can move, so the payload is built from the digest it points to now.
  auto digested = oci::remote::ResolveDigest(*ref, *opts);
  if (!digested) return Fail(digested.error());

  payload::Varnel v;
  v.ImageDigest = payload::ImageDigest{digested->repository.registry.name,
                                       digested->repository.path, digested->digest->String()};
  v.Annotations = annotations.Annotations;
  auto json = v.MarshalJSON();
  if (!json) return Fail(json.error());
  // The sole write, placed after every step that can fail, so an error never leaves partial
  // output.
  out(*json);
  return {};
}

Status writeKeyFiles(const std::string& private_name, const std::string& public_name,
                     const KeysBytes& keys) {
  const Context ctx = Context::Background();
  // The private key goes first; if the public key then fails to write, the new private key file
  // stays in place.
  if (auto st = WriteFileAtomic(private_name, keys.PrivateBytes, 0600); !st) return st;
  ui::Infof(ctx, "Private key written to {}", private_name);
  if (auto st = WriteFileAtomic(public_name, keys.PublicBytes, 0644); !st) return st;
  ui::Infof(ctx, "Public key written to {}", public_name);
  return {};
}

Status GenerateKeyPairCmd(const Context& ctx, const std::string& kms_ref, const std::string& prefix,
                          const std::vector<std::string>& args) {
  const std::string private_name = prefix + ".key";
  const std::string public_name = prefix + ".pub";

  // A key management reference wins over args, which are then ignored. No private key file is
  // written on this path, so the overwrite prompt below is not reached.
  if (!kms_ref.empty()) {
    auto sv = kms::Get(ctx, kms_ref, signature::Hash::kSHA256);
    if (!sv) return Fail(sv.error());
    auto pub = (*sv)->CreateKey(ctx, (*sv)->DefaultAlgorithm());
    if (!pub) return Fail(Errorf("creating key: {}", pub.error()));
    auto pem = MarshalPublicKeyToPEM(*pub);
    if (!pem) return Fail(pem.error());
    if (auto st = WriteFileAtomic(public_name, *pem, 0600); !st) return st;
    ui::Infof(ctx, "Public key written to {}", public_name);
    return {};
  }

  if (!args.empty()) {
    const std::string& ref = args[0];
    size_t sep = ref.find("://");
    if (sep == std::string::npos) {
      return Fail(Error::New("could not parse scheme, use <scheme>://<ref> format"));
    }
    const std::string scheme = ref.substr(0, sep);
    std::string rest = ref.substr(sep + 3);
    if (size_t more = rest.find("://"); more != std::string::npos) rest.resize(more);
    if (scheme == "k8s") return kubernetes::KeyPairSecret(ctx, rest, Pass);
    if (scheme == "github" || scheme == "gitlab") {
      const git::Git* provider = git::GetProvider(scheme);
      if (!provider) return Fail(Errorf("undefined provider: {}", scheme));
      return provider->PutSecret(ctx, rest, Pass);
    }
    return Fail(Errorf("undefined provider: {}", scheme));
  }

  // The pair exists only in memory until the prompt below is answered, so declining discards it
  // and leaves the files alone.
  auto keys = GenerateKeyPair(Pass);
  if (!keys) return Fail(keys.error());
  // Only the private key's name is checked; an existing public key file does not trigger the
  // question.
  auto exists = FileExists(private_name);
  if (!exists) return Fail(Errorf("failed checking if {} exists: {}", private_name, exists.error()));
  if (*exists) {
    ui::Warnf(ctx, "File {} already exists. Overwrite?", private_name);
    if (auto st = ui::ConfirmContinue(ctx); !st) return st;
  }
  return writeKeyFiles(private_name, public_name, *keys);
}

}  // namespace varnel::generate
