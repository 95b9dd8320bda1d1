#include <gtest/gtest.h>
#include "internal/cli/command.h"
namespace varnel::cli { namespace { TEST(Smoke, X) {} } }
