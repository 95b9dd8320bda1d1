/*
 * Collects trust material: log public keys, timestamping certificates, the trusted root and the
 * signing config, and also decodes DSSE signatures. Log keys and certificates come from a file
 * named by an environment variable if there is one, otherwise from TUF targets. The trusted root
 * and the signing config share the options built by SetTUFOpts, which settles cache path, mirror
 * and root in that order because each step reads what the one before has set.
 */
#include "pkg/varnel/legacy_trust.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "pkg/varnel/env/env.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/hash.h"
#include "trust/pkg/root/live_trusted_root.h"

namespace varnel {
namespace {

// What differs between the two kinds of log that LoadLogKeys serves: where the keys come from and
// how its errors read.
struct KeySource {
  const char* env_name;
  tuf::UsageKind usage;
  const char* fallback;
  const char* read_error;
  const char* add_error;
  const char* none_found;
};

// A file named by the environment replaces the TUF targets entirely; the two are not merged. Its
// key counts as active, as a plain file carries no status, while TUF targets bring their own.
Result<TrustedTransparencyLogPubKeys> LoadLogKeys(const Context& ctx, const KeySource& source) {
  TrustedTransparencyLogPubKeys keys;
  const std::string path = env::Getenv(env::Variable(source.env_name));
  if (!path.empty()) {
    auto pem = ReadFile(path);
    if (!pem) return Fail(Errorf("{}: {}", source.read_error, pem.error()));
    if (auto added = keys.AddTransparencyLogPubKey(*pem, tuf::StatusKind::kActive); !added) {
      return Fail(Errorf("{}: {}", source.add_error, added.error()));
    }
  } else {
    auto client = tuf::NewFromEnv(ctx);
    if (!client) return Fail(client.error());
    auto targets = (*client)->GetTargetsByMeta(source.usage, {source.fallback});
    if (!targets) return Fail(targets.error());
    for (const auto& t : *targets) {
      if (auto added = keys.AddTransparencyLogPubKey(t.Target, t.Status); !added) {
        return Fail(Errorf("{}: {}", source.add_error, added.error()));
      }
    }
  }
  // Reached with no keys when TUF returns an empty list without an error.
  if (keys.Keys.empty()) return Fail(Error::New(source.none_found));
  return keys;
}

bool SelfIssued(const Certificate& c) {
  auto der = [](const X509_NAME* name) {
    const unsigned char* p = nullptr;
    size_t len = 0;
    // The pointer refers to memory owned by the name, so the bytes are copied into a string before
    // returning.
    if (name == nullptr || X509_NAME_get0_der(name, &p, &len) != 1) return std::string();
    return std::string(reinterpret_cast<const char*>(p), len);
  };
  return der(X509_get_subject_name(c.native())) == der(X509_get_issuer_name(c.native()));
}

// Sorts certificates by their content, so their order in the PEM does not matter: non-CA ones are
// leaves, self-issued CAs are roots, other CAs are intermediates. Exactly one leaf and at least
// one root are required; intermediates may be absent.
Result<TSACertificates> SplitPEMCertificateChain(std::string_view pem) {
  auto certs = UnmarshalCertificatesFromPEM(pem);
  if (!certs) return Fail(Errorf("error splitting TSA certificates: {}", certs.error()));
  std::vector<Certificate> leaves;
  TSACertificates out;
  for (auto& c : *certs) {
    if (!c.IsCA()) {
      leaves.push_back(std::move(c));
    } else if (SelfIssued(c)) {
      out.RootCert.push_back(std::move(c));
    } else {
      out.IntermediateCerts.push_back(std::move(c));
    }
  }
  if (leaves.size() != 1) {
    return Fail(Error::New("TSA certificate chain must contain exactly one leaf certificate"));
  }
  if (out.RootCert.empty()) {
    return Fail(Error::New("TSA certificate chain must contain at least one root certificate"));
  }
  out.LeafCert = std::move(leaves.front());
  return out;
}

// Fails only when no client can be made. A target that cannot be had counts as absent, which ends
// the search for intermediates in GetTSACerts.
Result<bool> IsTufTargetExist(const Context& ctx, const std::string& name) {
  auto client = tuf::NewFromEnv(ctx);
  if (!client) return Fail(Errorf("error creating TUF client: {}", client.error()));
  return (*client)->GetTarget(name).has_value();
}

// True for ENOENT alone. After another stat failure the callers go on to ReadFile, which then
// reports the error.
bool FileMissing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// TUF_MIRROR wins over remote.json in the cache directory, and with neither the URL stays as it
// was. CachePath must be final before this call.
Status SetTUFMirror(tuf::Options& opts) {
  if (std::string mirror = env::Getenv(env::Variable("TUF_MIRROR")); !mirror.empty()) {
    opts.RepositoryBaseURL = mirror;
    return {};
  }
  const std::string path = opts.CachePath + "/remote.json";
  if (FileMissing(path)) return {};
  auto content = ReadFile(path);
  if (!content) return Fail(Errorf("error reading remote.json: {}", content.error()));
  auto parsed = ParseJson(*content);
  Status shape;
  if (parsed && !parsed->is_object()) shape = Fail(Error::New("not a JSON object"));
  if (parsed && shape) {
    // Every member must be a string, even those not used here: {"mirror": "m", "n": 1} is refused
    // because of "n".
    for (const auto& [name, value] : parsed->members()) {
      if (!value.is_string()) {
        shape = Fail(Errorf("member {} is not a text", name));
        break;
      }
    }
  }
  if (!parsed) shape = Fail(parsed.error());
  if (!shape) return Fail(Errorf("error unmarshalling remote.json: {}", shape.error()));
  const JsonValue* mirror = parsed->FindExact("mirror");
  opts.RepositoryBaseURL = mirror != nullptr ? mirror->text() : "";
  return {};
}

// A root named by TUF_ROOT_JSON wins over the cached one. The cached path is derived from the
// mirror URL, so SetTUFMirror has to run first.
Status SetTUFRootJSON(tuf::Options& opts) {
  if (std::string path = env::Getenv(env::Variable("TUF_ROOT_JSON")); !path.empty()) {
    auto root = ReadFile(path);
    if (!root) return Fail(Error::New("error reading root.json given by TUF_ROOT_JSON"));
    opts.Root = std::move(*root);
    return {};
  }
  const std::string path =
      opts.CachePath + "/" + tuf::URLToPath(opts.RepositoryBaseURL) + "/root.json";
  if (FileMissing(path)) return Fail(Error::New("could not find cached root.json"));
  auto root = ReadFile(path);
  if (!root) return Fail(Error::New("error reading cached root.json"));
  opts.Root = std::move(*root);
  return {};
}

}  // namespace

// The hash covers the DER form, so the same key gets the same ID however its PEM text is wrapped.
Result<std::string> GetTransparencyLogID(const signature::PublicKey& key) {
  auto der = MarshalPublicKeyToDER(key);
  if (!der) return Fail(der.error());
  return HexEncode(signature::Digest(signature::Hash::kSHA256, *der));
}

Status TrustedTransparencyLogPubKeys::AddTransparencyLogPubKey(std::string_view pem,
                                                               tuf::StatusKind status) {
  auto key = UnmarshalPEMToPublicKey(pem);
  if (!key) return Fail(key.error());
  auto id = GetTransparencyLogID(*key);
  if (!id) return Fail(id.error());
  // Adding a key again replaces its entry, so the status given last counts. The ID was computed
  // above, before the key is moved away.
  Keys[*id] = TransparencyLogPubKey{std::move(*key), status};
  return {};
}

Result<TrustedTransparencyLogPubKeys> GetPeltoPubs(const Context& ctx) {
  // The values follow the field order of KeySource. Several are plain texts, so swapped ones would
  // still compile.
  return LoadLogKeys(ctx, {"BRAMWICK_PELTO_PUBLIC_KEY", tuf::UsageKind::kPelto, "pelto.pub",
                           "error reading alternate Pelto public key file", "AddPeltoPubKey",
                           "none of the Pelto public keys have been found"});
}

Result<TrustedTransparencyLogPubKeys> GetCTLogPubs(const Context& ctx) {
  return LoadLogKeys(ctx, {"BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", tuf::UsageKind::kCTFE, "ctfe.pub",
                           "error reading alternate CTLog public key file", "AddCTLogPubKey",
                           "none of the CTLog public keys have been found"});
}

// The environment variable goes before cert_chain_path, and the TUF repository is asked only when
// both are empty.
Result<TSACertificates> GetTSACerts(const Context& ctx, const std::string& cert_chain_path,
                                    const TufTargetFetcher& fetcher) {
  std::string path = env::Getenv(env::Variable("BRAMWICK_TSA_CERTIFICATE_FILE"));
  if (path.empty()) path = cert_chain_path;
  std::string pem;
  if (!path.empty()) {
    auto content = ReadFile(path);
    if (!content) return Fail(Errorf("error reading TSA certificate file: {}", content.error()));
    pem = std::move(*content);
  } else {
    std::vector<std::string> names = {"tsa_leaf.crt.pem", "tsa_root.crt.pem"};
    // Intermediates are numbered from 0 and the search stops at the first gap: with 0, 1 and 3
    // present, only 0 and 1 are fetched.
    for (int i = 0;; ++i) {
      std::string name = fmt::format("tsa_intermediate_{}.crt.pem", i);
      auto exists = IsTufTargetExist(ctx, name);
      if (!exists) return Fail(Errorf("error fetching TSA certificates: {}", exists.error()));
      if (!*exists) break;
      names.push_back(std::move(name));
    }
    auto content = fetcher(ctx, tuf::UsageKind::kTSA, names);
    if (!content) return Fail(Errorf("error fetching TSA certificates: {}", content.error()));
    pem = std::move(*content);
  }
  return SplitPEMCertificateChain(pem);
}

Result<std::string> GetTufTargets(const Context& ctx, tuf::UsageKind usage,
                                  const std::vector<std::string>& names) {
  auto client = tuf::NewFromEnv(ctx);
  if (!client) return Fail(Errorf("error creating TUF client: {}", client.error()));
  auto targets = (*client)->GetTargetsByMeta(usage, names);
  if (!targets) {
    return Fail(Errorf("error fetching targets by metadata with usage {}: {}", tuf::String(usage),
                       targets.error()));
  }
  std::string out;
  for (const auto& t : *targets) {
    out += t.Target;
    // Keeps the END line of one PEM apart from the BEGIN line of the next when a target lacks a
    // final newline.
    out += '\n';
  }
  return out;
}

namespace internal {

Result<tuf::Options> SetTUFOpts() {
  tuf::Options opts = tuf::DefaultOptions();
  // Copied before SetTUFMirror can change the URL, for the comparison below.
  const std::string default_url = opts.RepositoryBaseURL;
  if (std::string root = env::Getenv(env::Variable("TUF_ROOT")); !root.empty()) {
    opts.CachePath = root;
  }
  if (auto set = SetTUFMirror(opts); !set) {
    return Fail(Errorf("error setting TUF mirror: {}", set.error()));
  }
  // With the default repository the root from the default options is kept. Another mirror needs
  // its own root, and without one the call fails.
  if (opts.RepositoryBaseURL == default_url) return opts;
  if (auto set = SetTUFRootJSON(opts); !set) {
    return Fail(Errorf("error setting root: {}", set.error()));
  }
  return opts;
}

}  // namespace internal

Result<std::shared_ptr<const root::TrustedMaterial>> TrustedRoot() {
  auto opts = internal::SetTUFOpts();
  if (!opts) return Fail(Errorf("error setting TUF options: {}", opts.error()));
  auto live = root::NewLiveTrustedRoot(std::make_shared<tuf::Options>(std::move(*opts)));
  if (!live) return Fail(Errorf("error getting live trusted root: {}", live.error()));
  return std::shared_ptr<const root::TrustedMaterial>(std::move(*live));
}

// Uses the same options as TrustedRoot, so both follow the same mirror and root settings.
Result<root::SigningConfig> SigningConfig() {
  auto opts = internal::SetTUFOpts();
  if (!opts) return Fail(Errorf("error setting TUF options: {}", opts.error()));
  auto config =
      root::FetchSigningConfigWithOptions(std::make_shared<tuf::Options>(std::move(*opts)));
  if (!config) return Fail(Errorf("error getting signing config from TUF: {}", config.error()));
  return config;
}

// Returns the decoded bytes of the first signature only; further ones in the envelope are ignored.
Result<std::string> GetDSSESigBytes(std::string_view envelope_json) {
  auto envelope = dsse::ParseEnvelope(envelope_json);
  if (!envelope) return Fail(envelope.error());
  if (envelope->Signatures.empty()) return Fail(Error::New("envelope has no signatures"));
  return Base64Decode(envelope->Signatures.front().Sig);
}

}  // namespace varnel
