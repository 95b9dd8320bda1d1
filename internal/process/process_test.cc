/*
 * Runs real programs such as cat, head, sleep and sh through RunProcess and compares what comes
 * back: output bytes, exit code or signal, error text and elapsed time. Scripts stage the awkward
 * cases, like a grandchild that outlives its parent or output larger than a pipe, and short
 * contexts end runs that would otherwise last 30 seconds. LookPath is tried against a temporary
 * directory of prepared files. The checks rely on process-wide state (the child list, environment,
 * signals and current directory), so these tests must not run at the same time inside one process.
 */
#include "internal/process/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;

// The other fields keep their defaults, so a run built this way has empty standard input, separate
// output pipes and the default caps.
ProcessSpec Program(std::string name) {
  ProcessSpec spec;
  spec.program = std::move(name);
  return spec;
}

// The script travels as a single argument to sh, which is what gives a test redirections,
// background jobs and $$. Errors from such a run therefore name "sh", not the command inside the
// script.
ProcessSpec Sh(std::string script) {
  ProcessSpec spec = Program("sh");
  spec.args = {"-c", std::move(script)};
  return spec;
}

// True when this process has no child left, running or zombie.
bool NoChildrenLeft() {
  // With WNOHANG, waitpid returns 0 while a child still runs and a pid when it has just reaped a
  // zombie. Only -1 with ECHILD means that none was left. Grandchildren don't count, as waitpid
  // sees direct children alone.
  int status;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(RunProcessTest, StdinComesBackThroughCat) {
  // The explicit length 3 keeps the NUL inside "a\0b"; built from the literal alone the string
  // would stop at "a". cat exits once its input ends, so the empty case also shows that the pipe
  // is closed when there is nothing to write.
  for (std::string input : {std::string(), std::string("hello\n"), std::string("a\0b", 3)}) {
    ProcessSpec spec;
    spec.program = "cat";
    spec.stdin_data = input;
    auto result = RunProcess(Context::Background(), spec);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->stdout_data, input);
    EXPECT_EQ(result->stderr_data, "");
    EXPECT_TRUE(result->Succeeded());
  }
}

TEST(RunProcessTest, ArgumentsReachTheProgramVerbatim) {
  ProcessSpec spec;
  spec.program = "printf";
  // printf repeats its format for each remaining argument, so the bar marks where one ends. The
  // last, empty argument still yields its own bar, hence the "||" at the end of the expected text;
  // a dropped argument would leave just one.
  spec.args = {"%s|", "a b", "$HOME", ";", "`id`", ""};
  auto result = RunProcess(Context::Background(), spec);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->stdout_data, "a b|$HOME|;|`id`||");
}

TEST(RunProcessTest, LargeInputAndOutputOnBothStreamsDoNotDeadlock) {
  constexpr size_t kSize = 10u << 20;
  std::string input(kSize, '\0');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two chunks.
  // A lost or swapped 64 KiB block shifts it by 65536 % 251 = 25 places and the comparison fails.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 131 % 251);
  // stderr fills while stdout echoes stdin: the runner must drain both while
  // it is still writing.
  ProcessSpec spec = Sh("head -c 10485760 /dev/zero >&2 & cat; wait");
  // The background head gets no part of this input, since cat runs in the foreground and reads it.
  // The final wait keeps the shell alive until head has written its 10 MiB, so the result does not
  // hang on the short drain after exit.
  spec.stdin_data = input;
  auto result = RunProcess(Context::Background().WithTimeout(60s), spec);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Succeeded());
  EXPECT_EQ(result->stdout_data.size(), kSize);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 10 MiB strings.
  EXPECT_TRUE(result->stdout_data == input);
  EXPECT_EQ(result->stderr_data, std::string(kSize, '\0'));
}

TEST(RunProcessTest, ChildThatIgnoresStdinIsNotAnError) {
  ProcessSpec spec;
  spec.program = "true";
  // 4 MiB is far more than a pipe holds by default, so the write cannot complete before the
  // program exits without reading. The broken pipe has to be treated as the end of input, not as a
  // failed run.
  spec.stdin_data = std::string(4u << 20, 'x');
  auto result = RunProcess(Context::Background(), spec);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Succeeded());
}

