// Helpers of the key-format tests (test-only): read a fixture of the
// test's testdata/ folder, parse text with a format's constructor, verify
// a signature over a text message.
#pragma once

#include <string>
#include <string_view>

#include "internal/io/reader.h"
#include "testing/test_files.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"

namespace varnel::pki::pkitest {

inline std::string Fixture(const std::string& name) {
  return testfiles::ReadFile("testdata/" + name);
}

template <auto New>
auto Parse(std::string_view text) {
  StringReader in(text);
  return New(in);
}

inline Status VerifyWith(const Signature& sig, const PublicKey& key, std::string_view message) {
  StringReader msg(message);
  return sig.Verify(msg, key);
}

}  // namespace varnel::pki::pkitest
