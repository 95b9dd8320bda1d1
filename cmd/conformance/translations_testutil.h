// Command lines of the conformance suite with the varnel arguments they
// become, shared by the translation tests and the program tests (which run
// them against a stand-in varnel). Relative bundle paths are read from the
// test's working folder. Test-only.
#pragma once

#include <string>
#include <vector>

namespace varnel::conformance {

struct Translation {
  const char* name;
  std::vector<std::string> command_line;  // after the program name
  std::vector<std::string> tool_args;
};

// Keyless signing, in-toto signing, and verifying a bundle that carries an
// RFC 3161 timestamp (a real bundle of our own tool).
inline const std::vector<Translation>& ExampleTranslations() {
  static const std::vector<Translation> examples = {
      {"sign",
       {"sign-bundle", "--identity-token", "T", "--bundle", "b.json", "blob.txt"},
       {"sign-blob", "-y", "--bundle", "b.json", "--new-bundle-format", "--identity-token", "T",
        "blob.txt"}},
      {"sign in-toto",
       {"sign-bundle", "--in-toto", "--identity-token", "T", "--bundle", "b.json", "stmt.json"},
       {"attest-blob", "-y", "--bundle", "b.json", "--new-bundle-format", "--identity-token", "T",
        "--statement", "stmt.json"}},
      {"verify with a timestamped bundle",
       {"verify-bundle", "--bundle", "testdata/signed_blob.json", "--certificate-identity", "I",
        "--certificate-oidc-issuer", "U", "--trusted-root", "tr.json", "blob.txt"},
       {"verify-blob", "--use-signed-timestamps", "--bundle", "testdata/signed_blob.json",
        "--new-bundle-format", "--certificate-identity", "I", "--certificate-oidc-issuer", "U",
        "--trusted-root", "tr.json", "blob.txt"}},
  };
  return examples;
}

}  // namespace varnel::conformance
