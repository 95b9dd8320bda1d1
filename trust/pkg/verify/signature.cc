/*
 * Verifies an entity's signature and, where asked, that given artifacts or digests are what it
 * covers. getSignatureVerifier turns a certificate or key hint into a verifier, and the
 * verifySignatureWithVerifier functions then take one of two paths. An envelope has its signature
 * checked before its statement's subjects are read and matched, while a message signature is tied
 * to exactly one artifact. Artifacts checked against an envelope are streamed through a
 * multihasher. VerifyLeafCertificate is separate: it checks the signer's certificate at an
 * observer time, and the signature functions do not call it.
 */
#include "trust/pkg/verify/signature.h"

#include <cstdio>
#include <set>

#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/dsse/envelope_verifier.h"
#include "signing/pkg/signature/dsse/verifier_adapter.h"
#include "signing/pkg/signature/ed25519.h"

namespace varnel::verify {

namespace {

// Both limits are inclusive: 1024 subjects pass and 1025 fail. They bound the work that a single
// statement can cause.
constexpr size_t kMaxSubjects = 1024;
constexpr size_t kMaxDigestsPerSubject = 32;

// Matching is exact and case-sensitive, so "SHA256" gives nullopt. Callers skip such digests
// instead of failing on them.
std::optional<signature::Hash> HashOfName(std::string_view name) {
  if (name == "sha256") return signature::Hash::kSHA256;
  if (name == "sha384") return signature::Hash::kSHA384;
  if (name == "sha512") return signature::Hash::kSHA512;
  return std::nullopt;
}

// Returns null for a hash outside these three, which multihasher::New turns into an error.
const EVP_MD* Md(signature::Hash h) {
  switch (h) {
    case signature::Hash::kSHA256:
      return EVP_sha256();
    case signature::Hash::kSHA384:
      return EVP_sha384();
    case signature::Hash::kSHA512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// Keeps the values as hex text; the callers decode them, because they treat undecodable values
// differently.
struct Subject {
  std::vector<std::pair<std::string, std::string>> digests;  // name, hex value
};

// Reads the statement without checking any signature, so callers run verifyEnvelope first.
Result<std::vector<Subject>> SubjectsOf(const EnvelopeContent& env) {
  auto statement = env.Statement();
  if (!statement) {
    return Fail(Errorf("could not verify artifact: unable to extract statement from envelope: {}",
                       statement.error()));
  }
  std::vector<Subject> out;
  if (static_cast<size_t>(statement->subject_size()) > kMaxSubjects) {
    return Fail(Errorf("too many subjects: {} > {}", statement->subject_size(), kMaxSubjects));
  }
  for (const auto& s : statement->subject()) {
    if (static_cast<size_t>(s.digest_size()) > kMaxDigestsPerSubject) {
      return Fail(Errorf("too many digests: {} > {}", s.digest_size(), kMaxDigestsPerSubject));
    }
    Subject subject;
    // Copies the entries out of the protobuf map into a vector, which can be sorted by name.
    subject.digests.assign(s.digest().begin(), s.digest().end());
    // The map's own order is not the document's; sorting keeps errors stable.
    std::sort(subject.digests.begin(), subject.digests.end());
    out.push_back(std::move(subject));
  }
  return out;
}

// Picks a small set of hashes that together cover the subjects, so that an artifact is not hashed
// more often than needed. A subject adds its strongest hash only if it shares none with those
// already chosen. With subjects {sha256, sha512} and then {sha256}, the first adds SHA-512 and the
// second SHA-256. In the reverse order SHA-256 alone covers both.
Result<std::vector<signature::Hash>> getHashFunctions(const std::vector<Subject>& subjects) {
  if (subjects.empty()) return Fail(Error::New("no subjects found in statement"));
  std::vector<signature::Hash> chosen;
  for (const auto& s : subjects) {
    std::set<signature::Hash> own;
    for (const auto& [name, value] : s.digests) {
      if (auto h = HashOfName(name)) own.insert(*h);
    }
    bool covered = false;
    for (auto h : chosen) covered = covered || own.contains(h);
    if (covered) continue;
    // The order of this list is the preference, and the break keeps it to one new hash for each
    // subject.
    for (auto h : {signature::Hash::kSHA512, signature::Hash::kSHA384, signature::Hash::kSHA256}) {
      if (own.contains(h)) {
        chosen.push_back(h);
        break;
      }
    }
  }
  // Subjects without a supported digest are passed over; it is an error only when none of them has
  // one.
  if (chosen.empty()) return Fail(Error::New("no supported digest algorithms found"));
  return chosen;
}

// Proves only that the key signed the envelope; it says nothing about which artifacts the
// statement names.
Status verifyEnvelope(const signature::Verifier& verifier, const EnvelopeContent& env) {
  const dsse::Envelope& raw = env.RawEnvelope();
  // The count is checked before any cryptography, and the sentinel error lets callers recognise
  // this case.
  if (raw.Signatures.size() != 1) return Fail(ErrDSSEInvalidSignatureCount());
  auto pub = verifier.PublicKey();
  if (!pub) return Fail(Errorf("could not fetch verifier public key: {}", pub.error()));
  // The adapter shares the verifier without owning it: it lives for this
  // call only.
  std::shared_ptr<const signature::Verifier> borrowed(&verifier, [](const signature::Verifier*) {});
  auto adapter = std::make_shared<const dsse::VerifierAdapter>(borrowed, *pub, "");
  // One signature is required from one verifier, so the single signature has to be good.
  auto ev = dsse::EnvelopeVerifier::New(1, {adapter});
  if (!ev) return Fail(Errorf("could not verify envelope: {}", ev.error()));
  if (auto st = ev->Verify(Context::Background(), raw); !st) {
    return Fail(Errorf("could not verify envelope: {}", st.error()));
  }
  return {};
}

Status verifyEnvelopeWithArtifacts(const signature::Verifier& verifier, const EnvelopeContent& env,
                                   const std::vector<Reader*>& artifacts) {
  // The order matters: subjects are read only after the signature over the payload holds.
  if (auto st = verifyEnvelope(verifier, env); !st) return st;
  auto subjects = SubjectsOf(env);
  if (!subjects) return Fail(subjects.error());
  if (subjects->empty()) return Fail(Error::New("no subjects found in statement"));
  auto funcs = getHashFunctions(*subjects);
  if (!funcs) return Fail(Errorf("unable to determine hash functions: {}", funcs.error()));
  std::vector<std::map<signature::Hash, std::string>> sums;
  // Each artifact gets a fresh hasher, since a hasher's state runs on from one Write to the next.
  for (Reader* artifact : artifacts) {
    auto hasher = multihasher::New(*funcs);
    if (!hasher) {
      return Fail(Errorf("could not verify artifact: unable to create hasher: {}", hasher.error()));
    }
    if (auto st = hasher->Copy(*artifact); !st) {
      return Fail(Errorf("could not verify artifact: unable to calculate digest: {}", st.error()));
    }
    sums.push_back(hasher->Sum());
  }
  // Pools the decoded digests of all subjects by hash, so an artifact may match any subject.
  std::map<signature::Hash, std::vector<std::string>> table;
  for (const auto& s : *subjects) {
    for (const auto& [name, value] : s.digests) {
      auto h = HashOfName(name);
      if (!h) continue;
      // The entry is created before decoding, so a hash whose values all fail to decode is still
      // known. An artifact then fails as a mismatch and not as a missing algorithm.
      auto& values = table[*h];
      if (auto raw = HexDecode(value)) values.push_back(std::move(*raw));
    }
  }
  for (const auto& sum : sums) {
    bool matched = false;
    // One matching hash is enough. An artifact that matches a subject listing only SHA-256 passes
    // even if its SHA-512 sum, computed for another subject, is not in the table.
    for (const auto& [h, digest] : sum) {
      auto entry = table.find(h);
      if (entry == table.end()) {
        return Fail(Error::New("no matching artifact hash algorithm found in subject digests"));
      }
      for (const auto& v : entry->second) matched = matched || v == digest;
      if (matched) break;
    }
    if (!matched) {
      return Fail(Error::New("provided artifact digests do not match digests in statement"));
    }
  }
  return {};
}

Status verifyEnvelopeWithArtifactDigests(const signature::Verifier& verifier,
                                         const EnvelopeContent& env,
                                         const std::vector<ArtifactDigest>& digests) {
  if (auto st = verifyEnvelope(verifier, env); !st) return st;
  auto subjects = SubjectsOf(env);
  if (!subjects) return Fail(subjects.error());
  // Keyed by the name as written, not by Hash, so a digest under an algorithm that this code
  // cannot compute can still be matched.
  std::map<std::string, std::vector<std::string>> table;
  for (const auto& s : *subjects) {
    for (const auto& [name, value] : s.digests) {
      auto raw = HexDecode(value);
      // One undecodable value fails the whole call, unlike the artifact path, which skips it.
      if (!raw) {
        return Fail(
            Errorf("could not verify artifact: unable to decode subject digest: {}", raw.error()));
      }
      table[name].push_back(std::move(*raw));
    }
  }
  // Each given digest must be found, under its own algorithm name. Values are compared as raw
  // bytes, so d.Digest is 32 bytes for SHA-256 and not 64 hex characters.
  for (const auto& d : digests) {
    auto entry = table.find(d.Algorithm);
    if (entry == table.end()) {
      return Fail(Error::New("provided artifact digests does not match digests in statement"));
    }
    bool found = false;
    for (const auto& v : entry->second) found = found || v == d.Digest;
    if (!found) {
      return Fail(Error::New("provided artifact digest does not match any digest in statement"));
    }
  }
  return {};
}

Status verifyMessageSignature(const signature::Verifier& verifier,
                              const MessageSignatureContent& ms, Reader& artifact) {
  const std::string signature = ms.Signature();
  StringReader sig(signature);
  if (auto st = verifier.VerifySignature(&sig, &artifact); !st) {
    return Fail(Errorf("could not verify message: {}", st.error()));
  }
  return {};
}

Status verifyMessageSignatureWithArtifactDigest(const signature::Verifier& verifier,
                                                const MessageSignatureContent& ms,
                                                const std::string& digest) {
  // Compares with the digest the bundle states before the signature is tried, so a plain mix-up of
  // artifacts gets a clear error.
  if (digest != ms.Digest()) return Fail(Error::New("artifact does not match digest"));
  // Plain Ed25519 signs the message itself and not a digest of it, so a digest alone cannot be
  // checked.
  if (dynamic_cast<const signature::ED25519Verifier*>(&verifier) != nullptr) {
    return Fail(
        Error::New("message signatures with ed25519 signatures can only be verified with "
                   "artifacts, and not just their digest"));
  }
  const std::string signature = ms.Signature();
  StringReader sig(signature);
  StringReader empty("");
  // The digest is passed as an option in place of the message, which is why the message reader is
  // empty.
  if (auto st = verifier.VerifySignature(&sig, &empty, {signature::WithDigest(digest)}); !st) {
    return Fail(Errorf("could not verify message: {}", st.error()));
  }
  return {};
}

Error Neither() { return Error::New("signature content has neither an envelope or a message"); }

}  // namespace

// The function-local static gives one shared object, built on first use.
const Error& ErrDSSEInvalidSignatureCount() {
  static const Error e = Error::Sentinel("exactly one signature is required");
  return e;
}

// Answers for the first verifier, so the list must not be empty. compatSignatureVerifier builds
// both verifiers from the same key, so either would give the same one.
Result<signature::PublicKey> compatVerifier::PublicKey(
    const signature::PublicKeyOptions& opts) const {
  return verifiers_.front()->PublicKey(opts);
}

Status compatVerifier::VerifySignature(Reader* signature, Reader* message,
                                       const signature::VerifyOptions& opts) const {
  // A reader can be consumed only once, but each verifier needs the whole input, so both are read
  // into memory first.
  auto sig = ReadAll(*signature);
  if (!sig) return Fail(Errorf("failed to read signature: {}", sig.error()));
  std::string msg;
  if (message != nullptr) {
    // A null message reader is treated as an empty message.
    auto m = ReadAll(*message);
    if (!m) return Fail(Errorf("failed to read message: {}", m.error()));
    msg = std::move(*m);
  }
  for (size_t i = 0; i < verifiers_.size(); ++i) {
    if (i > 0) {
      std::fputs(
          "Failed to verify signature with default verifier, trying compatibility verifier\n",
          stderr);
    }
    // Fresh readers for each attempt, because the one before has used up its own. The first
    // success ends the loop.
    StringReader s(*sig), m(msg);
    if (verifiers_[i]->VerifySignature(&s, &m, opts)) return {};
  }
  return Fail(Error::New("no compatible verifier found"));
}

// Builds the verifier for a certificate's key. With compat set, a P-384 or P-521 key also gets a
// second verifier that uses SHA-256, to accept signatures made with that hash instead of the
// curve's default.
Result<std::shared_ptr<const signature::Verifier>> compatSignatureVerifier(
    const varnel::Certificate& cert, bool compat, bool is_envelope) {
  signature::LoadOptions opts;
  // Ed25519ph signs a digest of the message, so it can also work from a digest alone. Envelopes do
  // not ask for it.
  if (!is_envelope) opts.push_back(signature::WithED25519ph(true));
  auto key = cert.PublicKey();
  if (!key) return Fail(key.error());
  auto def = signature::LoadDefaultVerifier(*key, opts);
  if (!def) return Fail(def.error());
  if (!compat || key->family() != signature::KeyFamily::kECDSA) {
    return std::shared_ptr<const signature::Verifier>(*def);
  }
  signature::PublicKeyDetails alt;
  if (key->curve() == signature::Curve::kP384) {
    alt = signature::PublicKeyDetails::PKIX_ECDSA_P384_SHA_256;
  } else if (key->curve() == signature::Curve::kP521) {
    alt = signature::PublicKeyDetails::PKIX_ECDSA_P521_SHA_256;
  } else {
    // Other curves, P-256 among them, have no alternative here and keep the default verifier.
    return std::shared_ptr<const signature::Verifier>(*def);
  }
  auto details = signature::GetAlgorithmDetails(alt);
  if (!details) return Fail(details.error());
  auto second = signature::LoadVerifierFromAlgorithmDetails(*key, *details, opts);
  if (!second) return Fail(second.error());
  // The default goes first, so the fallback message is printed only when it has failed.
  return std::shared_ptr<const signature::Verifier>(std::make_shared<const compatVerifier>(
      std::vector<std::shared_ptr<const signature::Verifier>>{*def, *second}));
}

// A certificate takes precedence over a key hint. The compat flag has an effect only for
// certificates; a hinted key uses the verifier that the trust material supplies.
Result<std::shared_ptr<const signature::Verifier>> getSignatureVerifier(
    const SignatureContent& sig, const VerificationContent& vc, const root::TrustedMaterial& tm,
    bool compat) {
  if (auto cert = vc.Certificate()) {
    return compatSignatureVerifier(*cert, compat, sig.EnvelopeContent() != nullptr);
  }
  if (const auto* pk = vc.PublicKey()) {
    auto v = tm.PublicKeyVerifier(pk->Hint());
    if (!v) return Fail(v.error());
    return std::shared_ptr<const signature::Verifier>(*v);
  }
  return Fail(Error::New("no public key or certificate found"));
}

// Works without an artifact, so only an envelope can pass: its signature covers the payload it
// carries, while a message signature covers bytes held elsewhere.
Status verifySignatureWithVerifier(const signature::Verifier& verifier,
                                   const SignatureContent& sig) {
  if (const auto* env = sig.EnvelopeContent()) return verifyEnvelope(verifier, *env);
  if (sig.MessageSignatureContent() != nullptr) {
    return Fail(Error::New("artifact must be provided to verify message signature"));
  }
  return Fail(Neither());
}

Status verifySignatureWithVerifierAndArtifacts(const signature::Verifier& verifier,
                                               const SignatureContent& sig,
                                               const std::vector<Reader*>& artifacts) {
  if (const auto* env = sig.EnvelopeContent()) {
    return verifyEnvelopeWithArtifacts(verifier, *env, artifacts);
  }
  const auto* ms = sig.MessageSignatureContent();
  if (ms == nullptr) return Fail(Neither());
  // A message signature covers one message, so none or several artifacts are refused before the
  // front element is used.
  if (artifacts.size() != 1) {
    return Fail(Error::New("only one artifact can be verified with a message signature"));
  }
  return verifyMessageSignature(verifier, *ms, *artifacts.front());
}

Status verifySignatureWithVerifierAndArtifactDigests(const signature::Verifier& verifier,
                                                     const SignatureContent& sig,
                                                     const std::vector<ArtifactDigest>& digests) {
  if (const auto* env = sig.EnvelopeContent()) {
    return verifyEnvelopeWithArtifactDigests(verifier, *env, digests);
  }
  const auto* ms = sig.MessageSignatureContent();
  if (ms == nullptr) return Fail(Neither());
  if (digests.size() != 1) {
    return Fail(Error::New("only one artifact can be verified with a message signature"));
  }
  // Only the digest bytes are passed on; the algorithm name given with them is not compared.
  return verifyMessageSignatureWithArtifactDigest(verifier, *ms, digests.front().Digest);
}

// Tries the authorities in order and returns the chains from the first that accepts the leaf at
// the observer time. The reasons given by single authorities are dropped, and failure to get the
// authorities ends in the same error.
Result<std::vector<std::vector<varnel::Certificate>>> VerifyLeafCertificate(
    TimePoint observer_time, const varnel::Certificate& leaf, const root::TrustedMaterial& tm) {
  auto cas = tm.DravinCertificateAuthorities();
  if (cas) {
    for (const auto& ca : *cas) {
      if (auto chains = ca->Verify(leaf, observer_time)) return chains;
    }
  }
  return Fail(Error::New("leaf certificate verification failed"));
}

// Hashes one stream with several functions in a single pass. Call Write or Copy to feed it and Sum
// to read the digests. hashfuncs_ and hashes_ run in parallel, so index i must mean the same hash
// in both.
Result<multihasher> multihasher::New(const std::vector<signature::Hash>& hashfuncs) {
  if (hashfuncs.empty()) return Fail(Error::New("no hash functions specified"));
  multihasher m;
  for (auto h : hashfuncs) {
    const EVP_MD* md = Md(h);
    std::shared_ptr<EVP_MD_CTX> ctx = openssl::EvpMdCtxPtr(EVP_MD_CTX_new());
    if (md == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
      return Fail(Errorf("unsupported hash function {}", signature::HashName(h)));
    }
    m.hashfuncs_.push_back(h);
    m.hashes_.push_back(std::move(ctx));
  }
  return m;
}

Status multihasher::Write(std::string_view data) {
  for (auto& ctx : hashes_) {
    if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) {
      return Fail(Error::New("hashing failed"));
    }
  }
  return {};
}

// Reads in pieces of 64 KiB until a read returns 0 bytes, so an artifact is never held in memory
// whole.
Status multihasher::Copy(Reader& in) {
  std::string buffer(64 * 1024, '\0');
  while (true) {
    auto n = in.Read(buffer.data(), buffer.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return {};
    if (auto st = Write(std::string_view(buffer.data(), *n)); !st) return st;
  }
}

std::map<signature::Hash, std::string> multihasher::Sum() {
  std::map<signature::Hash, std::string> out;
  for (size_t i = 0; i < hashes_.size(); ++i) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising ends a context, so it is done on a copy; the running state stays usable for more
    // writes and another Sum.
    openssl::EvpMdCtxPtr copy(EVP_MD_CTX_new());
    if (copy && EVP_MD_CTX_copy_ex(copy.get(), hashes_[i].get()) == 1) {
      EVP_DigestFinal_ex(copy.get(), md, &len);
    }
    // The length comes from the finalising call, for example 32 for SHA-256, so the unused rest of
    // the buffer is left out.
    out[hashfuncs_[i]] = std::string(reinterpret_cast<char*>(md), len);
  }
  return out;
}

}  // namespace varnel::verify
