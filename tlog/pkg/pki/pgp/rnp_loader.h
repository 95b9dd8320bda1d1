// librnp is opened with dlopen on first use, not linked: it brings Botan and
// a handful of other libraries whose relocations cost every command several
// milliseconds at start-up, while only the log's OpenPGP key format needs
// it. The rnp headers give the types and signatures only.
//
// What callers may rely on:
//   - the library is looked up by its fixed soname through the system's
//     library search, never by a path from the environment or the working
//     folder;
//   - a table is handed out only when the library opened and every function
//     below resolved; otherwise the error names the library and says why.
#pragma once

#include <rnp/rnp.h>

#include "internal/base/error.h"

namespace varnel::pki::pgp {

// The soname Debian installs.
inline constexpr const char* kRnpLibrary = "librnp.so.0";

// clang-format off
#define VARNEL_RNP_FUNCTIONS(X)                                                            \
  X(rnp_buffer_destroy) X(rnp_dearmor) X(rnp_enarmor) X(rnp_ffi_create) X(rnp_ffi_destroy) \
  X(rnp_import_keys) X(rnp_input_destroy) X(rnp_input_from_callback)                       \
  X(rnp_input_from_memory) X(rnp_key_allows_usage) X(rnp_key_export) X(rnp_key_get_alg)    \
  X(rnp_key_get_curve) X(rnp_key_get_fprint) X(rnp_key_get_subkey_at)                      \
  X(rnp_key_get_subkey_count) X(rnp_key_get_uid_at) X(rnp_key_get_uid_count)               \
  X(rnp_key_handle_destroy) X(rnp_key_have_secret) X(rnp_key_is_primary)                   \
  X(rnp_key_packets_to_json) X(rnp_locate_key) X(rnp_op_verify_destroy)                    \
  X(rnp_op_verify_detached_create) X(rnp_op_verify_execute)                                \
  X(rnp_op_verify_get_signature_at) X(rnp_op_verify_get_signature_count)                   \
  X(rnp_op_verify_signature_get_status) X(rnp_output_destroy) X(rnp_output_finish)         \
  X(rnp_output_memory_get_buf) X(rnp_output_to_memory) X(rnp_result_to_string)
// clang-format on

// The librnp functions this package calls, each under its own name.
struct RnpApi {
#define VARNEL_RNP_MEMBER(name) decltype(&::name) name = nullptr;
  VARNEL_RNP_FUNCTIONS(VARNEL_RNP_MEMBER)
#undef VARNEL_RNP_MEMBER
};

// Opens `soname` and resolves a new table; on success neither the table nor
// the library is ever released. For the one cached load below and tests.
Result<const RnpApi*> OpenRnp(const char* soname);

// The table of kRnpLibrary, opened on the first call; the outcome of that
// first call is kept for the life of the process.
const Result<const RnpApi*>& Rnp();

}  // namespace varnel::pki::pgp
