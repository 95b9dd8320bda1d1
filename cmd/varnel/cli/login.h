// The `login` command: stores a registry's user name and password in the
// container-registry credential file (config.json in $DOCKER_CONFIG, else
// in ~/.docker), where the registry clients of varnel and of other tools
// find them.
//
// What callers may rely on: every other member of an existing file is kept
// as it was (the registry's own `auths` entry is replaced); the file is
// replaced in one step, never seen half-written, and written with mode 0600;
// a folder that has to be made is made with mode 0700.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/cli/command.h"

namespace varnel::cli_tree {

// $DOCKER_CONFIG when set and not empty, else $HOME/.docker.
Result<std::string> DockerConfigDir();

// The `auths` key of a registry: the name as given (a URI authority,
// host[:port]); docker.io and index.docker.io become the Docker Hub key
// "https://index.docker.io/v1/". Fails for anything that is not an
// authority.
Result<std::string> RegistryAuthKey(std::string_view registry);

// Sets `auths.<key>` to {"auth": base64("user:password")} in
// `<dir>/config.json` and returns the file's path.
Result<std::string> StoreLogin(const std::string& dir, std::string_view registry,
                               std::string_view username, std::string_view password);

std::unique_ptr<cli::Command> LoginCmd();

}  // namespace varnel::cli_tree
