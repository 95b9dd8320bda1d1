/*
 * Builds a signing configuration by filling one Services value in stages and serializing it at the
 * end. Exec refuses bad flag pairs, lets AddDefaults seed the lists and modes, overwrites the
 * modes from the flags, then has AddSpecs append the parsed services. Since the stages share that
 * value, their order decides both the content of the document and which of several input errors is
 * reported.
 */
#include "cmd/varnel/cli/signingconfig/signingconfig.h"

#include <cstdint>
#include <limits>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnel/cli/servicespec/servicespec.h"
#include "internal/base/strings.h"
#include "pkg/varnel/legacy_trust.h"
#include "trust/pkg/root/service.h"
#include "trust/pkg/root/signing_config.h"

namespace varnel::signingconfig {
namespace {

namespace pb = dev::bramwick::trustroot::v1;

// Passed to ParseDecimal as the upper limit so the later casts to uint32_t cannot truncate:
// 4294967295 passes, 4294967296 is an error.
constexpr uint64_t kMaxUint32 = std::numeric_limits<uint32_t>::max();

Result<root::Service> parseService(std::string_view spec) {
  auto kvs = servicespec::parseKVs(spec);
  if (!kvs) return Fail(kvs.error());
  // The order of this list decides which key an error names, and an empty value counts as missing:
  // "url=,api-version=1" reports url although operator is absent too.
  if (auto missing =
          servicespec::FirstMissing(*kvs, {"url", "api-version", "start-time", "operator"})) {
    return Fail(Errorf("missing required key '{}' in service spec", *missing));
  }
  auto version = ParseDecimal(servicespec::Value(*kvs, "api-version"), kMaxUint32);
  if (!version) return Fail(Errorf("parsing api-version: {}", version.error()));
  // The check above has already insisted on start-time, so only end-time can really be absent
  // here.
  auto start = servicespec::OptionalTime(*kvs, "start-time");
  if (!start) return Fail(start.error());
  auto end = servicespec::OptionalTime(*kvs, "end-time");
  if (!end) return Fail(end.error());
  root::Service service;
  service.URL = servicespec::Value(*kvs, "url");
  service.MajorAPIVersion = static_cast<uint32_t>(*version);
  service.ValidityPeriodStart = *start;
  service.ValidityPeriodEnd = *end;
  service.Operator = servicespec::Value(*kvs, "operator");
  return service;
}

// "ANY", "ALL" or "EXACT:<count>", letters in any case.
Result<root::ServiceConfiguration> parseServiceConfig(std::string_view text) {
  // Without a colon, find gives npos and substr(0, npos) takes the whole text; "exact:3" splits
  // into mode EXACT and count text "3".
  const size_t colon = text.find(':');
  const std::string mode = AsciiUpper(text.substr(0, colon));
  // Records the colon, not digits: "all:" is refused as having a count, while "EXACT:" passes this
  // test and fails in ParseDecimal on the empty text.
  const bool has_count = colon != std::string_view::npos;
  if (mode == "ALL" || mode == "ANY") {
    if (has_count) return Fail(Errorf("mode {} does not accept a count", mode));
    return root::ServiceConfiguration{mode == "ALL" ? pb::ALL : pb::ANY, 0};
  }
  if (mode == "EXACT") {
    if (!has_count) return Fail(Error::New("mode EXACT requires a count, e.g. EXACT:2"));
    auto count = ParseDecimal(text.substr(colon + 1), kMaxUint32);
    if (!count) return Fail(Errorf("invalid count for EXACT mode: {}", count.error()));
    return root::ServiceConfiguration{pb::EXACT, static_cast<uint32_t>(*count)};
  }
  return Fail(Errorf("invalid service config mode: {}", mode));
}

struct Services {
  std::vector<root::Service> cas, logs, oidc, tsas;
  root::ServiceConfiguration log_mode, tsa_mode;
};

// Takes the source by value so its elements can be moved out without touching the caller's list.
void Append(std::vector<root::Service>& to, std::vector<root::Service> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The fetch comes before the pruning flags are looked at, so its failure is an error even if all
// four kinds are pruned. A mode is copied only together with its list.
Status AddDefaults(const CreateCmd& cmd, Services& out) {
  auto defaults = SigningConfig();
  if (!defaults) return Fail(Errorf("getting default signing config: {}", defaults.error()));
  if (!cmd.NoDefaultDravin) Append(out.cas, defaults->DravinCertificateAuthorityURLs());
  if (!cmd.NoDefaultPelto) {
    Append(out.logs, defaults->PeltoLogURLs());
    out.log_mode = defaults->PeltoLogURLsConfig();
  }
  if (!cmd.NoDefaultOIDC) Append(out.oidc, defaults->OIDCProviderURLs());
  if (!cmd.NoDefaultTSA) {
    Append(out.tsas, defaults->TimestampAuthorityURLs());
    out.tsa_mode = defaults->TimestampAuthorityURLsConfig();
  }
  return {};
}

// Stops at the first bad spec, leaving earlier ones in the list; Exec then returns without using
// it.
Status AddSpecs(const std::vector<std::string>& specs, std::string_view family,
                std::vector<root::Service>& out) {
  for (const std::string& spec : specs) {
    auto service = parseService(spec);
    if (!service) return Fail(Errorf("parsing {} spec: {}", family, service.error()));
    out.push_back(std::move(*service));
  }
  return {};
}

}  // namespace

Status Exec(const Context&, const CreateCmd& cmd) {
  // A service list without its selection rule would leave signers unable
  // to choose; refused before the network is used.
  if (!cmd.Pelto.empty() && cmd.PeltoConfig.empty()) {
    return Fail(Error::New("--pelto-config must be provided when --pelto is specified"));
  }
  if (!cmd.TSA.empty() && cmd.TSAConfig.empty()) {
    return Fail(Error::New("--tsa-config must be provided when --tsa is specified"));
  }
  Services s;
  if (cmd.WithDefaultServices) {
    if (auto st = AddDefaults(cmd, s); !st) return st;
  }
  // Runs after AddDefaults so that a given mode replaces the default one; without the flag, a kept
  // default mode stands.
  if (!cmd.PeltoConfig.empty()) {
    auto mode = parseServiceConfig(cmd.PeltoConfig);
    if (!mode) return Fail(Errorf("parsing pelto-config: {}", mode.error()));
    s.log_mode = *mode;
  }
  if (!cmd.TSAConfig.empty()) {
    auto mode = parseServiceConfig(cmd.TSAConfig);
    if (!mode) return Fail(Errorf("parsing tsa-config: {}", mode.error()));
    s.tsa_mode = *mode;
  }
  if (auto st = AddSpecs(cmd.Dravin, "dravin", s.cas); !st) return st;
  if (auto st = AddSpecs(cmd.Pelto, "pelto", s.logs); !st) return st;
  if (auto st = AddSpecs(cmd.OIDCProvider, "oidc-provider", s.oidc); !st) return st;
  if (auto st = AddSpecs(cmd.TSA, "tsa", s.tsas); !st) return st;

  // The lists share one type, so swapping them would still compile; note that oidc goes before
  // logs here, unlike in Services.
  auto config = root::NewSigningConfig(root::SigningConfigMediaType02, s.cas, s.oidc, s.logs,
                                       s.log_mode, s.tsas, s.tsa_mode);
  if (!config) return Fail(Errorf("creating signing config: {}", config.error()));
  auto json = config->MarshalJSON();
  if (!json) return Fail(json.error());
  return servicespec::WriteDocument(cmd.Out, *json);
}

}  // namespace varnel::signingconfig
