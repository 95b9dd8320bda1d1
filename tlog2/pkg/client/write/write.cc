/*
 * Sends one hashed or DSSE request to the log and returns the decoded entry. NewWriter folds the
 * options into a Config, parses the base URL and builds a WriteClient from both; Add then wraps
 * the request, posts it as JSON and decodes the reply. A stage that fails returns at once under
 * its own prefix, so the message tells how far the call got.
 */
#include "tlog2/pkg/client/write/write.h"

#include <utility>

#include "internal/httpclient/httpclient.h"
#include "internal/url/url.h"
#include "tlog2/pkg/generated/protobuf/entry.pb.h"
#include "trust/protos/protojson.h"

namespace varnel::tlog2::write {
namespace {

namespace v2 = dev::bramwick::pelto::v2;

class WriteClient final : public Client {
 public:
  WriteClient(Url base, HttpClientOptions options)
      : base_(std::move(base)), client_(std::move(options)) {}

  Result<dev::bramwick::pelto::v1::TransparencyLogEntry> Add(
      const Context& ctx, const google::protobuf::Message& request) const override {
    v2::CreateEntryRequest create;
    // The concrete type picks the oneof member. Another message type, such as v2::Entry, ends here
    // before anything is sent.
    if (auto* hashed = dynamic_cast<const v2::HashedPeltodRequestV002*>(&request)) {
      *create.mutable_hashed_peltod_request_v002() = *hashed;
    } else if (auto* dsse = dynamic_cast<const v2::DSSERequestV002*>(&request)) {
      *create.mutable_dsse_request_v002() = *dsse;
    } else {
      return Fail(Errorf("creating request: {}",
                         Errorf("unsupported entry type: {}", request.GetTypeName())));
    }
    const Url target = JoinPath(base_, "/api/v2/log/entries");
    auto body = ProtoToJson(create);
    if (!body) return Fail(Errorf("marshaling request: {}", body.error()));
    auto answer = client_.Do(ctx, {.method = "POST",
                                   .url = target.String(),
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = std::move(*body)});
    if (!answer) return Fail(Errorf("getting response: {}", answer.error()));
    // Tested before decoding, so even a 200 with a well-formed entry fails. The error carries the
    // reply's body.
    if (answer->status != 201) {
      return Fail(Errorf("unexpected response: {} {}", answer->status, answer->body));
    }
    dev::bramwick::pelto::v1::TransparencyLogEntry entry;
    if (auto st = ProtoFromJson(answer->body, &entry); !st) {
      return Fail(Errorf("unmarshaling response body: {}", st.error()));
    }
    return entry;
  }

 private:
  Url base_;
  HttpClient client_;
};

}  // namespace

Result<std::unique_ptr<Client>> NewWriter(std::string_view write_url,
                                          const std::vector<client::Option>& options) {
  client::Config config;
  for (const auto& option : options) {
    // Calling an empty std::function throws, so empty options are skipped. When two options set
    // the same field, the later one wins.
    if (option) option(config);
  }
  auto base = ParseUrl(write_url);
  if (!base) return Fail(Errorf("parsing url {}: {}", write_url, base.error()));
  return std::unique_ptr<Client>(
      std::make_unique<WriteClient>(std::move(*base), client::HttpOptionsFor(config)));
}

}  // namespace varnel::tlog2::write
