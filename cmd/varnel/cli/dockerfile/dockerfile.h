// The body of `varnel dockerfile verify`: the images a Dockerfile builds
// from (FROM lines, and COPY --from= sources that are not build stages) are
// extracted, printed on standard error, and verified exactly as `verify`
// verifies its arguments.
//
// Extraction reads the file line by line (at most 64 KiB a line), in file
// order, duplicates kept; "scratch" is skipped. ARG and ENV values given
// with "=" expand later $name and ${name} references; a name they never set
// takes the process environment's value, else expands to nothing. A FROM
// line without an image, or ending in AS, fails extraction naming the line.
// Nothing is fetched before extraction has succeeded.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnel/cli/verify/verify.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"

namespace varnel::dockerfile {

struct VerifyDockerfileCommand {
  verify::VerifyCommand VerifyCommand;
  bool BaseImageOnly = false;  // verify only the last image found

  // `args` must be exactly one path; anything else asks for the help
  // (cli::ErrHelp).
  Status Exec(const Context& ctx, const std::vector<std::string>& args) const;
};

// What one Dockerfile has declared so far: variable values and build-stage
// names, in file order.
class finderCache {
 public:
  // The images of the whole Dockerfile.
  Result<std::vector<std::string>> getImagesFromDockerfile(const Context& ctx, Reader& in);

  // The image of a FROM line (its stage name recorded).
  Result<std::string> getImageFromLine(std::string_view line);
  // The image a COPY line copies from; "" when it names none or a stage.
  std::string getImageFromCopyLine(std::string_view line) const;
  // Records the name=value pairs of an ARG or ENV line.
  void getEnvAndArgs(std::string_view line);

  // $name and ${name} replaced by their values.
  std::string Expand(std::string_view text) const;

  const std::vector<std::string>& stages() const { return stages_; }

 private:
  std::map<std::string, std::string> vars_;
  std::vector<std::string> stages_;
};

}  // namespace varnel::dockerfile
