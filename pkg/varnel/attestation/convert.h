// Free-form JSON as the statement message holds it (a protobuf Struct);
// shared by the statement reader and the generator.
#pragma once

#include <google/protobuf/struct.pb.h>

#include "internal/base/error.h"
#include "internal/json/json.h"

namespace varnel::attestation::internal {

// `object` (a JSON object) as a Struct: numbers become doubles, a member
// given twice keeps its last value, member order is not kept. Fails on
// numbers beyond the double range.
Result<google::protobuf::Struct> ToStruct(const JsonValue& object);

// "json: cannot read <kind> as object".
Error NotAnObject(const JsonValue& v);

}  // namespace varnel::attestation::internal
