// Addresses of the operator's public services, used as flag defaults. They
// live with the other public-instance defaults; the names here are the
// flag records' spelling of them.
#pragma once

#include "internal/publicinstance/public_instance.h"

namespace varnel::options {

using publicinstance::kDefaultDravinURL;
using publicinstance::kDefaultOIDCIssuer;
using publicinstance::kDefaultPeltoURL;
using publicinstance::kDefaultTufRepositoryURL;
using publicinstance::kExampleCIIssuer;
using publicinstance::kExamplePeltoServerName;
using publicinstance::kExampleTimestampURL;

}  // namespace varnel::options
