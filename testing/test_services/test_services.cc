/*
 * Brings up the loopback signing services in dependency order, then describes them to clients
 * through files. Start() feeds the issuer's address and key to the certificate authority, builds
 * the trusted root and signing configuration from the running services, and publishes both
 * documents through the TUF repository. WriteFiles() saves those same documents with a fresh token
 * and the addresses, so it relies on a completed Start(). VerifyKeyless() checks a signature
 * against the saved root and the issuer's identity, and ScopedTufEnv points TUF clients at the
 * repository and the saved first root.
 */
#include "testing/test_services/test_services.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "internal/io/file.h"
#include "pkg/varnel/test_util.h"
#include "testing/loopback_trust.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "trust/pkg/dravin/certificate/identity.h"
#include "trust/pkg/root/signing_config.h"
#include "trust/pkg/root/trusted_root.h"

namespace varnel {
namespace {

// The value in single quotes, each quote in it closed, escaped and reopened:
// a folder name holding quotes or spaces reads back unchanged in a shell.
std::string ShellValue(std::string_view value) {
  // For example, it's becomes 'it'\''s': the quoted text ends, an escaped quote follows, and a new
  // quoted text begins.
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

root::Service Named(std::string url, root::TimePoint start) {
  root::Service s;
  s.URL = std::move(url);
  s.MajorAPIVersion = 1;
  s.ValidityPeriodStart = start;
  s.Operator = "varnel-test-services";
  return s;
}

}  // namespace

// Members are destroyed in reverse order of declaration, so the TUF repository goes first and the
// issuer, which the authority was configured from, goes last.
TestServices::~TestServices() = default;

Result<std::unique_ptr<TestServices>> TestServices::Start() {
  types::kinds::RegisterKinds();
  // The constructor is private, so std::make_unique could not call it. Every early return below
  // destroys this object and with it the services already moved into it.
  std::unique_ptr<TestServices> s(new TestServices());

  auto issuer = FakeOidcIssuer::Start();
  if (!issuer) return Fail(Errorf("starting the OIDC issuer: {}", issuer.error()));
  s->issuer_ = std::move(*issuer);
  auto issuer_key = s->issuer_->PublicKeyPem(s->issuer_->settings().alg);
  if (!issuer_key) return Fail(Errorf("reading the OIDC issuer's key: {}", issuer_key.error()));

  auto ca = FakeDravinCa::Start();
  if (!ca) return Fail(Errorf("starting the certificate authority: {}", ca.error()));
  s->ca_ = std::move(*ca);
  // The authority has to accept the tokens this issuer mints, so it gets the issuer's URL, the
  // public key for the issuer's configured algorithm, and the client ID as audience. That is why
  // the issuer is started first.
  s->ca_->Configure([&](FakeDravinCaSettings& c) {
    c.oidc_issuer = s->issuer_->issuer();
    c.oidc_public_key_pem = *issuer_key;
    c.audience = s->issuer_->settings().client_id;
  });

  // Verifiers recompute an entry's leaf from its kind's canonical form, so
  // the log must store that form, as a deployed log does.
  FakePeltoLogOptions log_options;
  log_options.canonicalize = KindsCanonicalBody;
  auto log = FakePeltoLog::Start(std::move(log_options));
  if (!log) return Fail(Errorf("starting the transparency log: {}", log.error()));
  s->log_ = std::move(*log);

  auto tsa = OpensslTsa::Start();
  if (!tsa) return Fail(Errorf("starting the timestamp authority: {}", tsa.error()));
  s->tsa_ = std::move(*tsa);

  // These are borrowed pointers; the services stay owned by `s`. All three must be running by now,
  // because the trusted root is made from them.
  LoopbackServices services;
  services.ca = s->ca_.get();
  services.tsa = s->tsa_.get();
  services.log = s->log_.get();
  auto trusted = LoopbackTrustedRoot(services);
  auto trusted_json = trusted->MarshalJSON();
  if (!trusted_json) return Fail(Errorf("writing the trusted root: {}", trusted_json.error()));
  s->trusted_root_json_ = std::move(*trusted_json);

  // Backdating the start by an hour makes the services valid as soon as the configuration is read:
  // one written at 12:00 counts from 11:00.
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  auto config =
      root::NewSigningConfig(root::SigningConfigMediaType02, {Named(s->ca_->url(), start)},
                             {Named(s->issuer_->issuer(), start)}, {Named(s->log_->url(), start)},
                             {dev::bramwick::trustroot::v1::ANY, 0}, {Named(s->tsa_->url(), start)},
                             {dev::bramwick::trustroot::v1::ANY, 0});
  if (!config) return Fail(Errorf("making the signing configuration: {}", config.error()));
  auto config_json = config->MarshalJSON();
  if (!config_json) {
    return Fail(Errorf("writing the signing configuration: {}", config_json.error()));
  }
  s->signing_config_json_ = std::move(*config_json);

  // The repository comes last because its targets are the two documents built above. Both are
  // added before Publish(), and they are the same strings WriteFiles() saves, so a client gets
  // identical content by either way.
  s->tuf_ = std::make_unique<TufTestRepo>();
  if (auto st = s->tuf_->Start(); !st) {
    return Fail(Errorf("starting the TUF repository: {}", st.error()));
  }
  s->tuf_->AddTarget("trusted_root.json", s->trusted_root_json_);
  s->tuf_->AddTarget(std::string(root::SigningConfigTarget), s->signing_config_json_);
  s->tuf_->Publish();
  return s;
}

Status TestServices::WriteFiles(const std::string& dir) const {
  std::error_code ec;
  std::filesystem::path folder(dir);
  // An error while looking counts as "not a directory", and mkdir then reports the cause. A
  // regular file of that name fails with EEXIST, and a missing parent with ENOENT, since only the
  // last folder is made.
  if (!std::filesystem::is_directory(folder, ec)) {
    if (::mkdir(dir.c_str(), 0700) != 0) {
      return Fail(Errorf("mkdir {}: {}", dir, std::strerror(errno)));
    }
  }
  // A file left by an earlier run must not announce services that are gone
  // before these are written.
  const std::string env_path = (folder / kServicesEnvFile).string();
  // Having nothing to remove is the normal case in a new folder; any other failure ends the call
  // before a file is written.
  if (::unlink(env_path.c_str()) != 0 && errno != ENOENT) {
    return Fail(Errorf("remove {}: {}", env_path, std::strerror(errno)));
  }

  // Minted on each call, so writing the files again also renews the token.
  auto token = issuer_->MintIDToken();
  if (!token) return Fail(Errorf("minting an identity token: {}", token.error()));

  const std::string root_path = (folder / "trusted_root.json").string();
  const std::string config_path = (folder / "signing_config.json").string();
  const std::string token_path = (folder / "token").string();
  const std::string tuf_root_path = (folder / "tuf-root.json").string();
  const std::string ct_key_path = (folder / "ct_log.pub").string();
  // Holds a reference and a view rather than copies, so the path strings and the token are locals
  // that outlive the loop below.
  struct Written {
    const std::string& path;
    std::string_view data;
    mode_t mode;
  };
  const std::vector<Written> files = {
      {root_path, trusted_root_json_, 0644},
      {config_path, signing_config_json_, 0644},
      {token_path, *token, 0600},
      {tuf_root_path, tuf_->initial_root(), 0644},
      {ct_key_path, ca_->ct_public_key_pem(), 0644},
  };
  // The first failure returns at once, leaving services.env absent even if some of the other files
  // were written.
  for (const Written& f : files) {
    if (auto st = WriteFileAtomic(f.path, f.data, f.mode); !st) return st;
  }

  const std::vector<std::pair<std::string_view, std::string>> values = {
      {"VARNEL_TEST_OIDC_ISSUER", issuer_->issuer()},
      {"VARNEL_TEST_OIDC_CLIENT_ID", issuer_->settings().client_id},
      {"VARNEL_TEST_CA_URL", ca_->url()},
      {"VARNEL_TEST_LOG_URL", log_->url()},
      {"VARNEL_TEST_TSA_URL", tsa_->url()},
      {"VARNEL_TEST_TUF_URL", tuf_->url()},
      {"VARNEL_TEST_TUF_ROOT", tuf_root_path},
      {"VARNEL_TEST_TRUSTED_ROOT", root_path},
      {"VARNEL_TEST_SIGNING_CONFIG", config_path},
      {"VARNEL_TEST_TOKEN_FILE", token_path},
      {"VARNEL_TEST_CT_LOG_PUBLIC_KEY_FILE", ct_key_path},
  };
  std::string env;
  for (const auto& [name, value] : values) {
    env += std::string(name) + "=" + ShellValue(value) + "\n";
  }
  // Reached only when every file named in it is in place.
  return WriteFileAtomic(env_path, env, 0644);
}

Status TestServices::VerifyKeyless(const std::string& trusted_root_path,
                                   const verify::SignedEntity& entity,
                                   const verify::ArtifactPolicyOption& artifact) const {
  // The root is read back from disk instead of taken from memory, so the file a client would use
  // is tested too.
  auto read_root = root::NewTrustedRootFromPath(trusted_root_path);
  if (!read_root) return Fail(read_root.error());
  auto trusted = std::make_shared<const root::TrustedRoot>(std::move(*read_root));
  // Each kind of evidence is required once, matching the single timestamp authority, transparency
  // log and CT log these services provide.
  auto verifier = verify::NewVerifier(
      trusted, {verify::WithSignedTimestamps(1), verify::WithTransparencyLog(1),
                verify::WithSignedCertificateTimestamps(1)});
  if (!verifier) return Fail(verifier.error());
  // The expected identity comes from the issuer's current settings: its e-mail as the
  // certificate's subject and its URL as the certificate's issuer.
  auto san = certificate::NewSANMatcher(issuer_->settings().email, "");
  if (!san) return Fail(san.error());
  auto iss = certificate::NewIssuerMatcher(issuer_->issuer(), "");
  if (!iss) return Fail(iss.error());
  auto identity = certificate::NewCertificateIdentity(*san, *iss, {});
  if (!identity) return Fail(identity.error());
  verify::PolicyBuilder policy{artifact, {verify::WithCertificateIdentity(*identity)}};
  // Only success or failure is passed on; the details of a successful result are dropped.
  auto result = verifier->Verify(entity, policy);
  if (!result) return Fail(result.error());
  return {};
}

// Only sets variables: WriteFiles() must have put tuf-root.json into the same folder. With
// files_dir /tmp/s, the root is /tmp/s/tuf-root.json and the cache /tmp/s/tuf-cache.
ScopedTufEnv::ScopedTufEnv(const TestServices& services, const std::string& files_dir)
    : mirror_("TUF_MIRROR", services.tuf().url()),
      root_json_("TUF_ROOT_JSON", (std::filesystem::path(files_dir) / "tuf-root.json").string()),
      cache_("TUF_ROOT", (std::filesystem::path(files_dir) / "tuf-cache").string()) {}

}  // namespace varnel
