/*
 * Runs the run steps through a small real command tree while fake bodies take the place of the
 * real ones, so the tests see exactly what a command line turns into by the time it reaches a
 * body. A Harness parses the line into a flag record, applies the environment fallback and calls
 * the step under test; the fakes copy their arguments into the Recorder the Harness owns. The
 * hand-over tests then compare those copies with tables that name the flag behind a record field.
 * The later tests look at error texts, warnings, the order of checks and deadlines, where an empty
 * call list proves that a check failed before the pre-flight or a body ran. A Harness keeps its
 * parsed flags and recorded calls between runs, so a test that needs a clean start builds a new
 * one.
 */
#include "cmd/varnel/cli/run/run.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/errors/errors.h"
#include "internal/cli/command.h"
#include "internal/cli/flags.h"
#include "internal/publicinstance/public_instance.h"
#include "internal/ui/env.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"

namespace varnel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// ---- recording bodies ----

// Every fake body records what it was given, then answers the error set
// for it, or, with wait_for_context, waits until its context ends.
struct Recorder {
  // Names in the order the fakes were called, the signing pre-flight included. Tests compare the
  // whole list, so a step that called the pre-flight twice or a body out of turn would show here.
  std::vector<std::string> calls;
  // Keyed by the name a fake passes to Answer, which is the name of its Bodies member. A key that
  // matches none of these names has no effect: the body then succeeds.
  std::map<std::string, Error> fail;
  bool wait_for_context = false;
  // The context of the latest call. A signing command overwrites the pre-flight's context with
  // that of its body, and the copy outlives the run, so a test can still ask for its deadline or
  // whether it is done after the step has returned.
  std::optional<Context> ctx;
  // The KeyOpts as the step built them, copied before the fake pre-flight adds to them. Comparing
  // this copy with key_opts separates what the step filled in from what the pre-flight completed.
  std::optional<options::KeyOpts> loaded;
  std::optional<signcommon::TrustInputs> trust;
  // One entry for each body call that carries KeyOpts, so sign-blob with two blobs adds two. The
  // pre-flight does not add one; its copy goes to loaded.
  std::vector<options::KeyOpts> key_opts;
  std::optional<options::SignOptions> sign;
  // Most fakes replace this list, but Attest appends its single image per call. After a loop over
  // images it therefore shows how far the loop got.
  Args args;
  std::vector<sign::SignBlobArgs> blobs;
  std::vector<AttestCommand> attest;
  std::optional<AttestBlobCommand> attest_blob;
  // Filled by the fakes of verify, dockerfile verify and manifest verify alike, the last two from
  // the VerifyCommand inside their own record. That lets one table of rows check three commands.
  std::optional<VerifyCommand> verify;
  std::optional<VerifyAttestationCommand> verify_att;
  std::optional<verify::VerifyBlobCmd> verify_blob;
  std::optional<VerifyBlobAttestationCommand> verify_blob_att;
  std::optional<VerifyDockerfileCommand> dockerfile;
  std::optional<VerifyManifestCommand> manifest;
  // The plain text arguments of bodies that take no record. Their order is the one the fake writes
  // them in, with a switch stored as a word or as an empty string, so one vector comparison covers
  // the whole call.
  std::vector<std::string> texts;

  // Called last by each fake, after it has stored its arguments, so a call that is made to fail is
  // still recorded in full. The name is noted before any waiting or failing, and wait_for_context
  // takes precedence over an error set in fail.
  Status Answer(const std::string& name, const Context& c) {
    calls.push_back(name);
    ctx = c;
    if (wait_for_context) {
      // Polls for at most about ten seconds (1000 rounds of 10ms), so a step that forgot its
      // deadline ends in a clear failure instead of hanging the test run.
      for (int i = 0; i < 1000 && !c.Done(); ++i) c.Sleep(10ms);
      if (!c.Done()) return Fail(Error::New("the context never ended"));
      // Answers the context's own error, as a body interrupted by its deadline would.
      // ExpectDeadline relies on this to recognise the deadline error after it has passed through
      // the step.
      return Fail(*c.Err());
    }
    if (auto it = fail.find(name); it != fail.end()) return Fail(it->second);
    return {};
  }
};

// Builds a Bodies table whose functions hold a reference to the recorder, so the recorder must
// outlive the table and must not move while the table is in use.
Bodies Fake(Recorder& r) {
  Bodies b;
  b.LoadTrustedMaterialAndSigningConfig = [&r](const Context& c, options::KeyOpts& ko,
                                               const signcommon::TrustInputs& in) {
    // The copy has to come before TrustedMaterial is set below. Taken afterwards, it could no
    // longer show the KeyOpts as the step handed them over.
    r.loaded = ko;
    r.trust = in;
    // A mark that nothing else in the fakes sets. If a body later receives KeyOpts with
    // TrustedMaterial in them, the step passed on the object the pre-flight changed and not an
    // earlier copy.
    ko.TrustedMaterial = std::make_shared<root::BaseTrustedMaterial>();
    return r.Answer("LoadTrustedMaterialAndSigningConfig", c);
  };
  // Takes the whole list of images in one call, unlike Attest below, which is called once per
  // image. The error texts differ accordingly: "signing [a b]" against "signing first".
  b.Sign = [&r](const Context& c, const options::RootOptions&, const options::KeyOpts& ko,
                const options::SignOptions& o, const Args& a) {
    r.key_opts.push_back(ko);
    r.sign = o;
    r.args = a;
    return r.Answer("Sign", c);
  };
  b.SignBlob = [&r](const Context& c, const options::RootOptions&, options::KeyOpts& ko,
                    const sign::SignBlobArgs& a) {
    r.key_opts.push_back(ko);
    r.blobs.push_back(a);
    return r.Answer("SignBlob", c);
  };
  b.Attest = [&r](const Context& c, const AttestCommand& cmd, const std::string& image) {
    r.attest.push_back(cmd);
    r.key_opts.push_back(cmd.KeyOpts);
    // Appends instead of assigning because the step calls this body in a loop. With images "first"
    // and "second" and a failure on the first, the list ends as just "first".
    r.args.push_back(image);
    return r.Answer("Attest", c);
  };
  b.AttestBlob = [&r](const Context& c, const AttestBlobCommand& cmd, const std::string& artifact) {
    r.attest_blob = cmd;
    r.key_opts.push_back(cmd.KeyOpts);
    // Stores a list of one string even when the artifact is empty, so attest-blob without a blob
    // reads as one empty argument, not as an empty list.
    r.args = {artifact};
    return r.Answer("AttestBlob", c);
  };
  b.Verify = [&r](const Context& c, const VerifyCommand& cmd, const Args& a) {
    r.verify = cmd;
    r.args = a;
    return r.Answer("Verify", c);
  };
  b.VerifyAttestation = [&r](const Context& c, const VerifyAttestationCommand& cmd, const Args& a) {
    r.verify_att = cmd;
    r.args = a;
    return r.Answer("VerifyAttestation", c);
  };
  b.VerifyBlob = [&r](const Context& c, verify::VerifyBlobCmd& cmd, const std::string& blob) {
    r.verify_blob = cmd;
    r.key_opts.push_back(cmd.KeyOpts);
    r.args = {blob};
    return r.Answer("VerifyBlob", c);
  };
  b.VerifyBlobAttestation = [&r](const Context& c, const VerifyBlobAttestationCommand& cmd,
                                 const std::string& blob) {
    r.verify_blob_att = cmd;
    r.key_opts.push_back(cmd.KeyOpts);
    r.args = {blob};
    return r.Answer("VerifyBlobAttestation", c);
  };
  b.VerifyDockerfile = [&r](const Context& c, const VerifyDockerfileCommand& cmd, const Args& a) {
    r.dockerfile = cmd;
    // Lifts the embedded VerifyCommand into the field plain verify uses, so the rows for
    // VerifyCommand apply here unchanged; dockerfile keeps the rest, such as BaseImageOnly.
    r.verify = cmd.VerifyCommand;
    r.args = a;
    return r.Answer("VerifyDockerfile", c);
  };
  b.VerifyManifest = [&r](const Context& c, const VerifyManifestCommand& cmd, const Args& a) {
    r.manifest = cmd;
    r.verify = cmd.VerifyCommand;
    r.args = a;
    return r.Answer("VerifyManifest", c);
  };
  b.AttachSignature = [&r](const Context& c, const options::AttachSignatureOptions& o,
                           const std::string& image) {
    r.texts = {o.Signature, image};
    return r.Answer("AttachSignature", c);
  };
  b.AttachSBOM = [&r](const Context& c, const options::RegistryOptions&,
                      const options::RegistryExperimentalOptions&, const std::string& sbom,
                      const std::string& media_type, const std::string& image) {
    r.texts = {sbom, media_type, image};
    return r.Answer("AttachSBOM", c);
  };
  b.AttachAttestation = [&r](const Context& c, const options::RegistryOptions&,
                             const std::vector<std::string>& atts, const std::string& image) {
    r.texts = atts;
    r.texts.push_back(image);
    return r.Answer("AttachAttestation", c);
  };
  b.BundleCreate = [&r](const Context& c, const BundleCreateCmd& cmd) {
    r.texts = {cmd.Out};
    return r.Answer("BundleCreate", c);
  };
  b.SigningConfigCreate = [&r](const Context& c, const SigningConfigCreateCmd& cmd) {
    r.texts = {cmd.Out};
    return r.Answer("SigningConfigCreate", c);
  };
  b.TrustedRootCreate = [&r](const Context& c, const TrustedRootCreateCmd& cmd) {
    r.texts = {cmd.Out};
    return r.Answer("TrustedRootCreate", c);
  };
  b.Clean = [&r](const Context& c, const options::RegistryOptions&, const std::string& type,
                 const std::string& image, bool force) {
    // The switch becomes the word "force" or an empty string so that it can sit in the same vector
    // as the texts and be compared in one go.
    r.texts = {type, image, force ? "force" : ""};
    return r.Answer("Clean", c);
  };
  b.Tree = [&r](const Context& c, const options::TreeOptions&, const std::string& image,
                const Writer& out) {
    // Writes through the writer it was given instead of recording text. The line turns up in
    // Harness::written only if the step passed on the command's output writer.
    out("tree of " + image + "\n");
    return r.Answer("Tree", c);
  };
  b.Load = [&r](const Context& c, const options::LoadOptions& o, const std::string& image) {
    r.texts = {o.Directory, image};
    return r.Answer("Load", c);
  };
  b.Save = [&r](const Context& c, const options::SaveOptions& o, const std::string& image) {
    r.texts = {o.Directory, image};
    return r.Answer("Save", c);
  };
  b.Copy = [&r](const Context& c, const options::CopyOptions&, const std::string& src,
                const std::string& dst) {
    r.texts = {src, dst};
    return r.Answer("Copy", c);
  };
  b.DownloadSignature = [&r](const Context& c, const options::RegistryOptions&,
                             const std::string& image, const Writer& out) {
    out("signatures of " + image + "\n");
    return r.Answer("DownloadSignature", c);
  };
  b.DownloadSBOM = [&r](const Context& c, const options::RegistryOptions&,
                        const options::SBOMDownloadOptions& o, const std::string& image,
                        const Writer&) {
    r.texts = {o.Platform, image};
    return r.Answer("DownloadSBOM", c);
  };
  b.DownloadAttestation = [&r](const Context& c, const options::RegistryOptions&,
                               const options::AttestationDownloadOptions& o,
                               const std::string& image, const Writer&) {
    r.texts = {o.PredicateType, image};
    return r.Answer("DownloadAttestation", c);
  };
  b.Generate = [&r](const Context& c, const options::RegistryOptions&, const std::string& image,
                    const signature::AnnotationsMap& a, const Writer&) {
    r.texts = {image, a.String()};
    return r.Answer("Generate", c);
  };
  b.GenerateKeyPair = [&r](const Context& c, const std::string& kms, const std::string& prefix,
                           const Args& a) {
    r.texts = {kms, prefix};
    r.args = a;
    return r.Answer("GenerateKeyPair", c);
  };
  b.ImportKeyPair = [&r](const Context& c, const options::ImportKeyPairOptions& o, const Args&) {
    r.texts = {o.Key, o.OutputKeyPrefix};
    return r.Answer("ImportKeyPair", c);
  };
  b.Initialize = [&r](const Context& c, const std::string& root, const std::string& mirror,
                      const std::string& checksum, bool staging) {
    r.texts = {root, mirror, checksum, staging ? "staging" : ""};
    return r.Answer("Initialize", c);
  };
  b.PublicKey = [&r](const Context& c, const PublicKeyKeyOpts& key, const NamedWriter& out,
                     const PassFunc& pass) {
    // The password function cannot be compared, so only its presence is noted. For "--key k --slot
    // s" the entries are "k", "", "s", "" and "pass", the fourth being the name of the output,
    // which is empty without --outfile.
    r.texts = {key.KeyRef, key.Sk ? "sk" : "", key.Slot, out.Name, pass ? "pass" : ""};
    // Writes before Answer gets to fail. A run that is set to fail has thus already produced
    // output, which is what makes the test of an untouched --outfile meaningful.
    out.Writer("PUBLIC KEY\n");
    return r.Answer("PublicKey", c);
  };
  b.Triangulate = [&r](const Context& c, const options::RegistryOptions&, const std::string& type,
                       const std::string& image) {
    r.texts = {type, image};
    return r.Answer("Triangulate", c);
  };
  b.UploadBlob = [&r](const Context& c, const options::RegistryOptions&,
                      const std::vector<options::FlagFile>& files,
                      const std::map<std::string, std::string>&, const std::string& ct,
                      const std::string& image) {
    // Ends with the content type and the image after a variable number of file paths: one file
    // gives three entries, two files give four.
    r.texts.clear();
    for (const auto& f : files) r.texts.push_back(f.Path);
    r.texts.push_back(ct);
    r.texts.push_back(image);
    return r.Answer("UploadBlob", c);
  };
  b.UploadWasm = [&r](const Context& c, const options::RegistryOptions&, const std::string& file,
                      const std::string& image) {
    r.texts = {file, image};
    return r.Answer("UploadWasm", c);
  };
  b.DebugProviders = [&r](const Context& c, const Writer& out) {
    out("providers\n");
    return r.Answer("DebugProviders", c);
  };
  return b;
}

