// Flag records of the commands that neither sign nor verify (so far env and
// generate-key-pair).
#pragma once

#include <string>

#include "internal/cli/command.h"

namespace varnel::options {

struct EnvOptions {
  bool ShowDescriptions = true;
  bool ShowSensitiveValues = false;
  void AddFlags(cli::Command& cmd);
};

struct GenerateKeyPairOptions {
  std::string KMS;
  std::string OutputKeyPrefix;
  void AddFlags(cli::Command& cmd);
};

}  // namespace varnel::options
