/*
 * Stores a generated key pair in a cluster secret and reads such secrets back through the API
 * server's REST interface. Both public entry points parse the reference, build a client from the
 * default configuration and fetch through ReadSecret. Storing then lays the new keys over any
 * existing data, sends the whole object and writes the public key to a local file. SecretWire is
 * the JSON shape for both directions, and buffers holding key material are overwritten after use.
 */
#include "pkg/varnel/kubernetes/secret.h"

#include <openssl/crypto.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/git/store_writes.h"
#include "pkg/varnel/kubernetes/api_client.h"
#include "pkg/varnel/kubernetes/kubeconfig.h"
#include "pkg/varnel/kubernetes/server_version.h"

namespace varnel::kubernetes {
namespace {

Result<ApiClient> NewClient() {
  auto config = DefaultRestConfig();
  if (!config) return Fail(Errorf("new for config: {}", config.error()));
  auto client = ApiClient::New(*config);
  if (!client) return Fail(Errorf("new for config: {}", client.error()));
  return client;
}

// Whether the server accepts immutable secrets, from its version text.
Result<bool> checkImmutableSecretSupported(const Context& ctx, const ApiClient& client) {
  // A failed version request is an error, not a "no": KeyPairSecret then stops before it writes
  // anything.
  auto info = client.Call(ctx, "GET", "/version");
  if (!info) return Fail(info.error());
  struct VersionWire {
    std::string gitVersion;
  };
  static const JsonRecord<VersionWire> record(JsonLookup::kExact,
                                              JsonField("gitVersion", &VersionWire::gitVersion));
  VersionWire answer;
  // The object check comes before the read, and an empty gitVersion is treated like a missing one.
  if (!info->is_object() || !record.Read(*info, answer) || answer.gitVersion.empty()) {
    return Fail(Error::New("the server's version answer has no gitVersion"));
  }
  auto version = ParseSemantic(answer.gitVersion);
  if (!version) return Fail(version.error());
  return SupportsImmutableSecrets(*version);
}

// The collection URL, for example /api/v1/namespaces/team-a/secrets. Creating posts to it
// directly; reading and updating append the escaped secret name.
std::string SecretsPath(const SecretRef& ref) {
  return "/api/v1/namespaces/" + EscapePathSegment(ref.namespace_) + "/secrets";
}

// An empty name has to be refused, since the item path would otherwise end in "/secrets/" and no
// longer name a single secret.
Status ValidateRef(const SecretRef& ref) {
  if (auto st = ValidatePathSegmentName("namespace", ref.namespace_); !st) return st;
  if (ref.name.empty()) return Fail(Error::New("resource name may not be empty"));
  return ValidatePathSegmentName("resource name", ref.name);
}

// Passes the client's error on unwrapped so that KeyPairSecret can test it with IsNotFound. It is
// also where the reference gets validated, so it must run before any other request that uses the
// reference.
Result<Secret> ReadSecret(const Context& ctx, const ApiClient& client, const SecretRef& ref) {
  if (auto st = ValidateRef(ref); !st) return Fail(st.error());
  auto doc = client.Call(ctx, "GET", SecretsPath(ref) + "/" + EscapePathSegment(ref.name));
  if (!doc) return Fail(doc.error());
  return SecretFromJson(*doc);
}

// A secret object as the API server speaks it (its decoder matches member
// names exactly). What we send has only name, namespace, data and, when
// asked, immutable; nothing of an existing object's metadata.
struct SecretMetaWire {
  std::string name;
  std::string namespace_;
  static const JsonRecord<SecretMetaWire>& Describe() {
    static const JsonRecord<SecretMetaWire> record(
        JsonLookup::kExact, JsonField("name", &SecretMetaWire::name),
        JsonField("namespace", &SecretMetaWire::namespace_));
    return record;
  }
};

struct SecretWire {
  std::string kind = "Secret";
  std::string apiVersion = "v1";
  SecretMetaWire metadata;
  std::map<std::string, JsonBytes> data;  // std::map: written in ascending order
  bool immutable = false;
  static const JsonRecord<SecretWire>& Describe() {
    static const JsonRecord<SecretWire> record(
        JsonLookup::kExact, JsonField("kind", &SecretWire::kind),
        JsonField("apiVersion", &SecretWire::apiVersion),
        JsonField("metadata", &SecretWire::metadata), JsonField("data", &SecretWire::data),
        JsonField("immutable", &SecretWire::immutable, JsonWrite::kOmitEmpty));
    return record;
  }
  // Covers every way out of a scope, including failed reads. Declaring a destructor also removes
  // the implicit move, so a moved SecretWire is really copied and each copy wipes itself.
  ~SecretWire() {
    for (auto& [key, value] : data) OPENSSL_cleanse(value.data(), value.size());
  }
};

// The wire copy is wiped on return, but the returned text still contains the private key, and the
// caller has to wipe it.
std::string SecretJson(const SecretRef& ref, const std::map<std::string, std::string>& data,
                       bool immutable) {
  SecretWire wire;
  wire.metadata = SecretMetaWire{ref.name, ref.namespace_};
  for (const auto& [key, value] : data) wire.data.emplace(key, JsonBytes(value));
  wire.immutable = immutable;
  return SecretWire::Describe().Marshal(wire);
}

// Overwrites the values in place; entry names and value lengths stay. OPENSSL_cleanse is used
// because a plain memset before destruction may be optimized away.
void Wipe(std::map<std::string, std::string>& data) {
  for (auto& [key, value] : data) OPENSSL_cleanse(value.data(), value.size());
}

}  // namespace

Result<Secret> SecretFromJson(const JsonValue& doc) {
  if (!doc.is_object()) return Fail(Error::New("the answer is not a secret object"));
  SecretWire wire;
  if (auto st = SecretWire::Describe().Read(doc, wire); !st) {
    return Fail(Errorf("reading the secret: {}", st.error()));
  }
  Secret s;
  s.name = wire.metadata.name;
  s.namespace_ = wire.metadata.namespace_;
  s.immutable = wire.immutable;
  // Copies the values, as the wire object wipes its own at the end of the function. Wiping the
  // returned ones falls to the caller.
  for (auto& [key, value] : wire.data) s.data[key] = value;
  return s;
}

Result<SecretRef> parseRef(std::string_view ref) {
  if (ref.starts_with("k8s://")) ref.remove_prefix(6);
  size_t slash = ref.find('/');
  if (slash == std::string_view::npos || ref.find('/', slash + 1) != std::string_view::npos) {
    return Fail(
        Error::New("kubernetes specification should be in the format k8s://<namespace>/<secret>"));
  }
  return SecretRef{std::string(ref.substr(0, slash)), std::string(ref.substr(slash + 1))};
}

Status KeyPairSecret(const Context& ctx, std::string_view ref_text, const PassFunc& pf) {
  auto ref = parseRef(ref_text);
  if (!ref) return Fail(ref.error());

  auto keys = GenerateKeyPair(pf);
  if (!keys) return Fail(Errorf("generating key pair: {}", keys.error()));

  auto client = NewClient();
  if (!client) return Fail(client.error());

  auto immutable = checkImmutableSecretSupported(ctx, *client);
  if (!immutable) return Fail(Errorf("check immutable: {}", immutable.error()));

  auto existing = ReadSecret(ctx, *client, *ref);
  // Only "not found" leads on to creating the secret. Any other failure leaves its existence
  // unknown, so the work stops here.
  if (!existing && !IsNotFound(existing.error())) {
    return Fail(Errorf("checking if secret exists: {}", existing.error()));
  }

  std::map<std::string, std::string> data;
  // An update replaces the whole object, so unrelated entries must be sent back or they would be
  // lost. Only the data is moved out; existing still tells an update from a creation below.
  if (existing) data = std::move(existing->data);
  data[std::string(kSecretKeyData)] = keys->PrivateBytes;
  data[std::string(kSecretPublicKeyData)] = keys->PublicBytes;
  data[std::string(kSecretPasswordData)] = std::string(keys->Password().view());
  std::string body = SecretJson(*ref, data, *immutable);
  Wipe(data);

  Result<JsonValue> answer =
      existing
          ? client->Call(ctx, "PUT", SecretsPath(*ref) + "/" + EscapePathSegment(ref->name), body)
          : client->Call(ctx, "POST", SecretsPath(*ref), body);
  // Done before the answer is checked, so that the failure returns below are covered too.
  OPENSSL_cleanse(body.data(), body.size());
  if (!answer) {
    if (existing) {
      return Fail(
          Errorf("updating secret {} in ns {}: {}", ref->name, ref->namespace_, answer.error()));
    }
    return Fail(
        Errorf("creating secret {} in ns {}: {}", ref->name, ref->namespace_, answer.error()));
  }
  // The write has already succeeded, so an answer that cannot be read is no error; the message
  // then uses the requested names.
  auto stored = SecretFromJson(*answer);
  if (stored) {
    ui::Infof(ctx, "Successfully created secret {} in namespace {}", stored->name,
              stored->namespace_);
    // The answer can echo the stored data, private key included.
    Wipe(stored->data);
  } else {
    ui::Infof(ctx, "Successfully created secret {} in namespace {}", ref->name, ref->namespace_);
  }

  // Comes last, so the local file is not touched unless the cluster accepted the secret. If this
  // write fails, the error is returned although the secret is already stored.
  if (auto st = git::WritePublicKeyFile(std::string(git::kPublicKeyFile), keys->PublicBytes); !st) {
    return st;
  }
  ui::Infof(ctx, "Public key written to {}", git::kPublicKeyFile);
  return {};
}

// Here a missing secret is an error, unlike in KeyPairSecret. The result carries the private key
// and password as plain strings, which the caller should wipe.
Result<Secret> GetKeyPairSecret(const Context& ctx, std::string_view ref_text) {
  auto ref = parseRef(ref_text);
  if (!ref) return Fail(ref.error());
  auto client = NewClient();
  if (!client) return Fail(client.error());
  auto secret = ReadSecret(ctx, *client, *ref);
  if (!secret) return Fail(Errorf("checking if secret exists: {}", secret.error()));
  return secret;
}

}  // namespace varnel::kubernetes