// ---- one command against the recording bodies ----

// A root with the root options and one command named "cmd" with the flag
// record O, the environment fallback as its pre-run, an optional pre-check
// and the run step under test.
template <typename O>
struct Harness {
  using Step = std::function<Status(const Env&, O&, const Args&)>;
  // The callbacks set up in the constructor capture this object, and the fakes capture rec, so a
  // Harness must stay where it was built: copying or moving it would leave them pointing at the
  // old one.
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>("varnel");
  // Points into the tree owned by root and is set at the end of the constructor. RunWith uses it
  // to look up a flag's kind and default.
  cli::Command* cmd = nullptr;
  options::RootOptions ro;
  // The flags are registered from this record and the step reads it back. Values parsed in one Run
  // stay for the next, which is why tests with several lines mostly build a Harness for each.
  O o;
  Recorder rec;
  // Must be declared after rec, since members are initialised in the order of declaration and the
  // fakes take a reference to it.
  Bodies bodies = Fake(rec);
  std::string out, err;
  std::ostringstream terminal;                // warnings and notices (internal/ui)
  std::string written;                        // the command's output writer
  // The expected side of the comparison: ExpectRows looks a row's flag up here and skips the row
  // when the flag was not on the line.
  std::map<std::string, std::string> values;  // what SetAll put on the line

  explicit Harness(Step step, std::function<Status(const O&)> pre = nullptr) {
    root->CaptureOutput(&out, &err);
    ro.AddFlags(*root);
    auto c = std::make_unique<cli::Command>("cmd");
    o.AddFlags(*c);
    // Fills flags missing from the line from the environment before the step runs. A conflict
    // between one flag on the line and another from a VARNEL_ variable can therefore be found by
    // the step.
    c->PersistentPreRunE = options::BindViper;
    // Reads the record when the command runs, not when the callback is set, so the pre-check sees
    // the parsed values. Commands without a pre-check keep an unset PreRunE.
    if (pre) c->PreRunE = [this, pre](cli::Command&, const Args&) { return pre(o); };
    c->RunE = [this, step](cli::Command&, const Args& args) {
      // Built anew in each call, with references to this object's root options and bodies. The
      // context carries the terminal stream, so warnings land in terminal while the command's own
      // output goes to written, and a test can tell the two apart.
      const Env env{ui::WithEnv(Context::Background(), ui::Env{&terminal, nullptr}), ro, bodies,
                    [this](std::string_view t) { written.append(t); }};
      return step(env, o, args);
    };
    cmd = &root->AddCommand(std::move(c));
  }

  Status Run(std::vector<std::string> args) {
    // The root holds the command under the name "cmd", so the word goes first and the callers list
    // only flags and arguments.
    args.insert(args.begin(), "cmd");
    return root->Execute(args);
  }

  // Runs with every named flag set: a text flag to "v-<name>", a switch to
  // the opposite of its default, unless `given` holds its value.
  Status RunWith(const std::vector<std::string>& flags, Args args,
                 const std::map<std::string, std::string>& given = {}) {
    std::vector<std::string> line;
    for (const auto& name : flags) {
      std::string v;
      // A given value wins, because some flags accept no arbitrary text: "v-timeout" is not a
      // duration and "v-max-workers" is not a number, and the line would be refused before the
      // step ran.
      if (auto it = given.find(name); it != given.end()) {
        v = it->second;
      } else {
        cli::Flag* f = cmd->LookupFlag(name);
        if (!f) {
          // Records a failure without leaving the function, so a misspelt flag in a table is named
          // and the remaining flags are still tried.
          ADD_FAILURE() << "no flag --" << name;
          continue;
        }
        // Picks a value that differs from the flag's default, so a field that still read the
        // default would fail its row. A text flag such as --slot gets "v-slot", which also exposes
        // two fields swapped with each other; a switch with default true gets "false".
        v = f->IsBool() ? (f->def_value == "true" ? "false" : "true") : "v-" + name;
      }
      values[name] = v;
      // Name and value form one word because a switch can be turned off only in this form, as in
      // --check-claims=false; a separate "false" would be taken as an argument.
      line.push_back("--" + name + "=" + v);
    }
    line.insert(line.end(), args.begin(), args.end());
    return Run(line);
  }
};

// ---- hand-over tables ----

std::string Str(const std::string& s) { return s; }
// Gives the same words RunWith puts on the line for a switch. A plain character pointer passed to
// Str would pick this overload, since the conversion to bool ranks above the one to std::string.
std::string Str(bool b) { return b ? "true" : "false"; }
std::string Str(int v) { return std::to_string(v); }
// Goes through the formatter of the command-line library so that a duration reads as it was typed:
// 42 seconds becomes "42s", the value the attest tests give to --timeout.
std::string Str(std::chrono::nanoseconds d) { return cli::FormatDuration(d); }
std::string Str(signature::Hash h) { return std::to_string(static_cast<int>(h)); }
std::string Str(const signature::AnnotationsMap& a) { return a.String(); }
// Joins with commas, so a list that holds one value reads exactly like that value and can be
// compared with the flag's text. An empty list gives an empty string.
std::string Str(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}
std::string Str(const registry::NameOptions& v) { return v.insecure ? "insecure" : ""; }
// Only tells whether a function is present, since two functions cannot be compared. The text
// matches the fixed "=GetPass" rows; an unset function gives the empty string.
std::string Str(const PassFunc& f) { return f ? "GetPass" : ""; }