// $$ is the shell's own pid, so the kill scripts end the direct child by signal. exit_code then
// keeps its initial -1, and Succeeded() must be false even though the call itself returns a
// result.
TEST(RunProcessTest, ExitStatusAndSignal) {
  struct Case {
    const char* name;
    const char* script;
    int exit_code;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"success", "exit 0", 0, std::nullopt},
      {"exit status", "echo out; echo err >&2; exit 3", 3, std::nullopt},
      {"terminated", "kill -TERM $$", -1, SIGTERM},
      {"killed", "kill -KILL $$", -1, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = RunProcess(Context::Background(), Sh(c.script));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->exit_code, c.exit_code);
    EXPECT_EQ(result->term_signal, c.signal);
    EXPECT_EQ(result->Succeeded(), c.exit_code == 0 && !c.signal);
  }
  auto result = RunProcess(Context::Background(), Sh("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_data, "out\n");
  EXPECT_EQ(result->stderr_data, "err\n");
}

TEST(RunProcessTest, DeadlineKillsAndReapsTheChild) {
  struct Case {
    const char* name;
    ProcessSpec spec;
  };
  // 30 seconds is far beyond the 200 ms deadline and the one second allowed below, so a run that
  // waits for a natural exit cannot pass by luck.
  ProcessSpec sleep_spec;
  sleep_spec.program = "sleep";
  sleep_spec.args = {"30"};
  const Case cases[] = {
      {"sleeping", sleep_spec},
      // Closed its output first: the runner is then waiting for the exit.
      {"output closed", Sh("exec >&- 2>&-; sleep 30")},
      {"stdin never read", [] {
         ProcessSpec s = Sh("sleep 30");
         // 1 MiB does not fit in a default pipe that nobody reads, so the deadline arrives while
         // input is still waiting to be written.
         s.stdin_data = std::string(1u << 20, 'x');
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    auto result = RunProcess(Context::Background().WithTimeout(200ms), c.spec);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Is(ErrDeadlineExceeded())) << result.error().message();
    EXPECT_LT(took, 1s);
    // Must follow the call directly: a child that was killed but not yet reaped would still be
    // found here as a zombie.
    EXPECT_TRUE(NoChildrenLeft());
  }
}

TEST(RunProcessTest, CancelKillsTheChild) {
  Context ctx = Context::Background().WithCancel();
  // The lambda holds a copy of the context, and cancelling that copy must end the run that was
  // given ctx. The 100 ms delay lets the child start first, so this covers a running child and not
  // a context that has already ended.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  const auto start = Clock::now();
  auto result = RunProcess(ctx, spec);
  // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying a
  // joinable std::thread terminates the process.
  canceller.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrCanceled())) << result.error().message();
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_TRUE(NoChildrenLeft());
}

// True once the pid is dead: gone, or a zombie that init has yet to reap.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
  // The deadline is tested before each look, so a limit of zero returns false without checking the
  // pid.
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    // Signal 0 delivers nothing and just tests whether the pid exists. A zombie still counts as
    // existing, which is why /proc is read as well.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name sits in parentheses and may itself contain spaces or a ')', so the last one
    // is the reliable mark. In "123 (sleep) Z 1" it is at index 10 and the state letter at 12, two
    // further on. A file that could not be read gives an empty line and another round.
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(RunProcessTest, GrandchildHoldingOutputDoesNotHoldTheCall) {
  // The child exits at once; the sleeping grandchild keeps stdout and stderr.
  const auto start = Clock::now();
  // The script prints the grandchild's pid on standard output before exiting. Returning within 2
  // seconds, against a sleep of 30 and a deadline of 20, shows that the child's exit ended the
  // call.
  auto result = RunProcess(Context::Background().WithTimeout(20s),
                           Sh("sleep 30 & echo $!; echo bye >&2; exit 3"));
  const auto took = Clock::now() - start;
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->stderr_data, "bye\n");
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(NoChildrenLeft());
  const pid_t grandchild = std::stoi(result->stdout_data);
  // This guard must come before the kill: pid 0 would signal this process's own group, and -1
  // every process it may signal.
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
}

