// The Google Cloud providers.
//
// "google-workload-identity": on a Compute Engine host, an ID token for the
// audience from the default credentials (google_credentials.h): the
// credentials file named by GOOGLE_APPLICATION_CREDENTIALS, else the
// instance's metadata server. "google-impersonate": an ID token of the
// service account named by GOOGLE_SERVICE_ACCOUNT_NAME, made by the IAM
// credentials API with an access token of the default credentials, so it
// also works off Compute Engine with a credentials file.
//
// Nothing is sent to the metadata server unless the machine itself says it
// is a Compute Engine host (its DMI product name); off such a host, without
// a credentials file, both fail with "google: could not find default
// credentials" without network traffic. Every endpoint can be replaced
// (tests point them at loopback).
#pragma once

#include <string>

#include "pkg/providers/interface.h"

namespace varnel::providers {

struct GoogleEndpoints {
  // The file whose content names the machine's product.
  std::string dmi_product_name_path = "/sys/class/dmi/id/product_name";
  // Base URL of the metadata server.
  std::string metadata_url = "http://metadata.google.internal";
  // Base URL of the IAM credentials API.
  std::string iam_credentials_url = "https://iamcredentials.googleapis.com";
};

// True when the DMI product name says Google Compute Engine.
bool OnGoogleComputeEngine(const GoogleEndpoints& endpoints);

// GET of a metadata-server path; anything but 200 is an error.
Result<std::string> GoogleMetadataGet(const Context& ctx, const GoogleEndpoints& endpoints,
                                      const std::string& path);

class GoogleWorkloadIdentity : public Interface {
 public:
  explicit GoogleWorkloadIdentity(GoogleEndpoints endpoints = {})
      : endpoints_(std::move(endpoints)) {}

  // On Compute Engine, and a trial token for the audience "garbage" is issued.
  bool Enabled(const Context& ctx) const override;
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override;

 private:
  GoogleEndpoints endpoints_;
};

class GoogleImpersonate : public Interface {
 public:
  explicit GoogleImpersonate(GoogleEndpoints endpoints = {}) : endpoints_(std::move(endpoints)) {}

  bool Enabled(const Context& ctx) const override;
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override;

 private:
  GoogleEndpoints endpoints_;
};

}  // namespace varnel::providers