// One field of a body's record and the flag it must come from: "" means
// the field stays at its zero value; "=text" means the field must read
// text whatever the line holds. `want` replaces the flag's value where the
// field holds something derived from it.
template <typename R>
struct Row {
  // The source text of the expression, used in failure messages only.
  std::string field;
  std::function<std::string(const R&)> get;
  std::string flag;
  // For example, the row for --oidc-client-secret-file wants "s3cret", the content of the file,
  // where the line holds the file's path.
  std::string want = "";
};

// Expands to two initialisers, the expression's text and a function that reads it, and so fills
// the first two members of a row. FIELD(Slot) becomes "Slot" and a function returning Str(r.Slot).
// The function is generic, so the macro serves records of different types; a Str overload for a
// new standard type has to be declared above it to be found.
#define FIELD(expr) #expr, [](const auto& r) { return Str(r.expr); }

// Checks the rows whose flag was on the line (and the fixed ones).
template <typename R>
void ExpectRows(const R& got, const std::vector<Row<R>>& rows,
                const std::map<std::string, std::string>& values, const std::string& where) {
  // A default-built record supplies the expected text of the rows with an empty flag, so such a
  // row follows the type's own defaults and not an assumed empty string.
  const R zero{};
  for (const auto& row : rows) {
    std::string want;
    if (row.flag.empty()) {
      want = row.get(zero);
    } else if (row.flag[0] == '=') {
      // Drops the leading mark: "=GetPass" expects "GetPass" whichever flags were set.
      want = row.flag.substr(1);
    } else if (auto it = values.find(row.flag); it != values.end()) {
      want = row.want.empty() ? it->second : row.want;
    } else {
      // A flag withheld from this line says nothing about its field. Skipping the row lets one
      // table serve several lines when flags exclude each other.
      continue;
    }
    EXPECT_EQ(row.get(got), want) << where << ": " << row.field << " from --" << row.flag;
  }
}

// The flags a table names, without the fixed rows and those in `later`.
template <typename R>
std::vector<std::string> FlagsOf(const std::vector<Row<R>>& rows,
                                 const std::vector<std::string>& extra,
                                 const std::vector<std::string>& later) {
  // Starts with the additional flags, which are taken as they are; `later` filters only those
  // named by the rows.
  std::vector<std::string> flags = extra;
  for (const auto& row : rows) {
    if (row.flag.empty() || row.flag[0] == '=') continue;
    if (std::find(later.begin(), later.end(), row.flag) != later.end()) continue;
    // One flag can feed two fields, as --allow-insecure-registry does with
    // RegistryOptions.AllowInsecure and NameOptions. It still goes on the line once.
    if (std::find(flags.begin(), flags.end(), row.flag) == flags.end()) flags.push_back(row.flag);
  }
  return flags;
}

struct SecretFile {
  TempDir dir;
  // Uses dir, so it must stay declared after it. The file ends with a newline while the tables
  // expect "s3cret", so the rows also check that the step strips the line end.
  std::string path = dir.Write("secret", "s3cret\n");
};

// The KeyOpts columns: sign, sign-blob, attest, attest-blob, verify-blob,
// verify-blob-attestation. The OIDC provider of sign-blob and the ambient-
// provider switch of attest and attest-blob are handed over like those of
// the other signing commands.
struct KeyOptsRow {
  std::string field;
  std::function<std::string(const options::KeyOpts&)> get;
  // One flag per command, in the column order given above. An empty entry claims that the command
  // leaves the field at its zero value, which is checked as strictly as a copied one.
  std::array<const char*, 6> flags;
  std::string want = "";
};

const std::vector<KeyOptsRow>& KeyOptsTable() {
  // Built once, on first use. Columns differ where the commands do: RFC3161TimestampPath comes
  // from --rfc3161-timestamp for sign-blob, from --rfc3161-timestamp-bundle for attest-blob, and
  // must stay empty for sign and attest.
  static const std::vector<KeyOptsRow> rows = {
      {FIELD(Sk), {"sk", "sk", "sk", "sk", "sk", "sk"}},
      {FIELD(Slot), {"slot", "slot", "slot", "slot", "slot", "slot"}},
      {FIELD(KeyRef), {"key", "key", "key", "key", "key", "key"}},
      {FIELD(DravinURL), {"dravin-url", "dravin-url", "dravin-url", "dravin-url", "", ""}},
      {FIELD(PeltoURL),
       {"pelto-url", "pelto-url", "pelto-url", "pelto-url", "pelto-url", "pelto-url"}},
      {FIELD(IDToken),
       {"identity-token", "identity-token", "identity-token", "identity-token", "", ""}},
      {FIELD(PassFunc), {"=GetPass", "=GetPass", "=GetPass", "=GetPass", "", ""}},
      {FIELD(OIDCIssuer), {"oidc-issuer", "oidc-issuer", "oidc-issuer", "oidc-issuer", "", ""}},
      {FIELD(OIDCClientID),
       {"oidc-client-id", "oidc-client-id", "oidc-client-id", "oidc-client-id", "", ""}},
      {FIELD(OIDCClientSecret),
       {"oidc-client-secret-file", "oidc-client-secret-file", "oidc-client-secret-file",
        "oidc-client-secret-file", "", ""},
       "s3cret"},
      {FIELD(OIDCRedirectURL),
       {"oidc-redirect-url", "oidc-redirect-url", "oidc-redirect-url", "oidc-redirect-url", "",
        ""}},
      {FIELD(OIDCDisableProviders),
       {"oidc-disable-ambient-providers", "oidc-disable-ambient-providers",
        "oidc-disable-ambient-providers", "oidc-disable-ambient-providers", "", ""}},
      {FIELD(OIDCProvider),
       {"oidc-provider", "oidc-provider", "oidc-provider", "oidc-provider", "", ""}},
      {FIELD(BundlePath), {"bundle", "bundle", "bundle", "bundle", "bundle", "bundle"}},
      {FIELD(NewBundleFormat),
       {"new-bundle-format", "new-bundle-format", "new-bundle-format", "new-bundle-format",
        "new-bundle-format", "new-bundle-format"}},
      {FIELD(SkipConfirmation), {"yes", "yes", "yes", "yes", "", ""}},
      {FIELD(TSAClientCACert),
       {"timestamp-client-cacert", "timestamp-client-cacert", "timestamp-client-cacert",
        "timestamp-client-cacert", "", ""}},
      {FIELD(TSAClientCert),
       {"timestamp-client-cert", "timestamp-client-cert", "timestamp-client-cert",
        "timestamp-client-cert", "", ""}},
      {FIELD(TSAClientKey),
       {"timestamp-client-key", "timestamp-client-key", "timestamp-client-key",
        "timestamp-client-key", "", ""}},
      {FIELD(TSAServerName),
       {"timestamp-server-name", "timestamp-server-name", "timestamp-server-name",
        "timestamp-server-name", "", ""}},
      {FIELD(TSAServerURL),
       {"timestamp-server-url", "timestamp-server-url", "timestamp-server-url",
        "timestamp-server-url", "", ""}},
      {FIELD(RFC3161TimestampPath),
       {"", "rfc3161-timestamp", "", "rfc3161-timestamp-bundle", "rfc3161-timestamp",
        "rfc3161-timestamp"}},
      {FIELD(TSACertChainPath),
       {"", "", "", "", "timestamp-certificate-chain", "timestamp-certificate-chain"}},
      {FIELD(IssueCertificateForExistingKey),
       {"issue-certificate", "issue-certificate", "issue-certificate", "issue-certificate", "",
        ""}},
      {FIELD(DravinAuthFlow),
       {"dravin-auth-flow", "dravin-auth-flow", "dravin-auth-flow", "dravin-auth-flow", "", ""}},
      {FIELD(InsecureSkipDravinVerify),
       {"insecure-skip-verify", "insecure-skip-verify", "insecure-skip-verify",
        "insecure-skip-verify", "", ""}},
      {FIELD(SigningAlgorithm), {"", "signing-algorithm", "", "", "", ""}},
  };
  return rows;
}

// Cuts one command's rows out of the table; col runs from 0 to 5. Column 4, verify-blob, turns the
// DravinURL row into one with an empty flag, so the body must receive it empty.
std::vector<Row<options::KeyOpts>> KeyOptsColumn(int col) {
  std::vector<Row<options::KeyOpts>> rows;
  for (const auto& r : KeyOptsTable()) rows.push_back({r.field, r.get, r.flags[col], r.want});
  return rows;
}

