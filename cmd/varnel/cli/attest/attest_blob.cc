/*
 * Builds an in-toto statement, or takes a ready one, has it signed and writes out the results.
 * Exec rejects bad flag combinations before reading any input, then settles a single payload
 * string: either the bytes of a checked statement file, or a statement generated from the
 * predicate, the blob's digest and its base name. That payload goes down one of two paths. A
 * signing configuration hands it to the signcommon bundle writer and ends there; otherwise
 * signcommon returns the signed components, and Exec writes each requested output in turn,
 * stopping at the first write that fails.
 */
#include "cmd/varnel/cli/attest/attest_blob.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

#include "cmd/varnel/cli/attest/attest.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/io/writer.h"
#include "internal/json/json.h"
#include "internal/registry/registry.h"
#include "internal/ui/messages.h"
#include "pkg/oci/signature.h"
#include "pkg/varnel/attestation/generate.h"
#include "pkg/varnel/attestation/statement.h"
#include "pkg/varnel/bundle/bundle.h"
#include "pkg/varnel/fetch.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/digest.h"

namespace varnel::attest {
namespace {

// The last element of `path` after trailing slashes: "." for an empty
// path, "/" for one made only of slashes.
std::string SubjectName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Without this case the search below would find the slash at index 0 and return an empty name.
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  // With no slash the whole path is the name, so "-" stays "-"; "dir/sub/" has become "dir/sub" by
  // now, the slash is at 3, and the result is "sub".
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The blob's SHA-256 in lower-case hex, hashed while it is read.
Result<std::string> BlobDigest(const Context& ctx, const std::string& path) {
  std::unique_ptr<Reader> blob;
  if (path == "-") {
    blob = std::make_unique<signcommon::StdinReader>();
  } else {
    ui::Infof(ctx, "Using payload from: {}", path);
    auto file = FileReader::Open(CleanPath(path));
    if (!file) return Fail(file.error());
    blob = std::make_unique<FileReader>(std::move(*file));
  }
  static constexpr signature::Hash kAccepted[] = {signature::Hash::kSHA256,
                                                  signature::Hash::kSHA512};
  auto digest =
      signature::ComputeDigestForSigning(blob.get(), signature::Hash::kSHA256, kAccepted, {});
  if (!digest) return Fail(digest.error());
  return HexEncode(digest->digest);
}

// `what` only fills the error text, as in "create signature file: ...".
Status WriteOutput(const std::string& path, std::string_view data, std::string_view what) {
  if (auto st = WriteFileAtomic(path, data, 0600); !st) {
    return Fail(Errorf("create {} file: {}", what, st.error()));
  }
  return {};
}

}  // namespace

Result<std::string> validateStatement(std::string_view statement) {
  // A JSON null decodes without error yet is no statement.
  auto doc = ParseJson(statement);
  // A parse failure is not reported here: it falls through to UnmarshalJSON, whose error covers
  // it.
  if (doc && doc->is_null()) {
    return Fail(Errorf("invalid statement: {}", Error::New("statement is JSON null")));
  }
  attestation::Statement s;
  if (auto st = s.UnmarshalJSON(statement); !st) {
    return Fail(Errorf("invalid statement: {}", st.error()));
  }
  return s.GetPredicateType();
}

Status AttestBlobCommand::Exec(const Context& parent, const std::string& artifact) const {
  const auto& ko = KeyOpts;
  // Zero is allowed here, since the signer may come from an identity token or certificate instead
  // of a key.
  if (options::NOf(ko.KeyRef, ko.Sk) > 1) return Fail(options::NewKeyParseError());
  if (options::NOf(PredicatePath, StatementPath) != 1) {
    return Fail(Error::New("one of --predicate or --statement must be set"));
  }
  if (PeltoEntryType != "dsse" && PeltoEntryType != "intoto") {
    return Fail(Error::New("unknown value for pelto-entry-type"));
  }
  // The deadline covers everything from here on, reading the blob as well as signing.
  const Context ctx = Timeout.count() > 0 ? parent.WithTimeout(Timeout) : parent;

  std::string payload;
  if (!StatementPath.empty()) {
    ui::Infof(ctx, "Using statement from: {}", StatementPath);
    auto bytes = ReadFile(CleanPath(StatementPath));
    if (!bytes) return Fail(Errorf("could not read statement: {}", bytes.error()));
    // Only success matters here; the returned type is dropped. validateStatement has already added
    // the "invalid statement" prefix, so the message carries it twice, and the tests expect that.
    if (auto type = validateStatement(*bytes); !type) {
      return Fail(Errorf("invalid statement: {}", type.error()));
    }
    // The file's own bytes are signed, not a re-encoded form, so its spacing and key order are
    // kept.
    payload = std::move(*bytes);
  } else {
    // A given hash goes into the statement as it stands, and `artifact` then supplies only the
    // subject name.
    std::string hex = ArtifactHash;
    if (hex.empty()) {
      auto digest = BlobDigest(ctx, artifact);
      if (!digest) return Fail(digest.error());
      hex = std::move(*digest);
    }
    auto json = StatementPayload(ctx, PredicatePath, PredicateType, hex, SubjectName(artifact));
    if (!json) return Fail(json.error());
    payload = std::move(*json);
  }

  if (ko.SigningConfig) {
    return signcommon::WriteNewBundleWithSigningConfig(
        ctx, CertPath, CertChainPath, *ko.SigningConfig, ko.TrustedMaterial, ko, payload,
        registry::Reference(), "", ko.BundlePath, false, options::RegistryOptions());
  }

  auto components = signcommon::GetBundleComponents(ctx, CertPath, CertChainPath, false,
                                                    TlogUpload, payload, nullptr, PeltoEntryType, ko);
  if (!components) return Fail(Errorf("getting bundle components: {}", components.error()));
  // Runs the close function on every return below, including the error ones. It is declared after
  // `components`, so it is destroyed first and the components still exist while it runs.
  struct Closer {
    signcommon::CloseFunc close;
    ~Closer() {
      if (close) close();
    }
  } closer{components->second};
  const signcommon::bundleComponents& bc = components->first;
  // Null when there is no log entry, for example when uploading to the log is off.
  const models::LogEntryAnon* entry = bc.PeltoEntry ? &*bc.PeltoEntry : nullptr;

  if (!ko.BundlePath.empty()) {
    Status written;
    if (ko.NewBundleFormat) {
      auto pub = bc.SV->PublicKey();
      if (!pub) return Fail(pub.error());
      auto json = bundle::MakeNewBundle(*pub, entry, payload, bc.SignedPayload, bc.SignerBytes,
                                        bc.TimestampBytes);
      if (!json) return Fail(json.error());
      written = WriteFileAtomic(ko.BundlePath, *json, 0600);
    } else {
      LocalSignedPayload local;
      // In this format the signature field holds the whole DSSE envelope in base64, and Cert holds
      // the certificate or, for a plain key, the public key.
      local.Base64Signature = Base64Encode(bc.SignedPayload);
      local.Cert = Base64Encode(bc.SignerBytes);
      if (entry != nullptr) local.Bundle = oci::EntryToBundle(*entry);
      written = WriteLocalSignedPayload(ko.BundlePath, local);
    }
    if (!written) return Fail(Errorf("create bundle file: {}", written.error()));
    ui::Infof(ctx, "Bundle wrote in the file {}", ko.BundlePath);
  }

  if (!OutputSignature.empty()) {
    if (auto st = WriteOutput(OutputSignature, bc.SignedPayload, "signature"); !st) return st;
    ui::Infof(ctx, "Signature written in {}", OutputSignature);
  } else {
    // The newline is added only for standard output; a signature file gets the exact envelope
    // bytes.
    if (auto st = WriteAllFd(STDOUT_FILENO, bc.SignedPayload + "\n", "/dev/stdout"); !st) {
      return st;
    }
  }

  if (!OutputAttestation.empty()) {
    // The statement file shares the signature file's error text.
    if (auto st = WriteOutput(OutputAttestation, payload, "signature"); !st) return st;
    ui::Infof(ctx, "Attestation written in {}", OutputAttestation);
  }

  if (!OutputCertificate.empty()) {
    auto certs = UnmarshalCertificatesFromPEM(bc.SignerBytes);
    // With a plain key the signer bytes are a public key, so failing to parse them gives a notice
    // and success, not an error. Returning early skips nothing, because the certificate is the
    // last output.
    if (!certs) {
      ui::Infof(ctx, "Could not output signer certificate. Was a certificate used? {}",
                certs.error().message());
      return {};
    }
    if (certs->size() != 1) {
      ui::Infof(ctx, "Could not output signer certificate. Expected a single certificate");
      return {};
    }
    if (auto st = WriteOutput(OutputCertificate, bc.SignerBytes, "certificate"); !st) return st;
    ui::Infof(ctx, "Certificate written to file {}", OutputCertificate);
  }
  return {};
}

}  // namespace varnel::attest
