#include "cmd/varnel/cli/login.h"