// Runs a command with every flag of its KeyOpts column set and checks the
// KeyOpts its body received (and, for the signing commands, that the body
// got the KeyOpts the pre-flight completed).
template <typename O>
void CheckKeyOptsColumn(int col, const std::string& name, typename Harness<O>::Step step,
                        std::vector<std::string> extra, Args args) {
  // The signing steps read this file, and a made-up path would make them fail before the body is
  // called. It lives until the end of the function, past the run.
  SecretFile secret;
  Harness<O> h(step);
  auto rows = KeyOptsColumn(col);
  auto flags = FlagsOf(rows, extra, {});
  // The secret's path is passed for the verification columns too. It has no effect there, since
  // RunWith consults the map only for flags it was asked to set.
  ASSERT_TRUE(h.RunWith(flags, args, {{"oidc-client-secret-file", secret.path}})) << name << "\n"
                                                                                  << h.err;
  // A fatal check, because the next line reads the first entry. It also shows that one argument
  // leads to one body call.
  ASSERT_EQ(h.rec.key_opts.size(), 1u) << name;
  ExpectRows(h.rec.key_opts[0], rows, h.values, name);
  // Columns 0 to 3 are the signing commands, the ones with a pre-flight. Inserting a column among
  // them means moving this limit as well.
  if (col < 4) {
    ASSERT_TRUE(h.rec.loaded) << name;
    // The same rows must hold before and after the pre-flight, so a field filled in too late for
    // the pre-flight fails here even though the body received it.
    ExpectRows(*h.rec.loaded, rows, h.values, name + " (pre-flight)");
    EXPECT_TRUE(h.rec.key_opts[0].TrustedMaterial)
        << name << ": the completed KeyOpts reach the body";
  }
}

// The record type, column and step in a call belong together, and a wrong column number would
// compare against another command's flags. The attest commands receive --predicate as an
// additional flag because no KeyOpts row names it. A fatal failure inside the helper leaves only
// the helper, so the remaining commands are still checked.
TEST(HandOverTest, KeyOptsOfEveryCommandThatTakesThem) {
  CheckKeyOptsColumn<options::SignOptions>(0, "sign", Sign, {}, {"img"});
  CheckKeyOptsColumn<options::SignBlobOptions>(1, "sign-blob", SignBlob, {}, {"blob"});
  CheckKeyOptsColumn<options::AttestOptions>(2, "attest", Attest, {"predicate"}, {"img"});
  CheckKeyOptsColumn<options::AttestBlobOptions>(3, "attest-blob", AttestBlob, {"predicate"},
                                                 {"blob"});
  CheckKeyOptsColumn<options::VerifyBlobOptions>(4, "verify-blob", VerifyBlob, {}, {"blob"});
  CheckKeyOptsColumn<options::VerifyBlobAttestationOptions>(5, "verify-blob-attestation",
                                                            VerifyBlobAttestation, {}, {"blob"});
}

// The arguments of the signing pre-flight; the columns are sign, sign-blob,
// attest, attest-blob.
struct TrustRow {
  std::string field;
  std::function<std::string(const signcommon::TrustInputs&)> get;
  // An empty entry means the pre-flight must see the field at its zero value, even if the command
  // has a flag that looks related.
  std::array<const char*, 4> flags;
};

template <typename O>
void CheckTrustColumn(int col, const std::string& name, typename Harness<O>::Step step,
                      std::vector<std::string> extra, Args args) {
  // The rows that differ by column are the output and bundle paths. Column 2, attest, has an empty
  // flag for bundle_path although --bundle is on its line, so the test fails if attest starts to
  // pass it to the pre-flight.
  static const std::vector<TrustRow> table = {
      {FIELD(use_signing_config),
       {"use-signing-config", "use-signing-config", "use-signing-config", "use-signing-config"}},
      {FIELD(signing_config_path),
       {"signing-config", "signing-config", "signing-config", "signing-config"}},
      {FIELD(pelto_url), {"pelto-url", "pelto-url", "pelto-url", "pelto-url"}},
      {FIELD(dravin_url), {"dravin-url", "dravin-url", "dravin-url", "dravin-url"}},
      {FIELD(oidc_issuer), {"oidc-issuer", "oidc-issuer", "oidc-issuer", "oidc-issuer"}},
      {FIELD(tsa_server_url),
       {"timestamp-server-url", "timestamp-server-url", "timestamp-server-url",
        "timestamp-server-url"}},
      {FIELD(trusted_root_path), {"trusted-root", "trusted-root", "trusted-root", "trusted-root"}},
      {FIELD(tlog_upload), {"tlog-upload", "tlog-upload", "tlog-upload", "tlog-upload"}},
      {FIELD(new_bundle_format),
       {"new-bundle-format", "new-bundle-format", "new-bundle-format", "new-bundle-format"}},
      {FIELD(bundle_path), {"", "bundle", "", "bundle"}},
      {FIELD(key_ref), {"key", "key", "key", "key"}},
      {FIELD(issue_certificate),
       {"issue-certificate", "issue-certificate", "issue-certificate", "issue-certificate"}},
      {FIELD(output), {"", "output", "", ""}},
      {FIELD(output_attestation), {"", "", "", "output-attestation"}},
      {FIELD(output_certificate),
       {"output-certificate", "output-certificate", "", "output-certificate"}},
      {FIELD(output_payload), {"output-payload", "", "", ""}},
      {FIELD(output_signature), {"output-signature", "output-signature", "", "output-signature"}},
      {FIELD(rfc3161_timestamp_path), {"", "rfc3161-timestamp", "", "rfc3161-timestamp-bundle"}},
  };
  std::vector<Row<signcommon::TrustInputs>> rows;
  // Narrows the table to one command, with col from 0 to 3. TrustRow has no replacement text, so a
  // row expects the flag's own value.
  for (const auto& r : table) rows.push_back({r.field, r.get, r.flags[col]});
  // attest has --bundle, and sign has --payload: on the line, not in the
  // pre-flight.
  extra.push_back("bundle");
  // The two signing-configuration flags exclude each other: two lines.
  for (const std::vector<std::string>& later : {std::vector<std::string>{"signing-config"},
                                                std::vector<std::string>{"use-signing-config"}}) {
    // A new Harness for each line, since the signing-configuration flag of the first would
    // otherwise still be set when the second is parsed.
    Harness<O> h(step);
    // The first pass leaves out --signing-config and the second --use-signing-config, and
    // ExpectRows skips the row of the missing one. Between them both rows are checked. FlagsOf
    // also keeps --bundle from appearing twice where a row names it as well.
    ASSERT_TRUE(h.RunWith(FlagsOf(rows, extra, later), args)) << name << "\n" << h.err;
    ASSERT_TRUE(h.rec.trust) << name;
    ExpectRows(*h.rec.trust, rows, h.values, name);
  }
}

// Covers what the step passes beside the KeyOpts. The pre-flight takes several settings, such as
// the key and the service addresses, in both places, and each has its own table.
TEST(HandOverTest, SigningPreFlightArguments) {
  CheckTrustColumn<options::SignOptions>(0, "sign", Sign, {}, {"img"});
  CheckTrustColumn<options::SignBlobOptions>(1, "sign-blob", SignBlob, {}, {"blob"});
  CheckTrustColumn<options::AttestOptions>(2, "attest", Attest, {"predicate"}, {"img"});
  CheckTrustColumn<options::AttestBlobOptions>(3, "attest-blob", AttestBlob, {"predicate"},
                                               {"blob"});
}

// Runs `step` twice (conflicting flags on separate lines) and checks the
// record `pick` finds in the recorder.
template <typename O, typename R>
void CheckRecord(const std::string& name, typename Harness<O>::Step step,
                 const std::vector<Row<R>>& rows,
                 std::function<std::optional<R>(const Recorder&)> pick, Args args,
                 const std::vector<std::string>& later,
                 const std::map<std::string, std::string>& given = {}) {
  for (bool second : {false, true}) {
    // Without conflicting flags one line is enough, and a second one would carry no flags of its
    // own.
    if (second && later.empty()) break;
    Harness<O> h(step);
    std::vector<std::string> flags;
    if (second) {
      // The second line holds only the withheld flags. Rows of the others are skipped, while the
      // fixed rows are checked again.
      flags = later;
    } else {
      flags = FlagsOf(rows, {}, later);
    }
    ASSERT_TRUE(h.RunWith(flags, args, given)) << name << "\n" << h.err;
    // An empty result means the body was never called or stored another record. The check below
    // then reports the command's name instead of reading an empty value.
    auto got = pick(h.rec);
    ASSERT_TRUE(got) << name;
    ExpectRows(*got, rows, h.values, name);
    // The arguments must arrive complete and in order. For attest this works with a single image,
    // as its fake collects one per call.
    EXPECT_EQ(h.rec.args, args) << name;
  }
}

// Values for flags that are parsed or checked: a digest must have a known name, an annotation
// needs the form key=value and a worker count must be a number above 0. Commands whose tables lack
// one of these flags simply ignore the entry.
const std::map<std::string, std::string> kVerifyValues = {
    {"signature-digest-algorithm", "sha512"}, {"annotations", "k=v"}, {"max-workers", "7"}};

