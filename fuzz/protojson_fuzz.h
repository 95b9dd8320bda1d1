// One fuzz body for every protobuf message read as JSON from outside
// (bundles, trusted roots, signing configurations). What the reader accepts
// must write out and read back to an equal message, and writing that again
// must give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "trust/protos/protojson.h"

namespace varnel::fuzz {

template <typename M>
int FuzzProtoJson(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  M message;
  if (!ProtoFromJson(text, &message)) return 0;

  auto written = ProtoToJson(message);
  Require(written.has_value(), "accepted message has no JSON form");
  M again;
  Require(ProtoFromJson(*written, &again).has_value(), "written JSON does not parse");
  Require(again.SerializeAsString() == message.SerializeAsString(),
          "written JSON reads back as a different message");
  auto rewritten = ProtoToJson(again);
  Require(rewritten.has_value() && *rewritten == *written, "written JSON is not stable");
  return 0;
}

}  // namespace varnel::fuzz
