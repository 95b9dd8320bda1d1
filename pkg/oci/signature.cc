#include "pkg/oci/signature.h"