// The rows of the fields verify and verify-attestation share.
template <typename R>
std::vector<Row<R>> VerifyFieldRows() {
  // A template because the two records are separate types with equally named fields. Two rows
  // share --allow-insecure-registry: the copied switch reads "true", while NameOptions must turn
  // it into "insecure". CertOidcProvider has no flag here and must stay at its zero value.
  return {
      {FIELD(RegistryOptions.AllowInsecure), "allow-insecure-registry"},
      {FIELD(RegistryOptions.AllowHTTPRegistry), "allow-http-registry"},
      {FIELD(RegistryOptions.AuthConfig.Username), "registry-username"},
      {FIELD(CertVerifyOptions.CertIdentity), "certificate-identity"},
      {FIELD(CertVerifyOptions.CertOidcIssuerRegexp), "certificate-oidc-issuer-regexp"},
      {FIELD(CommonVerifyOptions.TrustedRootPath), "trusted-root"},
      {FIELD(CommonVerifyOptions.PrivateInfrastructure), "private-infrastructure"},
      {FIELD(CommonVerifyOptions.NewBundleFormat), "new-bundle-format"},
      {FIELD(CheckClaims), "check-claims"},
      {FIELD(KeyRef), "key"},
      {FIELD(CertRef), "certificate"},
      {FIELD(CertGithubWorkflowTrigger), "certificate-github-workflow-trigger"},
      {FIELD(CertGithubWorkflowSha), "certificate-github-workflow-sha"},
      {FIELD(CertGithubWorkflowName), "certificate-github-workflow-name"},
      {FIELD(CertGithubWorkflowRepository), "certificate-github-workflow-repository"},
      {FIELD(CertGithubWorkflowRef), "certificate-github-workflow-ref"},
      {FIELD(CAIntermediates), "ca-intermediates"},
      {FIELD(CARoots), "ca-roots"},
      {FIELD(CertChain), "certificate-chain"},
      {FIELD(CertOidcProvider), ""},
      {FIELD(IgnoreSCT), "insecure-ignore-sct"},
      {FIELD(SCTRef), "sct"},
      {FIELD(Sk), "sk"},
      {FIELD(Slot), "slot"},
      {FIELD(Output), "output"},
      {FIELD(PeltoURL), "pelto-url"},
      {FIELD(HashAlgorithm), "signature-digest-algorithm", Str(signature::Hash::kSHA512)},
      {FIELD(LocalImage), "local-image"},
      {FIELD(NameOptions), "allow-insecure-registry", "insecure"},
      {FIELD(Offline), "offline"},
      {FIELD(TSACertChainPath), "timestamp-certificate-chain"},
      {FIELD(UseSignedTimestamps), "use-signed-timestamps"},
      // --private-infrastructure implies skipping the log.
      {FIELD(IgnoreTlog), "private-infrastructure"},
      {FIELD(MaxWorkers), "max-workers"},
  };
}

std::vector<Row<VerifyCommand>> VerifyCommandRows() {
  auto rows = VerifyFieldRows<VerifyCommand>();
  // Adds what only VerifyCommand has. --new-bundle-format appears a second time here because the
  // record holds it both in CommonVerifyOptions and as a field of its own, and the two must agree.
  rows.insert(rows.end(), {
                              {FIELD(Attachment), "attachment"},
                              {FIELD(Annotations), "annotations"},
                              {FIELD(SignatureRef), "signature"},
                              {FIELD(PayloadRef), "payload"},
                              {FIELD(ExperimentalOCI11), "experimental-oci11"},
                              {FIELD(NewBundleFormat), "new-bundle-format"},
                          });
  return rows;
}

TEST(HandOverTest, VerifyCommandOfVerifyDockerfileAndManifest) {
  const auto rows = VerifyCommandRows();
  // One function serves three commands, since the fakes of all three store their VerifyCommand in
  // the same field.
  auto pick = [](const Recorder& r) { return r.verify; };
  // --certificate-chain conflicts with flags on the first line and so gets a line of its own.
  const std::vector<std::string> later = {"certificate-chain"};
  CheckRecord<options::VerifyOptions, VerifyCommand>("verify", Verify, rows, pick, {"img1", "img2"},
                                                     later, kVerifyValues);
  // The front ends hand over every trust pin verify does.
  CheckRecord<options::VerifyDockerfileOptions, VerifyCommand>(
      "dockerfile verify", VerifyDockerfile, rows, pick, {"Dockerfile"}, later, kVerifyValues);
  // Shares the flag record of verify but runs another step, so a field added to one step and
  // forgotten in the other fails here.
  CheckRecord<options::VerifyOptions, VerifyCommand>("manifest verify", VerifyManifest, rows, pick,
                                                     {"pod.yaml"}, later, kVerifyValues);
  // Needs a new Harness because CheckRecord keeps its own. BaseImageOnly belongs to the outer
  // record and is therefore outside the shared rows.
  Harness<options::VerifyDockerfileOptions> h(VerifyDockerfile);
  ASSERT_TRUE(h.Run({"--base-image-only", "Dockerfile"}));
  EXPECT_TRUE(h.rec.dockerfile->BaseImageOnly);
  EXPECT_FALSE(h.rec.ctx->Deadline()) << "the front ends open no deadline";
}

TEST(HandOverTest, VerifyAttestationCommand) {
  auto rows = VerifyFieldRows<VerifyAttestationCommand>();
  // The type and the policies exist only in this record; the list of policies holds one value
  // here, so it reads as the plain flag text.
  rows.insert(rows.end(), {{FIELD(PredicateType), "type"}, {FIELD(Policies), "policy"}});
  CheckRecord<options::VerifyAttestationOptions, VerifyAttestationCommand>(
      "verify-attestation", VerifyAttestation, rows, [](const Recorder& r) { return r.verify_att; },
      {"img"}, {"certificate-chain"}, kVerifyValues);
}

// The rows of the fields verify-blob and verify-blob-attestation share.
template <typename R>
std::vector<Row<R>> BlobVerifyFieldRows() {
  // Here IgnoreTlog is tied to --insecure-ignore-tlog directly, unlike in the rows for images, and
  // --private-infrastructure is not on the line. The two tables together show both ways of setting
  // the field.
  return {
      {FIELD(CertVerifyOptions.CertIdentityRegexp), "certificate-identity-regexp"},
      {FIELD(CertRef), "certificate"},
      {FIELD(CAIntermediates), "ca-intermediates"},
      {FIELD(CARoots), "ca-roots"},
      {FIELD(CertChain), "certificate-chain"},
      {FIELD(TrustedRootPath), "trusted-root"},
      {FIELD(CertGithubWorkflowTrigger), "certificate-github-workflow-trigger"},
      {FIELD(CertGithubWorkflowSHA), "certificate-github-workflow-sha"},
      {FIELD(CertGithubWorkflowName), "certificate-github-workflow-name"},
      {FIELD(CertGithubWorkflowRepository), "certificate-github-workflow-repository"},
      {FIELD(CertGithubWorkflowRef), "certificate-github-workflow-ref"},
      {FIELD(IgnoreSCT), "insecure-ignore-sct"},
      {FIELD(SCTRef), "sct"},
      {FIELD(Offline), "offline"},
      {FIELD(UseSignedTimestamps), "use-signed-timestamps"},
      {FIELD(IgnoreTlog), "insecure-ignore-tlog"},
      {FIELD(HashAlgorithm), "signature-digest-algorithm", Str(signature::Hash::kSHA512)},
  };
}

TEST(HandOverTest, VerifyBlobCommands) {
  auto blob = BlobVerifyFieldRows<verify::VerifyBlobCmd>();
  // The same flag, --signature, fills SigRef here and SignaturePath in the attestation record
  // below, so the row cannot be shared.
  blob.push_back({FIELD(SigRef), "signature"});
  CheckRecord<options::VerifyBlobOptions, verify::VerifyBlobCmd>(
      "verify-blob", VerifyBlob, blob, [](const Recorder& r) { return r.verify_blob; }, {"blob"},
      {"certificate-chain"}, kVerifyValues);

  auto att = BlobVerifyFieldRows<VerifyBlobAttestationCommand>();
  att.insert(att.end(), {
                            {FIELD(CheckClaims), "check-claims"},
                            {FIELD(PredicateType), "type"},
                            {FIELD(SignaturePath), "signature"},
                            {FIELD(Digest), "digest"},
                            {FIELD(DigestAlg), "digestAlg"},
                        });
  CheckRecord<options::VerifyBlobAttestationOptions, VerifyBlobAttestationCommand>(
      "verify-blob-attestation", VerifyBlobAttestation, att,
      [](const Recorder& r) { return r.verify_blob_att; }, {"blob"}, {"certificate-chain"},
      kVerifyValues);
}

TEST(HandOverTest, AttestCommands) {
  // Timeout is among the rows because attest hands the duration to its body instead of opening a
  // deadline. The KeyOpts inside the record have their own table and are left out.
  const std::vector<Row<AttestCommand>> attest = {
      {FIELD(RegistryOptions.RefOpts.TagPrefix), "attachment-tag-prefix"},
      {FIELD(CertPath), "certificate"},
      {FIELD(CertChainPath), "certificate-chain"},
      {FIELD(NoUpload), "no-upload"},
      {FIELD(PredicatePath), "predicate"},
      {FIELD(PredicateType), "type"},
      {FIELD(Replace), "replace"},
      {FIELD(Timeout), "timeout"},
      {FIELD(TlogUpload), "tlog-upload"},
      {FIELD(PeltoEntryType), "pelto-entry-type"},
      {FIELD(RecordCreationTimestamp), "record-creation-timestamp"},
  };
  CheckRecord<options::AttestOptions, AttestCommand>(
      "attest", Attest, attest,
      [](const Recorder& r) {
        // Turns the list of commands into the optional CheckRecord expects; an empty list becomes
        // an empty optional, so a body that was not called is reported and no element is read.
        return r.attest.empty() ? std::nullopt : std::optional(r.attest[0]);
      },
      {"img"}, {}, {{"timeout", "42s"}});

  // The predicate and the statement are both on the line, and both paths must reach the body. The
  // four KeyOpts rows at the end check the bundle and timestamp settings together with the output
  // paths they are used beside.
  const std::vector<Row<AttestBlobCommand>> blob = {
      {FIELD(CertPath), "certificate"},
      {FIELD(CertChainPath), "certificate-chain"},
      {FIELD(ArtifactHash), "hash"},
      {FIELD(StatementPath), "statement"},
      {FIELD(PredicatePath), "predicate"},
      {FIELD(PredicateType), "type"},
      {FIELD(TlogUpload), "tlog-upload"},
      {FIELD(Timeout), "timeout"},
      {FIELD(OutputSignature), "output-signature"},
      {FIELD(OutputAttestation), "output-attestation"},
      {FIELD(OutputCertificate), "output-certificate"},
      {FIELD(PeltoEntryType), "pelto-entry-type"},
      {FIELD(KeyOpts.BundlePath), "bundle"},
      {FIELD(KeyOpts.NewBundleFormat), "new-bundle-format"},
      {FIELD(KeyOpts.TSAServerURL), "timestamp-server-url"},
      {FIELD(KeyOpts.RFC3161TimestampPath), "rfc3161-timestamp-bundle"},
  };
  CheckRecord<options::AttestBlobOptions, AttestBlobCommand>(
      "attest-blob", AttestBlob, blob, [](const Recorder& r) { return r.attest_blob; }, {"blob"},
      {}, {{"timeout", "42s"}});
}

