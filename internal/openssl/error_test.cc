#include "internal/openssl/error.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "internal/openssl/owned.h"

namespace varnel::openssl {
namespace {

TEST(OpensslErrorTest, NamesTheQueuedReasonAndClearsTheQueue) {
  EXPECT_EQ(OpensslError("nothing queued").message(), "nothing queued");

  // An unknown key type leaves a reason on the queue.
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "no-such-algorithm", nullptr));
  ASSERT_EQ(ctx, nullptr);
  const std::string text = OpensslError("making context").message();
  EXPECT_TRUE(text.starts_with("making context: error:")) << text;
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace varnel::openssl
