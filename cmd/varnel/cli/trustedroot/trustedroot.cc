/*
 * Builds a trusted root document from command-line settings. Exec rejects mixed flag styles, fills
 * a Collections with the default services if asked, lets four Add functions append the user's
 * authorities and logs, and writes the JSON at the end. Each kind of service has a key=value spec
 * form and an older form of parallel lists, and both lead to the same objects. Logs sit in maps
 * under their hex ID, so a later log replaces an earlier one with the same ID, while authorities
 * are simply appended.
 */
#include "cmd/varnel/cli/trustedroot/trustedroot.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/varnel/cli/servicespec/servicespec.h"
#include "internal/base/rfc3339.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "pkg/varnel/legacy_trust.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "tlog2/pkg/verify/verify.h"
#include "trust/pkg/root/certificate_authority.h"
#include "trust/pkg/root/timestamping_authority.h"
#include "trust/pkg/root/trusted_root.h"

namespace varnel::trustedroot {
namespace {

using root::OptionalTime;
using servicespec::KVs;
using signature::Hash;

// Reports the first key that is absent or empty. `kind` only words the message, as in "missing or
// empty required key 'url' in tsa spec".
Status RequireKeys(const KVs& kvs, std::initializer_list<const char*> keys, std::string_view kind) {
  if (auto missing = servicespec::FirstMissing(kvs, keys)) {
    return Fail(Errorf("missing or empty required key '{}' in {} spec", *missing, kind));
  }
  return {};
}

// The element at `i`, or nothing when the list is shorter.
const std::string* At(const std::vector<std::string>& list, size_t i) {
  // The pointer refers into the caller's list and is valid only while that list is unchanged. A
  // null result is how the older flags learn that a parallel list is too short.
  return i < list.size() ? &list[i] : nullptr;
}

Result<std::vector<Certificate>> parseCerts(const std::string& path) {
  auto data = ReadFile(path);
  if (!data) return Fail(data.error());
  std::vector<Certificate> certs;
  std::string_view rest = *data;
  // Every block counts, whatever its label: a block that is not a
  // certificate fails in the certificate parser.
  while (auto block = DecodePem(rest, &rest)) {
    auto cert = Certificate::ParseDER(block->bytes);
    if (!cert) return Fail(cert.error());
    certs.push_back(std::move(*cert));
  }
  // Callers rely on this check: they use front(), back() and AllButLast without testing for an
  // empty list.
  if (certs.empty()) return Fail(Errorf("no certificates in file {}", path));
  return certs;
}

// Every certificate but the last, in file order.
std::vector<Certificate> AllButLast(const std::vector<Certificate>& certs) {
  // Needs at least one certificate, because end() - 1 is invalid on an empty vector. A root alone
  // gives an empty list.
  return std::vector<Certificate>(certs.begin(), certs.end() - 1);
}

// The certificates strictly between the first and the last.
std::vector<Certificate> Between(const std::vector<Certificate>& certs) {
  // With a single certificate the range below would start after its end. Leaf, intermediate and
  // root give just the intermediate; leaf and root give nothing.
  if (certs.size() < 3) return {};
  return std::vector<Certificate>(certs.begin() + 1, certs.end() - 1);
}

Error NotLeafFirst() { return Error::New("first certificate in chain must be a leaf certificate"); }

// The two ID fields are one value in two forms: the text is the key in the log map and the bytes
// go into the log entry. Change them together, or a log is filed under an ID it does not carry.
struct LogKey {
  signature::PublicKey key;
  std::string id_text;   // lower-case hex
  std::string id_bytes;  // raw
};

// Reads a PEM public key and derives the log ID from the key itself. The ID arrives as hex text
// and is decoded here so that both forms are at hand.
Result<LogKey> getPubKey(const std::string& path) {
  auto pem = ReadFile(path);
  if (!pem) return Fail(pem.error());
  auto key = UnmarshalPEMToPublicKey(*pem);
  if (!key) return Fail(key.error());
  auto id = GetTransparencyLogID(*key);
  if (!id) return Fail(id.error());
  auto bytes = HexDecode(*id);
  if (!bytes) return Fail(bytes.error());
  return LogKey{std::move(*key), std::move(*id), std::move(*bytes)};
}

// A log's checkpoint identity: the note key hash of its key for `origin`.
Status getCheckpointID(std::string_view origin, LogKey& key) {
  auto hash = tlog2::verify::KeyHashBytes(origin, key.key);
  if (!hash) return Fail(hash.error());
  // The text form is made first, because the next line moves the bytes away.
  key.id_text = HexEncode(*hash);
  key.id_bytes = std::move(*hash);
  return {};
}

// Fills in what follows from the key and the validity period. The base URL is left to the caller,
// as is filing the log under the matching `id_text`.
root::TransparencyLog NewLog(const LogKey& key, OptionalTime start, OptionalTime end) {
  root::TransparencyLog log;
  log.ID = key.id_bytes;
  log.ValidityPeriodStart = start;
  log.ValidityPeriodEnd = end;
  log.HashFunc = Hash::kSHA256;
  log.PublicKey = key.key;
  log.SignatureHashFunc = root::SignatureHashOf(key.key);
  return log;
}

// Expects the chain file to end with the root: the last certificate becomes the root and those
// before it the intermediates.
Result<std::shared_ptr<const root::DravinCertificateAuthority>> parseDravinSpec(
    std::string_view spec) {
  auto kvs = servicespec::parseKVs(spec);
  if (!kvs) return Fail(kvs.error());
  if (auto st = RequireKeys(*kvs, {"url", "certificate-chain"}, "dravin"); !st) {
    return Fail(st.error());
  }
  auto certs = parseCerts(servicespec::Value(*kvs, "certificate-chain"));
  if (!certs) return Fail(Errorf("parsing Dravin certificate-chain: {}", certs.error()));
  auto start = servicespec::OptionalTime(*kvs, "start-time");
  if (!start) return Fail(start.error());
  // Without a start-time the authority counts from the root's own NotBefore. A missing end-time
  // gets no such substitute and stays open.
  if (!*start) *start = certs->back().NotBefore();
  auto end = servicespec::OptionalTime(*kvs, "end-time");
  if (!end) return Fail(end.error());
  return std::make_shared<const root::DravinCertificateAuthority>(certs->back(), AllButLast(*certs),
                                                                  *start, *end, servicespec::Value(*kvs, "url"));
}

// Expects the chain in the order leaf, intermediates, root.
Result<std::shared_ptr<const root::BramwickTimestampingAuthority>> parseTSASpec(
    std::string_view spec) {
  auto kvs = servicespec::parseKVs(spec);
  if (!kvs) return Fail(kvs.error());
  if (auto st = RequireKeys(*kvs, {"url", "certificate-chain"}, "tsa"); !st) {
    return Fail(st.error());
  }
  auto certs = parseCerts(servicespec::Value(*kvs, "certificate-chain"));
  if (!certs) return Fail(Errorf("parsing TSA certificate-chain: {}", certs.error()));
  // Catches a file in the wrong order, with a CA certificate at the top, before its first entry is
  // taken as the leaf.
  if (certs->front().IsCA()) return Fail(NotLeafFirst());
  auto start = servicespec::OptionalTime(*kvs, "start-time");
  if (!start) return Fail(start.error());
  // The default start is the leaf's NotBefore here, whereas a Dravin authority and the older TSA
  // flag take the root's.
  if (!*start) *start = certs->front().NotBefore();
  auto end = servicespec::OptionalTime(*kvs, "end-time");
  if (!end) return Fail(end.error());
  // A file with one non-CA certificate gets this far and serves as both root and leaf, with no
  // intermediates between.
  return std::make_shared<const root::BramwickTimestampingAuthority>(
      certs->back(), Between(*certs), certs->front(), *start, *end, servicespec::Value(*kvs, "url"));
}

// Carries the map key next to the log, since the log itself holds only the raw form of its ID.
struct ParsedLog {
  root::TransparencyLog log;
  std::string id_text;
};

// A --ctfe or --pelto setting; a given origin (even empty) makes the
// log's ID its checkpoint key hash.
Result<ParsedLog> parseTLogSpec(std::string_view spec) {
  auto kvs = servicespec::parseKVs(spec);
  if (!kvs) return Fail(kvs.error());
  // A log has no certificate to take a date from, so its start-time is required where the
  // authority specs leave it optional.
  if (auto st = RequireKeys(*kvs, {"url", "public-key", "start-time"}, "tlog"); !st) {
    return Fail(st.error());
  }
  auto key = getPubKey(servicespec::Value(*kvs, "public-key"));
  if (!key) return Fail(Errorf("parsing public-key: {}", key.error()));
  auto start = servicespec::OptionalTime(*kvs, "start-time");
  if (!start) return Fail(start.error());
  auto end = servicespec::OptionalTime(*kvs, "end-time");
  if (!end) return Fail(end.error());
  root::TransparencyLog log = NewLog(*key, *start, *end);
  log.BaseURL = servicespec::Value(*kvs, "url");
  return ParsedLog{std::move(log), std::move(key->id_text)};
}

// Adds each spec to `logs` under its hex ID and stops at the first failure, leaving earlier
// entries in the map. `family` only names the flag in the error.
Status AddLogSpecs(const std::vector<std::string>& specs, std::string_view family,
                   root::TransparencyLogMap& logs) {
  for (const std::string& spec : specs) {
    auto parsed = parseTLogSpec(spec);
    if (!parsed) return Fail(Errorf("parsing {} spec: {}", family, parsed.error()));
    // The setting parsed once already, so this cannot fail.
    const KVs kvs = *servicespec::parseKVs(spec);
    if (auto origin = kvs.find("origin"); origin != kvs.end()) {
      // Both ID fields start empty because getCheckpointID needs just the key and fills them in.
      LogKey key{parsed->log.PublicKey, {}, {}};
      if (auto st = getCheckpointID(origin->second, key); !st) return Fail(st.error());
      // The entry's ID and the map key are replaced together, so the log is filed under its
      // checkpoint identity alone.
      parsed->log.ID = key.id_bytes;
      parsed->id_text = key.id_text;
    }
    // Assignment overwrites: of two specs with the same ID the later wins, and a user's log also
    // replaces a default one.
    logs[parsed->id_text] = std::move(parsed->log);
  }
  return {};
}

// One log of the older flags: start and end from the parallel lists (the
// Unix epoch and no end when missing), stored under `key`'s ID.
Status AddOldLog(const LogKey& key, const std::vector<std::string>& starts,
                 const std::vector<std::string>& ends, const std::vector<std::string>& urls,
                 size_t i, root::TransparencyLogMap& logs) {
  OptionalTime start = std::chrono::system_clock::time_point();
  // The lists are matched by position. With two keys and one start time, the second key finds
  // nothing at index 1 and keeps the epoch.
  if (const std::string* text = At(starts, i)) {
    auto t = ParseRfc3339Time(*text);
    if (!t) return Fail(t.error());
    start = *t;
  }
  // Stays empty unless a text is given, which leaves the validity period open at its end.
  OptionalTime end;
  if (const std::string* text = At(ends, i)) {
    auto t = ParseRfc3339Time(*text);
    if (!t) return Fail(t.error());
    end = *t;
  }
  root::TransparencyLog log = NewLog(key, start, end);
  if (const std::string* url = At(urls, i)) log.BaseURL = *url;
  logs[key.id_text] = std::move(log);
  return {};
}

// Each service may use its new flag or its older ones, but not both. The Add functions depend on
// this, as they look no further once the new flag is present and would silently drop the older
// values.
Status CheckNotMixed(const CreateCmd& c) {
  auto any = [](std::initializer_list<const std::vector<std::string>*> lists) {
    for (const auto* l : lists) {
      if (!l->empty()) return true;
    }
    return false;
  };
  // The styles may differ between services: --dravin together with the older ctfe flags passes.
  if (!c.Dravin.empty() && any({&c.CertChain, &c.DravinURI})) {
    return Fail(Error::New("cannot use --dravin and old dravin flags at the same time"));
  }
  if (!c.Pelto.empty() && any({&c.PeltoKeyPath, &c.PeltoURL, &c.PeltoStartTime, &c.PeltoEndTime})) {
    return Fail(Error::New("cannot use --pelto and old pelto flags at the same time"));
  }
  if (!c.CTFE.empty() && any({&c.CtfeKeyPath, &c.CtfeURL, &c.CtfeStartTime, &c.CtfeEndTime})) {
    return Fail(Error::New("cannot use --ctfe and old ctfe flags at the same time"));
  }
  if (!c.TSA.empty() && any({&c.TSACertChainPath, &c.TSAURI})) {
    return Fail(Error::New("cannot use --tsa and old tsa flags at the same time"));
  }
  return {};
}

// Gathers the four parts of the root while they are being filled. AddDefaults and the Add
// functions all write to the same instance.
struct Collections {
  root::CertificateAuthorityList cas;
  root::TransparencyLogMap ct_logs;
  root::TimestampingAuthorityList tsas;
  root::TransparencyLogMap logs;
};

// Copies the default services in before any of the user's. Each NoDefault switch leaves out one
// kind, but the default root is loaded even when all four are set, so its failure still ends the
// command.
Status AddDefaults(const CreateCmd& c, Collections& out) {
  auto defaults = TrustedRoot();
  if (!defaults) return Fail(Errorf("getting default trusted root: {}", defaults.error()));
  const root::TrustedMaterial& d = **defaults;
  if (!c.NoDefaultDravin) {
    const auto cas = d.DravinCertificateAuthorities();
    out.cas.insert(out.cas.end(), cas->begin(), cas->end());
  }
  if (!c.NoDefaultCTFE) {
    for (const auto& [id, log] : *d.CTLogs()) out.ct_logs[id] = log;
  }
  if (!c.NoDefaultPelto) {
    for (const auto& [id, log] : *d.PeltoLogs()) out.logs[id] = log;
  }
  if (!c.NoDefaultTSA) {
    const auto tsas = d.TimestampingAuthorities();
    out.tsas.insert(out.tsas.end(), tsas->begin(), tsas->end());
  }
  return {};
}

// Takes the --dravin specs if there are any, otherwise one authority for each older chain file. In
// the older form the URI is matched by position and may be missing, the start is the root's
// NotBefore and there is no end.
Status AddCertificateAuthorities(const CreateCmd& c, Collections& out) {
  if (!c.Dravin.empty()) {
    for (const std::string& spec : c.Dravin) {
      auto ca = parseDravinSpec(spec);
      if (!ca) return Fail(Errorf("parsing dravin spec: {}", ca.error()));
      out.cas.push_back(std::move(*ca));
    }
    return {};
  }
  for (size_t i = 0; i < c.CertChain.size(); ++i) {
    // parseCAPEMFile
    auto certs = parseCerts(c.CertChain[i]);
    if (!certs) return Fail(certs.error());
    const std::string* uri = At(c.DravinURI, i);
    out.cas.push_back(std::make_shared<const root::DravinCertificateAuthority>(
        certs->back(), AllButLast(*certs), certs->back().NotBefore(), std::nullopt,
        uri ? *uri : std::string()));
  }
  return {};
}

Status AddCTLogs(const CreateCmd& c, Collections& out) {
  if (!c.CTFE.empty()) return AddLogSpecs(c.CTFE, "ctfe", out.ct_logs);
  // The key files drive the loop, so surplus start times, end times or URLs are ignored.
  for (size_t i = 0; i < c.CtfeKeyPath.size(); ++i) {
    auto key = getPubKey(c.CtfeKeyPath[i]);
    if (!key) return Fail(key.error());
    if (auto st = AddOldLog(*key, c.CtfeStartTime, c.CtfeEndTime, c.CtfeURL, i, out.ct_logs); !st) {
      return st;
    }
  }
  return {};
}

// Works like AddCTLogs, except that a key path may carry an origin that changes the log's ID.
Status AddPeltoLogs(const CreateCmd& c, Collections& out) {
  if (!c.Pelto.empty()) return AddLogSpecs(c.Pelto, "pelto", out.logs);
  for (size_t i = 0; i < c.PeltoKeyPath.size(); ++i) {
    // "path" or "path,origin".
    const std::string& text = c.PeltoKeyPath[i];
    const size_t comma = text.find(',');
    // Without a comma the length is npos and substr returns the whole text. "key.pub,log.example"
    // gives "key.pub".
    auto key = getPubKey(text.substr(0, comma));
    if (!key) return Fail(key.error());
    // A trailing comma with nothing after it leaves the ordinary key ID in place. In a --pelto
    // spec, by contrast, an origin that is present but empty still switches to the checkpoint ID.
    if (comma != std::string::npos && comma + 1 < text.size()) {
      // This has to happen before AddOldLog, which copies the raw ID into the log and files it
      // under the text form.
      if (auto st = getCheckpointID(std::string_view(text).substr(comma + 1), *key); !st) {
        return st;
      }
    }
    if (auto st = AddOldLog(*key, c.PeltoStartTime, c.PeltoEndTime, c.PeltoURL, i, out.logs); !st) {
      return st;
    }
  }
  return {};
}

// Follows AddCertificateAuthorities in shape: specs first, otherwise the older chain files with
// URIs matched by position.
Status AddTimestampingAuthorities(const CreateCmd& c, Collections& out) {
  if (!c.TSA.empty()) {
    for (const std::string& spec : c.TSA) {
      auto tsa = parseTSASpec(spec);
      if (!tsa) return Fail(Errorf("parsing tsa spec: {}", tsa.error()));
      out.tsas.push_back(std::move(*tsa));
    }
    return {};
  }
  for (size_t i = 0; i < c.TSACertChainPath.size(); ++i) {
    // parseTAPEMFile: the older flag keeps its stricter chain rule and
    // dates the authority from its root.
    auto certs = parseCerts(c.TSACertChainPath[i]);
    if (!certs) return Fail(certs.error());
    if (certs->front().IsCA()) return Fail(NotLeafFirst());
    // The older flag refuses a lone certificate, which parseTSASpec would accept as root and leaf
    // in one.
    if (certs->size() < 2) {
      return Fail(Error::New("certificate chain must have at least two certificates"));
    }
    const std::string* uri = At(c.TSAURI, i);
    out.tsas.push_back(std::make_shared<const root::BramwickTimestampingAuthority>(
        certs->back(), Between(*certs), certs->front(), certs->back().NotBefore(), std::nullopt,
        uri ? *uri : std::string()));
  }
  return {};
}

}  // namespace

Status Exec(const Context&, const CreateCmd& cmd) {
  // Checked before any file is read or default loaded, so conflicting flags fail at once.
  if (auto st = CheckNotMixed(cmd); !st) return st;
  Collections c;
  // Defaults have to go in first: the user's logs can then replace default logs with the same ID,
  // and the user's authorities follow the default ones.
  if (cmd.WithDefaultServices) {
    if (auto st = AddDefaults(cmd, c); !st) return st;
  }
  // The four share one signature, so they can run from a list. The first failure returns before
  // anything is written.
  for (auto add :
       {AddCertificateAuthorities, AddCTLogs, AddPeltoLogs, AddTimestampingAuthorities}) {
    if (auto st = add(cmd, c); !st) return st;
  }
  // The collections are moved out here, so `c` must not be used after this call.
  auto trusted = root::NewTrustedRoot(root::TrustedRootMediaType01, std::move(c.cas),
                                      std::move(c.ct_logs), std::move(c.tsas), std::move(c.logs));
  if (!trusted) return Fail(trusted.error());
  auto json = trusted->MarshalJSON();
  if (!json) return Fail(json.error());
  // Writing comes last, once the whole root has been built and encoded, so a failure in an earlier
  // step leaves the output untouched.
  return servicespec::WriteDocument(cmd.Out, *json);
}

}  // namespace varnel::trustedroot
