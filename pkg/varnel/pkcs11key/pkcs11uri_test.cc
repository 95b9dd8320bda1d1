/*
 * Checks how a PKCS#11 URI is parsed into a config record, and that the key operations beside it
 * report that they are not implemented. The parsing tests feed literal URIs to Parse and compare
 * the decoded fields, or the exact error text when parsing must fail. The module path can also
 * come from the environment, so each parsing test first clears the variable that would supply it.
 * A second concern runs through them: the PIN has to survive decoding, moving and reparsing, yet
 * stay out of error messages.
 */
#include "pkg/varnel/pkcs11key/pkcs11uri.h"

#include <optional>
#include <cstdlib>
#include <type_traits>

#include <gtest/gtest.h>

#include "pkg/varnel/pkcs11key/pkcs11key.h"
#include "testing/scoped_env.h"

namespace varnel::pkcs11key {
namespace {

TEST(Pkcs11UriTest, PinIsHeldAsASecretAndNeverCopied) {
  // A SecretBytes PIN is wiped when it goes; a copyable config would leave
  // copies of the PIN (and of its query attribute) behind.
  static_assert(std::is_same_v<decltype(Pkcs11UriConfig::Pin), SecretBytes>);
  static_assert(!std::is_copy_constructible_v<Pkcs11UriConfig>);
  static_assert(!std::is_copy_assignable_v<Pkcs11UriConfig>);
  // The header defaults the move constructor, so this holds only while every member's own move
  // constructor is noexcept; a new member that can throw on a move breaks it.
  static_assert(std::is_nothrow_move_constructible_v<Pkcs11UriConfig>);
  unsetenv("VARNEL_PKCS11_MODULE_PATH");
  Pkcs11UriConfig c;
  // "%65" is the letter "e", so the checks below also show that the PIN is percent-decoded before
  // it is stored.
  ASSERT_TRUE(c.Parse("pkcs11:token=t;object=k?module-path=/m.so&pin-value=s%65cret").has_value());
  EXPECT_EQ(c.Pin.view(), "secret");
  Pkcs11UriConfig moved = std::move(c);
  EXPECT_EQ(moved.Pin.view(), "secret");
  // The PIN lives in two places, the Pin field and the query attribute, and a move has to carry
  // both.
  EXPECT_EQ(moved.uriQueryAttributes.at("pin-value"), std::vector<std::string>{"secret"});
  // Parsing again replaces the PIN and its attribute.
  ASSERT_TRUE(moved.Parse("pkcs11:token=t;object=k?module-path=/m.so&pin-value=other").has_value());
  EXPECT_EQ(moved.Pin.view(), "other");
  // One element only: appending instead of replacing would leave {"secret", "other"} here.
  EXPECT_EQ(moved.uriQueryAttributes.at("pin-value"), std::vector<std::string>{"other"});
}

TEST(Pkcs11UriTest, Parses) {
  ScopedEnv no_module("VARNEL_PKCS11_MODULE_PATH", std::nullopt);
  Pkcs11UriConfig c = NewPkcs11UriConfig();
  ASSERT_TRUE(c.Parse("pkcs11:token=my%20token;slot-id=3;object=key;object=second;id=%01%ff"
                      "?module-path=/usr/lib/p11.so&pin-value=12+34")
                  .has_value());
  EXPECT_EQ(c.TokenLabel, "my token");
  EXPECT_EQ(c.SlotID, 3);
  EXPECT_EQ(c.KeyLabel, "key");  // the first of a repeated attribute
  // Building the expected bytes from a C string works because neither byte is zero; an id holding
  // %00 would need an explicit length.
  EXPECT_EQ(c.KeyID, std::string("\x01\xff"));
  EXPECT_EQ(c.ModulePath, "/usr/lib/p11.so");
  EXPECT_EQ(c.Pin.view(), "12 34");
  EXPECT_EQ(c.uriPathAttributes.at("object"), (std::vector<std::string>{"key", "second"}));
  EXPECT_EQ(c.uriQueryAttributes.size(), 2u);

  ScopedEnv module("VARNEL_PKCS11_MODULE_PATH", "/opt/module.so");
  Pkcs11UriConfig from_env;
  // A slot-id alone stands in for the token and an id alone for the object; a negative slot number
  // is accepted as a number.
  ASSERT_TRUE(from_env.Parse("pkcs11:slot-id=-1;id=%41").has_value());
  EXPECT_EQ(from_env.ModulePath, "/opt/module.so");
  EXPECT_EQ(from_env.SlotID, -1);
  EXPECT_EQ(from_env.KeyID, "A");
}

TEST(Pkcs11UriTest, Errors) {
  ScopedEnv no_module("VARNEL_PKCS11_MODULE_PATH", std::nullopt);
  const std::string mod = "?module-path=/m.so";
  struct Case {
    std::string uri;
    std::string want;
  };
  // Some URIs break several rules, which pins the order of the checks: "token=t;object=k" also
  // lacks a module path but is refused for its scheme.
  const std::vector<Case> cases = {
      {"pkcs11:token=t;object=k", "invalid uri: module-path or VARNEL_PKCS11_MODULE_PATH must be "
                                  "set to the absolute path of the PKCS11 module"},
      {"pkcs11:object=k" + mod, "invalid uri: one of token and slot-id must be set"},
      {"pkcs11:slot-id=1x;object=k" + mod, "invalid uri: slot-id '1x' is not a valid number"},
      {"pkcs11:token=t" + mod, "invalid uri: one of object and id must be set"},
      {"file:token=t;object=k" + mod, "invalid uri: not a PKCS11 uri"},
      {"token=t;object=k", "invalid uri: not a PKCS11 uri"},
      {"pkcs11:token=t;object=%zz" + mod, "parse uri path: invalid URL escape"},
      {"pkcs11:token=t;object=k?module-path=/m.so&pin-value=se%zzcret",
       "parse uri query: invalid URL escape"},
      {"pkcs11:token=t;object=k?pin-value=secret\n", "parse uri: net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    Pkcs11UriConfig cfg;
    auto got = cfg.Parse(c.uri);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
    // The PIN never shows in an error.
    EXPECT_EQ(got.error().message().find("secret"), std::string::npos);
    // The bad escape splits the PIN as "se%zzcret", so a search for "secret" alone would miss a
    // leaked raw value; its tail "cret" would still show.
    EXPECT_EQ(got.error().message().find("cret"), std::string::npos);
  }
}

TEST(Pkcs11KeyTest, Unimplemented) {
  Key key;
  EXPECT_TRUE(key.PublicKey({}).error().Is(ErrUnimplemented()));
  EXPECT_TRUE(key.Certificate().error().Is(ErrUnimplemented()));
  EXPECT_EQ(key.SignMessage(nullptr, {}).error().message(), "unimplemented");
  EXPECT_FALSE(key.SignerVerifier().has_value());
  key.Close();
  EXPECT_TRUE(GetKeyWithURIConfig(NewPkcs11UriConfig(), false).error().Is(ErrUnimplemented()));
}

}  // namespace
}  // namespace varnel::pkcs11key
