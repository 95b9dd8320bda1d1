/*
 * Hashes a signature, posts the digest to the configured endpoint as a timestamp query, and hands
 * back the body only after parsing it and matching it against that digest. The constructor settles
 * the options and builds the retrying client from them, so each GetTimestamp call only reads
 * state.
 */
#include "trust/pkg/sign/timestamping.h"

#include <utility>

#include "signing/pkg/signature/hash.h"
#include "trust/pkg/sign/exchange.h"
#include "trust/pkg/tuf/client.h"
#include "trust/tsa/request.h"
#include "trust/tsa/verification.h"

namespace varnel::sign {
namespace {

std::shared_ptr<TimestampAuthorityOptions> Normalised(
    std::shared_ptr<TimestampAuthorityOptions> options) {
  if (!options) options = std::make_shared<TimestampAuthorityOptions>();
  return options;
}

}  // namespace

Result<std::string> TimestampRequest(std::string_view digest) {
  return tsa::CreateRequest(digest, {});
}

// options_ is declared before client_ in the class and so is initialised first. client_ reads
// through it, so swapping the two declarations would dereference an unset pointer.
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
  // One digest serves both the request and the check of the answer, which ties the returned token
  // to this signature.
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
  // The parsed form serves the checks alone; the caller gets the original bytes.
  auto stated = tsa::ParseTimestampResponse(answer->body);
  if (!stated) return Fail(stated.error());
  if (auto st = tsa::CheckAnswerCovers(*stated, digest); !st) return Fail(st.error());
  return std::move(answer->body);
}

}  // namespace varnel::sign
