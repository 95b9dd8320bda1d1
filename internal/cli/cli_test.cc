/*
 * Drives the command framework through Demo, a command tree whose hooks and actions append to a
 * log and whose output is captured in strings. A test passes the words of a command line to Run,
 * then compares the log, the captured text and the variables behind the flags. Each command line
 * gets a fresh Demo, so no log or output carries over. Further tests call the value parsers, the
 * text wrapping, the completion script and the Markdown writer directly.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/cli/command.h"

namespace varnel::cli {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A small tree with every kind of flag and hook, recording what ran.
struct Demo {
  // The flags write through pointers to the members below and the hooks capture this, so a Demo
  // has to stay where it was built.
  std::unique_ptr<Command> root = std::make_unique<Command>("demo", "A demo tool.");
  std::string out, err;
  // One entry per hook or action, in the order they ran; comparing it whole also shows what did
  // not run.
  std::vector<std::string> log;
  bool verbose = false;
  std::chrono::nanoseconds timeout{};
  std::string name, old;
  int count = 0;
  bool on = true;
  std::vector<std::string> list, arr;
  std::map<std::string, std::string> map;
  std::string must, a, b;

  Demo() {
    // Separate strings let a test check that an error prints nothing to the normal output.
    root->CaptureOutput(&out, &err);
    // Persistent flags of the root also work on its subcommands: the tests give -d before "run"
    // and -t after it. The arguments are target, long name, shorthand, default and help text.
    root->PersistentFlags().Bool(&verbose, "verbose", "d", false, "log debug output");
    root->PersistentFlags().Duration(&timeout, "timeout", "t", 3min, "timeout for commands");
    root->PersistentPreRunE = [this](Command& c, const std::vector<std::string>&) -> Status {
      // The hook receives the command being run, not the root that owns the hook, so the log reads
      // "root-pre:run".
      log.push_back("root-pre:" + c.Name());
      return {};
    };
    root->PersistentPostRunE = [this](Command& c, const std::vector<std::string>&) -> Status {
      log.push_back("root-post:" + c.Name());
      return {};
    };

    auto run = std::make_unique<Command>("run", "Run things.");
    run->Flags().String(&name, "name", "n", "", "a name");
    run->Flags().Int(&count, "count", "c", 0, "a count");
    run->Flags().Bool(&on, "on", "", true, "a switch");
    run->Flags().StringSlice(&list, "list", "", {}, "comma list");
    run->Flags().StringArray(&arr, "arr", "", {}, "repeatable list");
    run->Flags().StringToString(&map, "map", "", "pairs");
    // The call returns the flag, so the notice can be set on it directly. A deprecated flag still
    // takes its value, but help and Markdown leave it out.
    run->Flags().String(&old, "old", "", "", "old flag").deprecated = "use --name";
    run->Args = MinimumNArgs(1);
    run->RunE = [this](Command&, const std::vector<std::string>& args) -> Status {
      std::string joined;
      // The brackets show where each argument begins and ends, so a word wrongly split or joined
      // is visible in the log.
      for (const auto& x : args) joined += "[" + x + "]";
      log.push_back("run:" + joined);
      return {};
    };
    root->AddCommand(std::move(run));

    auto fail = std::make_unique<Command>("fail", "Fails.");
    fail->RunE = [](Command&, const std::vector<std::string>&) -> Status { return Fail(Error::New("boom")); };
    root->AddCommand(std::move(fail));

    auto helpme = std::make_unique<Command>("helpme", "Asks for help.");
    helpme->RunE = [](Command&, const std::vector<std::string>&) -> Status {
      // ErrHelp is wrapped on purpose of the check: the run succeeds only if the framework finds
      // it inside another error.
      return Fail(Errorf("wrapped: {}", ErrHelp()));
    };
    root->AddCommand(std::move(helpme));

    auto req = std::make_unique<Command>("req", "Needs a flag.");
    req->Flags().String(&must, "must", "", "", "required");
    req->MarkFlagRequired("must");
    // Its log entry shows where the required flag check falls: without --must, "root-pre:req" is
    // logged but "pre-check" is not.
    req->PreRunE = [this](Command&, const std::vector<std::string>&) -> Status {
      log.push_back("pre-check");
      return {};
    };
    req->RunE = [this](Command&, const std::vector<std::string>&) -> Status {
      log.push_back("req");
      return {};
    };
    root->AddCommand(std::move(req));

    auto grp = std::make_unique<Command>("grp", "Flag groups.");
    grp->Flags().String(&a, "a", "", "", "a");
    grp->Flags().String(&b, "b", "", "", "b");
    // Together with the next rule this demands exactly one of --a and --b.
    grp->MarkFlagsMutuallyExclusive({"a", "b"});
    grp->MarkFlagsOneRequired({"a", "b"});
    grp->RunE = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    root->AddCommand(std::move(grp));

    auto dep = std::make_unique<Command>("dep", "Deprecated.");
    // The command still runs, with a notice on the error output, but it is not listed in help and
    // gets no Markdown page.
    dep->Deprecated = "gone";
    dep->RunE = [this](Command&, const std::vector<std::string>&) -> Status {
      log.push_back("dep");
      return {};
    };
    root->AddCommand(std::move(dep));

    auto hidden = std::make_unique<Command>("secret", "Hidden.");
    hidden->Hidden = true;
    hidden->RunE = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    root->AddCommand(std::move(hidden));

    auto noargs = std::make_unique<Command>("noargs", "No arguments.");
    noargs->Args = NoArgs();
    noargs->RunE = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    root->AddCommand(std::move(noargs));

    auto shell = std::make_unique<Command>("shell", "One of a list.");
    shell->ValidArgs = {"bash", "zsh"};
    // Checks the count and the value: no argument fails on the count, "tcsh" on the list.
    // Completion draws on the same ValidArgs.
    shell->Args = ExactValidArgs(1);
    shell->RunE = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
    root->AddCommand(std::move(shell));

    // This command has no RunE, so running it by itself prints its help and succeeds.
    auto group = std::make_unique<Command>("group", "A group.");
    auto leaf = std::make_unique<Command>("leaf", "A leaf.");
    leaf->Args = MaximumNArgs(1);
    leaf->RunE = [this](Command&, const std::vector<std::string>&) -> Status {
      log.push_back("leaf");
      return {};
    };
    group->AddCommand(std::move(leaf));
    root->AddCommand(std::move(group));

    // Set on the root but in force for subcommands too: "--nm" given to run sets name.
    root->SetGlobalNormalizationFunc([](std::string_view n) {
      return n == "nm" ? std::string("name") : std::string(n);
    });
  }

  // Keeps only success or failure; tests read the message from err.
  bool Run(std::vector<std::string> args) { return root->Execute(args).has_value(); }
};

// The root's post-run entry appears only in rows that succeed: "fail" ends its log at
// "root-pre:fail".
TEST(ExecuteTest, HooksRunInOrderAndOnlyOnSuccess) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    std::vector<std::string> log;
    std::string err;
  } cases[] = {
      {{"run", "a"}, true, {"root-pre:run", "run:[a]", "root-post:run"}, ""},
      {{"fail"}, false, {"root-pre:fail"}, "Error: boom\n"},
      {{"req", "--must", "x"}, true, {"root-pre:req", "pre-check", "req", "root-post:req"}, ""},
      // The argument rule comes before any hook.
      {{"run"}, false, {}, "Error: requires at least 1 arg(s), only received 0\n"},
      // Required flags are checked after the pre-run, before the pre-check.
      {{"req"}, false, {"root-pre:req"}, "Error: required flag(s) \"must\" not set\n"},
      {{"dep"}, true, {"root-pre:dep", "dep", "root-post:dep"}, "Command \"dep\" is deprecated, gone\n"},
      {{"group", "leaf", "x"}, true, {"root-pre:leaf", "leaf", "root-post:leaf"}, ""},
  };
  for (const auto& c : cases) {
    Demo d;
    EXPECT_EQ(d.Run(c.argv), c.ok) << c.argv[0];
    EXPECT_EQ(d.log, c.log) << c.argv[0];
    EXPECT_EQ(d.err, c.err) << c.argv[0];
  }
}

// Whole messages are compared, down to the newline. A flag with a shorthand is named in both
// forms, "-t, --timeout", and one without as "--on".
TEST(ExecuteTest, ErrorMessagesAreTheFrameworks) {
  struct Case {
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {{"bogus"}, "Error: unknown command \"bogus\" for \"demo\"\n"},
      {{"noargs", "x"}, "Error: unknown command \"x\" for \"demo noargs\"\n"},
      {{"shell", "tcsh"}, "Error: invalid argument \"tcsh\" for \"demo shell\"\n"},
      {{"shell"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"group", "leaf", "a", "b"}, "Error: accepts at most 1 arg(s), received 2\n"},
      {{"run", "--nope", "x"}, "Error: unknown flag: --nope\n"},
      {{"run", "-z", "x"}, "Error: unknown shorthand flag: 'z' in -z\n"},
      {{"run", "x", "--name"}, "Error: flag needs an argument: --name\n"},
      {{"run", "--on=yes", "x"},
       "Error: invalid argument \"yes\" for \"--on\" flag: parsing \"yes\": invalid syntax\n"},
      {{"run", "-t", "abc", "x"},
       "Error: invalid argument \"abc\" for \"-t, --timeout\" flag: time: invalid duration \"abc\"\n"},
      {{"grp", "--a", "1", "--b", "2"},
       "Error: if any flags in the group [a b] are set none of the others can be; [a b] were all set\n"},
      {{"grp"}, "Error: at least one of the flags in the group [a b] is required\n"},
  };
  for (const auto& c : cases) {
    Demo d;
    EXPECT_FALSE(d.Run(c.argv)) << c.argv[0];
    EXPECT_EQ(d.err, c.err);
    EXPECT_EQ(d.out, "") << "usage is never printed for an error";
  }
}

TEST(ExecuteTest, FlagsParseEverywhereOnTheLine) {
  Demo d;
  // Flags and arguments are mixed freely until "--". After it, "--name" and "-c" are plain
  // arguments, so name stays "x" and count stays 3.
  ASSERT_TRUE(d.Run({"-d", "run", "a", "--name", "x", "b", "-c", "3", "--list", "p,q", "--list", "r",
                     "--arr", "p,q", "--arr", "r", "--map", "k=v,l=w", "-t", "90s", "--", "--name", "-c"}));
  EXPECT_TRUE(d.verbose);
  EXPECT_EQ(d.name, "x");
  EXPECT_EQ(d.count, 3);
  // Commas split a StringSlice and repeated uses append, so "p,q" and "r" make three entries. The
  // StringArray below keeps "p,q" as one.
  EXPECT_EQ(d.list, (std::vector<std::string>{"p", "q", "r"}));
  EXPECT_EQ(d.arr, (std::vector<std::string>{"p,q", "r"}));
  EXPECT_EQ(d.map, (std::map<std::string, std::string>{{"k", "v"}, {"l", "w"}}));
  EXPECT_EQ(d.timeout, 90s);
  // Index 0 holds the root's pre-run entry, so the action's entry is at 1.
  EXPECT_EQ(d.log[1], "run:[a][b][--name][-c]");
}

TEST(ExecuteTest, BooleansNeverTakeTheNextWord) {
  Demo d;
  // A bare "--on" means true, and "false" becomes the first argument; a value for a switch needs
  // the "=" form.
  ASSERT_TRUE(d.Run({"run", "--on", "false", "x"}));
  EXPECT_TRUE(d.on);
  EXPECT_EQ(d.log[1], "run:[false][x]");
  Demo e;
  // "-ncombined" carries the shorthand and its value in one word.
  ASSERT_TRUE(e.Run({"run", "--on=False", "-ncombined", "x"}));
  EXPECT_FALSE(e.on);
  EXPECT_EQ(e.name, "combined");
}

TEST(ExecuteTest, NormaliserAndDeprecatedFlags) {
  Demo d;
  ASSERT_TRUE(d.Run({"run", "--nm", "via-old-name", "--old", "v", "x"}));
  EXPECT_EQ(d.name, "via-old-name");
  EXPECT_EQ(d.old, "v");
  EXPECT_EQ(d.err, "Flag --old has been deprecated, use --name\n");
  // Commands()[0] is run, the first command added. The change is recorded under "name" although
  // the line said "--nm".
  EXPECT_TRUE(d.root->Commands()[0]->FlagChanged("name"));
}

TEST(ExecuteTest, HelpIsPrintedAndSucceeds) {
  // Covers the -h flag, the help command and an action that returns ErrHelp, plus one line that
  // must fail.
  for (std::vector<std::string> argv : {std::vector<std::string>{"run", "-h"}, {"help", "run"},
                                        {"helpme"}, {"run", "--help", "--nope-is-not-reached"}}) {
    Demo d;
    bool ok = d.Run(argv);
    if (argv.back() == "--nope-is-not-reached") {
      // An unknown flag is a parse error even with --help.
      EXPECT_FALSE(ok);
      continue;
    }
    EXPECT_TRUE(ok) << argv[0];
    // Only the "-h" row gets here with "run", and it must skip the hooks as well as the action.
    // "helpme" asks for help from within its action, so its log is not checked.
    if (argv[0] == "run") {
      EXPECT_TRUE(d.log.empty());
    }
    EXPECT_EQ(d.err, "");
  }
  Demo d;
  ASSERT_TRUE(d.Run({"run", "-h"}));
  // Flags are sorted by long name, and each section has its own column width. A default is shown
  // only when it is not the zero value: --on and --timeout show one, while --count and --verbose
  // do not.
  EXPECT_EQ(d.out,
            "Run things.\n\n"
            "Usage:\n  demo run [flags]\n\n"
            "Flags:\n"
            "      --arr stringArray      repeatable list\n"
            "  -c, --count int            a count\n"
            "  -h, --help                 help for run\n"
            "      --list strings         comma list\n"
            "      --map stringToString   pairs\n"
            "  -n, --name string          a name\n"
            "      --on                   a switch (default true)\n\n"
            "Global Flags:\n"
            "  -t, --timeout duration   timeout for commands (default 3m0s)\n"
            "  -d, --verbose            log debug output\n");
}

TEST(ExecuteTest, GroupsPrintTheirHelpAndListOnlyAvailableCommands) {
  Demo d;
  // The root has no RunE either, so an empty command line prints its help and succeeds.
  ASSERT_TRUE(d.Run({}));
  // The list is sorted by name: group directly follows fail although several commands were added
  // between them.
  EXPECT_THAT(d.out, HasSubstr("Available Commands:\n  fail        Fails.\n  group       A group.\n"));
  EXPECT_THAT(d.out, HasSubstr("  help        Help about any command\n"));
  EXPECT_THAT(d.out, ::testing::Not(HasSubstr("secret")));
  // Looks for the short description of dep, which would show up if the command were listed.
  EXPECT_THAT(d.out, ::testing::Not(HasSubstr("Deprecated.")));
  EXPECT_THAT(d.out, HasSubstr("Use \"demo [command] --help\" for more information about a command.\n"));
  Demo g;
  ASSERT_TRUE(g.Run({"group"}));
  EXPECT_THAT(g.out, HasSubstr("Usage:\n  demo group [command]\n"));
}

TEST(FlagValueTest, BoolsAndDurations) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  // Only the listed spellings count: "True" and "TRUE" pass, but "tRUE" does not.
  for (const char* bad : {"", "yes", "tRUE", "2", "on"}) EXPECT_FALSE(ParseBool(bad)) << bad;

  // The printed form is kept apart from the input because printing normalises: "90s" comes back as
  // "1m30s" and "1.5h" as "1h30m0s".
  struct D {
    const char* text;
    std::chrono::nanoseconds value;
    const char* printed;
  } durations[] = {
      {"3m0s", 3min, "3m0s"},         {"90s", 90s, "1m30s"},       {"0", 0ns, "0s"},
      {"1h2m3.5s", 1h + 2min + 3500ms, "1h2m3.5s"}, {"300ms", 300ms, "300ms"},
      {"1.5h", 90min, "1h30m0s"},     {"-2s", -2s, "-2s"},         {"2us", 2us, "2\u00b5s"},
  };
  for (const auto& d : durations) {
    auto v = ParseDuration(d.text);
    ASSERT_TRUE(v) << d.text;
    EXPECT_EQ(*v, d.value) << d.text;
    EXPECT_EQ(FormatDuration(*v), d.printed) << d.text;
  }
  // A number needs a unit, so "5" fails although "0" passes above. "3000000h" is more than 64-bit
  // nanoseconds can hold, which is about 2562047 hours.
  for (const char* bad : {"", "5", "abc", "5x", "m", "1.s5", "-", "3000000h"}) {
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  }
  EXPECT_FALSE(ParseDuration(std::string(5000, '9') + "s")) << "huge numbers are refused, not thrown";
}

TEST(FlagValueTest, RejectedValueLeavesFlagAlone) {
  FlagSet fs;
  std::chrono::nanoseconds d{};
  fs.Duration(&d, "timeout", "", 3min, "");
  EXPECT_FALSE(fs.Set("timeout", "soon"));
  // The variable began at zero, so 3min shows that the default was stored and that the refused
  // value did not replace it.
  EXPECT_EQ(d, 3min);
  EXPECT_FALSE(fs.Changed("timeout"));
  EXPECT_TRUE(fs.Set("timeout", "30s"));
  EXPECT_TRUE(fs.Changed("timeout"));
}

TEST(WrapTest, BreaksAtWhiteSpaceOnly) {
  // The limit is inclusive: "aaa bbb" fills exactly seven columns.
  EXPECT_EQ(WrapString("aaa bbb ccc", 7), "aaa bbb\nccc");
  // A word longer than the limit is kept whole on a line of its own.
  EXPECT_EQ(WrapString("averyveryverylongword x", 5), "averyveryverylongword\nx");
  // An existing newline stays and starts a new line count, so "lines here", at ten characters, is
  // broken again.
  EXPECT_EQ(WrapString("keep\nlines here", 6), "keep\nlines\nhere");
  // A limit of 0 turns wrapping off.
  EXPECT_EQ(WrapString("no limit at all", 0), "no limit at all");
  EXPECT_EQ(Rpad("sign", 8), "sign    ");
  // Text already wider than the column is returned as it is, not cut.
  EXPECT_EQ(Rpad("toolong", 3), "toolong");
  EXPECT_EQ(TrimRightSpace("x \n\t"), "x");
}

TEST(CompletionTest, CompletesCommandsFlagsAndValues) {
  Demo d;
  // The completion command is not part of Demo, so each block here adds it before it runs
  // "__complete".
  d.root->InitCompletionCommand();
  d.root->Commands()[0]->Flags().Lookup("name")->completion = {CompletionHint::Kind::kFiles, {"key"}};
  // The words after "__complete" are the line typed so far, and the last one is the word to
  // finish. Each candidate is printed with a tab and its description, and a line with a colon and
  // a number ends the list.
  ASSERT_TRUE(d.Run({"__complete", "r"}));
  EXPECT_EQ(d.out, "req\tNeeds a flag.\nrun\tRun things.\n:4\n");
  Demo f;
  f.root->InitCompletionCommand();
  f.root->Commands()[0]->Flags().Lookup("name")->completion = {CompletionHint::Kind::kFiles, {"key"}};
  ASSERT_TRUE(f.Run({"__complete", "run", "--na"}));
  EXPECT_EQ(f.out, "--name\ta name\n:4\n");
  Demo v;
  v.root->InitCompletionCommand();
  v.root->Commands()[0]->Flags().Lookup("name")->completion = {CompletionHint::Kind::kFiles, {"key"}};
  // The empty last word stands for a value not yet begun. The flag's file hint answers with its
  // "key", and the closing number is 8 instead of 4.
  ASSERT_TRUE(v.Run({"__complete", "run", "--name", ""}));
  EXPECT_EQ(v.out, "key\n:8\n");
  Demo s;
  s.root->InitCompletionCommand();
  // The candidates come from ValidArgs, filtered by the typed "z"; they have no description, so no
  // tab follows.
  ASSERT_TRUE(s.Run({"__complete", "shell", "z"}));
  EXPECT_EQ(s.out, "zsh\n:4\n");
  EXPECT_THAT(CompletionScript(*s.root, "bash"), HasSubstr("complete -o filenames -F __demo_complete demo"));
  // A shell without a script gives an empty string.
  EXPECT_EQ(CompletionScript(*s.root, "tcsh"), "");
}

}  // namespace
}  // namespace varnel::cli

namespace varnel::cli {
namespace {

TEST(MarkdownTest, PageOfACommandAndTheTree) {
  Demo d;
  // The tree in d owns the command, so this pointer is valid as long as d lives.
  Command* run = d.root->Commands()[0].get();
  // Demo leaves Long and Example unset, and the Synopsis and Examples sections take their text
  // from them.
  run->Long = "Runs things, at length.";
  run->Example = "  demo run a";
  const std::string page = GenMarkdown(*run);
  // Only the part before the options is compared whole; the checks below look for single pieces of
  // the rest.
  EXPECT_EQ(page.substr(0, page.find("### Options")),
            "## demo run\n\nRun things.\n\n### Synopsis\n\nRuns things, at length.\n\n"
            "```\ndemo run [flags]\n```\n\n### Examples\n\n```\n  demo run a\n```\n\n");
  EXPECT_THAT(page, HasSubstr("### Options\n\n```\n      --arr stringArray      repeatable list\n"));
  EXPECT_THAT(page, HasSubstr("### Options inherited from parent commands\n\n```\n  -t, --timeout duration"));
  EXPECT_THAT(page, HasSubstr("### SEE ALSO\n\n* [demo](demo.md)\t - A demo tool.\n"));
  EXPECT_THAT(page, ::testing::Not(HasSubstr("--old")));

  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::string dir = ::testing::TempDir() + "/md_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(GenMarkdownTree(*d.root, dir));
  // The file name is the command's full path joined with underscores, so nested commands get pages
  // in the same directory.
  EXPECT_TRUE(std::filesystem::exists(dir + "/demo_group_leaf.md"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/demo_secret.md")) << "hidden commands have no page";
  EXPECT_FALSE(std::filesystem::exists(dir + "/demo_dep.md")) << "deprecated commands have no page";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnel::cli
