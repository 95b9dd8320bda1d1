#include "internal/registry/registry.h"

namespace varnel::registry {
namespace {
Error NotYet(std::string_view what) { return Errorf("registry {}: not implemented yet", what); }
}  // namespace

struct Client::State {
  ClientOptions options;
};

int StatusOf(const Error& error) {
  const auto* t = error.As<TransportError>();
  return t != nullptr ? t->status : 0;
}

std::shared_ptr<const Keychain> DefaultKeychain() { return nullptr; }
std::shared_ptr<const Keychain> StaticKeychain(Credentials) { return nullptr; }

Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  return std::shared_ptr<Client>(new Client(std::move(state)));
}
Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;

Result<Descriptor> Client::Head(const Context&, const Reference&) const { return Fail(NotYet("HEAD")); }
Result<Manifest> Client::GetManifest(const Context&, const Reference&,
                                     const std::vector<std::string>&) const {
  return Fail(NotYet("manifest GET"));
}
Status Client::GetBlob(const Context&, const Repository&, const Descriptor&,
                       const std::function<Status(std::string_view)>&) const {
  return Fail(NotYet("blob GET"));
}
Result<std::string> Client::GetBlobBytes(const Context&, const Repository&, const Descriptor&,
                                         uint64_t) const {
  return Fail(NotYet("blob GET"));
}
Result<std::vector<std::string>> Client::ListTags(const Context&, const Repository&) const {
  return Fail(NotYet("tag listing"));
}
Result<std::vector<Descriptor>> Client::Referrers(const Context&, const Reference&,
                                                  const ReferrersOptions&) const {
  return Fail(NotYet("referrers"));
}
Result<bool> Client::BlobExists(const Context&, const Repository&, const Digest&) const {
  return Fail(NotYet("blob HEAD"));
}
Status Client::PushBlob(const Context&, const Repository&, const Descriptor&, Reader&,
                        const BlobPushOptions&) const {
  return Fail(NotYet("blob upload"));
}
Result<Descriptor> Client::PutManifest(const Context&, const Reference&, std::string_view,
                                       std::string_view) const {
  return Fail(NotYet("manifest PUT"));
}
Result<Descriptor> Client::Push(const Context&, const Reference&, const ManifestUpload&) const {
  return Fail(NotYet("push"));
}

}  // namespace varnel::registry
