/*
 * Loads the PEM files named in the TLS options to prove they are usable, then copies the settings
 * into the HTTP client's options. The two steps share only the rule that a client pair counts when
 * both paths are set, so a half pair passes the check and is not applied.
 */
#include "internal/httpclient/tls_files.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "internal/io/file.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"

namespace varnel {

Status CheckTlsFiles(const TlsFileOptions& tls, std::string_view pair_what) {
  if (!tls.ca_file.empty()) {
    auto pem = ReadFile(tls.ca_file);
    if (!pem) return Fail(Errorf("unable to read CA certs from {}: {}", tls.ca_file, pem.error()));
    // The BIO reads the string's bytes in place, so pem must outlive it.
    openssl::BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    int certs = 0;
    // Two certificates take three reads: the third finds none, yields null and ends the loop with
    // certs at 2.
    while (openssl::X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      ++certs;
    }
    ERR_clear_error();  // the end of the file reads as an error
    if (certs == 0) return Fail(Errorf("no valid CA certs found in {}", tls.ca_file));
  }
  if (!tls.client_cert_file.empty() && !tls.client_key_file.empty()) {
    auto fail = [&](const Error& cause) {
      return Fail(Errorf("unable to read {} from cert {}, key {}: {}", pair_what,
                         tls.client_cert_file, tls.client_key_file, cause));
    };
    auto cert_pem = ReadFile(tls.client_cert_file);
    if (!cert_pem) return fail(cert_pem.error());
    auto key_pem = ReadFile(tls.client_key_file);
    if (!key_pem) return fail(key_pem.error());
    openssl::BioPtr cert_bio(BIO_new_mem_buf(cert_pem->data(), static_cast<int>(cert_pem->size())));
    openssl::X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    openssl::BioPtr key_bio(BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size())));
    openssl::EvpPkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    // Wiped before the checks below, so each of their returns leaves no key text in this buffer;
    // the parsed key is separate.
    OPENSSL_cleanse(key_pem->data(), key_pem->size());
    if (!cert) return fail(openssl::OpensslError("no certificate in the certificate file"));
    if (!key) return fail(openssl::OpensslError("no private key in the key file"));
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
      return fail(openssl::OpensslError("the private key does not match the certificate"));
    }
  }
  // With no paths set, this is reached without reading a file.
  return {};
}

void ApplyTlsFiles(const TlsFileOptions& tls, HttpClientOptions& options) {
  options.ca_file = tls.ca_file;
  // For a half pair, the pair already in options stays as it was.
  if (!tls.client_cert_file.empty() && !tls.client_key_file.empty()) {
    options.client_cert_file = tls.client_cert_file;
    options.client_key_file = tls.client_key_file;
  }
  options.insecure = tls.insecure;
  options.tls_server_name = tls.server_name;
}

}  // namespace varnel
