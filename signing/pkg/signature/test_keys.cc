#include "signing/pkg/signature/test_keys.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace varnel::signature::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "varnel-sig-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool GenerateKey(const std::string& genpkey_args, const std::string& path) {
  return Run("openssl genpkey " + genpkey_args + " -out '" + path + "'");
}

PrivateKey LoadPrivateKeyPEM(const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) return {};
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return PrivateKey::Adopt(pkey);
}

PublicKey LoadPublicKeyPEM(const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) return {};
  EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return PublicKey::Adopt(pkey);
}

bool WritePublicKeyPEM(const std::string& private_path, const std::string& public_path) {
  return Run("openssl pkey -in '" + private_path + "' -pubout -out '" + public_path + "'");
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace varnel::signature::testing