TEST(RunProcessTest, EndedContextKillsTheWholeGroup) {
  // The child waits for its grandchild: both must go when the deadline hits.
  ProcessSpec spec = Sh("sleep 30 & echo $! >&2; wait");
  std::string announced;
  // The pid is collected through the sink because a run ended by its context returns an error,
  // with no result to read output from.
  spec.stderr_sink = [&](std::string_view bytes) { announced.append(bytes); };
  auto result = RunProcess(Context::Background().WithTimeout(300ms), spec);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrDeadlineExceeded())) << result.error().message();
  EXPECT_TRUE(NoChildrenLeft());
  // std::stoi throws on an empty string, so a pid that never arrived has to stop the test here.
  ASSERT_FALSE(announced.empty());
  const pid_t grandchild = std::stoi(announced);
  // The grandchild is not this process's child and cannot be waited for here. Its end is polled
  // for instead, with time for whoever inherits it to reap it.
  EXPECT_TRUE(GoneWithin(grandchild, 5s));
}

TEST(RunProcessTest, StderrSinkSeesOutputWhileTheChildRuns) {
  ProcessSpec spec = Sh("echo 'touch your key' >&2; sleep 0.5; echo more >&2; echo out");
  std::vector<std::pair<std::string, Clock::duration>> pieces;
  const auto start = Clock::now();
  // The view owns no bytes, so each piece is copied along with its arrival time. The pause between
  // the two echoes keeps them from being merged into one piece.
  spec.stderr_sink = [&](std::string_view bytes) {
    pieces.emplace_back(std::string(bytes), Clock::now() - start);
  };
  auto result = RunProcess(Context::Background().WithTimeout(20s), spec);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->stdout_data, "out\n");
  EXPECT_EQ(result->stderr_data, "");  // handed on, not kept
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces.front().first, "touch your key\n");
  // The child sleeps 500 ms after its first message, so that piece should arrive about 500 ms
  // before the end. Asking for 300 ms leaves 200 for scheduling delays, while output handed over
  // only at exit would fail.
  EXPECT_LT(pieces.front().second, took - 300ms);  // before the child ended

  // The cap still holds for what is handed on.
  ProcessSpec capped = Sh("head -c 100 /dev/zero >&2");
  capped.max_stderr_bytes = 10;
  capped.stderr_sink = [](std::string_view) {};
  auto over = RunProcess(Context::Background().WithTimeout(20s), capped);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "exec: \"sh\": standard error exceeds the limit of 10 bytes");
}

TEST(RunProcessTest, CombinedOutputKeepsTheOrderOfWrites) {
  // Lines alternate between the streams; read from two pipes in turns they
  // would come back grouped by stream, from one pipe in the order written.
  ProcessSpec spec = Sh(
      "i=0; while [ $i -lt 500 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done; "
      "printf tail >&2");
  // The sink is set as well, to show that combined output takes precedence over it.
  spec.combined_output = true;
  bool sink_called = false;
  spec.stderr_sink = [&](std::string_view) { sink_called = true; };
  auto result = RunProcess(Context::Background().WithTimeout(30s), spec);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  std::string want;
  for (int i = 0; i < 500; ++i) want += fmt::format("out{}\nerr{}\n", i, i);
  // The last write has no newline, so this also catches a reader that holds back or drops an
  // unfinished line.
  want += "tail";
  EXPECT_EQ(result->stdout_data, want);
  EXPECT_EQ(result->stderr_data, "");
  EXPECT_FALSE(sink_called);
  EXPECT_TRUE(result->Succeeded());
}

