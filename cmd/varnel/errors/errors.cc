/*
 * Turns errors into process exit statuses and builds the reference page that lists those statuses.
 * A typed verification error goes through LookupExitCodeForError, is frozen with its code by
 * WrapError, and is read back by ExitCode. The page takes a separate path: GenerateExitCodeDocs
 * reads the exit-code source, has ParseExitCodes extract the rows, sorts them and writes a
 * Markdown table.
 */
#include "cmd/varnel/errors/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "cmd/varnel/errors/exit_codes.h"
#include "internal/base/strings.h"
#include "internal/io/file.h"
#include "internal/io/writer.h"
#include "pkg/varnel/verify_errors.h"

namespace varnel::errors {
namespace {

// Stripping the carriage return lets a source with CRLF line ends parse like one with LF.
std::string_view Trim(std::string_view s) { return TrimAscii(s, " \t\r"); }

bool WriteAll(int fd, std::string_view text) { return WriteAllFd(fd, text, "").has_value(); }

}  // namespace

// The first match wins, so the order of the tests decides the code of a joined error: one holding
// both no-signatures and no-matching-signatures gives 12, not 10.
int LookupExitCodeForError(const Error& err) {
  if (err.As<ErrNoMatchingSignatures>()) return exitcodes::kNoMatchingSignatures;
  if (err.As<ErrImageTagNotFound>()) return exitcodes::kImageTagNotFound;
  if (err.As<ErrNoSignaturesFound>()) return exitcodes::kNoSignaturesFound;
  if (err.As<ErrNoCertificateFoundOnSignature>()) return exitcodes::kNoCertificateFound;
  return 1;
}

// Wrap once: the lookup does not test for VarnelError, so wrapping a result of this function again
// gives code 1 whatever the first code was.
Error WrapError(const Error& err) {
  auto detail = std::make_shared<VarnelError>();
  detail->Message = err.message();
  detail->Code = LookupExitCodeForError(err);
  return Error::Typed(err.message(), std::move(detail));
}

int ExitCode(const Error& err) {
  if (const auto* v = err.As<VarnelError>()) return v->Code;
  return 1;
}

Error NewUnavailableError(std::string road) {
  auto detail = std::make_shared<UnavailableError>();
  detail->Road = road;
  return Error::Typed(fmt::format("{} is unavailable in this build of varnel", road), std::move(detail));
}

Result<std::vector<ErrorCode>> ParseExitCodes(std::string_view source) {
  std::vector<ErrorCode> out;
  std::set<int> seen;
  std::vector<std::string> doc;
  std::istringstream in{std::string(source)};
  std::string raw;
  int line_no = 0;
  while (std::getline(in, raw)) {
    ++line_no;
    std::string_view line = Trim(raw);
    if (line.substr(0, 3) == "///") {
      doc.emplace_back(Trim(line.substr(3)));
      continue;
    }
    // A blank line or plain comment lands here too and drops the collected text, so documentation
    // must touch its declaration.
    if (line.find("constexpr") == std::string_view::npos) {
      doc.clear();
      continue;
    }
    size_t eq = line.find('=');
    size_t semi = line.rfind(';');
    if (eq == std::string_view::npos || semi == std::string_view::npos || semi < eq) {
      return Fail(Errorf("exit-code source line {}: expected \"name = value;\"", line_no));
    }
    std::string_view value = Trim(line.substr(eq + 1, semi - eq - 1));
    // Nine digits at most keeps the value within a 32-bit int (999999999), so std::stoi below
    // cannot throw. Signs, expressions, names and hex fail the digit test.
    bool literal = !value.empty() && value.size() <= 9 &&
                   std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!literal) {
      return Fail(Errorf("exit-code source line {}: value {} is not a plain decimal literal",
                         line_no, value));
    }
    int code = std::stoi(std::string(value));
    if (!seen.insert(code).second) return Fail(Errorf("duplicate exit-code found: {}", code));
    std::string text;
    for (size_t i = 0; i < doc.size(); ++i) text += (i ? " " : "") + doc[i];
    // An undocumented constant still gets a row, with a doc of just "\n".
    out.push_back({code, text + "\n"});
    doc.clear();
  }
  return out;
}

Status GenerateExitCodeDocs(const std::string& dir) {
  auto source = ReadFile(std::string(kExitCodeSource));
  if (!source) return Fail(source.error());
  auto codes = ParseExitCodes(*source);
  if (!codes) return Fail(codes.error());
  std::sort(codes->begin(), codes->end(),
                   [](const ErrorCode& a, const ErrorCode& b) { return a.code < b.code; });
  const std::string path = dir + "/varnel_exit_codes.md";
  // Opened only after reading and parsing succeed, because O_TRUNC empties an existing page; a bad
  // source leaves the old one untouched.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    Error err = Errorf("open {}: {}", path, std::strerror(errno));
    WriteAll(STDOUT_FILENO, err.message());
    return Fail(err);
  }
  WriteAll(fd, "# Exit codes for varnel CLI\n\n");
  WriteAll(fd, "> The following exit codes may be subject to change\n\n");
  WriteAll(fd, "| Exit code | Meaning |\n");
  WriteAll(fd, "| :----: | :---- |\n");
  for (const auto& c : *codes) {
    std::string doc = c.doc;
    // A line end inside the row would break the table: "Twelve.\n" with code 12 becomes "| 12 |
    // Twelve.|".
    if (size_t nl = doc.find('\n'); nl != std::string::npos) doc.erase(nl, 1);
    if (!WriteAll(fd, fmt::format("| {} | {}|\n", c.code, doc))) {
      // The message is built before close, which could overwrite errno.
      Error err = Errorf("write {}: {}", path, std::strerror(errno));
      ::close(fd);
      return Fail(err);
    }
  }
  ::close(fd);
  return {};
}

}  // namespace varnel::errors
