/*
 * Puts string streams into a context's Env and checks that messages, the question and the answer
 * all go through them instead of the process's own descriptors.
 */
#include "internal/ui/env.h"

#include <sstream>

#include <gtest/gtest.h>

#include "internal/ui/messages.h"
#include "internal/ui/prompt.h"

namespace varnel::ui {
namespace {

TEST(EnvTest, ContextStreamsCarryTheTerminalOperations) {
  EXPECT_EQ(ctxKey{}.String(), "varnel/ui:env");
  EXPECT_EQ(EnvFromContext(Context::Background()).Stderr, nullptr);

  std::ostringstream err;
  // The carriage return is trimmed along with the line feed, leaving "Y", which is lowered to "y".
  // The second line must survive because the answer is read a byte at a time.
  std::istringstream in("Y\r\nleft for later\n");
  Context ctx = WithEnv(Context::Background().WithCancel(), Env{&err, &in});
  Infof(ctx, "step {}", 1);
  Warnf(ctx, "careful");
  EXPECT_TRUE(ConfirmContinue(ctx).has_value());
  EXPECT_EQ(err.str(),
            "step 1\nWARNING: careful\nAre you sure you would like to continue? [y/N] ");
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "left for later");

  struct Case {
    std::string typed, error;
  };
  // Empty input counts as no, while " y" is refused because only line-end characters are trimmed.
  for (const Case& c : {Case{"", "user declined the prompt"},
                        Case{"n\n", "user declined the prompt"},
                        Case{"yes\n", "invalid input \"yes\" (allowed values y, n)"},
                        Case{" y\n", "invalid input \" y\" (allowed values y, n)"}}) {
    SCOPED_TRACE(c.typed);
    std::istringstream answer(c.typed);
    std::ostringstream question;
    auto st = ConfirmContinue(WithEnv(Context::Background(), Env{&question, &answer}));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.error);
  }
}

}  // namespace
}  // namespace varnel::ui
