// The bodies of `varnel upload blob` and `varnel upload wasm`: local files
// pushed to a registry as OCI images.
//
// `upload blob` pushes each file as a one-layer image (several files with
// platforms also as an index at the same reference). With one file the
// digest reference is printed on standard output ("Uploaded image to:" on
// standard error before it); with several only "Uploading multi-platform
// index to <ref>" goes to standard error. `upload wasm` pushes one
// WebAssembly module with the WebAssembly layer and config media types.
// Nothing is written to standard output before a failure.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::upload {

inline constexpr char kWasmLayerMediaType[] = "application/vnd.wasm.content.layer.v1+wasm";
inline constexpr char kWasmConfigMediaType[] = "application/vnd.wasm.config.v1+json";

// An empty `content_type` chooses each layer's media type from its bytes.
Status BlobCmd(const Context& ctx, const options::RegistryOptions& regOpts,
               const std::vector<options::FlagFile>& files,
               const std::map<std::string, std::string>& annotations,
               const std::string& content_type, const std::string& image);

// The file is read before the registry is spoken to.
Status WasmCmd(const Context& ctx, const options::RegistryOptions& regOpts,
               const std::string& wasm_path, const std::string& image);

}  // namespace varnel::upload
