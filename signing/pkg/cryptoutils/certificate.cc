/*
 * Wraps OpenSSL X.509 objects as values that hold a shared handle next to the DER bytes. ParseDER
 * and FromNative both make OpenSSL decode the extensions and refuse invalid ones before a
 * non-empty Certificate exists, so the accessors can read from the handle without repeating those
 * checks. Alternative names of each kind go through one filter that takes a per-kind converter.
 * The PEM functions sit on top: writing encodes the stored DER, and reading peels off one block at
 * a time and passes its bytes to ParseDER.
 */
#include "signing/pkg/cryptoutils/certificate.h"

#include <array>
#include <ctime>
#include <iterator>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>
#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/cryptoutils/pem.h"

namespace varnel {
namespace {

using openssl::GeneralNamesPtr;

// Copies by stored length, so a zero byte inside the value is kept and does not cut the text
// short.
std::string Asn1StringText(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

// RFC 5952: lowercase hex without leading zeros, the longest run of two or
// more zero groups (the first such run on a tie) written "::", and an
// IPv4-mapped address with its dotted tail.
std::string FormatIPv6(const unsigned char* b) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
  bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
  if (mapped) return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  // The strict comparison below keeps the earlier of two equal runs. For 2001:db8:0:0:1:0:0:1,
  // runs of length 2 start at groups 2 and 5; best stays 2 and the result is "2001:db8::1:0:0:1".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  // A lone zero group is printed as "0", not shortened.
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Together with the loop's own increment this moves past the whole run.
      i += best_len - 1;
      continue;
    }
    // After "::" no further colon is added, since it already separates the groups.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

// The entries of the subject-alternative-name extension whose kind is `type`,
// converted by `text`.
template <typename Fn>
std::vector<std::string> SansOfType(X509* x509, int type, Fn text) {
  std::vector<std::string> out;
  if (x509 == nullptr) return out;
  // The call returns a newly decoded list that this function owns, or null when the certificate
  // has no such extension, which gives an empty result.
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    // The type test must come before the converter runs, because each converter reads the union
    // member that belongs to its own type.
    if (name->type != type) continue;
    if (auto s = text(name)) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace

Result<Certificate> Certificate::ParseDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* raw = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) {
    // OpenSSL's error queue is per thread; entries left here could be mistaken for the failure of
    // a later, unrelated call.
    ERR_clear_error();
    return Fail(Error::New("x509: malformed certificate"));
  }
  // Ownership passes to the pointer before the remaining checks, so their early returns free the
  // object.
  std::shared_ptr<X509> x509(raw, X509_free);
  // d2i_X509 moved p just past the certificate it read, so any difference from the end of the
  // input means extra bytes.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail(Error::New("x509: trailing data"));
  }
  // Decoding the extensions up front makes a certificate with malformed or
  // repeated extensions fail here, not later at some unrelated check.
  X509_check_purpose(raw, -1, 0);
  // Purpose -1 tests no particular purpose and only fills the cached extension flags; the verdict
  // is read from those flags.
  ERR_clear_error();
  if (X509_get_extension_flags(raw) & EXFLAG_INVALID) {
    return Fail(Error::New("x509: malformed extensions"));
  }
  Certificate cert;
  cert.x509_ = std::move(x509);
  cert.raw_ = std::string(der);
  return cert;
}

