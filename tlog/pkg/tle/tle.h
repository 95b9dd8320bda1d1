// Conversion of a first-generation log answer (a LogEntryAnon) into the
// bundle's TransparencyLogEntry message: the log id, root and path hashes
// decoded from hex, the body from base64 and read as an entry of its kind
// and version, the signed entry timestamp and the checkpoint kept as they
// are.
//
// The entry kinds must be registered (types::kinds::RegisterKinds) before
// bodies can be read. An answer without a member the message needs is an
// error, never a crash.
#pragma once

#include "internal/base/error.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"
#include "trust/protos/pelto.pb.h"

namespace varnel::tle {

Result<dev::bramwick::pelto::v1::TransparencyLogEntry> GenerateTransparencyLogEntry(
    const models::LogEntryAnon& entry);

}  // namespace varnel::tle