// ---- checks, order and texts ----

TEST(SignTest, AttachmentIsCheckedFirstAndErrorsNameTheImages) {
  {
    // Gives two faults at once; which error comes back tells which check ran first.
    Harness<options::SignOptions> h(Sign);
    // The secret file does not exist: the attachment check comes first.
    auto st = h.Run({"--attachment", "foo", "--oidc-client-secret-file", "/nonexistent", "img"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "specified image attachment foo not specified. Can be 'sbom'");
    EXPECT_TRUE(h.rec.calls.empty());
  }
  {
    // The counterpart without --attachment: the missing secret file alone does make the step fail,
    // and before the pre-flight is called.
    Harness<options::SignOptions> h(Sign);
    auto st = h.Run({"--oidc-client-secret-file", "/nonexistent", "img"});
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), HasSubstr("reading OIDC client secret: "));
    EXPECT_TRUE(h.rec.calls.empty());
  }
  // Shared by the blocks below as the root cause. Is(boom) shows that the cause can still be found
  // under the added text, which a comparison of messages alone would not.
  const Error boom = Error::New("boom");
  {
    Harness<options::SignOptions> h(Sign);
    h.rec.fail.insert_or_assign("Sign", boom);
    auto st = h.Run({"a", "b"});
    ASSERT_FALSE(st);
    // Sign's body takes the images in one call, so the text names the whole list: "a" and "b" read
    // as "[a b]". The call list confirms one pre-flight and one body call for both.
    EXPECT_EQ(st.error().message(), "signing [a b]: boom");
    EXPECT_TRUE(st.error().Is(boom));
    EXPECT_THAT(h.rec.calls, ElementsAre("LoadTrustedMaterialAndSigningConfig", "Sign"));
  }
  {
    Harness<options::SignOptions> h(Sign);
    h.rec.fail.insert_or_assign("Sign", boom);
    auto st = h.Run({"--attachment", "sbom", "a"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "signing attachment sbom for image [a]: boom");
    // The deprecation warning is printed even though signing then fails, so it is written before
    // the body's result is known.
    EXPECT_EQ(h.terminal.str(), options::SBOMDeprecationWarning() + "\n");
  }
  {
    // Only the body's error gets the "signing" text. The call list ends at the pre-flight, so a
    // failure there keeps the body from running.
    Harness<options::SignOptions> h(Sign);
    h.rec.fail.insert_or_assign("LoadTrustedMaterialAndSigningConfig", boom);
    auto st = h.Run({"a"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "boom") << "the pre-flight's error is returned unchanged";
    EXPECT_THAT(h.rec.calls, ElementsAre("LoadTrustedMaterialAndSigningConfig"));
  }
}

TEST(SignTest, SigningConfigFlagsExcludeEachOtherAlsoFromTheEnvironment) {
  {
    // The control case: one of the two flags alone is accepted, so the refusals below come from
    // the pair.
    Harness<options::SignOptions> h(Sign);
    EXPECT_TRUE(h.Run({"--signing-config", "sc.json", "img"})) << h.err;
  }
  {
    Harness<options::SignOptions> h(Sign);
    EXPECT_FALSE(h.Run({"--signing-config", "sc.json", "--use-signing-config=true", "img"}));
    EXPECT_TRUE(h.rec.calls.empty());
  }
  // Set only now, so the two blocks above run without it, and in force until the test ends. The
  // line itself then holds one of the two flags; the other arrives through the environment
  // fallback, and the refusal shows that the exclusion is checked after that.
  ScopedEnv env("VARNEL_USE_SIGNING_CONFIG", "true");
  Harness<options::SignOptions> h(Sign);
  auto st = h.Run({"--signing-config", "sc.json", "img"});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), HasSubstr("use-signing-config"));
  EXPECT_THAT(st.error().message(), HasSubstr("signing-config"));
  EXPECT_TRUE(h.rec.calls.empty());
}

TEST(SignBlobTest, PreCheckOrderAndTexts) {
  // Calls the pre-check directly, without a command tree, since it depends on nothing but the
  // record.
  options::SignBlobOptions o;
  o.Key = "k";
  o.SecurityKey.Use = true;
  o.SigningAlgorithm = "nope";
  auto st = SignBlobPreCheck(o);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().As<options::KeyParseError>()) << "the key check comes first";
  // Clearing the security key leaves the unknown algorithm as the only fault, so the same record
  // now reaches the second check.
  o.SecurityKey.Use = false;
  st = SignBlobPreCheck(o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "invalid signing algorithm: nope. Supported algorithms are: ecdsa-sha2-256-nistp256, "
            "ecdsa-sha2-384-nistp384, ecdsa-sha2-512-nistp521, rsa-sign-pkcs1-2048-sha256, "
            "rsa-sign-pkcs1-3072-sha256, rsa-sign-pkcs1-4096-sha256");
  o.SigningAlgorithm = "ecdsa-sha2-384-nistp384";
  EXPECT_TRUE(SignBlobPreCheck(o));
}

TEST(SignBlobTest, OneFileOutputsRefuseSeveralBlobsBeforeSigning) {
  // Each of these flags names a single file, which a second blob would overwrite.
  for (const std::string flag :
       {"output", "output-signature", "output-certificate", "bundle", "rfc3161-timestamp"}) {
    Harness<options::SignBlobOptions> h(SignBlob);
    auto st = h.Run({"--" + flag, "out", "b1", "b2"});
    ASSERT_FALSE(st) << flag;
    // The message carries the flag's name and the number of blobs, here 2, so the check has to
    // know which flag was set.
    EXPECT_EQ(st.error().message(), "--" + flag +
                                        " names one file and cannot be used when signing 2 blobs; "
                                        "sign them one at a time");
    EXPECT_TRUE(h.rec.calls.empty()) << flag;
  }
  // Two blobs without such an output are fine. The pre-flight runs once for the command and the
  // body once per blob, so a prompt or fetch in the pre-flight is not repeated.
  Harness<options::SignBlobOptions> h(SignBlob);
  EXPECT_TRUE(h.Run({"b1", "b2"})) << h.err;
  EXPECT_THAT(h.rec.calls, ElementsAre("LoadTrustedMaterialAndSigningConfig", "SignBlob", "SignBlob"));
}

