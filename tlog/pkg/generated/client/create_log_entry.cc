/*
 * Builds the request for proposing an entry and reads its 201 and 409 answers. Both response
 * readers take the headers first and then hand the body to the PayloadResponse base.
 */
#include "tlog/pkg/generated/client/create_log_entry.h"

namespace varnel::client::entries {

CreateLogEntryParams NewCreateLogEntryParams() { return CreateLogEntryParams(); }

CreateLogEntryParams NewCreateLogEntryParamsWithContext(varnel::Context ctx) {
  CreateLogEntryParams p;
  p.Context = std::move(ctx);
  return p;
}

Status CreateLogEntryParams::WriteToRequest(restclient::ClientRequest& request,
                                            const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  // A null entry skips SetBodyParam and still counts as success.
  if (ProposedEntry != nullptr) {
    if (auto st = request.SetBodyParam(restclient::RequestBody::Marshaler(ProposedEntry)); !st) {
      return st;
    }
  }
  return {};
}

Status CreateLogEntryCreated::readResponse(const HttpResponse& answer,
                                           const restclient::Consumer& consumer,
                                           const FormatRegistry& formats) {
  // A missing or empty header leaves ETag as it was and is no error.
  if (auto etag = answer.Header("ETag"); etag && !etag->empty()) ETag = *etag;
  if (auto st = ReadLocationHeader(answer, formats, Location); !st) return st;
  // The qualified name is needed: this method hides the base's, so a plain call would recurse.
  return PayloadResponse::readResponse(answer, consumer, formats);
}

Status CreateLogEntryConflict::readResponse(const HttpResponse& answer,
                                            const restclient::Consumer& consumer,
                                            const FormatRegistry& formats) {
  // A malformed Location fails the read before the body is decoded, so Payload stays unset.
  if (auto st = ReadLocationHeader(answer, formats, Location); !st) return st;
  return PayloadResponse::readResponse(answer, consumer, formats);
}

}  // namespace varnel::client::entries
