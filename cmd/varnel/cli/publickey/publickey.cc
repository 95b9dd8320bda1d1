/*
 * Loads the key behind a reference, encodes its public half as PEM and passes that to the caller's
 * writer, stopping at the first step that fails.
 */
#include "cmd/varnel/cli/publickey/publickey.h"

#include "internal/ui/messages.h"
#include "pkg/signature/keys.h"

namespace varnel::publickey {

Status GetPublicKey(const Context& ctx, const KeySelection& key, const NamedOutput& out,
                    const PassFunc& pf) {
  // Tested first, so with Sk set KeyRef is never resolved.
  if (key.Sk) return Fail(Errorf("opening piv token: {}", Error::New("unimplemented")));
  auto sv = signature::SignerVerifierFromKeyRef(ctx, key.KeyRef, pf);
  if (!sv) return Fail(sv.error());
  auto pem = signature::PublicKeyPem(**sv);
  if (!pem) return Fail(pem.error());
  out.Writer(*pem);
  if (!out.Name.empty()) ui::Infof(ctx, "Public key written to {}", out.Name);
  return {};
}

}  // namespace varnel::publickey
