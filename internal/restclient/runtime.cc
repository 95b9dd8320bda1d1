/*
 * Carries one operation from its description to a typed response. Submit lets the parameters fill
 * a ClientRequest, builds the URL, headers and encoded body from it, sends them through a
 * RoundTripper, and uses ParseMediaType on the answer's type to find the consumer handed to the
 * operation's reader. The codec maps are keyed by lower-case media type, and both registration and
 * lookup depend on that. Submit only reads the members, so the setters, which take no lock, have
 * to finish before threads share the object.
 */
#include "internal/restclient/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/httpclient/httpclient.h"
#include "internal/url/url.h"

namespace varnel::restclient {
namespace {

constexpr std::string_view kDefaultMediaType = "application/json";

// Accepts printable ASCII except space and the listed separators. Because "/" is a separator, a
// second slash as in "a/b/c" fails the subtype check.
bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}


// The scheme to use from a list: the first one, or https when the first is
// not https and the list offers it.
std::string SelectScheme(const std::vector<std::string>& schemes) {
  if (schemes.empty()) return "";
  std::string scheme = schemes[0];
  if (scheme != "https" && schemes.size() > 1 &&
      std::find(schemes.begin(), schemes.end(), "https") != schemes.end()) {
    scheme = "https";
  }
  return scheme;
}

// Joins like a path join with cleaning: repeated and trailing slashes go,
// "." and ".." segments are resolved. Only the base path and the fixed
// pattern go through here, never parameter values.
std::string JoinPath(std::string_view base, std::string_view pattern) {
  // The added slashes keep the result absolute even for an empty base; "/base/" and "/api" first
  // give "//base///api", which cleaning reduces to "/base/api".
  return CleanPath("/" + std::string(base) + "/" + std::string(pattern));
}

// `from` must not be empty, since an empty text is found at every position and the loop would not
// end.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text, so a value that itself contains `from` is not replaced again.
    pos += to.size();
  }
}

}  // namespace

Result<std::string> ParseMediaType(std::string_view v) {
  auto trim = [](std::string_view s) { return TrimAscii(s, " \t"); };
  size_t semi = v.find(';');
  // Without a ";" `semi` is npos, and substr then takes the whole value.
  std::string_view base = trim(v.substr(0, semi));
  if (base.empty()) return Fail(Error::New("mime: no media type"));
  size_t slash = base.find('/');
  std::string_view type = base.substr(0, slash);
  if (type.empty() ||
      !std::all_of(type.begin(), type.end(), [](unsigned char c) { return IsTokenChar(c); })) {
    return Fail(Error::New("mime: expected token"));
  }
  if (slash == std::string_view::npos) {
    return Fail(Error::New("mime: expected slash after first token"));
  }
  // The missing slash had to be ruled out first: npos + 1 wraps to 0 and would make the whole text
  // the subtype.
  std::string_view sub = base.substr(slash + 1);
  if (sub.empty()) return Fail(Error::New("mime: expected token after slash"));
  if (!std::all_of(sub.begin(), sub.end(), [](unsigned char c) { return IsTokenChar(c); })) {
    return Fail(Error::New("mime: unexpected content after media subtype"));
  }
  // Parameters: name=token or name="quoted", separated by ';'.
  std::string_view rest = semi == std::string_view::npos ? "" : v.substr(semi + 1);
  // Parameters are checked for form and then dropped. A lone trailing ";" passes because nothing
  // is left to read.
  while (!trim(rest).empty()) {
    rest = trim(rest);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return Fail(Error::New("mime: invalid media parameter"));
    std::string_view name = trim(rest.substr(0, eq));
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) { return IsTokenChar(c); })) {
      return Fail(Error::New("mime: invalid media parameter"));
    }
    rest = trim(rest.substr(eq + 1));
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // Skips the escaped character, so \" does not close the string. A backslash at the very
        // end moves `i` past the size, which the check below reports as an unclosed quote.
        if (rest[i] == '\\') ++i;
      }
      if (i >= rest.size()) return Fail(Error::New("mime: invalid media parameter"));
      rest.remove_prefix(i + 1);
    } else {
      size_t i = 0;
      while (i < rest.size() && IsTokenChar(static_cast<unsigned char>(rest[i]))) ++i;
      if (i == 0) return Fail(Error::New("mime: invalid media parameter"));
      rest.remove_prefix(i);
    }
    rest = trim(rest);
    if (!rest.empty()) {
      if (rest.front() != ';') return Fail(Error::New("mime: invalid media parameter"));
      rest.remove_prefix(1);
    }
  }
  return AsciiLower(type) + "/" + AsciiLower(sub);
}

