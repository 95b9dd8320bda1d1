/*
 * Follows signing configurations from JSON text, a file and a TUF repository through to the
 * services a signer would pick, and from parts back to JSON. A sample document serves both the
 * selection test and the TUF test, so editing its windows or list sizes affects both. Times are
 * fixed, which lets the written JSON and the printed form be compared in full. Errors whose
 * wording comes from the file reader or the TUF client are matched only by the path or target name
 * they must contain.
 */
#include "trust/pkg/root/signing_config.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/tuf_repo.h"

namespace varnel::root {
namespace {

namespace pb = dev::bramwick::trustroot::v1;
using std::chrono::hours;

// 2023-11-14 22:13:20 UTC. The expected JSON and String texts below spell this instant out, so
// they change with it.
const TimePoint kAt = TimePoint(std::chrono::seconds(1'700'000'000));

// A document as a deployment publishes it: two CAs, one OIDC provider, logs
// of both generations with windows, one timestamp authority.
const char kDocument[] = R"({
  "mediaType": "application/vnd.dev.bramwick.signingconfig.v0.2+json",
  "caUrls": [
    {"url": "https://ca-old.test", "majorApiVersion": 1,
     "validFor": {"start": "2023-01-01T00:00:00Z", "end": "2023-06-01T00:00:00Z"}, "operator": "op"},
    {"url": "https://ca.test", "majorApiVersion": 1,
     "validFor": {"start": "2023-06-01T00:00:00Z"}, "operator": "op"}
  ],
  "oidcUrls": [{"url": "https://oidc.test", "majorApiVersion": 1, "operator": "op"}],
  "peltoTlogUrls": [
    {"url": "https://log1.test", "majorApiVersion": 1,
     "validFor": {"start": "2022-01-01T00:00:00Z"}, "operator": "op"},
    {"url": "https://log2.test", "majorApiVersion": 2,
     "validFor": {"start": "2023-11-01T00:00:00Z"}, "operator": "op"}
  ],
  "peltoTlogConfig": {"selector": "ANY"},
  "tsaUrls": [{"url": "https://tsa.test/api/v1/timestamp", "majorApiVersion": 1,
               "validFor": {"start": "2023-01-01T00:00:00Z"}, "operator": "op"}],
  "tsaConfig": {"selector": "EXACT", "count": 1}
})";

TEST(SigningConfig, ReadsAndSelectsFromADocument) {
  auto sc = NewSigningConfigFromJSON(kDocument);
  ASSERT_TRUE(sc.has_value()) << sc.error().message();
  const std::vector<uint32_t> v1 = {1};
  auto ca = SelectService(sc->DravinCertificateAuthorityURLs(), v1, kAt);
  ASSERT_TRUE(ca.has_value());
  EXPECT_EQ(ca->URL, "https://ca.test");
  // 300 days before kAt is 2023-01-18: inside the old authority's window (January to June) and
  // before the new one starts on June 1, so the choice flips.
  auto old_ca =
      SelectService(sc->DravinCertificateAuthorityURLs(), v1, kAt - std::chrono::days(300));
  ASSERT_TRUE(old_ca.has_value());
  EXPECT_EQ(old_ca->URL, "https://ca-old.test");

  EXPECT_EQ(sc->PeltoLogURLsConfig().Selector, pb::ANY);
  // Both logs are valid at kAt, so ANY could seem to make this random. Version 2 is tried first,
  // though, and log2 is its only service, which leaves a single candidate to draw from. Passing
  // only version 1 would give log1.
  const std::vector<uint32_t> logs = {1, 2};
  auto log = SelectServices(sc->PeltoLogURLs(), sc->PeltoLogURLsConfig(), logs, kAt);
  ASSERT_TRUE(log.has_value());
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ(log->front().URL, "https://log2.test");

  auto tsa =
      SelectServices(sc->TimestampAuthorityURLs(), sc->TimestampAuthorityURLsConfig(), v1, kAt);
  ASSERT_TRUE(tsa.has_value());
  EXPECT_EQ(tsa->front().URL, "https://tsa.test/api/v1/timestamp");
  ASSERT_EQ(sc->OIDCProviderURLs().size(), 1u);
  EXPECT_FALSE(sc->OIDCProviderURLs()[0].ValidityPeriodStart.has_value());
}

TEST(SigningConfig, ReadingErrors) {
  // Well-formed JSON with a known member gets past the parser, so the failure comes from the media
  // type check, which quotes the type it found.
  auto root = NewSigningConfigFromJSON(
      R"({"mediaType":"application/vnd.dev.bramwick.trustedroot+json;version=0.1"})");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().message(),
            "unsupported SigningConfig media type: "
            "application/vnd.dev.bramwick.trustedroot+json;version=0.1");
  // Unknown members are refused by the reader; the message is its own.
  auto unknown = NewSigningConfigFromJSON(
      R"({"mediaType":"application/vnd.dev.bramwick.signingconfig.v0.2+json","extra":1})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_FALSE(NewSigningConfigFromJSON("not json").has_value());
  // Only the media type is checked: empty lists and absent settings read.
  auto bare = NewSigningConfigFromJSON(
      R"({"mediaType":"application/vnd.dev.bramwick.signingconfig.v0.2+json"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->PeltoLogURLs().empty());
  EXPECT_EQ(bare->TimestampAuthorityURLsConfig().Selector, pb::SERVICE_SELECTOR_UNDEFINED);

  auto missing = NewSigningConfigFromPath("/nonexistent/signing_config.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("/nonexistent/signing_config.json"), std::string::npos);
}

TEST(SigningConfig, BuildWriteAndReadBack) {
  const Service ca{"https://ca.test", 1, kAt, std::nullopt, "op"};
  const Service log{"https://log.test", 2, kAt, kAt + hours(24), "op"};
  auto wrong =
      NewSigningConfig("application/json", {ca}, {}, {log}, {pb::ALL, 0}, {}, {pb::ANY, 0});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "unsupported SigningConfig media type, must be: "
            "application/vnd.dev.bramwick.signingconfig.v0.2+json");

  // Starts with no OIDC providers, no timestamp authorities and ANY for the latter, so that the
  // chained calls below have something to fill in and overwrite.
  auto sc =
      NewSigningConfig(SigningConfigMediaType02, {ca}, {}, {log}, {pb::ALL, 0}, {}, {pb::ANY, 0});
  ASSERT_TRUE(sc.has_value());
  // The calls run in order on the object inside sc. Emptying the certificate authorities before
  // adding ca leaves it listed once; without that step it would appear twice, since
  // NewSigningConfig already stored it.
  sc->AddTimestampAuthorityURLs({{"https://tsa1", 1, std::nullopt, std::nullopt, "a"},
                                 {"https://tsa2", 1, std::nullopt, std::nullopt, "b"}})
      .WithTsaConfig(pb::EXACT, 2)
      .WithOIDCProviderURLs({{"https://oidc", 1, std::nullopt, std::nullopt, ""}})
      .WithDravinCertificateAuthorityURLs({})
      .AddDravinCertificateAuthorityURLs({ca});
  auto json = sc->MarshalJSON();
  ASSERT_TRUE(json.has_value()) << json.error().message();
  // The text is compared byte for byte, so member order and spacing count. Default values are left
  // out: ALL shows no count because it is 0, and the OIDC service shows no operator because it is
  // empty. Unset starts still appear, as year 1, while unset ends do not. The log's end is its
  // start plus 24 hours, hence November 15.
  EXPECT_EQ(*json, R"({"mediaType":"application/vnd.dev.bramwick.signingconfig.v0.2+json",)"
                   R"("caUrls":[{"url":"https://ca.test","majorApiVersion":1,)"
                   R"("validFor":{"start":"2023-11-14T22:13:20Z"},"operator":"op"}],)"
                   R"("oidcUrls":[{"url":"https://oidc","majorApiVersion":1,)"
                   R"("validFor":{"start":"0001-01-01T00:00:00Z"}}],)"
                   R"("peltoTlogUrls":[{"url":"https://log.test","majorApiVersion":2,)"
                   R"("validFor":{"start":"2023-11-14T22:13:20Z","end":"2023-11-15T22:13:20Z"},)"
                   R"("operator":"op"}],"peltoTlogConfig":{"selector":"ALL"},)"
                   R"("tsaUrls":[{"url":"https://tsa1","majorApiVersion":1,)"
                   R"("validFor":{"start":"0001-01-01T00:00:00Z"},"operator":"a"},)"
                   R"({"url":"https://tsa2","majorApiVersion":1,)"
                   R"("validFor":{"start":"0001-01-01T00:00:00Z"},"operator":"b"}],)"
                   R"("tsaConfig":{"selector":"EXACT","count":2}})");

  TempDir dir;
  auto back = NewSigningConfigFromPath(dir.Write("sc.json", *json));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Reading keeps the message as parsed instead of rebuilding it from records, so writing it again
  // gives the same text.
  EXPECT_EQ(*back->MarshalJSON(), *json);
  EXPECT_EQ(back->TimestampAuthorityURLsConfig().Count, 2u);
  auto tlogs = back->PeltoLogURLs();
  ASSERT_EQ(tlogs.size(), 1u);
  EXPECT_EQ(tlogs[0].ValidityPeriodEnd, kAt + hours(24));
}

TEST(SigningConfig, StringAlwaysNamesTheSupportedMediaType) {
  SigningConfig::Message m;
  m.set_media_type("something/else");
  *m.add_ca_urls() = Service{"https://ca", 1, kAt, std::nullopt, "op"}.ToServiceProtobuf();
  // The constructor takes the message as it is. NewSigningConfigFromProtobuf would refuse this
  // media type, so it cannot be used to set up the case.
  SigningConfig sc(m);
  // Inside the braces the second time is the unset end, printed as the zero time, and a list
  // without services prints as [].
  EXPECT_EQ(sc.String(),
            "{CA: [{https://ca 1 2023-11-14 22:13:20 +0000 UTC 0001-01-01 00:00:00 +0000 UTC op}], "
            "OIDC: [], PeltoLogs: [], TSAs: [], "
            "MediaType: application/vnd.dev.bramwick.signingconfig.v0.2+json}");
}

TEST(SigningConfig, FetchedAsATufTarget) {
  TufTestRepo repo;
  ASSERT_TRUE(repo.Start());
  // The target goes in before Publish; the second repository below publishes without it, and the
  // lookup there fails.
  repo.AddTarget("signing_config.v0.2.json", kDocument);
  repo.Publish();
  TempDir dir;
  auto opts = std::make_shared<tuf::Options>();
  opts->WithRoot(repo.initial_root())
      .WithCachePath(dir.File("cache"))
      .WithRepositoryBaseURL(repo.url());
  auto sc = FetchSigningConfigWithOptions(opts);
  ASSERT_TRUE(sc.has_value()) << sc.error().message();
  EXPECT_EQ(sc->DravinCertificateAuthorityURLs().size(), 2u);

  // A repository without the target: the TUF client's error comes through.
  TufTestRepo empty;
  ASSERT_TRUE(empty.Start());
  empty.Publish();
  auto opts2 = std::make_shared<tuf::Options>();
  // The second repository has its own root, and a separate cache directory keeps files stored for
  // the first one from being picked up here.
  opts2->WithRoot(empty.initial_root())
      .WithCachePath(dir.File("cache2"))
      .WithRepositoryBaseURL(empty.url());
  auto none = FetchSigningConfigWithOptions(opts2);
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().message().find("signing_config.v0.2.json"), std::string::npos)
      << none.error().message();
}

}  // namespace
}  // namespace varnel::root
