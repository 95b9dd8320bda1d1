/*
 * Wraps a protobuf signing configuration: service records are converted to messages on the way in
 * and back to records on the way out, so the message is the only state. A file path or TUF target
 * is loaded as text, parsed as JSON and then checked for its media type, and the first error on
 * that path is returned as it came. Building from parts makes its own media type check before it
 * fills a message. The setters change the object in place and return it, so calls can be chained
 * and their order matters.
 */
#include "trust/pkg/root/signing_config.h"

#include <fmt/format.h>

#include "internal/io/file.h"
#include "trust/protos/protojson.h"

namespace varnel::root {
namespace {

namespace pb = dev::bramwick::trustroot::v1;
using ServiceList = google::protobuf::RepeatedPtrField<pb::Service>;

std::vector<Service> Records(const ServiceList& list) {
  std::vector<Service> out;
  out.reserve(static_cast<size_t>(list.size()));
  for (const auto& s : list) out.push_back(NewService(s));
  return out;
}

// Putting back a service that was read without a window is not neutral: ToServiceProtobuf always
// writes a start, so the JSON gains "validFor":{"start":"0001-01-01T00:00:00Z"}. It still reads
// back as unset.
void Append(ServiceList* list, const std::vector<Service>& services) {
  for (const Service& s : services) *list->Add() = s.ToServiceProtobuf();
}

// The input consists of separate records, not references into the list, so services read from this
// same configuration survive the Clear.
void Replace(ServiceList* list, const std::vector<Service>& services) {
  list->Clear();
  Append(list, services);
}

// An absent message reads as protobuf defaults, which gives count 0. The selector is passed on
// unchecked; SelectServices is what refuses an invalid one.
ServiceConfiguration Config(const pb::ServiceConfiguration& c) {
  return ServiceConfiguration{c.selector(), c.count()};
}

std::string ListText(const std::vector<Service>& services) {
  std::string out = "[";
  for (size_t i = 0; i < services.size(); ++i) {
    if (i > 0) out += " ";
    out += services[i].String();
  }
  return out + "]";
}

}  // namespace

// Each call converts the whole list into new records. Editing them does not change the
// configuration, and later changes to it do not show in them; keep the result when looping.
std::vector<Service> SigningConfig::DravinCertificateAuthorityURLs() const {
  return Records(signingConfig.ca_urls());
}
std::vector<Service> SigningConfig::OIDCProviderURLs() const {
  return Records(signingConfig.oidc_urls());
}
std::vector<Service> SigningConfig::PeltoLogURLs() const {
  return Records(signingConfig.pelto_tlog_urls());
}
std::vector<Service> SigningConfig::TimestampAuthorityURLs() const {
  return Records(signingConfig.tsa_urls());
}
ServiceConfiguration SigningConfig::PeltoLogURLsConfig() const {
  return Config(signingConfig.pelto_tlog_config());
}
ServiceConfiguration SigningConfig::TimestampAuthorityURLsConfig() const {
  return Config(signingConfig.tsa_config());
}

SigningConfig& SigningConfig::WithDravinCertificateAuthorityURLs(
    const std::vector<Service>& services) {
  Replace(signingConfig.mutable_ca_urls(), services);
  return *this;
}
SigningConfig& SigningConfig::WithOIDCProviderURLs(const std::vector<Service>& services) {
  Replace(signingConfig.mutable_oidc_urls(), services);
  return *this;
}
SigningConfig& SigningConfig::WithPeltoLogURLs(const std::vector<Service>& services) {
  Replace(signingConfig.mutable_pelto_tlog_urls(), services);
  return *this;
}
SigningConfig& SigningConfig::WithTimestampAuthorityURLs(const std::vector<Service>& services) {
  Replace(signingConfig.mutable_tsa_urls(), services);
  return *this;
}
// Nothing looks for duplicates: adding the same service twice stores it twice.
SigningConfig& SigningConfig::AddDravinCertificateAuthorityURLs(
    const std::vector<Service>& services) {
  Append(signingConfig.mutable_ca_urls(), services);
  return *this;
}
SigningConfig& SigningConfig::AddOIDCProviderURLs(const std::vector<Service>& services) {
  Append(signingConfig.mutable_oidc_urls(), services);
  return *this;
}
SigningConfig& SigningConfig::AddPeltoLogURLs(const std::vector<Service>& services) {
  Append(signingConfig.mutable_pelto_tlog_urls(), services);
  return *this;
}
SigningConfig& SigningConfig::AddTimestampAuthorityURLs(const std::vector<Service>& services) {
  Append(signingConfig.mutable_tsa_urls(), services);
  return *this;
}
// The pair is stored without a check. EXACT with count 0, for example, is accepted here and fails
// only later, in SelectServices, with "service selector count must be greater than 0".
SigningConfig& SigningConfig::WithPeltoTlogConfig(ServiceSelector selector, uint32_t count) {
  signingConfig.mutable_pelto_tlog_config()->set_selector(selector);
  signingConfig.mutable_pelto_tlog_config()->set_count(count);
  return *this;
}
SigningConfig& SigningConfig::WithTsaConfig(ServiceSelector selector, uint32_t count) {
  signingConfig.mutable_tsa_config()->set_selector(selector);
  signingConfig.mutable_tsa_config()->set_count(count);
  return *this;
}

// Writes whatever media type the message holds, so a default-constructed configuration gives JSON
// that NewSigningConfigFromJSON refuses.
Result<std::string> SigningConfig::MarshalJSON() const { return ProtoToJson(signingConfig); }

std::string SigningConfig::String() const {
  return fmt::format("{{CA: {}, OIDC: {}, PeltoLogs: {}, TSAs: {}, MediaType: {}}}",
                     ListText(DravinCertificateAuthorityURLs()), ListText(OIDCProviderURLs()),
                     ListText(PeltoLogURLs()), ListText(TimestampAuthorityURLs()),
                     SigningConfigMediaType02);
}

// Does not look at the media type; callers who need that check go through
// NewSigningConfigFromJSON.
Result<SigningConfig::Message> NewSigningConfigProtobuf(std::string_view json) {
  return ParseProtoJson<SigningConfig::Message>(json);
}

// The comparison is exact, version included. A document with no media type fails too, and its
// error text ends right after the colon because the field is empty.
Result<SigningConfig> NewSigningConfigFromProtobuf(SigningConfig::Message message) {
  if (message.media_type() != SigningConfigMediaType02) {
    return Fail(Errorf("unsupported SigningConfig media type: {}", message.media_type()));
  }
  return SigningConfig(std::move(message));
}

Result<SigningConfig> NewSigningConfigFromJSON(std::string_view json) {
  auto message = NewSigningConfigProtobuf(json);
  if (!message) return Fail(message.error());
  return NewSigningConfigFromProtobuf(std::move(*message));
}

Result<SigningConfig> NewSigningConfigFromPath(const std::string& path) {
  auto data = ReadFile(path);
  if (!data) return Fail(data.error());
  return NewSigningConfigFromJSON(*data);
}

Result<SigningConfig> GetSigningConfig(tuf::Client& client) {
  auto data = client.GetTarget(std::string(SigningConfigTarget));
  if (!data) return Fail(data.error());
  return NewSigningConfigFromJSON(*data);
}

// The client lives only for this call. The returned configuration owns its message and does not
// depend on it. The double dereference unwraps the Result, then the pointer it holds.
Result<SigningConfig> FetchSigningConfigWithOptions(std::shared_ptr<tuf::Options> opts) {
  auto client = tuf::Client::New(std::move(opts));
  if (!client) return Fail(client.error());
  return GetSigningConfig(**client);
}

Result<SigningConfig> NewSigningConfig(std::string_view media_type,
                                       const std::vector<Service>& ca_urls,
                                       const std::vector<Service>& oidc_urls,
                                       const std::vector<Service>& pelto_tlog_urls,
                                       const ServiceConfiguration& pelto_tlog_config,
                                       const std::vector<Service>& tsa_urls,
                                       const ServiceConfiguration& tsa_config) {
  if (media_type != SigningConfigMediaType02) {
    return Fail(
        Errorf("unsupported SigningConfig media type, must be: {}", SigningConfigMediaType02));
  }
  // Both selection settings are created even when the given ones are defaults. The services and
  // counts are not validated here.
  SigningConfig::Message message;
  message.set_media_type(std::string(media_type));
  Append(message.mutable_ca_urls(), ca_urls);
  Append(message.mutable_oidc_urls(), oidc_urls);
  Append(message.mutable_pelto_tlog_urls(), pelto_tlog_urls);
  *message.mutable_pelto_tlog_config() = pelto_tlog_config.ToConfigProtobuf();
  Append(message.mutable_tsa_urls(), tsa_urls);
  *message.mutable_tsa_config() = tsa_config.ToConfigProtobuf();
  return SigningConfig(std::move(message));
}

}  // namespace varnel::root