TEST(RunProcessTest, CombinedOutputIsDrainedAndCappedAsOne) {
  // More than a pipe holds from both streams at once, while stdin is fed.
  constexpr size_t kSize = 4u << 20;
  ProcessSpec big = Sh("head -c 4194304 /dev/zero >&2 & cat; wait");
  big.stdin_data = std::string(kSize, 'i');
  big.combined_output = true;
  auto result = RunProcess(Context::Background().WithTimeout(60s), big);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // head and cat run side by side, so how their bytes interleave is not fixed. The total of 8 MiB
  // and the count of 'i' hold for any order: half must be the echoed input and the rest zeros from
  // standard error.
  EXPECT_EQ(result->stdout_data.size(), 2 * kSize);
  EXPECT_EQ(std::count(result->stdout_data.begin(), result->stdout_data.end(), 'i'),
            static_cast<std::ptrdiff_t>(kSize));

  // Standard error counts towards the one cap; its own cap is not used.
  ProcessSpec capped = Sh("head -c 6 /dev/zero; head -c 6 /dev/zero >&2");
  capped.combined_output = true;
  // Each stream writes 6 bytes, which is under the cap by itself; together they make 12 and pass
  // 10. The zero standard error cap would fail the run with a different message if it were
  // applied.
  capped.max_stdout_bytes = 10;
  capped.max_stderr_bytes = 0;
  auto over = RunProcess(Context::Background().WithTimeout(20s), capped);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "exec: \"sh\": standard output exceeds the limit of 10 bytes");
  EXPECT_TRUE(NoChildrenLeft());

  // A child that closes its standard output still reaches the pipe through
  // standard error, and a failing exit status comes back as usual.
  ProcessSpec closed = Sh("exec 1>&-; echo late >&2; exit 3");
  closed.combined_output = true;
  auto late = RunProcess(Context::Background().WithTimeout(20s), closed);
  ASSERT_TRUE(late.has_value()) << late.error().message();
  EXPECT_EQ(late->stdout_data, "late\n");
  EXPECT_EQ(late->exit_code, 3);
}

// A stream of `size` bytes made on demand, failing after `fail_after` when set.
class PatternReader final : public Reader {
 public:
  PatternReader(size_t size, std::optional<size_t> fail_after = std::nullopt)
      : left_(size), fail_after_(fail_after) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    // Checked before serving, so the failure comes on the first read after the threshold is
    // reached. With a threshold of 1 MiB and 64 KiB requests, 16 reads succeed and the 17th fails.
    if (fail_after_ && served_ >= *fail_after_) return Fail(Error::New("disk on fire"));
    // Once left_ is down to zero this gives 0 bytes, which marks the end of the stream.
    const size_t n = std::min(size, left_);
    std::memset(buffer, 'z', n);
    left_ -= n;
    served_ += n;
    // Records the size asked for, not the size served, so an oversized request shows even when few
    // bytes remain.
    max_request_ = std::max(max_request_, size);
    return n;
  }
  size_t max_request() const { return max_request_; }

 private:
  size_t left_;
  std::optional<size_t> fail_after_;
  size_t served_ = 0;
  size_t max_request_ = 0;
};

TEST(RunProcessTest, StdinReaderIsStreamedInChunks) {
  PatternReader input(40u << 20);  // 40 MiB, never held whole
  ProcessSpec spec = Sh("wc -c");
  spec.stdin_reader = &input;
  spec.stdin_data = "ignored when a reader is given";
  auto result = RunProcess(Context::Background().WithTimeout(60s), spec);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // wc must count 41943040 bytes, the whole stream and none of stdin_data. std::stoull skips the
  // leading blanks that some versions of wc print.
  EXPECT_EQ(std::stoull(result->stdout_data), 40ull << 20);
  // The largest single request may be 64 KiB, which is what shows that the 40 MiB were not asked
  // for at once.
  EXPECT_LE(input.max_request(), 64u << 10);

  StringReader empty("");
  ProcessSpec none = Sh("wc -c");
  none.stdin_reader = &empty;
  auto zero = RunProcess(Context::Background().WithTimeout(20s), none);
  ASSERT_TRUE(zero.has_value()) << zero.error().message();
  EXPECT_EQ(std::stoull(zero->stdout_data), 0u);

  // Fails after 1 MiB of 10, in the middle of the run. cat would exit with 0 on a shortened input,
  // so the read error has to win over the child's status or truncated data would pass as success.
  PatternReader failing(10u << 20, 1u << 20);
  ProcessSpec broken = Sh("cat >/dev/null");
  broken.stdin_reader = &failing;
  auto failed = RunProcess(Context::Background().WithTimeout(20s), broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "reading standard input for \"sh\": disk on fire");
  EXPECT_TRUE(NoChildrenLeft());
}

