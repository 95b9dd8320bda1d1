/*
 * Makes key files by running the openssl tool and reads PEM files back into the signing library's
 * key types. A loader returns an empty key if the file does not open, and otherwise hands the
 * pointer that OpenSSL parsed to Adopt.
 */
#include "testing/test_keys.h"

#include <openssl/pem.h>

#include <sstream>
#include <vector>

#include "internal/openssl/owned.h"
#include "testing/tool.h"

namespace varnel {

bool GenerateKey(const std::string& genpkey_args, const std::string& path) {
  std::vector<std::string> args = {"genpkey"};
  std::istringstream words(genpkey_args);
  // Splits on whitespace without any quoting: "-algorithm EC" becomes two arguments, and a value
  // containing a space cannot be passed.
  for (std::string word; words >> word;) args.push_back(word);
  args.insert(args.end(), {"-out", path});
  return RunTool("openssl", args).ok;
}

signature::PrivateKey LoadPrivateKeyPEM(const std::string& path) {
  openssl::BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (bio == nullptr) return {};
  return signature::PrivateKey::Adopt(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

signature::PublicKey LoadPublicKeyPEM(const std::string& path) {
  openssl::BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (bio == nullptr) return {};
  return signature::PublicKey::Adopt(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool WritePublicKeyPEM(const std::string& private_path, const std::string& public_path) {
  return RunTool("openssl", {"pkey", "-in", private_path, "-pubout", "-out", public_path}).ok;
}

}  // namespace varnel
