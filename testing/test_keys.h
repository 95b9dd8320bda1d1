// Keys for tests, made by the openssl command-line tool (an independent
// implementation, so tests compare against it rather than against
// ourselves) and loaded into the signing library's key types. Test-only
// code.
#pragma once

#include <string>

#include "signing/pkg/signature/key.h"

namespace varnel {

// Writes a private key made by `openssl genpkey <args>` to `path`; the
// arguments are separated by single spaces ("-algorithm EC -pkeyopt
// ec_paramgen_curve:P-256"). True on success.
bool GenerateKey(const std::string& genpkey_args, const std::string& path);

// The key of a PEM file; an empty key when it cannot be read.
signature::PrivateKey LoadPrivateKeyPEM(const std::string& path);
signature::PublicKey LoadPublicKeyPEM(const std::string& path);

// Writes the public half of a private-key PEM file as a PEM public key.
bool WritePublicKeyPEM(const std::string& private_path, const std::string& public_path);

}  // namespace varnel