TEST(RunProcessTest, EndedContextStartsNothing) {
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  // The script would succeed if it were left to run, so the error can only come from the context,
  // which had ended before the call.
  auto result = RunProcess(ctx, Sh("exit 0"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrCanceled()));
}

TEST(RunProcessTest, ProgramThatCannotStart) {
  auto missing = RunProcess(Context::Background(), Program("varnel-no-such-program"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "exec: \"varnel-no-such-program\": executable file not found in $PATH");
  EXPECT_TRUE(missing.error().Is(ErrNotFound()));

  // A name with a slash skips the PATH search, so the failure is the system's own error from
  // starting the program. It must not match ErrNotFound, which callers use to recognise a name
  // missing from PATH.
  auto bad_path = RunProcess(Context::Background(), Program("/nonexistent/prog"));
  ASSERT_FALSE(bad_path.has_value());
  EXPECT_EQ(bad_path.error().message(), "fork/exec /nonexistent/prog: no such file or directory");
  EXPECT_FALSE(bad_path.error().Is(ErrNotFound()));
}

TEST(RunProcessTest, OutputCaps) {
  struct Case {
    const char* name;
    const char* script;
    size_t max_stdout;
    size_t max_stderr;
    const char* error;  // nullptr: succeeds with max_stdout bytes of output
  };
  constexpr size_t kNoCap = SIZE_MAX;
  // A cap is the largest size still allowed: 1000 bytes pass a cap of 1000 and 1001 do not. Under
  // a zero cap, the single newline from echo is already too much. cat /dev/zero never ends by
  // itself, so that case needs the kill. With SIZE_MAX, arithmetic such as cap + 1 would wrap to
  // 0, and 70000 bytes take more than one 64 KiB read.
  const Case cases[] = {
      {"stdout at cap", "head -c 1000 /dev/zero", 1000, 10, nullptr},
      {"stderr at cap", "head -c 10 /dev/zero >&2", 0, 10, nullptr},
      {"stdout past cap", "head -c 1001 /dev/zero", 1000, 10,
       "exec: \"sh\": standard output exceeds the limit of 1000 bytes"},
      {"stdout far past cap", "cat /dev/zero", 1000, 10,
       "exec: \"sh\": standard output exceeds the limit of 1000 bytes"},
      {"stderr past cap", "head -c 11 /dev/zero >&2", 1000, 10,
       "exec: \"sh\": standard error exceeds the limit of 10 bytes"},
      {"zero cap", "echo", 0, 0, "exec: \"sh\": standard output exceeds the limit of 0 bytes"},
      {"largest cap", "head -c 70000 /dev/zero >&2", 0, kNoCap, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec spec = Sh(c.script);
    spec.max_stdout_bytes = c.max_stdout;
    spec.max_stderr_bytes = c.max_stderr;
    auto result = RunProcess(Context::Background().WithTimeout(30s), spec);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_TRUE(result->Succeeded());
      // In the cases that succeed, max_stdout doubles as the expected size: 1000 for the first,
      // and 0 where the script writes to standard error alone.
      EXPECT_EQ(result->stdout_data.size(), c.max_stdout);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
    }
    EXPECT_TRUE(NoChildrenLeft());
  }
}

TEST(RunProcessTest, ExtraEnvironmentOverridesAndAdds) {
  ScopedEnv existing("VARNEL_PROCESS_TEST_A", "old");
  ProcessSpec spec = Sh("printf '%s,%s,%s' \"$VARNEL_PROCESS_TEST_A\" \"$VARNEL_PROCESS_TEST_B\" "
                        "\"${HOME:+home}\"");
  // The first entry must replace the inherited "old" instead of standing beside it. The second has
  // a value containing '=', so the name ends at the first one and the value is "x=y".
  spec.extra_env = {"VARNEL_PROCESS_TEST_A=new", "VARNEL_PROCESS_TEST_B=x=y"};
  auto result = RunProcess(Context::Background(), spec);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // HOME is not in extra_env, so seeing it in the child shows that the rest of the environment is
  // passed on. The script prints a fixed word in place of the path.
  const bool has_home = std::getenv("HOME") != nullptr;
  EXPECT_EQ(result->stdout_data, std::string("new,x=y,") + (has_home ? "home" : ""));
}

TEST(RunProcessTest, SigpipeDoesNotReachTheCaller) {
  // The child reads a little and exits while we are still writing: the write
  // fails with EPIPE, which must neither kill this process nor leave a
  // SIGPIPE pending for it.
  ProcessSpec spec = Sh("head -c 10 >/dev/null");
  // 8 MiB against the 10 bytes head reads makes sure that input is still unwritten when the child
  // exits.
  spec.stdin_data = std::string(8u << 20, 'x');
  auto result = RunProcess(Context::Background(), spec);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Succeeded());
  sigset_t pending;
  // sigpending reports signals that were raised while blocked. Blocking SIGPIPE around the write
  // is therefore not enough: one left pending would strike as soon as the caller unblocked it.
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

class LookPathTest : public ::testing::Test {
 protected:
  // Three entries share one directory: an executable file, a file without execute permission, and
  // a directory. Directories normally carry execute bits too, so a lookup that tests permission
  // alone would wrongly accept adir.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "bin");
    MakeFile(dir_ / "bin" / "tool", 0755);
    MakeFile(dir_ / "bin" / "plain", 0644);
    std::filesystem::create_directories(dir_ / "bin" / "adir");
  }
  static void MakeFile(const std::filesystem::path& p, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the script is completely
    // written, and no longer open for writing, by the time a test executes it.
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    ::chmod(p.c_str(), mode);
  }

  TempDir tmp_;
  // Declared after tmp_ because members are initialised in order and this one is taken from it.
  const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(LookPathTest, SearchesAbsoluteEntriesForExecutableFiles) {
  const std::string bin = (dir_ / "bin").string();
  struct Case {
    const char* name;
    std::string path_env;
    std::string program;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"found", "/nonexistent:" + bin, "tool", bin + "/tool"},
      {"trailing slash", bin + "/", "tool", bin + "/tool"},
      {"first match wins", bin + ":" + bin + "/adir", "tool", bin + "/tool"},
      {"not executable", bin, "plain", std::nullopt},
      {"directory", bin, "adir", std::nullopt},
      {"absent", bin, "nothing", std::nullopt},
      {"empty name", bin, "", std::nullopt},
      {"with slash, executable", "", bin + "/tool", bin + "/tool"},
      {"with slash, not executable", "", bin + "/plain", std::nullopt},
      // The current directory is never searched, spelled any way.
      {"relative entry", "bin", "tool", std::nullopt},
      {"empty entry", ":", "tool", std::nullopt},
      {"dot entry", ".:./bin", "tool", std::nullopt},
  };
  const auto old_cwd = std::filesystem::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path("PATH", c.path_env);
    // Each relative case runs where a careless search would succeed: inside bin for "." and empty
    // entries, and in its parent for the entry "bin". Without that, nullopt would prove nothing.
    // The std::string makes the name comparison look at characters, not pointers.
    std::filesystem::current_path(c.path_env == ":" || c.name == std::string("dot entry")
                                      ? dir_ / "bin"
                                      : dir_);
    EXPECT_EQ(LookPath(c.program), c.want);
    // EXPECT_EQ does not leave the loop on failure, so the old directory is restored after each
    // case and the temporary one is not left as the current directory.
    std::filesystem::current_path(old_cwd);
  }
}

TEST_F(LookPathTest, RunProcessStartsWhatLookPathFinds) {
  // PATH holds just the temporary directory, so "tool" can be found nowhere else. The script still
  // starts because its first line names /bin/sh by absolute path, and exit is built into the
  // shell.
  ScopedEnv path("PATH", (dir_ / "bin").string());
  auto result = RunProcess(Context::Background(), Program("tool"));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Succeeded());
}

}  // namespace
}  // namespace varnel
