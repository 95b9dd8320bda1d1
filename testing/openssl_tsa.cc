/*
 * Answers timestamp queries by running the openssl command on files in a temporary folder. Start
 * makes a root and a leaf there, keeps their PEM text in memory and only then opens the HTTP
 * server, whose POST requests go to Handle. Handle takes its faults under mu_, writes the query to
 * a numbered file, may swap in a query of its own, and returns the bytes of the reply file.
 * SetFaults may be called while requests are being served.
 */
#include "testing/openssl_tsa.h"

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "testing/tool.h"

namespace varnel {
namespace {

const char kExtensions[] = R"([tsa_leaf]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
)";

// `openssl ts -reply` settings: SHA-256 signatures, the certificate named
// by an ESS signing-certificate-v2 attribute.
std::string TsConfig(const std::string& serial_file) {
  // default_tsa names the [this] section, so the reply command needs no -section switch.
  return "[tsa]\ndefault_tsa = this\n[this]\nserial = " + serial_file +
         "\ncrypto_device = builtin\nsigner_digest = sha256\n"
         "default_policy = 1.3.6.1.4.1.57264.2.1\ndigests = sha256, sha384, sha512\n"
         "accuracy = secs:1\nordering = yes\ntsa_name = no\ness_cert_id_chain = no\n"
         "ess_cert_id_alg = sha256\n";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Status Openssl(const std::vector<std::string>& args) {
  ToolResult r = RunTool("openssl", args);
  if (!r.ok) return Fail(Errorf("openssl {}: {}", args.empty() ? "" : args[0], r.err));
  return {};
}

}  // namespace

// Stopped by hand because mu_ and faults_ are declared after server_ and so are destroyed before
// it, while a request could still be using them.
OpensslTsa::~OpensslTsa() { server_.Stop(); }

Result<std::unique_ptr<OpensslTsa>> OpensslTsa::Start() {
  std::unique_ptr<OpensslTsa> tsa(new OpensslTsa());
  const TempDir& d = tsa->dir_;
  const std::string ext = d.Write("ext.cnf", kExtensions);
  d.Write("serial", "01\n");
  d.Write("tsa.cnf", TsConfig(d.File("serial")));
  // Order matters, as later steps read the files of earlier ones. The root key signs its own
  // certificate, the leaf key signs a request, and the last step has the root turn that request
  // into the leaf certificate with the tsa_leaf extensions.
  const std::vector<std::vector<std::string>> steps = {
      {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
       d.File("root.key")},
      {"req", "-x509", "-new", "-key", d.File("root.key"), "-subj", "/CN=varnel-test-tsa-root",
       "-days", "2", "-addext", "basicConstraints=critical,CA:true", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign", "-out", d.File("root.pem")},
      {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
       d.File("tsa.key")},
      {"req", "-new", "-key", d.File("tsa.key"), "-subj", "/CN=varnel-test-tsa", "-out",
       d.File("tsa.csr")},
      {"x509", "-req", "-in", d.File("tsa.csr"), "-CA", d.File("root.pem"), "-CAkey",
       d.File("root.key"), "-set_serial", "2", "-days", "2", "-extfile", ext, "-extensions",
       "tsa_leaf", "-out", d.File("tsa.pem")},
  };
  for (const auto& step : steps) {
    if (auto st = Openssl(step); !st) return Fail(st.error());
  }
  tsa->leaf_pem_ = Slurp(d.File("tsa.pem"));
  tsa->root_pem_ = Slurp(d.File("root.pem"));
  // The handler keeps a plain pointer: the object stays at its heap address when the unique_ptr is
  // handed to the caller.
  OpensslTsa* self = tsa.get();
  tsa->server_.routes().Post(".*", [self](const httplib::Request& req, httplib::Response& res) {
    self->Handle(req, res);
  });
  if (auto st = tsa->server_.Start(); !st) return Fail(st.error());
  return tsa;
}

int OpensslTsa::answered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answered_;
}

void OpensslTsa::SetFaults(OpensslTsaFaults faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = std::move(faults);
}

void OpensslTsa::Handle(const httplib::Request& req, httplib::Response& res) {
  std::chrono::milliseconds delay;
  int scripted = 0;
  int success = 200;
  int n = 0;
  bool other_data = false;
  bool other_nonce = false;
  bool reject = false;
  {
    // Settings are copied and a scripted status is taken in one locked step, so two requests
    // cannot take the same list entry, and mu_ is free while openssl runs.
    std::lock_guard<std::mutex> lock(mu_);
    delay = faults_.delay;
    success = faults_.success_status;
    other_data = faults_.answer_other_data;
    other_nonce = faults_.answer_other_nonce;
    reject = faults_.reject;
    if (!faults_.script.empty()) {
      scripted = faults_.script.front();
      faults_.script.pop_front();
    } else {
      // Numbers this request's files. It is taken before the content type and reject checks, so
      // requests answered there are counted as well, while scripted ones are not.
      n = ++answered_;
    }
  }
  // The delay comes first, so it slows scripted answers too.
  if (delay.count() > 0 && !server_.Pause(delay)) return;
  if (scripted != 0) {
    res.status = scripted;
    res.set_content("scripted answer " + std::to_string(scripted), "text/plain");
    return;
  }
  if (req.get_header_value("Content-Type") != "application/timestamp-query") {
    res.status = 415;
    res.set_content("expected application/timestamp-query", "text/plain");
    return;
  }
  if (reject) {
    // TimeStampResp { status PKIStatusInfo { status rejection(2) } }
    res.status = success;
    // Two SEQUENCE headers of 2 bytes each and a 3-byte INTEGER make 7 bytes, the length given
    // here.
    res.set_content(std::string("\x30\x05\x30\x03\x02\x01\x02", 7), "application/timestamp-reply");
    return;
  }
  std::string query = dir_.Write("q" + std::to_string(n) + ".tsq", req.body);
  if (other_nonce) {
    // The imprint is the query's only OCTET STRING.
    ToolResult parsed = RunTool("openssl", {"asn1parse", "-inform", "DER", "-in", query});
    // asn1parse prints the imprint as "[HEX DUMP]:" and hex digits up to the end of the line; the
    // marker is 11 characters long, hence the offset below.
    const size_t at = parsed.out.find("[HEX DUMP]:");
    const size_t end = at == std::string::npos ? at : parsed.out.find('\n', at);
    if (!parsed.ok || at == std::string::npos) {
      res.status = 500;
      res.set_content("openssl asn1parse: " + parsed.err, "text/plain");
      return;
    }
    const std::string digest = parsed.out.substr(at + 11, end - at - 11);
    query = dir_.File("nonce" + std::to_string(n) + ".tsq");
    // Without -no_nonce the command draws a fresh random nonce. -sha256 is fixed, so the digest in
    // the query must be 32 bytes long.
    ToolResult made =
        RunTool("openssl", {"ts", "-query", "-digest", digest, "-sha256", "-cert", "-out", query});
    if (!made.ok) {
      res.status = 500;
      res.set_content("openssl ts -query: " + made.err, "text/plain");
      return;
    }
  }
  if (other_data) {
    // ext.cnf merely serves as data at hand that the client did not ask about. This step comes
    // after the nonce step, so with both faults set this query wins.
    query = dir_.File("other" + std::to_string(n) + ".tsq");
    ToolResult made = RunTool("openssl", {"ts", "-query", "-data", dir_.File("ext.cnf"), "-sha256",
                                          "-no_nonce", "-out", query});
    if (!made.ok) {
      res.status = 500;
      res.set_content("openssl ts -query: " + made.err, "text/plain");
      return;
    }
  }
  const std::string reply = dir_.File("r" + std::to_string(n) + ".tsr");
  // openssl ts keeps its serial number in a file: one reply at a time.
  static std::mutex openssl_mu;
  ToolResult r;
  {
    // The mutex is static, so requests to different authorities in one process wait for each other
    // as well.
    std::lock_guard<std::mutex> lock(openssl_mu);
    r = RunTool("openssl",
                {"ts", "-reply", "-config", dir_.File("tsa.cnf"), "-queryfile", query, "-signer",
                 dir_.File("tsa.pem"), "-inkey", dir_.File("tsa.key"), "-out", reply});
  }
  if (!r.ok) {
    res.status = 400;
    res.set_content("openssl ts -reply: " + r.err, "text/plain");
    return;
  }
  res.status = success;
  res.set_content(Slurp(reply), "application/timestamp-reply");
}

}  // namespace varnel