Runtime::Runtime(std::string host, std::string base_path, std::vector<std::string> schemes,
                 std::shared_ptr<const RoundTripper> client)
    : host_(std::move(host)),
      base_path_(std::move(base_path)),
      schemes_(std::move(schemes)),
      client_(std::move(client)) {
  if (!client_) {
    client_ = std::make_shared<HttpClientRoundTripper>(std::make_shared<const HttpClient>());
  }
  consumers_["application/json"] = std::make_shared<JSONConsumer>();
  consumers_["text/plain"] = std::make_shared<TextConsumer>();
  consumers_["text/html"] = std::make_shared<ErrorTextConsumer>();
  producers_["application/json"] = std::make_shared<JSONProducer>();
}

void Runtime::SetConsumer(std::string media_type, std::shared_ptr<const Consumer> consumer) {
  consumers_[AsciiLower(media_type)] = std::move(consumer);
}

void Runtime::SetProducer(std::string media_type, std::shared_ptr<const Producer> producer) {
  producers_[AsciiLower(media_type)] = std::move(producer);
}

Result<ApiResponsePtr> Runtime::Submit(const ClientOperation& op) const {
  ClientRequest request;
  if (op.params) {
    // Runs first because the timeout, path, query, headers and body used below all come from what
    // it writes; if it fails, nothing is sent.
    if (auto st = op.params->WriteToRequest(request, DefaultFormats()); !st)
      return Fail(st.error());
  }

  Context ctx = op.context.value_or(Context::Background());
  if (request.timeout().count() > 0) ctx = ctx.WithTimeout(request.timeout());

  std::string scheme = SelectScheme(schemes_);
  if (scheme.empty()) scheme = SelectScheme(op.schemes);
  if (scheme.empty()) scheme = "http";

  std::string path = JoinPath(base_path_, op.path_pattern);
  // Cleaning removed the pattern's final slash, so it is put back. The pattern "/" is left out, as
  // a root path would otherwise become "//".
  if (op.path_pattern.size() > 1 && op.path_pattern.back() == '/') path += '/';
  // Values go in after the path was cleaned, so a ".." given as a parameter is not resolved as a
  // parent segment. "a/b c" becomes "a%2Fb%20c" and stays one segment.
  for (const auto& [name, value] : request.path_params()) {
    ReplaceAll(path, "{" + name + "}", EscapePathSegment(value));
  }
  std::string query;
  // A name with several values is repeated, as in "?a=1&a=2".
  for (const auto& [name, values] : request.query()) {
    for (const auto& v : values) {
      query += query.empty() ? "?" : "&";
      query += EscapeFormComponent(name) + "=" + EscapeFormComponent(v);
    }
  }

  HttpRequest http;
  http.method = op.method;
  http.url = fmt::format("{}://{}{}{}", scheme, host_, path, query);
  for (const auto& media : op.produces) http.headers.emplace_back("Accept", media);
  if (const auto& body = request.body()) {
    // Only the first listed request type counts; it picks the producer and is sent as
    // "Content-Type".
    const std::string media =
        op.consumes.empty() ? std::string(kDefaultMediaType) : AsciiLower(op.consumes[0]);
    auto producer = producers_.find(media);
    if (producer == producers_.end()) {
      return Fail(Errorf("no producer: {}", Quote(media)));
    }
    auto encoded = producer->second->Produce(*body);
    if (!encoded) return Fail(encoded.error());
    http.body = std::move(*encoded);
    http.headers.emplace_back("Content-Type", media);
  }
  for (const auto& h : request.headers()) http.headers.push_back(h);

  const RoundTripper& client = op.client ? *op.client : *client_;
  auto answer = client.RoundTrip(ctx, http);
  if (!answer) return Fail(answer.error());

  std::string content_type = answer->Header("Content-Type").value_or("");
  if (content_type.empty()) content_type = std::string(kDefaultMediaType);
  auto media = ParseMediaType(content_type);
  if (!media) return Fail(Errorf("parse content type: {}", media.error()));
  auto consumer = consumers_.find(*media);
  // The wildcard is tried only after the exact type was not found.
  if (consumer == consumers_.end()) consumer = consumers_.find("*/*");
  if (!op.reader) return Fail(Errorf("operation {} has no response reader", op.id));
  if (consumer == consumers_.end()) {
    // An error answer in a type nobody decodes still tells what went
    // wrong: its text becomes the error.
    static const ErrorTextConsumer error_text;
    if (answer->status >= 400) return op.reader->ReadResponse(*answer, error_text);
    // Quotes the header as received, parameters included, not the reduced type used for the
    // lookup.
    return Fail(Errorf("no consumer: {}", Quote(content_type)));
  }
  return op.reader->ReadResponse(*answer, *consumer->second);
}

}  // namespace varnel::restclient
