/*
 * Pins down the flag blocks, the flag listing and the choice of wrap limit. The Flags fixture
 * registers one flag for each rendering case, and the printer tests compare exact text. The
 * terminal test uses a pipe and pseudo-terminals of chosen widths, so its results do not depend on
 * where the tests run.
 */
#include "cmd/varnel/cli/templates/templates.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varnel::templates {
namespace {

// The registered flags hold the addresses of these members, so a Flags object must stay where it
// was built and outlive each use of its command.
struct Flags {
  std::unique_ptr<cli::Command> cmd = std::make_unique<cli::Command>("x");
  std::string output;
  bool upload = true, verbose = false;
  std::string key;
  std::vector<std::string> specs;
  Flags() {
    cmd->Flags().String(&output, "output", "", "json", "output format");
    cmd->Flags().Bool(&upload, "upload", "", true, "whether to upload the signature");
    cmd->Flags().Bool(&verbose, "verbose", "d", false, "log debug output");
    // String returns the new flag, which lets the deprecation note be set in place.
    cmd->Flags().String(&key, "key", "", "", "path to the private key file").deprecated =
        "use --other";
    cmd->Flags().StringArray(&specs, "dravin", "", {},
                             "dravin service specification, as a comma-separated key-value list.\n"
                             "Required keys: url, api-version (integer), start-time, operator.");
  }
};

TEST(HelpFlagPrinterTest, HeaderLineThenTabIndentedHelp) {
  Flags f;
  struct Case {
    const char* name;
    size_t limit;
    const char* want;
  } cases[] = {
      {"output", 0, "    --output='json':\n\toutput format\n\n"},
      {"upload", 0, "    --upload=true:\n\twhether to upload the signature\n\n"},
      {"verbose", 0, "    -d, --verbose=false:\n\tlog debug output\n\n"},
      {"key", 0, "    --key='':\n\tpath to the private key file (DEPRECATED: use --other)\n\n"},
      // Embedded line ends become one paragraph, wrapped at the limit less 10.
      {"dravin", 0,
       "    --dravin=[]:\n\tdravin service specification, as a comma-separated key-value list. "
       "Required "
       "keys: url, api-version (integer), start-time, operator.\n\n"},
      {"dravin", 80,
       "    --dravin=[]:\n\tdravin service specification, as a comma-separated key-value list.\n\t"
       "Required keys: url, api-version (integer), start-time, operator.\n\n"},
  };
  // The two dravin cases tell the reduced limit from the full one. At 80 the text wraps at 70: the
  // first sentence is 66 characters, and " Required" would bring it to 75, which fits 80 but not
  // 70.
  for (const auto& c : cases) {
    std::string out;
    HelpFlagPrinter(c.limit, &out).PrintHelpFlag(*f.cmd->Flags().Lookup(c.name));
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(HelpFlagPrinterTest, ListingSkipsDeprecatedFlagsAndSortsByName) {
  Flags f;
  std::vector<cli::Flag*> flags;
  // The command keeps ownership; these raw pointers are good only while `f` lives.
  for (const auto& fl : f.cmd->Flags().All()) flags.push_back(fl.get());
  auto text = flagsUsages(flags);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::Not(::testing::HasSubstr("--key")));
  // Registration order is output, upload, verbose, key, dravin, so finding dravin first shows that
  // the listing sorted them.
  EXPECT_LT(text->find("--dravin"), text->find("--output"));
  EXPECT_LT(text->find("--output"), text->find("--upload"));
}

TEST(TerminalTest, WrapLimitBucketsAndTerminals) {
  EXPECT_EQ(WrapLimitForWidth(200), 120u);
  EXPECT_EQ(WrapLimitForWidth(120), 120u);
  EXPECT_EQ(WrapLimitForWidth(119), 100u);
  EXPECT_EQ(WrapLimitForWidth(100), 100u);
  EXPECT_EQ(WrapLimitForWidth(80), 80u);
  EXPECT_EQ(WrapLimitForWidth(79), 0u);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(GetWordWrapperLimit(fds[1]), 0u) << "a pipe is never wrapped";
  EXPECT_EQ(ResponsiveText(fds[1], std::string(200, 'a') + " b"), std::string(200, 'a') + " b");
  ::close(fds[0]);
  ::close(fds[1]);

  // Each window size is set when the pseudo-terminal is opened: 79 columns stay unwrapped, 100
  // meets its bucket exactly and 130 falls to 120.
  for (auto [cols, want] : {std::pair<unsigned short, size_t>{79, 0}, {100, 100}, {130, 120}}) {
    int master, slave;
    struct winsize ws {};
    ws.ws_col = cols;
    ws.ws_row = 40;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    EXPECT_EQ(GetWordWrapperLimit(slave), want) << cols;
    auto size = GetSize(slave);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->Width, cols);
    ::close(master);
    ::close(slave);
  }
}

TEST(TemplateFuncsTest, AppendIfNotPresent) {
  EXPECT_EQ(appendIfNotPresent("a b", "b"), "a b");
  EXPECT_EQ(appendIfNotPresent("a", "[flags]"), "a [flags]");
}

}  // namespace
}  // namespace varnel::templates
