// The shared body of the key-format targets (pki_x509, pki_minisign,
// pki_ssh, pki_pgp, pki_pkcs7, pki_tuf): the same bytes are read as a public key and as a
// signature of the format, as a log entry's submitter can send either.
// Every accepted value must give its names and identities without crashing,
// and (where the format promises it) its canonical value must read back to
// the same canonical value. The signature is checked against the key over a
// fixed message; the outcome is not judged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/io/reader.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"

namespace varnel::fuzz {

template <auto NewKey, auto NewSig>
void FuzzKeyFormat(const uint8_t* data, size_t size, bool key_round_trip) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  StringReader key_in(bytes);
  auto key = NewKey(key_in);
  if (key) {
    (void)(*key)->EmailAddresses();
    (void)(*key)->Subjects();
    (void)(*key)->Identities();
    auto canon = (*key)->CanonicalValue();
    if (key_round_trip) {
      Require(canon.has_value(), "accepted key has no canonical value");
      StringReader again_in(*canon);
      auto again = NewKey(again_in);
      Require(again.has_value(), "canonical key does not read back");
      auto canon_again = (*again)->CanonicalValue();
      Require(canon_again && *canon_again == *canon, "canonical key is not stable");
    }
  }
  StringReader sig_in(bytes);
  auto sig = NewSig(sig_in);
  if (!sig) return;
  auto canon = (*sig)->CanonicalValue();
  Require(canon.has_value(), "accepted signature has no canonical value");
  StringReader again_in(*canon);
  auto again = NewSig(again_in);
  Require(again.has_value(), "canonical signature does not read back");
  auto canon_again = (*again)->CanonicalValue();
  Require(canon_again && *canon_again == *canon, "canonical signature is not stable");
  if (key) {
    StringReader message("the artifact\n");
    (void)(*sig)->Verify(message, **key);
  }
}

}  // namespace varnel::fuzz