TEST(SignBlobTest, OutputWarnsAndTheFirstFailureStopsTheLoop) {
  {
    Harness<options::SignBlobOptions> h(SignBlob);
    ASSERT_TRUE(h.Run({"--output", "out.sig", "blob"})) << h.err;
    ASSERT_EQ(h.rec.blobs.size(), 1u);
    // The value of the deprecated --output arrives as the signature output, so the body needs no
    // knowledge of the old flag.
    EXPECT_EQ(h.rec.blobs[0].output_signature, "out.sig");
    EXPECT_EQ(h.rec.blobs[0].payload_path, "blob");
    EXPECT_EQ(h.terminal.str(),
              "WARNING: the '--output' flag is deprecated and will be removed in the future. Use "
              "'--output-signature'\n");
  }
  Harness<options::SignBlobOptions> h(SignBlob);
  const Error boom = Error::New("boom");
  h.rec.fail.insert_or_assign("SignBlob", boom);
  auto st = h.Run({"b1", "b2"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "signing b1: boom");
  EXPECT_TRUE(st.error().Is(boom));
  // The fake stores a blob before it fails, so one entry means that "b2" was never tried.
  EXPECT_EQ(h.rec.blobs.size(), 1u);
}

TEST(AttestTest, FirstFailingImageStopsTheLoop) {
  Harness<options::AttestOptions> h(Attest);
  const Error boom = Error::New("boom");
  h.rec.fail.insert_or_assign("Attest", boom);
  auto st = h.Run({"--predicate", "p.json", "first", "second"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "signing first: boom");
  EXPECT_TRUE(st.error().Is(boom));
  // An error text alone could also come from a loop that carried on; the recorded list shows that
  // "second" was not reached.
  EXPECT_EQ(h.rec.args, (Args{"first"}));
}

TEST(AttestBlobTest, ArgumentCounts) {
  struct Case {
    std::vector<std::string> line;
    std::string error;  // "" for success
    // What the body must receive. It stays empty both for the refused lines, where it is not
    // looked at, and for --statement without a blob.
    std::string artifact = "";
  } cases[] = {
      {{"--predicate", "p"}, "accepts 1 arg(s), received 0"},
      {{"--predicate", "p", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"--predicate", "p", "a"}, "", "a"},
      {{"--statement", "s"}, "", ""},
      {{"--statement", "s", "a"}, "", "a"},
      {{"--statement", "s", "a", "b"}, "accepts at most 1 arg(s), received 2"},
  };
  // With --predicate exactly one blob is needed; with --statement it may be left out, since zero
  // and one are accepted and two are refused. The two rules have different error texts.
  for (const auto& c : cases) {
    Harness<options::AttestBlobOptions> h(AttestBlob);
    auto st = h.Run(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << c.line.size() << h.err;
      // For --statement without a blob this compares with a list of one empty string: the body is
      // still called, with an empty artifact.
      EXPECT_EQ(h.rec.args, (Args{c.artifact}));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      // The count is checked before the pre-flight, so a wrong number of arguments costs no lookup
      // of trust material.
      EXPECT_TRUE(h.rec.calls.empty());
    }
  }
}

TEST(VerifyTest, WorkerCountAnnotationsAndTheLogWarning) {
  struct Case {
    std::vector<std::string> line;
    std::string error;
    // The exact text expected on standard error. Left empty it demands silence, as for
    // --private-infrastructure, which skips the log as well but gives no warning.
    std::string terminal = "";
  } cases[] = {
      {{"--max-workers", "0"},
       "please set the --max-worker flag to a value that is greater than 0"},
      {{"--max-workers", "-3"},
       "please set the --max-worker flag to a value that is greater than 0"},
      {{"--max-workers", "1"}, ""},
      {{"-a", "novalue"}, "unable to parse annotation: novalue"},
      {{"--signature-digest-algorithm", "md5"}, "unknown digest algorithm: md5"},
      {{"--private-infrastructure"}, ""},
      {{"--insecure-ignore-tlog"},
       "",
       "WARNING: Skipping tlog verification is an insecure practice that lacks transparency and "
       "auditability verification for the signature.\n"},
  };
  // The worker counts test both sides of the limit: 0 and -3 are refused, 1 is the smallest
  // accepted.
  for (const auto& c : cases) {
    Harness<options::VerifyOptions> h(Verify);
    // A copy, because the case is constant and the image has to be added.
    auto line = c.line;
    line.push_back("img");
    auto st = h.Run(line);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << c.line[0] << h.err;
      EXPECT_EQ(h.terminal.str(), c.terminal) << c.line[0];
    } else {
      ASSERT_FALSE(st) << c.line[0];
      EXPECT_EQ(st.error().message(), c.error);
      // Annotations and digest names are parsed before the body is called, so a bad value does not
      // start a partial verification.
      EXPECT_TRUE(h.rec.calls.empty());
    }
  }
}

TEST(VerifyTest, BodyErrorsComeBackUnchanged) {
  Harness<options::VerifyOptions> h(Verify);
  const Error outcome = errors::WrapError(Error::New("no matching signatures"));
  h.rec.fail.insert_or_assign("Verify", outcome);
  auto st = h.Run({"img"});
  ASSERT_FALSE(st);
  // SameAs is stricter than the Is used for signing: a wrapper around the outcome would not do.
  // The exit code hangs on the error's type, so verify must not add any text of its own.
  EXPECT_TRUE(st.error().SameAs(outcome));
}

TEST(VerifyTest, WarningsOfTheOtherVerifiers) {
  // The commands share this text and differ in the last words, so the blocks below also catch a
  // warning copied from the wrong command.
  const std::string prefix =
      "WARNING: Skipping tlog verification is an insecure practice that lacks transparency and "
      "auditability verification for the ";
  {
    Harness<options::VerifyAttestationOptions> h(VerifyAttestation);
    ASSERT_TRUE(h.Run({"--insecure-ignore-tlog", "img"}));
    EXPECT_EQ(h.terminal.str(), prefix + "attestation.\n");
  }
  {
    Harness<options::VerifyBlobOptions> h(VerifyBlob);
    ASSERT_TRUE(h.Run({"--insecure-ignore-tlog", "blob"}));
    EXPECT_EQ(h.terminal.str(), prefix + "blob.\n");
  }
  {
    Harness<options::VerifyBlobAttestationOptions> h(VerifyBlobAttestation);
    ASSERT_TRUE(h.Run({"--insecure-ignore-tlog", "blob"}));
    EXPECT_EQ(h.terminal.str(), prefix + "blob attestation.\n");
  }
  {
    // --private-infrastructure leads to the same IgnoreTlog as the flag above but stays silent, so
    // the step has to settle the warning by the flag the user gave and not by the final value.
    Harness<options::VerifyBlobAttestationOptions> h(VerifyBlobAttestation);
    ASSERT_TRUE(h.Run({"--private-infrastructure", "blob"}));
    EXPECT_EQ(h.terminal.str(), "");
    EXPECT_TRUE(h.rec.verify_blob_att->IgnoreTlog);
  }
}

TEST(VerifyBlobAttestationTest, ClaimsNeedABlobOrADigest) {
  const std::string message =
      "must provide path to blob or digest and digestAlg; run `varnel verify-blob-attestation -h` "
      "for more help";
  // Checking claims is on by default, as the empty line is refused and --check-claims=false is
  // accepted. A digest counts only together with its algorithm, and a blob replaces both.
  struct Case {
    std::vector<std::string> line;
    bool ok;
  } cases[] = {
      {{}, false},
      {{"--digest", "abc"}, false},
      {{"--digest", "abc", "--digestAlg", "sha256"}, true},
      {{"--check-claims=false"}, true},
      {{"blob"}, true},
  };
  for (const auto& c : cases) {
    Harness<options::VerifyBlobAttestationOptions> h(VerifyBlobAttestation);
    auto st = h.Run(c.line);
    EXPECT_EQ(st.has_value(), c.ok) << c.line.size();
    if (!c.ok) {
      EXPECT_EQ(st.error().message(), message);
    }
  }
}

// ---- deadlines ----

// Runs a step whose body waits on its context, with --timeout 200ms.
template <typename O>
void ExpectDeadline(const std::string& name, typename Harness<O>::Step step, Args args) {
  Harness<O> h(step);
  // The fake body now returns only when its context ends, so the step can finish early only
  // through the deadline it opened itself.
  h.rec.wait_for_context = true;
  args.insert(args.begin(), {"--timeout", "200ms"});
  // A steady clock, so a change of the system time during the test cannot distort the measured
  // span.
  const auto start = std::chrono::steady_clock::now();
  auto st = h.Run(args);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st) << name;
  EXPECT_TRUE(st.error().Is(ErrDeadlineExceeded())) << name << ": " << st.error().message();
  // The exact text shows that nothing was wrapped around the deadline error.
  EXPECT_EQ(st.error().message(), "context deadline exceeded") << name;
  // Leaves 50ms of tolerance below the 200ms timeout for timer inaccuracy. The upper limit leaves
  // room for a slow machine yet stays below the ten seconds or so after which the fake gives up.
  EXPECT_GE(took, 150ms) << name;
  EXPECT_LT(took, 5s) << name;
  ASSERT_TRUE(h.rec.ctx) << name;
  EXPECT_TRUE(h.rec.ctx->Done()) << name << ": the deadline ends with the run step";
}

// The three create commands run without arguments, so the empty lists are their normal lines. A
// command that gains a deadline belongs in this list.
TEST(DeadlineTest, VerifyAndCreateCommandsEndAtTheTimeout) {
  ExpectDeadline<options::VerifyOptions>("verify", Verify, {"img"});
  ExpectDeadline<options::VerifyAttestationOptions>("verify-attestation", VerifyAttestation,
                                                    {"img"});
  ExpectDeadline<options::VerifyBlobOptions>("verify-blob", VerifyBlob, {"blob"});
  ExpectDeadline<options::VerifyBlobAttestationOptions>("verify-blob-attestation",
                                                        VerifyBlobAttestation, {"blob"});
  ExpectDeadline<options::BundleCreateOptions>("bundle create", BundleCreate, {});
  ExpectDeadline<options::SigningConfigCreateOptions>("signing-config create", SigningConfigCreate,
                                                      {});
  ExpectDeadline<options::TrustedRootCreateOptions>("trusted-root create", TrustedRootCreate, {});
}

TEST(DeadlineTest, SigningCommandsOpenNone) {
  // The body answers at once here, so the test reads the context's deadline and does not measure
  // time. For attest the 200ms must show up in the record, or the setting would be lost on the
  // way.
  Harness<options::SignOptions> sign(Sign);
  ASSERT_TRUE(sign.Run({"--timeout", "200ms", "img"}));
  EXPECT_FALSE(sign.rec.ctx->Deadline()) << "sign's body applies the timeout itself";
  Harness<options::AttestOptions> attest(Attest);
  ASSERT_TRUE(attest.Run({"--timeout", "200ms", "--predicate", "p", "img"}));
  EXPECT_FALSE(attest.rec.ctx->Deadline());
  EXPECT_EQ(attest.rec.attest[0].Timeout, 200ms);
}

// ---- the other commands ----

TEST(OtherStepsTest, SBOMWarningsAndMediaType) {
  {
    Harness<options::AttachSBOMOptions> h(AttachSBOM);
    ASSERT_TRUE(h.Run({"--sbom", "x.json", "img"})) << h.err;
    EXPECT_EQ(h.rec.texts, (std::vector<std::string>{"x.json", "text/spdx+json", "img"}));
    EXPECT_EQ(h.terminal.str(),
              options::SBOMDeprecationWarning() +
                  "\nWARNING: Attaching SBOMs this way does not sign them. To sign "
                  "them, use 'varnel attest --predicate x.json --key <key path>'.\n");
  }
  {
    // The format is judged together with the type, and a bad one stops the step before anything is
    // attached.
    Harness<options::AttachSBOMOptions> h(AttachSBOM);
    auto st = h.Run({"--sbom", "x.xml", "--type", "syft", "--input-format", "xml", "img"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), R"(invalid SBOM input format: "xml", expected (json))");
    EXPECT_TRUE(h.rec.calls.empty());
  }
  // This step takes two flag records, which does not fit the Harness's Step, so the environment is
  // put together by hand.
  options::SBOMDownloadOptions o;
  Recorder rec;
  const Bodies bodies = Fake(rec);
  options::RootOptions ro;
  std::ostringstream terminal;
  // Env refers to the root options and the bodies, so both are named variables that live as long
  // as it does. The writer discards its text; only the warnings matter here.
  const Env env{ui::WithEnv(Context::Background(), ui::Env{&terminal, nullptr}), ro, bodies,
                [](std::string_view) {}};
  ASSERT_TRUE(DownloadSBOM(env, o, options::RegistryOptions{}, {"img"}));
  EXPECT_EQ(terminal.str(), options::SBOMDeprecationWarning() +
                                "\nWARNING: Downloading SBOMs this way does not ensure its "
                                "authenticity. If you want to ensure a tamper-proof SBOM, download "
                                "it using 'varnel download attestation <image uri>'.\n");
}

