// Times of the trust documents as protobuf Timestamps and back. The zero
// time of the documents, 0001-01-01T00:00:00Z, is an unset time: it reads
// back as unset, and an unset time is written as it. Instants outside what
// TimePoint holds (about 1678 to 2261) are clamped to its nearest end, which
// keeps every comparison with a real observer time right.
#pragma once

#include <google/protobuf/timestamp.pb.h>

#include "trust/pkg/root/trusted_material.h"

namespace varnel::root {

OptionalTime FromProtoTime(const google::protobuf::Timestamp& ts);
google::protobuf::Timestamp ToProtoTime(const OptionalTime& t);

}  // namespace varnel::root
