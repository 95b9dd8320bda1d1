/*
 * Decides whether an RFC 3161 timestamp answer vouches for given data, and reads what it states.
 * ParseToken turns the bytes into a CMS structure and its TSTInfo, and ReadStatement copies
 * digest, time, policy and nonce into a Timestamp; both entry points share these two steps.
 * VerifyTimestampResponse goes on to the signature, the path to the roots at the stated time, the
 * caller's expectations, the leaf's usages and finally the data's digest, so genTime has to be
 * read before the path is built. ParseTimestampResponse stops after reading and proves nothing
 * about the signature; CheckAnswerCovers then compares its result with a digest.
 */
#include "trust/tsa/verification.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <limits>

#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"

namespace varnel::tsa {
namespace {

using openssl::BioPtr;
using openssl::EvpMdCtxPtr;
using openssl::Owned;
using TstInfoPtr = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using CmsPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using ExtKeyUsagePtr = Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
// For stacks from CMS_get1_certs, which hold a reference of their own to each certificate: both
// the references and the stack are released.
void FreeCertStack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
// Frees the stack alone. Using FreeCertStack on borrowed certificates would drop references that
// belong to someone else.
void FreeCertViews(STACK_OF(X509) * s) { sk_X509_free(s); }
using CertStackPtr = Owned<STACK_OF(X509), FreeCertStack>;
// A stack of certificates owned elsewhere.
using CertViewsPtr = Owned<STACK_OF(X509), FreeCertViews>;

// The extended key usage extension in dotted form, as VerifyLeaf compares it with an extension's
// oid text.
constexpr std::string_view kEKUOID = "2.5.29.37";

// The oldest queued OpenSSL reason with the data attached to it (CMS puts
// the path-validation reason there), then clears the queue.
Error QueuedError(std::string_view fallback) {
  return Error::New(openssl::TakeReasonText(fallback));
}

// The arcs of an object identifier; nullopt when one does not fit an int
// (no expected policy could equal it, and it has no faithful int form).
std::optional<std::vector<int>> OidArcs(const ASN1_OBJECT* obj) {
  // A null object gives an empty list, not nullopt, so an absent identifier is not reported as out
  // of range.
  std::vector<int> arcs;
  if (obj == nullptr) return arcs;
  char buf[256];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  // OBJ_obj2txt returns the full length of the text even when it had to cut it to fit, so a result
  // of 256 or more means buf holds only a part and must not be parsed.
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return std::nullopt;
  int64_t cur = 0;
  // The terminating zero closes the last arc just as a dot closes the others: "1.3.6" pushes 1, 3
  // and 6. An arc such as 2147483648 exceeds int and ends the parse.
  for (const char* p = buf;; ++p) {
    if (*p == '.' || *p == '\0') {
      arcs.push_back(static_cast<int>(cur));
      cur = 0;
      if (*p == '\0') break;
    } else {
      cur = cur * 10 + (*p - '0');
      // Tested after each digit, so cur is at most INT_MAX before the next multiplication and
      // cannot overflow 64 bits.
      if (cur > std::numeric_limits<int>::max()) return std::nullopt;
    }
  }
  return arcs;
}

// Converts genTime in two parts, whole seconds through struct tm and the fraction from the text,
// because struct tm has no field for fractions.
Result<std::chrono::system_clock::time_point> GenTime(const ASN1_GENERALIZEDTIME* t) {
  struct tm tm {};
  // The null test must come first: given null, ASN1_TIME_to_tm converts the current time instead
  // of failing.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    return Fail(Error::New("error parsing response into Timestamp: invalid genTime"));
  }
  // The clock counts nanoseconds: instants past about 2262 (or before
  // 1678) have no form in it.
  const int64_t unix_seconds = timegm(&tm);
  // The quotient is 9223372036; taking one more off leaves a full second of room, so adding the
  // fraction below cannot overflow the nanosecond count.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (unix_seconds > kLimit || unix_seconds < -kLimit) {
    return Fail(Error::New("error parsing response into Timestamp: genTime out of range"));
  }
  auto secs = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  // ASN1_TIME_to_tm drops the fraction of "YYYYMMDDHHMMSS.fffZ".
  std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                        static_cast<size_t>(ASN1_STRING_length(t)));
  std::chrono::nanoseconds frac{0};
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    // The first digit is worth 100000000 ns and each later one a tenth of that: ".123" adds 100,
    // 20 and 3 milliseconds. After nine digits scale reaches 0 and the loop ends, so finer digits
    // are cut off, not rounded.
    int64_t scale = 100000000;
    for (size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && scale > 0;
         ++i) {
      frac += std::chrono::nanoseconds((text[i] - '0') * scale);
      scale /= 10;
    }
  }
  // On a clock with a coarser tick than nanoseconds the cast drops what does not fit.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(secs + frac);
}

