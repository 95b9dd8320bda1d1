// PKCS#11 URIs (RFC 7512) naming a key on a hardware token, such as
// "pkcs11:token=t;object=k?module-path=/usr/lib/p11.so&pin-value=1234".
//
// The URI may carry the token's PIN ("pin-value"), so no error of this file
// ever quotes the URI or any attribute value other than "slot-id", the PIN is
// held as SecretBytes, and every copy of it the parse makes is wiped. A
// config is move-only, and wipes the PIN in its query attributes when it
// goes away.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/secret/secret_bytes.h"

namespace varnel::pkcs11key {

using UriAttributes = std::map<std::string, std::vector<std::string>>;

struct Pkcs11UriConfig {
  Pkcs11UriConfig() = default;
  Pkcs11UriConfig(Pkcs11UriConfig&&) = default;
  Pkcs11UriConfig& operator=(Pkcs11UriConfig&&);
  Pkcs11UriConfig(const Pkcs11UriConfig&) = delete;
  Pkcs11UriConfig& operator=(const Pkcs11UriConfig&) = delete;
  ~Pkcs11UriConfig();

  UriAttributes uriPathAttributes;
  UriAttributes uriQueryAttributes;
  std::string ModulePath;
  std::optional<int64_t> SlotID;
  std::string TokenLabel;
  std::string KeyLabel;  // bytes
  std::string KeyID;     // bytes
  SecretBytes Pin;

  // Parses `uri` into this record. The module path falls back to
  // VARNEL_PKCS11_MODULE_PATH. Errors, checked in this order: "parse uri:
  // ...", "invalid uri: not a PKCS11 uri", "parse uri path: ...", "parse uri
  // query: ...", a missing token and slot-id, a slot-id that is not a
  // decimal number, a missing module path, a missing object and id.
  Status Parse(std::string_view uri);
};

// A config with both attribute sets empty.
Pkcs11UriConfig NewPkcs11UriConfig();

}  // namespace varnel::pkcs11key
