// The tile-based log's write client: adds one entry with a POST of a
// CreateEntryRequest to "<base>/api/v2/log/entries" and returns the log's
// TransparencyLogEntry.
//
// Only an answer of status 201 whose body is a TransparencyLogEntry in
// strict protobuf JSON (no unknown or repeated members) is accepted; the
// caller then verifies it against the log's key (tlog2/pkg/verify). The
// request stops when the caller's context ends; nothing is retried. A
// client is immutable and may be shared.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "tlog2/pkg/client/client.h"
#include "trust/protos/pelto.pb.h"

namespace varnel::tlog2::write {

class Client {
 public:
  virtual ~Client() = default;
  // `request` is a HashedPeltodRequestV002 or a DSSERequestV002.
  virtual Result<dev::bramwick::pelto::v1::TransparencyLogEntry> Add(
      const Context& ctx, const google::protobuf::Message& request) const = 0;
};

// "parsing url %s: %w" when the URL does not parse.
Result<std::unique_ptr<Client>> NewWriter(std::string_view write_url,
                                          const std::vector<client::Option>& options = {});

}  // namespace varnel::tlog2::write
