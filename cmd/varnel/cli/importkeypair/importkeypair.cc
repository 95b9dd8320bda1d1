/*
 * Reads and re-encrypts an existing private key, asks before replacing a private key file, and
 * leaves the writing to the generate command's helper.
 */
#include "cmd/varnel/cli/importkeypair/importkeypair.h"

#include "cmd/varnel/cli/generate/generate.h"
#include "internal/ui/messages.h"
#include "internal/ui/prompt.h"
#include "pkg/varnel/keys/file_exists.h"
#include "pkg/varnel/keys/key_file.h"
#include "pkg/varnel/keys/password.h"

namespace varnel::importkeypair {

Status ImportKeyPairCmd(const Context& ctx, const options::ImportKeyPairOptions& o,
                        const std::vector<std::string>&) {
  // Runs before the file check, so an unusable key fails without any overwrite question.
  auto keys = ImportKeyPair(o.Key, [](bool confirm) { return GetPass(confirm); });
  if (!keys) return Fail(keys.error());
  const std::string private_name = o.OutputKeyPrefix + ".key";
  const std::string public_name = o.OutputKeyPrefix + ".pub";
  auto exists = FileExists(private_name);
  if (!exists) return Fail(Errorf("failed checking if {} exists: {}", private_name, exists.error()));
  if (*exists) {
    ui::Warnf(ctx, "File {} already exists. Overwrite?", private_name);
    // Skipping confirmation drops only the question; the warning above is still shown.
    if (!o.SkipConfirmation) {
      if (auto st = ui::ConfirmContinue(ctx); !st) return st;
    }
  }
  return generate::writeKeyFiles(private_name, public_name, *keys);
}

}  // namespace varnel::importkeypair