// Maps the imprint's algorithm to a Hash. An algorithm outside the list is not an error here: it
// becomes kNone, so parsing can still succeed, and VerifyTimestampResponse refuses it when it
// looks up the digest to compute.
signature::Hash HashOf(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  switch (OBJ_obj2nid(obj)) {
    case NID_sha1:
      return signature::Hash::kSHA1;
    case NID_sha224:
      return signature::Hash::kSHA224;
    case NID_sha256:
      return signature::Hash::kSHA256;
    case NID_sha384:
      return signature::Hash::kSHA384;
    case NID_sha512:
      return signature::Hash::kSHA512;
    default:
      return signature::Hash::kNone;
  }
}

// The extended key usages a certificate lists, as NIDs (NID_undef for
// unknown ones); nullopt when it has no such extension.
std::optional<std::vector<int>> ExtKeyUsages(const Certificate& c) {
  int crit = 0;
  ExtKeyUsagePtr eku(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(c.native(), NID_ext_key_usage, &crit, nullptr)));
  if (!eku) return std::nullopt;
  std::vector<int> out;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    out.push_back(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i)));
  }
  return out;
}

// The first common name in the subject, converted to UTF-8 whatever string type the certificate
// used; empty when there is none or the conversion fails. An expected name is not empty when
// compared, so an empty result cannot match it.
std::string SubjectCommonName(const Certificate& c) {
  X509_NAME* name = X509_get_subject_name(c.native());
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// The issuer name's encoded bytes, copied because OpenSSL's pointer belongs to the certificate.
// Comparing two results is therefore an exact byte comparison, not a comparison of normalized
// names.
std::string IssuerDer(const Certificate& c) {
  const unsigned char* der = nullptr;
  size_t len = 0;
  X509_NAME_get0_der(X509_get_issuer_name(c.native()), &der, &len);
  return std::string(reinterpret_cast<const char*>(der), len);
}

// Requires time stamping to be the sole usage. A missing extension counts as zero usages and fails
// the same size test; time stamping together with code signing fails with a count of 2.
Status VerifyLeafEKU(const Certificate& leaf) {
  auto usages = ExtKeyUsages(leaf).value_or(std::vector<int>{});
  if (usages.size() != 1) {
    return Fail(
        Errorf("failed to verify EKU on leaf certificate: {}",
               Error::New(fmt::format("certificate has {} extended key usages, expected only one",
                                      usages.size()))));
  }
  if (usages[0] != NID_time_stamp) {
    return Fail(Errorf("failed to verify EKU on leaf certificate: {}",
                       Error::New("leaf certificate EKU is not set to TimeStamping as required")));
  }
  return {};
}

// Looser than the leaf rule: an intermediate without the extension is unrestricted and passes, and
// one with it needs time stamping or anyExtendedKeyUsage somewhere in its list. Code signing alone
// fails; code signing plus time stamping passes.
Status VerifyIntermediatesEKU(const std::vector<Certificate>& intermediates) {
  for (const auto& c : intermediates) {
    if (c.empty()) continue;
    auto usages = ExtKeyUsages(c);
    if (!usages || usages->empty()) continue;
    bool allowed = false;
    for (int nid : *usages)
      allowed = allowed || nid == NID_time_stamp || nid == NID_anyExtendedKeyUsage;
    if (!allowed) {
      return Fail(Errorf("failed to verify EKU on intermediate certificate: {}",
                         Error::New("intermediate certificate does not allow Timestamping usage")));
    }
  }
  return {};
}

Status VerifyLeaf(const std::vector<Certificate>& embedded, const TimestampResponseOptions& opts) {
  auto tsa_error = [](const Error& inner) {
    return Fail(Errorf("failed to verify TSA certificate: {}", inner));
  };
  if (embedded.empty() && opts.TSACertificate.empty()) {
    return Fail(Error::New("leaf certificate must be present the in TSR or as a verify option"));
  }
  // The given certificate serves as the leaf only while nothing is embedded; otherwise it is just
  // something to compare the embedded leaf with.
  Certificate leaf = opts.TSACertificate;
  if (!embedded.empty()) {
    leaf = Certificate();
    for (const auto& c : embedded) {
      if (!c.IsCA()) {
        leaf = c;
        break;
      }
    }
    if (leaf.empty()) return Fail(Error::New("no leaf certificate found in chain"));
    if (!opts.TSACertificate.empty() && leaf.Raw() != opts.TSACertificate.Raw()) {
      return tsa_error(Error::New(
          "certificate embedded in the TSR does not match the provided TSA certificate"));
    }
  }
  // Criticality is looked up separately because ExtKeyUsages returns only the usages. A missing
  // extension and a non-critical one give the same error.
  bool critical = false;
  bool found = false;
  for (const auto& ext : leaf.Extensions()) {
    if (ext.oid == kEKUOID) {
      found = true;
      critical = ext.critical;
      break;
    }
  }
  if (!found || !critical) return tsa_error(Error::New("certificate must set EKU to critical"));
  if (!opts.TSACertificate.empty()) {
    if (IssuerDer(leaf) != IssuerDer(opts.TSACertificate)) {
      return tsa_error(Error::New("TSR cert issuer does not match provided TSA cert issuer"));
    }
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(leaf.native()),
                         X509_get0_serialNumber(opts.TSACertificate.native())) != 0) {
      return tsa_error(
          Error::New("TSR cert serial number does not match provided TSA cert serial number"));
    }
  }
  if (!opts.CommonName.empty()) {
    std::string cn = SubjectCommonName(leaf);
    if (cn != opts.CommonName) {
      return tsa_error(Error::New(fmt::format(
          "the certificate's subject Common Name {} does not match the provided Common Name {}", cn,
          opts.CommonName)));
    }
  }
  // This wrapper also goes round failures of intermediates, and a leaf failure ends up with the
  // prefix twice. The tests compare these texts exactly, so changing either level changes visible
  // messages.
  Status eku = VerifyLeafEKU(leaf);
  if (eku) eku = VerifyIntermediatesEKU(opts.Intermediates);
  if (!eku) return Fail(Errorf("failed to verify EKU on leaf certificate: {}", eku.error()));
  return {};
}

