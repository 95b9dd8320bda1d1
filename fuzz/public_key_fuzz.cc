// Public keys from outside (key files, keys in trust roots and log
// entries): the same bytes are given to the PEM reader and to both DER
// readers. Every key accepted must write out and read back as the same key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "signing/pkg/cryptoutils/public_key.h"

namespace {

using varnel::fuzz::Require;

void Check(const varnel::Result<varnel::signature::PublicKey>& key) {
  if (!key) return;
  (void)key->bits();
  (void)varnel::SKID(*key);
  auto der = varnel::MarshalPublicKeyToDER(*key);
  Require(der.has_value(), "accepted key cannot be written as DER");
  auto again = varnel::ParsePKIXPublicKey(*der);
  Require(again.has_value(), "written key does not parse");
  Require(varnel::EqualKeys(*key, *again).has_value(), "written key is another key");
  auto pem = varnel::MarshalPublicKeyToPEM(*key);
  Require(pem.has_value(), "accepted key cannot be written as PEM");
  auto from_pem = varnel::UnmarshalPEMToPublicKey(*pem);
  Require(from_pem && varnel::EqualKeys(*key, *from_pem).has_value(),
          "key written as PEM reads back as another key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(varnel::UnmarshalPEMToPublicKey(bytes));
  Check(varnel::ParsePKIXPublicKey(bytes));
  Check(varnel::ParsePKCS1PublicKey(bytes));
  return 0;
}
