// The plain C boundary between the SPIFFE provider and the module that
// carries its gRPC client (varnel-spiffe-grpc.so, built beside the varnel
// executable). gRPC and its dozens of libraries cost more start-up time than
// the rest of the program, and only this one call needs them, so the
// provider opens the module with dlopen on first use.
//
// Nothing but C types crosses the boundary: no exception, allocation or C++
// object of one side is seen by the other. The entry point's name carries
// the version of this contract; a change of its meaning takes a new name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the call came to; the text handed to the callback means:
enum VarnelSpiffeOutcome {
  VARNEL_SPIFFE_SVID = 0,          // the first JWT-SVID of the answer
  VARNEL_SPIFFE_RPC_ERROR = 1,     // the agent's status message; *rpc_code is its code
  VARNEL_SPIFFE_NO_SVIDS = 2,      // nothing (the answer held no SVID)
  VARNEL_SPIFFE_CLIENT_ERROR = 3,  // why the call could not be made
};

// Receives the text of the outcome; `text` is valid only during the call.
typedef void (*VarnelSpiffeTextFn)(void* arg, const char* text, size_t len);

// Asks the Workload API on the unix socket `socket_path` for a JWT-SVID for
// the one audience (`audience`, `audience_len` bytes), giving up after
// `timeout_ms` milliseconds (no limit when negative). Returns a
// VarnelSpiffeOutcome and calls `text` at most once.
typedef int (*VarnelSpiffeFetchJwtSvidFn)(const char* socket_path, const char* audience,
                                          size_t audience_len, int64_t timeout_ms,
                                          int* rpc_code, VarnelSpiffeTextFn text,
                                          void* text_arg);

#define VARNEL_SPIFFE_MODULE_FILE "varnel-spiffe-grpc.so"
#define VARNEL_SPIFFE_FETCH_SYMBOL "varnel_spiffe_fetch_jwt_svid_v1"

#ifdef __cplusplus
}
#endif
