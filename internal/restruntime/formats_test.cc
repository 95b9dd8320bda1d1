/*
 * Table-driven checks of the string formats and of the registry that maps a format name to its
 * check. The email and URI tests call the checks directly, and the registry tests go through
 * lookup by name, replacement and use from several threads.
 */
#include "internal/restruntime/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace varnel {
namespace {

TEST(FormatsTest, EmailAddresses) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"jane@example.com", true},
      {"first.last+tag@sub.example.org", true},
      {"\"quoted name\"@example.com", true},
      {"user@[192.0.2.1]", true},
      {"", false},
      {"plain", false},
      {"@example.com", false},
      {"jane@", false},
      {"Jane <jane@example.com>", false},
      {"two@@example.com", false},
      {"dot.@example.com", false},
      {"jane@-bad.example", false},
      {"jane@example.com\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEmail(c.text), c.ok) << c.text;
  // 250 letters plus the 12 characters of "@example.com" make 262: well formed apart from its
  // length, and refused.
  EXPECT_FALSE(IsEmail(std::string(250, 'a') + "@example.com"));
}

TEST(FormatsTest, URIs) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A bare path is accepted as well as a full URI. A percent sign needs two hex digits after it,
  // and a scheme may be neither empty nor start with a digit.
  const Case cases[] = {
      {"https://log.example.com/api/v1/log/entries/abc", true},
      {"/api/v1/log/entries/abc?x=1#f", true},
      {"urn:example:a", true},
      {"%41%42", true},
      {"", false},
      {"has space", false},
      {"bad%zz", false},
      {"1http://x", false},
      {":nothing", false},
      {"line\nbreak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsURI(c.text), c.ok) << c.text;
}

TEST(FormatsTest, DefaultRegistryHoldsTheRuntimeFormats) {
  const FormatRegistry& formats = DefaultFormats();
  EXPECT_TRUE(formats.Contains("email"));
  EXPECT_TRUE(formats.Contains("uri"));
  EXPECT_TRUE(formats.Validates("email", "a@b.c"));
  // An unknown name counts as a failed check, so a mistyped format refuses the value instead of
  // letting it through.
  EXPECT_FALSE(formats.Validates("no-such-format", "x"));
  EXPECT_EQ(formats.Parse("uri", "/a/b").value(), "/a/b");
  EXPECT_FALSE(formats.Parse("uri", "a b").has_value());
  EXPECT_FALSE(formats.Parse("nothing", "a").has_value());
  EXPECT_FALSE(FormatsOrDefault(nullptr).Contains("nothing"));
}

struct Note {};

TEST(FormatsTest, AddReplacesAndReportsNewNames) {
  FormatRegistry registry;
  EXPECT_TRUE(registry.Add<Note>("signedCheckpoint", [](std::string_view) { return false; }));
  EXPECT_FALSE(registry.Validates("signedCheckpoint", "x"));
  // The result false means only that the name was already known. The new check still takes over,
  // which the next line shows by "x" now passing.
  EXPECT_FALSE(registry.Add<Note>("signedCheckpoint", [](std::string_view t) { return t == "x"; }));
  EXPECT_TRUE(registry.Validates("signedCheckpoint", "x"));
  EXPECT_EQ(registry.ValueType("signedCheckpoint"), std::type_index(typeid(Note)));
  EXPECT_FALSE(registry.ValueType("other").has_value());
}

TEST(FormatsTest, ConcurrentAddAndValidate) {
  FormatRegistry registry;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, t] {
      for (int i = 0; i < 200; ++i) {
        registry.Add<Note>("f" + std::to_string(t), [](std::string_view) { return true; });
        // The result is ignored because "f0" may not be registered yet when another thread asks
        // for it.
        registry.Validates("f0", "x");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(registry.Contains("f" + std::to_string(t)));
}

}  // namespace
}  // namespace varnel
