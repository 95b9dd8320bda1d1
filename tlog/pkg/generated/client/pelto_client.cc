/*
 * Assembles the root client: each constructor ends in New, which hands one transport and one
 * format registry to all four groups. NewHTTPClientWithConfig first builds the runtime from a
 * config.
 */
#include "tlog/pkg/generated/client/pelto_client.h"

namespace varnel::client {

const std::vector<std::string>& DefaultSchemes() {
  static const std::vector<std::string> kSchemes = {"http"};
  return kSchemes;
}

TransportConfig DefaultTransportConfig() {
  return TransportConfig{std::string(kDefaultHost), std::string(kDefaultBasePath),
                         DefaultSchemes()};
}

// The root and its groups hold separate pointers, so all five must change together. The groups
// must already exist, as in a client made by New.
void Pelto::SetTransport(std::shared_ptr<const restclient::Runtime> transport) {
  Transport = transport;
  Entries->SetTransport(transport);
  Index->SetTransport(transport);
  Pubkey->SetTransport(transport);
  Tlog->SetTransport(transport);
}

std::shared_ptr<Pelto> New(std::shared_ptr<const restclient::Runtime> transport,
                           const FormatRegistry* formats) {
  if (formats == nullptr) formats = &DefaultFormats();
  auto cli = std::make_shared<Pelto>();
  cli->Transport = transport;
  cli->Entries = entries::New(transport, formats);
  cli->Index = index::New(transport, formats);
  cli->Pubkey = pubkey::New(transport, formats);
  cli->Tlog = tlog::New(transport, formats);
  return cli;
}

std::shared_ptr<Pelto> NewHTTPClientWithConfig(const FormatRegistry* formats,
                                               const TransportConfig* config) {
  // Copied, so the caller's config need not outlive this call.
  const TransportConfig cfg = config != nullptr ? *config : DefaultTransportConfig();
  auto transport = std::make_shared<const restclient::Runtime>(cfg.Host, cfg.BasePath, cfg.Schemes);
  return New(std::move(transport), formats);
}

std::shared_ptr<Pelto> NewHTTPClient(const FormatRegistry* formats) {
  return NewHTTPClientWithConfig(formats, nullptr);
}

Pelto& Default() {
  // The static pointer keeps the client alive for the returned reference; every caller shares this
  // one object, including any SetTransport made on it.
  static const std::shared_ptr<Pelto> kDefault = NewHTTPClientWithConfig(nullptr, nullptr);
  return *kDefault;
}

}  // namespace varnel::client
