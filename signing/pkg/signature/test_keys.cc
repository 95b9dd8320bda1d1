/*
 * Makes throwaway key files for tests by running the openssl tool through the shell, and reads
 * them back as key objects. GenerateKey writes a private key, WritePublicKeyPEM derives the public
 * file from it, and the two loaders parse the results.
 */
#include "signing/pkg/signature/test_keys.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "internal/encoding/encoding.h"
#include "internal/openssl/owned.h"

namespace varnel::signature::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "varnel-sig-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real directory name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool Run(const std::string& command) {
  // The order matters: stderr is pointed at stdout after stdout has gone to /dev/null, so both are
  // silenced.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool GenerateKey(const std::string& genpkey_args, const std::string& path) {
  // The arguments are left unquoted so that the shell splits them into separate options.
  return Run("openssl genpkey " + genpkey_args + " -out '" + path + "'");
}

PrivateKey LoadPrivateKeyPEM(const std::string& path) {
  openssl::BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (bio == nullptr) return {};
  return PrivateKey::Adopt(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

PublicKey LoadPublicKeyPEM(const std::string& path) {
  openssl::BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (bio == nullptr) return {};
  return PublicKey::Adopt(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool WritePublicKeyPEM(const std::string& private_path, const std::string& public_path) {
  return Run("openssl pkey -in '" + private_path + "' -pubout -out '" + public_path + "'");
}

std::string Hex(const std::string& bytes) { return HexEncode(bytes); }

std::string Unhex(const std::string& hex) { return HexDecode(hex).value(); }

}  // namespace varnel::signature::testing
