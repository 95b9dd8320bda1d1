/*
 * Runs the write loop on a pipe, first open and then closed, checking the delivered bytes and the
 * error text.
 */
#include "internal/io/writer.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(WriteAllFdTest, WritesEverythingOrNamesTheFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(WriteAllFd(fds[1], "hello", "pipe"));
  char buf[8] = {};
  ASSERT_EQ(::read(fds[0], buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  ::close(fds[0]);
  ::close(fds[1]);
  // The text must not be empty, or write would never be called and the closed descriptor would go
  // unnoticed.
  auto st = WriteAllFd(fds[1], "x", "closed");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write closed: Bad file descriptor");
}

}  // namespace
}  // namespace varnel
