// The body of `varnel public-key`: the PEM public key of a key reference
// (key file, URL, environment variable, KMS, cluster or CI secret). Hardware
// security keys are not built in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/varnel/keys/key_file.h"

namespace varnel::publickey {

struct KeySelection {
  std::string KeyRef;
  bool Sk = false;  // a hardware security key instead of KeyRef
  std::string Slot;
};

// Where the PEM goes; Name is the output file's path, empty for standard
// output.
struct NamedOutput {
  std::function<void(std::string_view)> Writer;
  std::string Name;
};

// Writes the PEM to `out` and, when it has a name, reports "Public key
// written to <name>" on standard error. Key-reference and encoding errors
// are returned unchanged, before anything is written; with `Sk` it fails
// with "opening piv token: unimplemented".
Status GetPublicKey(const Context& ctx, const KeySelection& key, const NamedOutput& out,
                    const PassFunc& pf);

}  // namespace varnel::publickey