// A token and its decoded forms. `token` borrows from the input given to ParseToken, which must
// outlive it; callers that keep the bytes copy them into RawToken.
struct ParsedToken {
  std::string_view token;  // the DER ContentInfo within the input
  CmsPtr cms;
  TstInfoPtr info;
};

// Reads a TimeStampResp (status, then the token) or a bare token.
Result<ParsedToken> ParseToken(std::string_view input) {
  const auto* begin = reinterpret_cast<const unsigned char*>(input.data());
  const auto* end = begin + input.size();
  ParsedToken out;
  const unsigned char* p = begin;
  // The d2i call moves p past what it read, so p == end proves that nothing trails the token.
  // Input that is not a CMS structure, or has bytes left over, is tried as a full response
  // instead.
  out.cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(input.size())));
  if (out.cms && p == end) {
    out.token = input;
  } else {
    // The failed first attempt leaves entries in OpenSSL's error queue; without clearing them, a
    // later message could quote a reason from the wrong attempt.
    out.cms.reset();
    ERR_clear_error();
    // TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken OPTIONAL }
    p = begin;
    long len = 0;
    int tag = 0, cls = 0;
    int ret = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(input.size()));
    // ASN1_get_object sets bit 0x80 on error and bit 0x01 for an indefinite length, so demanding
    // exactly V_ASN1_CONSTRUCTED also refuses indefinite lengths, which DER forbids. p now stands
    // on the contents, and p + len != end refuses trailing or missing bytes.
    if ((ret & 0x80) != 0 || ret != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE ||
        cls != V_ASN1_UNIVERSAL || p + len != end) {
      return Fail(Errorf("timestamp response is not valid: {}",
                         openssl::OpensslError("not a DER timestamp response or token")));
    }
    Owned<TS_STATUS_INFO, TS_STATUS_INFO_free> status(d2i_TS_STATUS_INFO(nullptr, &p, end - p));
    if (!status) {
      return Fail(Errorf("timestamp response is not valid: {}",
                         openssl::OpensslError("parsing the status")));
    }
    // The status is judged before the token is looked for, since a refusal normally has no token
    // and should be reported by its code, not as a missing token.
    long code = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status.get()));
    if (code != TS_STATUS_GRANTED && code != TS_STATUS_GRANTED_WITH_MODS) {
      return Fail(Errorf("error parsing response into Timestamp: {}",
                         Error::New(fmt::format("response status {} is not granted", code))));
    }
    if (p == end) {
      return Fail(Errorf("error parsing response into Timestamp: {}",
                         Error::New("response carries no timestamp token")));
    }
    // Remembers the start, because the next call advances p; the span from here to end is the
    // token exactly as sent, with no re-encoding.
    const unsigned char* token = p;
    out.cms.reset(d2i_CMS_ContentInfo(nullptr, &p, end - p));
    if (!out.cms || p != end) {
      return Fail(Errorf("timestamp response is not valid: {}",
                         openssl::OpensslError("parsing the token")));
    }
    out.token =
        std::string_view(reinterpret_cast<const char*>(token), static_cast<size_t>(end - token));
  }
  if (OBJ_obj2nid(CMS_get0_type(out.cms.get())) != NID_pkcs7_signed) {
    return Fail(
        Errorf("error parsing hashed message: {}", Error::New("token is not CMS SignedData")));
  }
  // A pointer to the content slot; the slot itself is null when the signed content is detached,
  // hence the two null tests below.
  ASN1_OCTET_STRING** content = CMS_get0_content(out.cms.get());
  if (OBJ_obj2nid(CMS_get0_eContentType(out.cms.get())) != NID_id_smime_ct_TSTInfo ||
      content == nullptr || *content == nullptr) {
    return Fail(
        Errorf("timestamp response is not valid: {}", Error::New("token carries no TSTInfo")));
  }
  const unsigned char* q = ASN1_STRING_get0_data(*content);
  const unsigned char* qend = q + ASN1_STRING_length(*content);
  // The TSTInfo must fill the whole content: leftover bytes would be signed but never interpreted.
  out.info.reset(d2i_TS_TST_INFO(nullptr, &q, qend - q));
  if (!out.info || q != qend) {
    return Fail(
        Errorf("timestamp response is not valid: {}", openssl::OpensslError("parsing TSTInfo")));
  }
  return out;
}

