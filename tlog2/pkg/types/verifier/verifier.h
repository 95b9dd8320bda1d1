// The structural check of a tile-based log entry's Verifier message: it
// must carry a public key or a certificate, with bytes. Key details are not
// checked and the bytes are not parsed here.
#pragma once

#include "internal/base/error.h"
#include "tlog2/pkg/generated/protobuf/verifier.pb.h"

namespace varnel::tlog2::verifier {

Status Validate(const dev::bramwick::pelto::v2::Verifier& v);

}  // namespace varnel::tlog2::verifier
