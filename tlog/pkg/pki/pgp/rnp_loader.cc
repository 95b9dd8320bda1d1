/*
 * Turns a soname into a filled table of function pointers, or into an error if the name, the load
 * or a lookup fails.
 */
#include "tlog/pkg/pki/pgp/rnp_loader.h"

#include <dlfcn.h>

#include <memory>
#include <string_view>

namespace varnel::pki::pgp {

Result<const RnpApi*> OpenRnp(const char* soname) {
  // Only a bare soname goes to the loader's search; a name with a slash
  // would be read as a path.
  if (std::string_view(soname).find('/') != std::string_view::npos) {
    return Fail(Errorf("OpenPGP library {} must be named without a path", soname));
  }
  // RTLD_NOW resolves the library's undefined functions here, so an unresolvable one fails this
  // call, not a later one.
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return Fail(Errorf("OpenPGP support needs {}, which could not be loaded: {}", soname,
                       why != nullptr ? why : "unknown error"));
  }
  auto api = std::make_unique<RnpApi>();
  const char* missing = nullptr;
// After the first miss the remaining lookups are skipped, so the error names the earliest absent
// function in list order: rnp_buffer_destroy for libc.so.6.
#define VARNEL_RNP_RESOLVE(name)                                        \
  if (missing == nullptr) {                                             \
    api->name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
    if (api->name == nullptr) missing = #name;                          \
  }
  VARNEL_RNP_FUNCTIONS(VARNEL_RNP_RESOLVE)
#undef VARNEL_RNP_RESOLVE
  if (missing != nullptr) {
    // `missing` points to a string literal of this code, so it outlives the close.
    dlclose(lib);
    return Fail(Errorf("OpenPGP support needs {}, which lacks the function {}", soname, missing));
  }
  return api.release();
}

const Result<const RnpApi*>& Rnp() {
  // Threads racing to the first call wait for one load.
  static const Result<const RnpApi*> api = OpenRnp(kRnpLibrary);
  return api;
}

}  // namespace varnel::pki::pgp