// What the token's TSTInfo states: digest, time, policy and nonce.
Status ReadStatement(TS_TST_INFO* info, Timestamp& ts) {
  // The TS getters return pointers owned by `info`, so the values are copied and `ts` stays usable
  // after `info` is freed.
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
  ts.HashAlgorithm = HashOf(TS_MSG_IMPRINT_get_algo(imprint));
  const ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(imprint);
  ts.HashedMessage.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(hashed)),
                          static_cast<size_t>(ASN1_STRING_length(hashed)));
  auto gen_time = GenTime(TS_TST_INFO_get_time(info));
  if (!gen_time) return Fail(gen_time.error());
  ts.Time = *gen_time;
  auto policy = OidArcs(TS_TST_INFO_get_policy_id(info));
  if (!policy) {
    return Fail(Errorf("error parsing response into Timestamp: {}",
                       Error::New("policy identifier out of range")));
  }
  ts.Policy = std::move(*policy);
  // Decimal text has no leading zeros, which gives a nonce one form: bytes 01 00 become "256".
  // Without a nonce in the TSTInfo the field stays unset.
  if (const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(info)) {
    openssl::BignumPtr bn(ASN1_INTEGER_to_BN(nonce, nullptr));
    char* dec = bn ? BN_bn2dec(bn.get()) : nullptr;
    if (dec != nullptr) {
      ts.Nonce = dec;
      OPENSSL_free(dec);
    }
  }
  return {};
}

}  // namespace

