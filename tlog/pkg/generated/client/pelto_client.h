// The root client of the log's first-generation REST API: the four
// operation groups over one shared transport and string-format registry.
//
// GetPeltoClient (tlog/pkg/client) builds one with the full HTTP stack
// (header setting, retries, TLS choices); the constructors here make the
// plain form over the runtime's default stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/restclient/runtime.h"
#include "internal/restruntime/formats.h"
#include "tlog/pkg/generated/client/entries_client.h"
#include "tlog/pkg/generated/client/index_client.h"
#include "tlog/pkg/generated/client/pubkey_client.h"
#include "tlog/pkg/generated/client/tlog_client.h"

namespace varnel::client {

// The host of the public log service, used only by the default
// configuration.
inline constexpr std::string_view kDefaultHost = "pelto.dev";
inline constexpr std::string_view kDefaultBasePath = "/";
const std::vector<std::string>& DefaultSchemes();  // {"http"}

struct TransportConfig {
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
};

TransportConfig DefaultTransportConfig();

class Pelto {
 public:
  std::shared_ptr<entries::ClientService> Entries;
  std::shared_ptr<index::ClientService> Index;
  std::shared_ptr<pubkey::ClientService> Pubkey;
  std::shared_ptr<tlog::ClientService> Tlog;
  std::shared_ptr<const restclient::Runtime> Transport;

  // Swaps the transport of the root and of every group; only while no
  // other thread uses the client.
  void SetTransport(std::shared_ptr<const restclient::Runtime> transport);
};

// `formats` none: the process-wide default registry.
std::shared_ptr<Pelto> New(std::shared_ptr<const restclient::Runtime> transport,
                           const FormatRegistry* formats);
// Over the runtime's default stack (no retries, default codecs); `config`
// none: DefaultTransportConfig().
std::shared_ptr<Pelto> NewHTTPClientWithConfig(const FormatRegistry* formats,
                                               const TransportConfig* config);
std::shared_ptr<Pelto> NewHTTPClient(const FormatRegistry* formats);

// A client over the default configuration, made on first use. Nothing in
// the tool uses it.
Pelto& Default();

}  // namespace varnel::client
