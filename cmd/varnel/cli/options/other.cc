#include "cmd/varnel/cli/options/other.h"

namespace varnel::options {

void EnvOptions::AddFlags(cli::Command& cmd) {
  cmd.Flags().Bool(&ShowDescriptions, "show-descriptions", "", true,
                   "show descriptions for environment variables");
  cmd.Flags().Bool(&ShowSensitiveValues, "show-sensitive-values", "", false,
                   "show values of sensitive environment variables");
}

void GenerateKeyPairOptions::AddFlags(cli::Command& cmd) {
  cmd.Flags().String(&KMS, "kms", "", "", "create key pair in KMS service to use for signing");
  cmd.Flags().String(&OutputKeyPrefix, "output-key-prefix", "", "varnel",
                     "name used for generated .pub and .key files (defaults to `varnel`)");
}

}  // namespace varnel::options
