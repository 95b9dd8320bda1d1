#include "pkg/varnel/signer.h"
