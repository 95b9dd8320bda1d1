#include "trust/pkg/sign/timestamping.h"

#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <utility>

#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/hash.h"
#include "trust/pkg/sign/exchange.h"
#include "trust/pkg/tuf/client.h"
#include "trust/tsa/verification.h"

namespace varnel::sign {
namespace {

using TsReqPtr = openssl::Owned<TS_REQ, TS_REQ_free>;
using TsMsgImprintPtr = openssl::Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using X509AlgorPtr = openssl::Owned<X509_ALGOR, X509_ALGOR_free>;

std::shared_ptr<TimestampAuthorityOptions> Normalised(
    std::shared_ptr<TimestampAuthorityOptions> options) {
  if (!options) options = std::make_shared<TimestampAuthorityOptions>();
  return options;
}

}  // namespace

Result<std::string> TimestampRequest(std::string_view digest) {
  auto fail = [](std::string_view step) {
    return Fail(Errorf("encoding the timestamp request: {}", openssl::OpensslError(step)));
  };
  TsReqPtr req(TS_REQ_new());
  TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
  X509AlgorPtr algo(X509_ALGOR_new());
  if (!req || !imprint || !algo) return fail("allocating");
  if (X509_ALGOR_set0(algo.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
      TS_MSG_IMPRINT_set_algo(imprint.get(), algo.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(),
                             reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                             static_cast<int>(digest.size())) != 1 ||
      TS_REQ_set_version(req.get(), 1) != 1 ||
      TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1 ||
      TS_REQ_set_cert_req(req.get(), 0) != 1) {
    return fail("building");
  }
  auto der = openssl::I2d(i2d_TS_REQ, req.get());
  if (!der) return fail("encoding");
  return std::move(*der);
}

TimestampAuthority::TimestampAuthority(std::shared_ptr<TimestampAuthorityOptions> options)
    : options_(Normalised(std::move(options))),
      client_(
          internal::NewRetryingClient(options_->Transport, options_->Timeout, options_->Retries)) {}

std::shared_ptr<TimestampAuthority> NewTimestampAuthority(
    std::shared_ptr<TimestampAuthorityOptions> options) {
  return std::make_shared<TimestampAuthority>(std::move(options));
}

Result<std::string> TimestampAuthority::GetTimestamp(const Context& ctx,
                                                     std::string_view signature) const {
  const std::string digest = signature::Digest(signature::Hash::kSHA256, signature);
  auto body = TimestampRequest(digest);
  if (!body) return Fail(body.error());
  HttpRequest request;
  request.method = "POST";
  request.url = options_->URL;
  request.headers = {{"Content-Type", "application/timestamp-query"},
                     {"User-Agent", tuf::ConstructUserAgent()}};
  request.body = std::move(*body);
  auto answer = client_.Do(ctx, request);
  if (!answer) return Fail(answer.error());
  if (answer->status != 200 && answer->status != 201) {
    return Fail(Errorf("timestamp authority returned {}: {}", answer->status, answer->body));
  }
  auto stated = tsa::ParseTimestampResponse(answer->body);
  if (!stated) return Fail(stated.error());
  if (stated->HashAlgorithm != signature::Hash::kSHA256 || stated->HashedMessage != digest) {
    return Fail(Error::New("timestamp authority answered for other data"));
  }
  return std::move(answer->body);
}

}  // namespace varnel::sign