Result<Timestamp> VerifyTimestampResponse(std::string_view response, Reader& data,
                                          const TimestampResponseOptions& opts) {
  // 1. A response, else a bare token. The token is parsed once, as CMS,
  // straight from the bytes as sent.
  auto parsed = ParseToken(response);
  if (!parsed) return Fail(parsed.error());
  Timestamp ts;
  // Copied from the response's own bytes, so adding a certificate to `cms` further down does not
  // alter it.
  ts.RawToken = std::string(parsed->token);
  CmsPtr cms = std::move(parsed->cms);
  TstInfoPtr owned_info = std::move(parsed->info);
  TS_TST_INFO* info = owned_info.get();
  if (auto st = ReadStatement(info, ts); !st) return Fail(st.error());

  // 2. The CMS signature and its chain.
  if (opts.Roots.empty()) {
    return Fail(Error::New("no root certificates provided for verifying the certificate chain"));
  }
  StorePtr store(X509_STORE_new());
  size_t roots = 0;
  for (const auto& r : opts.Roots) {
    if (r.empty()) continue;
    X509_STORE_add_cert(store.get(), r.native());
    ++roots;
  }
  // A list with only empty entries is reported apart from an empty list.
  if (roots == 0) {
    return Fail(
        Error::New("no valid root certificates provided for verifying the certificate chain"));
  }
  // The parameters belong to the store and are inherited by each X509_STORE_CTX initialized from
  // it, so they must be set before the path loop below. The time is floored to whole seconds: a
  // genTime ending in .9 is checked at the start of that second.
  X509_VERIFY_PARAM* param = X509_STORE_get0_param(store.get());
  // Any certificate of Roots is an anchor, self-signed or not.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  // CMS would otherwise require the S/MIME signing purpose; the usages of a
  // timestamping chain are checked below with their own messages.
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
  // The authority's certificate must have been valid when it signed, not
  // necessarily today.
  X509_VERIFY_PARAM_set_time(param, std::chrono::system_clock::to_time_t(
                                        std::chrono::floor<std::chrono::seconds>(ts.Time)));
  // The certificates the response itself embeds, as sent.
  {
    // Has to run before the caller's leaf is added to `cms` below; otherwise that leaf would be
    // listed as embedded and VerifyLeaf could not tell the two cases apart.
    CertStackPtr carried(CMS_get1_certs(cms.get()));
    for (int i = 0; i < sk_X509_num(carried.get()); ++i) {
      auto cert = Certificate::FromNative(sk_X509_value(carried.get(), i));
      if (!cert) return Fail(Errorf("error parsing response into Timestamp: {}", cert.error()));
      ts.Certificates.push_back(*cert);
    }
  }
  // Holds bare pointers: first to the caller's intermediates, later to the certificates in `cms`.
  // Both outlive it, as `cms` is declared earlier and so destroyed later.
  CertViewsPtr untrusted(sk_X509_new_null());
  for (const auto& c : opts.Intermediates) {
    if (!c.empty()) sk_X509_push(untrusted.get(), c.native());
  }
  {
    CertStackPtr carried(CMS_get1_certs(cms.get()));
    // CMS_get1_certs returns null when there are no certificates, and sk_X509_num then gives -1,
    // hence <= 0. CMS_verify needs the signer's certificate, so the given leaf is supplied here.
    if (sk_X509_num(carried.get()) <= 0 && !opts.TSACertificate.empty()) {
      CMS_add1_cert(cms.get(), opts.TSACertificate.native());
    }
  }
  // The signature first; then the signer's path, built here so that the
  // given intermediates take part (CMS builds it from its own certificates
  // only).
  BioPtr sink(BIO_new(BIO_s_null()));
  // CMS_NO_SIGNER_CERT_VERIFY leaves path building to the loop below, which is why no store is
  // passed. CMS_BINARY keeps the content from being treated as text, and the output is discarded
  // because the TSTInfo is already parsed.
  if (CMS_verify(cms.get(), untrusted.get(), nullptr, nullptr, sink.get(),
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return Fail(
        Errorf("error while verifying with chain: {}", QueuedError("CMS verification failed")));
  }
  {
    CertStackPtr carried(CMS_get1_certs(cms.get()));
    for (int i = 0; i < sk_X509_num(carried.get()); ++i) {
      // The pointers remain valid after `carried` is freed, because `cms` holds its own references
      // to these certificates.
      sk_X509_push(untrusted.get(), sk_X509_value(carried.get(), i));
    }
    // Filled in by CMS_verify, so it may be called only after that has succeeded. A path is
    // required for each signer, not just for one of them.
    CertViewsPtr signers(CMS_get0_signers(cms.get()));
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
      openssl::Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
      if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), sk_X509_value(signers.get(), i),
                                      untrusted.get()) != 1) {
        return Fail(Errorf("error while verifying with chain: {}",
                           openssl::OpensslError("X509_STORE_CTX_init")));
      }
      if (X509_verify_cert(ctx.get()) != 1) {
        // The reason comes from the context's own error code; the queue is emptied so its entries
        // do not show up in a later, unrelated message.
        ERR_clear_error();
        return Fail(
            Errorf("error while verifying with chain: {}",
                   Error::New(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())))));
      }
    }
  }
  // 3. Nonce.
  if (opts.Nonce) {
    // Both sides are compared as text, so the expected value must be in plain decimal form: "0256"
    // would not match a nonce of 256.
    if (!ts.Nonce)
      return Fail(Error::New(
          fmt::format("incoming nonce <none> does not match TSR nonce {}", *opts.Nonce)));
    if (*ts.Nonce != *opts.Nonce) {
      return Fail(Error::New(
          fmt::format("incoming nonce {} does not match TSR nonce {}", *ts.Nonce, *opts.Nonce)));
    }
  }
  // 4. Policy.
  if (opts.PolicyOID) {
    // An unequal number of arcs gets its own message; 1.3.6 against a longer policy fails here,
    // before the arcs are compared.
    if (opts.PolicyOID->size() != ts.Policy.size())
      return Fail(Error::New("OID lengths do not match"));
    if (*opts.PolicyOID != ts.Policy) return Fail(Error::New("OID content does not match"));
  }
  // 5. The signing certificate.
  if (auto st = VerifyLeaf(ts.Certificates, opts); !st) return Fail(st.error());

  // 6. The digest of the data.
  const EVP_MD* md = signature::MessageDigest(ts.HashAlgorithm);
  // Reached for example with a SHA-3 imprint, which HashOf turned into kNone.
  if (md == nullptr) {
    return Fail(Error::New("unsupported hash algorithm in timestamp response"));
  }
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return Fail(openssl::OpensslError("failed to create hash"));
  }
  char buf[64 * 1024];
  // Reading comes last, so a response that fails an earlier check leaves `data` untouched. The
  // data is hashed in pieces of up to 64 KiB, and a read of zero bytes marks the end.
  for (;;) {
    auto n = data.Read(buf, sizeof buf);
    if (!n) return Fail(Errorf("failed to create hash {}", n.error()));
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf, *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &digest_len);
  // The comparison covers the length too, so an imprint shorter or longer than the algorithm's
  // digest cannot match.
  if (std::string_view(reinterpret_cast<char*>(digest), digest_len) != ts.HashedMessage) {
    return Fail(Error::New("hashed messages don't match"));
  }
  return ts;
}

Result<Timestamp> ParseTimestampResponse(std::string_view response) {
  auto parsed = ParseToken(response);
  if (!parsed) return Fail(parsed.error());
  // In a full response the token lies inside an outer SEQUENCE after the status, so it is shorter
  // than the input. Equal sizes mean ParseToken took the whole input as a bare token, which has no
  // status to judge.
  if (parsed->token.size() == response.size()) {
    return Fail(Errorf("timestamp response is not valid: {}",
                       Error::New("a bare token is not a timestamp response")));
  }
  // Certificates stays empty on this path, even when the token embeds some.
  Timestamp ts;
  ts.RawToken = std::string(parsed->token);
  if (auto st = ReadStatement(parsed->info.get(), ts); !st) return Fail(st.error());
  return ts;
}

// Expects the raw 32 digest bytes, not hex text. The algorithm is compared as well, so an answer
// for another hash fails even before its bytes are looked at.
Status CheckAnswerCovers(const Timestamp& stated, std::string_view sha256_digest) {
  if (stated.HashAlgorithm != signature::Hash::kSHA256 || stated.HashedMessage != sha256_digest) {
    return Fail(Error::New("timestamp authority answered for other data"));
  }
  return {};
}

}  // namespace varnel::tsa
