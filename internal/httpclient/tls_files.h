// TLS settings named by file paths, as the command line gives them for the
// connections a user configures (registries, timestamp authorities), and
// the one check of those files. The check reads every file when a client is
// made, so that a bad file is reported as such rather than as a failed
// handshake later; the files are read again by each connection.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"

namespace varnel {

struct TlsFileOptions {
  // PEM CA certificates that replace the system's roots.
  std::string ca_file;
  // Client certificate and key (PEM files) for mutual TLS; used only both.
  std::string client_cert_file;
  std::string client_key_file;
  // The name the server's certificate must carry instead of the host.
  std::string server_name;
  // Skip verification of the server's certificate. Only when asked.
  bool insecure = false;

  // Whether exactly one of the client certificate and its key is given
  // (then neither is used).
  bool HalfClientPair() const { return client_cert_file.empty() != client_key_file.empty(); }
};

// Checks the files: a CA file must read ("unable to read CA certs from
// <path>: <cause>") and hold at least one PEM certificate ("no valid CA
// certs found in <path>"); a client pair must read, hold a certificate and
// a private key, and match ("unable to read <pair_what> from cert <path>,
// key <path>: <cause>"). The key text is wiped once read.
Status CheckTlsFiles(const TlsFileOptions& tls, std::string_view pair_what = "client certs");

// Sets the client options from the files: CA file, the client pair only
// when both are given, server name and the insecure switch.
void ApplyTlsFiles(const TlsFileOptions& tls, HttpClientOptions& options);

}  // namespace varnel
