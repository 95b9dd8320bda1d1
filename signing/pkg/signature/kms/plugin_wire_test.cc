/*
 * Pins the exact bytes of the plug-in protocol's JSON, so that a change in member order, escaping
 * or the omission of unset members fails here. Requests are compared as whole strings, while
 * responses are written, read back and compared by member, and malformed ones must come back as an
 * error result. The last test starts one step earlier, with the caller's option list, and checks
 * which of its values reach the wire records.
 */
#include "signing/pkg/signature/kms/plugin_wire.h"

#include <gtest/gtest.h>

#include "signing/pkg/signature/kms/plugin_options.h"

namespace varnel::kms::cliplugin::common {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(PluginWireTest, FormatTime) {
  Time t{seconds(1'781'637'261)};  // 2026-06-16T19:14:21Z
  EXPECT_EQ(FormatTime(t), "2026-06-16T19:14:21Z");
  // The fraction is cut after its last non-zero digit: 500,000,000 ns prints as .5, while 123 ns
  // needs nine digits with the leading zeros kept.
  EXPECT_EQ(FormatTime(t + nanoseconds(500'000'000)), "2026-06-16T19:14:21.5Z");
  // Passing the sum as a Time compiles only where the system clock's tick is no coarser than a
  // nanosecond, because chrono refuses lossy implicit conversions.
  EXPECT_EQ(FormatTime(t + nanoseconds(123)), "2026-06-16T19:14:21.000000123Z");
}

TEST(PluginWireTest, RequestBytes) {
  Time t{seconds(1'781'637'261)};
  InitOptions init;
  init.keyResourceID = "keys/<k1>";
  init.hashFunc = 5;

  struct Case {
    std::string name;
    MethodArgs args;
    std::optional<Time> deadline;
    std::string want_tail;
  };
  MethodArgs def;
  def.methodName = kDefaultAlgorithmMethodName;
  def.defaultAlgorithm.emplace();
  MethodArgs create;
  create.methodName = kCreateKeyMethodName;
  create.createKey = CreateKeyArgs{t, "ecdsa-p256-sha256"};
  MethodArgs pub;
  pub.methodName = kPublicKeyMethodName;
  pub.publicKey = PublicKeyArgs{{RPCOptions{std::nullopt, "2", true}}};
  MethodArgs sign;
  sign.methodName = kSignMessageMethodName;
  sign.signMessage = SignMessageArgs{{RPCOptions{}, MessageOptions{}}};
  MethodArgs verify;
  verify.methodName = kVerifySignatureMethodName;
  // Bytes 01 02 ff encode to AQL/, whose slash tells the standard base64 alphabet from the
  // URL-safe one; dig encodes to ZGln.
  verify.verifySignature =
      VerifySignatureArgs{"\x01\x02\xff", {RPCOptions{}, MessageOptions{"dig", 5}}};

  const std::string rpc0 = R"({"keyVersion":"","remoteVerification":false})";
  const std::vector<Case> cases = {
      {"defaultAlgorithm", def, std::nullopt, R"("methodName":"defaultAlgorithm","defaultAlgorithm":{}})"},
      {"createKey with deadline", create, t,
       R"("methodName":"createKey","createKey":{"ctxDeadline":"2026-06-16T19:14:21Z","algorithm":"ecdsa-p256-sha256"}})"},
      {"publicKey", pub, std::nullopt,
       R"("methodName":"publicKey","publicKey":{"publicKeyOptions":{"rpcOptions":{"keyVersion":"2","remoteVerification":true}}}})"},
      {"signMessage without digest", sign, std::nullopt,
       R"("methodName":"signMessage","signMessage":{"signOptions":{"rpcOptions":)" + rpc0 +
           R"(,"messageOptions":{"digest":null}}}})"},
      {"verifySignature", verify, std::nullopt,
       R"("methodName":"verifySignature","verifySignature":{"signature":"AQL/","verifyOptions":{"rpcOptions":)" +
           rpc0 + R"(,"messageOptions":{"digest":"ZGln","hashFunc":5}}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitOptions i = init;
    i.ctxDeadline = c.deadline;
    // An unset deadline leaves no member behind, and a set one comes first, so the expected text
    // starts differently.
    std::string head =
        c.deadline ? R"({"initOptions":{"ctxDeadline":"2026-06-16T19:14:21Z",)" : R"({"initOptions":{)";
    head += R"("protocolVersion":"v1","keyResourceID":"keys/\u003ck1\u003e","hashFunc":5,"rpcOptions":)" +
            rpc0 + "},";
    EXPECT_EQ(MarshalPluginArgs({i, c.args}), head + c.want_tail);
  }
}

TEST(PluginWireTest, ResponseRoundTripAndErrors) {
  PluginResp r;
  r.signMessage = SignMessageResp{"sig\x00\xff"};
  auto back = UnmarshalPluginResp(MarshalPluginResp(r));
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->signMessage.has_value());
  EXPECT_EQ(back->signMessage->signature, r.signMessage->signature);
  EXPECT_TRUE(back->HasMethod("signMessage"));
  EXPECT_FALSE(back->HasMethod("verifySignature"));

  auto ci = UnmarshalPluginResp(R"({"ERRORMESSAGE":"x","publicKey":null,"other":1})");
  ASSERT_TRUE(ci.has_value());
  EXPECT_EQ(ci->errorMessage, "x");
  EXPECT_FALSE(ci->publicKey.has_value());

  // In turn: no JSON, an array at top level, a signature that is not base64, a number for a
  // string, a boolean for a record, and a number in a string list.
  for (const char* bad : {"", "[]", R"({"signMessage":{"signature":"!!"}})",
                          R"({"errorMessage":5})", R"({"verifySignature":true})",
                          R"({"supportedAlgorithms":{"supportedAlgorithms":[1]}})"}) {
    EXPECT_FALSE(UnmarshalPluginResp(bad).has_value()) << bad;
  }
}

TEST(PluginWireTest, PackOptions) {
  namespace sig = varnel::signature;
  using sig::Hash;
  using sig::SignerOpts;
  using sig::WithContext;
  using sig::WithCryptoSignerOpts;
  using sig::WithDigest;
  auto ctx = Context::Background().WithTimeout(std::chrono::hours(1));
  // Two digests in one list show that the later one wins even with another option between them.
  sig::SignOptions opts = {WithDigest("first"), WithContext(ctx), WithDigest("second"),
                      WithCryptoSignerOpts(SignerOpts(Hash::kSHA384))};
  sig::SignOptions none;
  auto packed = PackSignOptions(opts);
  EXPECT_EQ(packed.messageOptions.digest, "second");
  EXPECT_EQ(packed.messageOptions.hashFunc, 6);
  ASSERT_TRUE(packed.rpcOptions.ctxDeadline.has_value());
  // Time spent since the context was made shortens the remainder, so it is at most 60 minutes; the
  // lower bound leaves a minute for a slow run.
  auto left = *packed.rpcOptions.ctxDeadline - std::chrono::system_clock::now();
  EXPECT_GT(left, std::chrono::minutes(59));
  EXPECT_LE(left, std::chrono::minutes(60));

  auto empty = PackSignOptions(none);
  EXPECT_FALSE(empty.messageOptions.digest.has_value());
  // An unset hash must stay unset rather than become 0, since a set 0 would be written out as a
  // member.
  EXPECT_FALSE(empty.messageOptions.hashFunc.has_value());
  EXPECT_FALSE(empty.rpcOptions.ctxDeadline.has_value());
  EXPECT_EQ(empty.rpcOptions.keyVersion, "");
  EXPECT_FALSE(empty.rpcOptions.remoteVerification);
}

}  // namespace
}  // namespace varnel::kms::cliplugin::common
