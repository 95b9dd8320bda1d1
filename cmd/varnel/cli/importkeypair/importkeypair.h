// The body of `varnel import-key-pair`: an existing PEM private key (RSA or
// EC) rewritten as this tool's encrypted private-key file (prefix + ".key",
// 0600) and the matching public-key file (prefix + ".pub", 0644).
//
// Callers may rely on: nothing is written when the key cannot be read,
// decrypted or accepted, or when the overwrite of an existing private-key
// file is declined. A failure writing the public key leaves the new
// private-key file in place.
#pragma once

#include <string>
#include <vector>

#include "cmd/varnel/cli/options/other.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::importkeypair {

// The password (asked with confirmation) comes from GetPass. `args` are not
// used.
Status ImportKeyPairCmd(const Context& ctx, const options::ImportKeyPairOptions& o,
                        const std::vector<std::string>& args);

}  // namespace varnel::importkeypair
