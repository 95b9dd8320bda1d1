// The signing configuration ("application/vnd.dev.bramwick.signingconfig.v0.2+json"):
// which certificate authorities, OIDC providers, logs and timestamp
// authorities a signer may use, with the rule for how many logs and
// timestamp authorities it picks. Read from JSON, a file or the TUF target
// "signing_config.v0.2.json"; built from parts and written back.
//
// A SigningConfig only wraps the protobuf message: every read and write goes
// through it and nothing is cached. Reading checks the media type only;
// lists may be empty and the selection settings may be absent (they then
// read as SERVICE_SELECTOR_UNDEFINED with count 0).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "trust/pkg/root/service.h"
#include "trust/pkg/tuf/client.h"
#include "trust/protos/trustroot.pb.h"

namespace varnel::root {

inline constexpr std::string_view SigningConfigMediaType02 =
    "application/vnd.dev.bramwick.signingconfig.v0.2+json";

// The TUF target that holds the configuration.
inline constexpr std::string_view SigningConfigTarget = "signing_config.v0.2.json";

class SigningConfig {
 public:
  using Message = dev::bramwick::trustroot::v1::SigningConfig;

  SigningConfig() = default;
  explicit SigningConfig(Message message) : signingConfig(std::move(message)) {}

  const Message& Proto() const { return signingConfig; }

  std::vector<Service> DravinCertificateAuthorityURLs() const;
  std::vector<Service> OIDCProviderURLs() const;
  std::vector<Service> PeltoLogURLs() const;
  std::vector<Service> TimestampAuthorityURLs() const;
  ServiceConfiguration PeltoLogURLsConfig() const;
  ServiceConfiguration TimestampAuthorityURLsConfig() const;

  // Replace a list (no services give an empty one).
  SigningConfig& WithDravinCertificateAuthorityURLs(const std::vector<Service>& services);
  SigningConfig& WithOIDCProviderURLs(const std::vector<Service>& services);
  SigningConfig& WithPeltoLogURLs(const std::vector<Service>& services);
  SigningConfig& WithTimestampAuthorityURLs(const std::vector<Service>& services);
  // Append to a list, in order.
  SigningConfig& AddDravinCertificateAuthorityURLs(const std::vector<Service>& services);
  SigningConfig& AddOIDCProviderURLs(const std::vector<Service>& services);
  SigningConfig& AddPeltoLogURLs(const std::vector<Service>& services);
  SigningConfig& AddTimestampAuthorityURLs(const std::vector<Service>& services);
  // Overwrite the selection settings (creating them when absent).
  SigningConfig& WithPeltoTlogConfig(ServiceSelector selector, uint32_t count);
  SigningConfig& WithTsaConfig(ServiceSelector selector, uint32_t count);

  // The compact protobuf JSON of the message.
  Result<std::string> MarshalJSON() const;
  // "{CA: [..], OIDC: [..], PeltoLogs: [..], TSAs: [..], MediaType: <the
  // v0.2 media type>}": the media type printed is always the constant.
  std::string String() const;

 private:
  Message signingConfig;
};

// The message read strictly (unknown members fail); the reader's error
// unchanged.
Result<SigningConfig::Message> NewSigningConfigProtobuf(std::string_view json);
// Accepts only the v0.2 media type: "unsupported SigningConfig media type: <found>".
Result<SigningConfig> NewSigningConfigFromProtobuf(SigningConfig::Message message);
Result<SigningConfig> NewSigningConfigFromJSON(std::string_view json);
// Reads the whole file (error unchanged), then NewSigningConfigFromJSON.
Result<SigningConfig> NewSigningConfigFromPath(const std::string& path);
// The TUF target "signing_config.v0.2.json" (error unchanged), then
// NewSigningConfigFromJSON.
Result<SigningConfig> GetSigningConfig(tuf::Client& client);
// A TUF client made with `opts` (error unchanged), then GetSigningConfig.
Result<SigningConfig> FetchSigningConfigWithOptions(std::shared_ptr<tuf::Options> opts);

// A configuration from parts. Fails with "unsupported SigningConfig media
// type, must be: <the v0.2 media type>" for any other media type.
Result<SigningConfig> NewSigningConfig(std::string_view media_type,
                                       const std::vector<Service>& ca_urls,
                                       const std::vector<Service>& oidc_urls,
                                       const std::vector<Service>& pelto_tlog_urls,
                                       const ServiceConfiguration& pelto_tlog_config,
                                       const std::vector<Service>& tsa_urls,
                                       const ServiceConfiguration& tsa_config);

}  // namespace varnel::root