TEST(OtherStepsTest, HelpSignalsAndFileLists) {
  {
    Harness<options::TriangulateOptions> h(Triangulate);
    // The step returns the help signal, and the framework turns it into printed usage and a
    // successful command. The body must not have run.
    EXPECT_TRUE(h.Run({})) << "help is printed and the command succeeds";
    EXPECT_THAT(h.out, HasSubstr("Usage:"));
    EXPECT_TRUE(h.rec.calls.empty());
    // Runs again on the same Harness, which works because the first line left no flag set.
    // "signature" is the default of --type.
    ASSERT_TRUE(h.Run({"img"}));
    EXPECT_EQ(h.rec.texts, (std::vector<std::string>{"signature", "img"}));
  }
  {
    // Here the help signal comes from the pre-check, so the upload step itself is not entered
    // although an image was given.
    Harness<options::UploadBlobOptions> h(UploadBlob, UploadBlobPreCheck);
    EXPECT_TRUE(h.Run({"img"}));
    EXPECT_THAT(h.out, HasSubstr("Usage:"));
    EXPECT_TRUE(h.rec.calls.empty());
  }
  {
    // The comma splits the value into two files, and with more than one file each needs a
    // platform. "a.tar" has none, so the error names it; "b.tar" carries linux/amd64 after the
    // colon.
    Harness<options::UploadBlobOptions> h(UploadBlob, UploadBlobPreCheck);
    auto st = h.Run({"-f", "a.tar,b.tar:linux/amd64", "img"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "each file must include a unique platform, a.tar had no platform");
  }
  // A single file needs no platform, as there is nothing to tell apart.
  Harness<options::UploadBlobOptions> h(UploadBlob, UploadBlobPreCheck);
  ASSERT_TRUE(h.Run({"-f", "a.tar", "--ct", "text/plain", "img"})) << h.err;
  EXPECT_EQ(h.rec.texts, (std::vector<std::string>{"a.tar", "text/plain", "img"}));
}

TEST(OtherStepsTest, InitializeWithStagingIgnoresRootMirrorAndChecksum) {
  Harness<options::InitializeOptions> h(Initialize);
  ASSERT_TRUE(h.Run({"--staging", "--root", "r.json", "--mirror", "m", "--root-checksum", "c"}));
  // With --staging the given root and checksum are dropped and the mirror is replaced by the
  // built-in staging address, so values meant for another repository are not mixed in.
  EXPECT_EQ(h.rec.texts,
            (std::vector<std::string>{"", std::string(publicinstance::kStagingTufRepositoryURL), "",
                                      "staging"}));
  // The same flags without --staging pass through untouched, so it is the switch that discards
  // them.
  Harness<options::InitializeOptions> plain(Initialize);
  ASSERT_TRUE(plain.Run({"--root", "r.json", "--mirror", "m", "--root-checksum", "c"}));
  EXPECT_EQ(plain.rec.texts, (std::vector<std::string>{"r.json", "m", "c", ""}));
}

TEST(OtherStepsTest, PublicKey) {
  struct Case {
    std::vector<std::string> line;
    bool ok;
  } cases[] = {
      {{}, false}, {{"--key", "k", "--sk"}, false}, {{"--key", "k"}, true}, {{"--sk"}, true}};
  for (const auto& c : cases) {
    Harness<options::PublicKeyOptions> h(PublicKey, PublicKeyPreCheck);
    auto st = h.Run(c.line);
    EXPECT_EQ(st.has_value(), c.ok) << c.line.size();
    if (!c.ok) {
      EXPECT_TRUE(st.error().As<options::KeyParseError>());
    }
  }
  {
    Harness<options::PublicKeyOptions> h(PublicKey, PublicKeyPreCheck);
    ASSERT_TRUE(h.Run({"--key", "k", "--slot", "s"}));
    EXPECT_EQ(h.written, "PUBLIC KEY\n");
    EXPECT_EQ(h.rec.texts, (std::vector<std::string>{"k", "", "s", "", "pass"}));
  }
  TempDir dir;
  // Longer than the key text of 11 characters, so a write that did not cut off the old content
  // would leave some of the x's behind.
  const std::string path = dir.Write("out.pub", std::string(100, 'x'));
  {
    // The fake writes its text before it fails, so the untouched file shows that output is held
    // back until the body has succeeded.
    Harness<options::PublicKeyOptions> h(PublicKey, PublicKeyPreCheck);
    h.rec.fail.insert_or_assign("PublicKey", Error::New("boom"));
    ASSERT_FALSE(h.Run({"--key", "k", "--outfile", path}));
    EXPECT_EQ(testfiles::ReadFile(path), std::string(100, 'x')) << "a failed run leaves the file";
  }
  Harness<options::PublicKeyOptions> h(PublicKey, PublicKeyPreCheck);
  ASSERT_TRUE(h.Run({"--key", "k", "--outfile", path}));
  EXPECT_EQ(testfiles::ReadFile(path), "PUBLIC KEY\n");
  // With --outfile nothing goes to the command's output as well.
  EXPECT_EQ(h.written, "");
  EXPECT_EQ(h.rec.texts[3], path);
  // The keyword is needed because the function stat has the same name as the type.
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file-type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OtherStepsTest, PlainHandOvers) {
  {
    Harness<options::CleanOptions> h(Clean);
    ASSERT_TRUE(h.Run({"--type", "referrer", "-f", "img"}));
    EXPECT_EQ(h.rec.texts, (std::vector<std::string>{"referrer", "img", "force"}));
  }
  {
    Harness<options::TreeOptions> h(Tree);
    ASSERT_TRUE(h.Run({"img"}));
    EXPECT_EQ(h.written, "tree of img\n");
  }
  {
    Harness<options::GenerateOptions> h(Generate);
    ASSERT_TRUE(h.Run({"-a", "a=b,c=d", "img"}));
    EXPECT_EQ(h.rec.texts, (std::vector<std::string>{"img", "a=b,c=d"}));
    // A value with two equals signs is refused instead of being split at the first or the last
    // one.
    Harness<options::GenerateOptions> bad(Generate);
    auto st = bad.Run({"-a", "a=b=c", "img"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "unable to parse annotation: a=b=c");
  }
  {
    Harness<options::GenerateKeyPairOptions> h(GenerateKeyPair);
    ASSERT_TRUE(h.Run({"k8s://ns/name"}));
    // The prefix "varnel" is the flag's default, and the empty first text shows that no --kms
    // value is made up from the argument.
    EXPECT_EQ(h.rec.texts, (std::vector<std::string>{"", "varnel"}));
    EXPECT_EQ(h.rec.args, (Args{"k8s://ns/name"}));
  }
  {
    Harness<options::CopyOptions> h(Copy);
    ASSERT_TRUE(h.Run({"src", "dst"}));
    EXPECT_EQ(h.rec.texts, (std::vector<std::string>{"src", "dst"}));
  }
  {
    Harness<options::AttachAttestationOptions> h(AttachAttestation);
    // The comma stays part of the value, so "a,1" is one attestation path and a second one needs
    // the flag again. The file list of upload blob does split at commas.
    ASSERT_TRUE(h.Run({"--attestation", "a,1", "--attestation", "b", "img"}));
    EXPECT_EQ(h.rec.texts, (std::vector<std::string>{"a,1", "b", "img"}));
  }
}

TEST(UnavailableTest, MissingBodiesAnswerTheirUnavailableError) {
  // A table in which the bodies only answer an error, used where a body is not part of the build.
  // It needs no recorder, as nothing is passed on.
  const Bodies b = Unavailable();
  options::RootOptions ro;
  options::KeyOpts ko;
  const Context ctx = Context::Background();
  // The calls are made while the array is built, so each case already holds its result when the
  // loop starts.
  struct Case {
    std::string command;
    Status st;
  } cases[] = {
      {"sign", b.Sign(ctx, ro, ko, options::SignOptions{}, {"img"})},
      {"verify", b.Verify(ctx, VerifyCommand{}, {"img"})},
      {"attest-blob", b.AttestBlob(ctx, AttestBlobCommand{}, "blob")},
      {"trusted-root create", b.TrustedRootCreate(ctx, TrustedRootCreateCmd{})},
      {"debug providers", b.DebugProviders(ctx, [](std::string_view) {})},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.st) << c.command;
    EXPECT_TRUE(c.st.error().As<errors::UnavailableError>()) << c.command;
    // The command name is written as the user types it, with a space in "trusted-root create", so
    // each table entry has to carry its own name.
    EXPECT_EQ(c.st.error().message(),
              "varnel " + c.command + " is unavailable in this build of varnel");
  }
  // Builtin keeps the bodies this build has: sign is its own body, whose
  // first check (a key and a security key) needs no network.
  const Bodies built = Builtin();
  options::KeyOpts both;
  // A key together with a security key is refused by sign's own first check. Getting that error,
  // and not the unavailable one, proves that the real body is in the table.
  both.KeyRef = "k";
  both.Sk = true;
  auto st = built.Sign(ctx, ro, both, options::SignOptions{}, {"img"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().As<options::KeyParseError>());
}

}  // namespace
}  // namespace varnel::run