Result<Certificate> Certificate::FromNative(x509_st* x509) {
  if (x509 == nullptr) return Fail(Error::New("x509: malformed certificate"));
  unsigned char* der = nullptr;
  // Given a null output pointer, i2d_X509 allocates the buffer itself, so it is copied and then
  // released with OPENSSL_free.
  int n = i2d_X509(x509, &der);
  if (n <= 0) {
    ERR_clear_error();
    return Fail(Error::New("x509: malformed certificate"));
  }
  std::string raw(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  X509_check_purpose(x509, -1, 0);
  ERR_clear_error();
  if (X509_get_extension_flags(x509) & EXFLAG_INVALID) {
    return Fail(Error::New("x509: malformed extensions"));
  }
  // The reference is taken only after every check has passed, so a failure leaves the caller's
  // count unchanged. X509_free in the shared pointer later gives back this one reference.
  X509_up_ref(x509);
  Certificate cert;
  cert.x509_ = std::shared_ptr<X509>(x509, X509_free);
  cert.raw_ = std::move(raw);
  return cert;
}

std::vector<CertificateExtension> Certificate::Extensions() const {
  std::vector<CertificateExtension> out;
  if (!x509_) return out;
  for (int i = 0; i < X509_get_ext_count(x509_.get()); ++i) {
    X509_EXTENSION* ext = X509_get_ext(x509_.get(), i);
    CertificateExtension e;
    std::array<char, 256> oid{};
    int n = OBJ_obj2txt(oid.data(), oid.size(), X509_EXTENSION_get_object(ext), 1);
    // OBJ_obj2txt returns the full text length even when the buffer was too small. A result of 256
    // or more therefore means a truncated OID, and that extension is left out.
    if (n <= 0 || static_cast<size_t>(n) >= oid.size()) continue;
    e.oid = std::string(oid.data(), static_cast<size_t>(n));
    e.critical = X509_EXTENSION_get_critical(ext) > 0;
    e.value = Asn1StringText(X509_EXTENSION_get_data(ext));
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> Certificate::DNSNames() const {
  return SansOfType(x509_.get(), GEN_DNS, [](const GENERAL_NAME* n) -> std::optional<std::string> {
    return Asn1StringText(n->d.dNSName);
  });
}

std::vector<std::string> Certificate::EmailAddresses() const {
  return SansOfType(x509_.get(), GEN_EMAIL, [](const GENERAL_NAME* n) -> std::optional<std::string> {
    return Asn1StringText(n->d.rfc822Name);
  });
}

std::vector<std::string> Certificate::IPAddresses() const {
  return SansOfType(x509_.get(), GEN_IPADD, [](const GENERAL_NAME* n) -> std::optional<std::string> {
    const ASN1_OCTET_STRING* ip = n->d.iPAddress;
    const unsigned char* b = ASN1_STRING_get0_data(ip);
    switch (ASN1_STRING_length(ip)) {
      case 4:
        return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
      case 16:
        return FormatIPv6(b);
      default:
        return std::nullopt;
    }
  });
}

namespace {

std::string NameText(const X509_NAME* name) {
  if (name == nullptr) return "";
  openssl::BioPtr bio(BIO_new(BIO_s_mem()));
  // Clearing the ESC_MSB flag stops bytes above 127 from being written as backslash escapes, which
  // keeps UTF-8 names readable.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO goes
  // away.
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string Certificate::IssuerName() const {
  return x509_ ? NameText(X509_get_issuer_name(x509_.get())) : std::string();
}

std::string Certificate::SubjectName() const {
  return x509_ ? NameText(X509_get_subject_name(x509_.get())) : std::string();
}

std::vector<std::string> Certificate::URIs() const {
  return SansOfType(x509_.get(), GEN_URI, [](const GENERAL_NAME* n) -> std::optional<std::string> {
    return Asn1StringText(n->d.uniformResourceIdentifier);
  });
}

bool Certificate::IsCA() const {
  return x509_ != nullptr && (X509_get_extension_flags(x509_.get()) & EXFLAG_CA) != 0;
}

namespace {
std::optional<std::chrono::system_clock::time_point> TimePointOf(const ASN1_TIME* t) {
  using Clock = std::chrono::system_clock;
  struct tm tm {};
  // The null test matters because ASN1_TIME_to_tm reads a null time as the current time, which
  // would turn an absent bound into "now".
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  // timegm reads the fields as UTC, whatever the local time zone is.
  const int64_t seconds = timegm(&tm);
  // One second is held back so that converting to clock ticks cannot overflow. With nanosecond
  // ticks the limit is 9223372035 seconds; the end of year 9999 is 253402300799, so it becomes
  // max().
  constexpr int64_t kMax =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  if (seconds > kMax) return Clock::time_point::max();
  if (seconds < -kMax) return Clock::time_point::min();
  return Clock::time_point(std::chrono::seconds(seconds));
}
}  // namespace

std::optional<std::chrono::system_clock::time_point> Certificate::NotBefore() const {
  if (!x509_) return std::nullopt;
  return TimePointOf(X509_get0_notBefore(x509_.get()));
}

std::optional<std::chrono::system_clock::time_point> Certificate::NotAfter() const {
  if (!x509_) return std::nullopt;
  return TimePointOf(X509_get0_notAfter(x509_.get()));
}

Result<signature::PublicKey> Certificate::PublicKey() const {
  if (!x509_) return Fail(Error::New("nil certificate provided"));
  // X509_get_pubkey returns a new reference, which is handed on to Adopt and not released here.
  EVP_PKEY* pkey = X509_get_pubkey(x509_.get());
  if (pkey == nullptr) {
    ERR_clear_error();
    return Fail(Error::New("x509: unsupported public key in certificate"));
  }
  return signature::PublicKey::Adopt(pkey);
}

Result<std::string> MarshalCertificateToPEM(const Certificate& cert) {
  if (cert.empty()) return Fail(Error::New("nil certificate provided"));
  return EncodePem("CERTIFICATE", cert.Raw());
}

Result<std::string> MarshalCertificatesToPEM(const std::vector<Certificate>& certs) {
  std::string out;
  for (const auto& cert : certs) {
    auto pem = MarshalCertificateToPEM(cert);
    // One empty certificate fails the whole list, and the text built so far is dropped.
    if (!pem) return Fail(pem.error());
    out += *pem;
  }
  return out;
}

namespace {

Result<std::vector<Certificate>> UnmarshalCertificates(std::string_view pem,
                                                       std::optional<size_t> max_certs) {
  // Trimming first means blank input skips the loop and succeeds with an empty list, and a final
  // newline is not taken for another block.
  pem = TrimAscii(pem);
  std::vector<Certificate> certs;
  while (!pem.empty()) {
    // The limit is tested before decoding, so with a limit of 2 anything left after the second
    // block reports too many certificates, even if it is not valid PEM. A limit of 0 accepts only
    // blank text.
    if (max_certs && certs.size() >= *max_certs) {
      return Fail(Error::New("too many certificates specified in PEM block"));
    }
    std::string_view rest;
    auto block = DecodePem(pem, &rest);
    if (!block) return Fail(Error::New("error during PEM decoding"));
    auto cert = Certificate::ParseDER(block->bytes);
    if (!cert) return Fail(cert.error());
    certs.push_back(std::move(*cert));
    pem = rest;
  }
  return certs;
}

}  // namespace

Result<std::vector<Certificate>> UnmarshalCertificatesFromPEM(std::string_view pem) {
  return UnmarshalCertificates(pem, std::nullopt);
}

Result<std::vector<Certificate>> UnmarshalCertificatesFromPEMLimited(std::string_view pem,
                                                                     size_t max_certs) {
  return UnmarshalCertificates(pem, max_certs);
}

Result<std::vector<Certificate>> LoadCertificatesFromPEM(std::istream& in) {
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(Error::New("reading certificates: read error"));
  return UnmarshalCertificatesFromPEM(text);
}

}  // namespace varnel
