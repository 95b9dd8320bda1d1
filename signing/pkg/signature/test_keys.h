// Test-only helpers: keys and files made by the openssl command line tool in
// a temporary directory. Linked into the tests of this folder only.
#pragma once

#include <filesystem>
#include <string>

#include "signing/pkg/signature/key.h"
#include "testing/test_files.h"

namespace varnel::signature::testing {

// A fresh temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; true when it exits with 0. Output goes to
// `log_path` when given.
bool Run(const std::string& command);

// Writes a private key made by `openssl genpkey <args>` to `path`.
bool GenerateKey(const std::string& genpkey_args, const std::string& path);

PrivateKey LoadPrivateKeyPEM(const std::string& path);
PublicKey LoadPublicKeyPEM(const std::string& path);
// Writes the public half of a private-key PEM file as a PEM public key.
bool WritePublicKeyPEM(const std::string& private_path, const std::string& public_path);

using testfiles::ReadFile;
using testfiles::WriteFile;

std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

}  // namespace varnel::signature::testing
