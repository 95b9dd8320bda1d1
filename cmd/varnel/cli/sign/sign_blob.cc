#include "cmd/varnel/cli/sign/sign_blob.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "cmd/varnel/errors/errors.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/io/writer.h"
#include "internal/ui/messages.h"
#include "pkg/signature/keys.h"
#include "pkg/varnel/fetch.h"
#include "pkg/varnel/keys/hash_reader.h"
#include "signing/pkg/signature/algorithm_registry.h"

namespace varnel::sign {
namespace {

constexpr size_t kChunk = 1 << 20;

// SHA-256, SHA-384 or SHA-512 as the key's algorithm row says; SHA-256 for
// any other.
signature::Hash HashForKey(const signature::PublicKey& pub) {
  auto row = signature::GetDefaultAlgorithmDetails(pub);
  if (!row) return signature::Hash::kSHA256;
  switch (row->GetHashType()) {
    case signature::Hash::kSHA384:
      return signature::Hash::kSHA384;
    case signature::Hash::kSHA512:
      return signature::Hash::kSHA512;
    default:
      return signature::Hash::kSHA256;
  }
}

}  // namespace

Status CheckRoads(const options::KeyOpts& ko, const SignBlobArgs& a) {
  using errors::NewUnavailableError;
  if (ko.Sk) return {};  // refused by the body with its own message
  if (ko.KeyRef.empty()) return Fail(NewUnavailableError("keyless signing (no --key)"));
  if (ko.IssueCertificateForExistingKey) return Fail(NewUnavailableError("--issue-certificate"));
  if (!a.cert_path.empty() || !a.chain_path.empty()) {
    return Fail(NewUnavailableError("signing with --certificate or --certificate-chain"));
  }
  if (a.tlog_upload) return Fail(NewUnavailableError("transparency-log upload (--tlog-upload)"));
  if (!ko.TSAServerURL.empty()) return Fail(NewUnavailableError("RFC 3161 timestamping"));
  if (!ko.BundlePath.empty() && ko.NewBundleFormat) {
    return Fail(NewUnavailableError("the new bundle format (--new-bundle-format)"));
  }
  return {};
}

Result<std::string> SignBlobCmd(const Context& parent, const options::RootOptions& ro,
                                options::KeyOpts& ko, const SignBlobArgs& a) {
  const Context ctx = parent.WithTimeout(ro.Timeout);
  if (ko.Sk) return Fail(Errorf("getting keypair and token: {}", Error::New("unimplemented")));
  if (auto st = CheckRoads(ko, a); !st) return Fail(st.error());
  if (!a.tlog_upload) ko.DefaultLoadOptions = signature::LoadOptions{};

  auto sv = signature::SignerVerifierFromKeyRef(ctx, ko.KeyRef, ko.PassFunc, ko.DefaultLoadOptions);
  if (!sv) return Fail(Errorf("getting keypair and token: {}", Errorf("reading key: {}", sv.error())));
  auto pub = (*sv)->PublicKey();
  if (!pub) return Fail(Errorf("getting keypair and token: {}", pub.error()));
  const signature::Hash hash = HashForKey(*pub);

  std::unique_ptr<Reader> source;
  if (a.payload_path == "-") {
    source = std::make_unique<signcommon::StdinReader>();
  } else {
    ui::Infof(ctx, "Using payload from: {}", a.payload_path);
    auto file = FileReader::Open(a.payload_path);
    if (!file) return Fail(Errorf("getting payload: {}", file.error()));
    source = std::make_unique<FileReader>(std::move(*file));
  }
  auto hashing = NewHashReader(*source, hash);
  if (!hashing) return Fail(Errorf("getting payload: {}", hashing.error()));

  // Pure Ed25519 signs the message itself; every other key signs the digest
  // taken while the stream is read, so the blob is read exactly once.
  const bool pure_ed25519 =
      pub->family() == signature::KeyFamily::kEd25519 && ko.DefaultLoadOptions.has_value();
  signature::SignOptions sign_opts{signature::WithContext(ctx)};
  Result<std::string> sig = Fail(Error::New("not signed"));
  if (pure_ed25519) {
    sig = (*sv)->SignMessage(&*hashing, sign_opts);
  } else {
    std::string buffer(kChunk, '\0');
    while (true) {
      auto n = hashing->Read(buffer.data(), buffer.size());
      if (!n) return Fail(Errorf("signing blob: {}", n.error()));
      if (*n == 0) break;
    }
    sign_opts.push_back(signature::WithDigest(hashing->Sum()));
    sig = (*sv)->SignMessage(nullptr, sign_opts);
  }
  if (!sig) return Fail(Errorf("signing blob: {}", sig.error()));

  if (!ko.BundlePath.empty()) {
    LocalSignedPayload bundle;
    bundle.Base64Signature = Base64Encode(*sig);
    if (auto st = WriteLocalSignedPayload(ko.BundlePath, bundle); !st) {
      return Fail(Errorf("create bundle file: {}", st.error()));
    }
    ui::Infof(ctx, "Wrote bundle to file {}", ko.BundlePath);
  }

  if (!a.output_signature.empty()) {
    std::string out = a.base64 ? Base64Encode(*sig) : *sig;
    if (auto st = WriteFileAtomic(a.output_signature, out, 0600); !st) {
      return Fail(Errorf("create signature file: {}", st.error()));
    }
    ui::Infof(ctx, "Wrote signature to file {}", a.output_signature);
  } else {
    std::string out = a.base64 ? Base64Encode(*sig) + "\n" : *sig;
    if (auto st = WriteAllFd(STDOUT_FILENO, out, "/dev/stdout"); !st) return Fail(st.error());
  }
  // A plain key has no certificate: --output-certificate writes nothing.
  return *sig;
}

}  // namespace varnel::sign
