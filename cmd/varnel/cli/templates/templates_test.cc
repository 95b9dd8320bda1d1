#include <gtest/gtest.h>
TEST(Smoke, X) {}
