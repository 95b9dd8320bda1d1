// Image extraction from Dockerfiles, in process, and `varnel dockerfile
// verify` as users run it: the real executable against a loopback
// docker-registry holding images signed by our `sign`.
#include "cmd/varnel/cli/dockerfile/dockerfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/varnel/cli/dockerfile/key_signed_images_testutil.h"
#include "internal/cli/command.h"
#include "internal/io/reader.h"
#include "internal/ui/env.h"
#include "testing/failing_reader.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel::dockerfile {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Images = std::vector<std::string>;

// Keeps the result and the messages of one run together, so that a test can check both.
struct Extracted {
  Result<Images> images;
  std::string terminal;  // what went to standard error
};

// Each call uses a fresh finderCache, so no variable or stage name carries over from one case to
// the next. The messages are copied out only after extraction has returned.
Extracted Extract(std::string_view dockerfile) {
  std::ostringstream err;
  const Context ctx = ui::WithEnv(Context::Background(), {&err, nullptr});
  StringReader in(dockerfile);
  finderCache cache;
  Extracted out{cache.getImagesFromDockerfile(ctx, in), ""};
  out.terminal = err.str();
  return out;
}

// Each row is a whole Dockerfile with the images expected in file order. In the row with ARG
// defaults, "${BASE}:$TAG" becomes "alpine:3.19". In the row with a stage named later, the first
// COPY yields "builder" as an image because the stage list does not hold that name yet; the second
// COPY comes after "AS builder" and yields nothing.
TEST(GetImagesFromDockerfile, Images) {
  // Fixes both names for the whole test, so the rows that fall back to the process environment do
  // not depend on the environment the test is started in.
  ScopedEnv registry("DOCKERFILE_TEST_REGISTRY", "registry.example:5000");
  ScopedEnv unset("DOCKERFILE_TEST_UNSET", std::nullopt);
  struct Case {
    std::string what;
    std::string dockerfile;
    Images want;
  } cases[] = {
      {"stages, COPY from a stage and from an image, scratch last",
       "FROM golang:1.22 AS build\n"
       "RUN go build ./...\n"
       "COPY --from=build /out/app /app\n"
       "COPY --from=gcr.example/distroless/base:latest /etc/ssl /etc/ssl\n"
       "FROM scratch\n"
       "COPY --from=build /app /app\n",
       {"golang:1.22", "gcr.example/distroless/base:latest"}},
      {"ARG default in braces and bare",
       "ARG BASE=alpine\n"
       "ARG TAG=3.19\n"
       "FROM ${BASE}:$TAG\n",
       {"alpine:3.19"}},
      {"ENV value, later definition wins",
       "ENV IMAGE=first\nENV IMAGE=busybox\nFROM $IMAGE\n",
       {"busybox"}},
      {"process environment, then nothing",
       "FROM ${DOCKERFILE_TEST_REGISTRY}/app:1\nFROM debian${DOCKERFILE_TEST_UNSET}:12\n",
       {"registry.example:5000/app:1", "debian:12"}},
      {"ARG without default and space-form ENV set nothing",
       "ARG DOCKERFILE_TEST_REGISTRY\nENV DOCKERFILE_TEST_UNSET 9\n"
       "FROM ${DOCKERFILE_TEST_REGISTRY}/x:${DOCKERFILE_TEST_UNSET}\n",
       {"registry.example:5000/x:"}},
      {"lower-case keywords, AS in any case, --platform",
       "from alpine as one\n"
       "  From --platform=linux/amd64 ubuntu:22.04 As two  \r\n"
       "copy --from=one /a /b\n"
       "FROM nginx\n",
       {"alpine", "ubuntu:22.04", "nginx"}},
      {"a stage named later is still an image before it",
       "FROM alpine\nCOPY --from=builder /x /y\nFROM golang AS builder\nCOPY --from=builder /x "
       "/y\n",
       {"alpine", "builder", "golang"}},
      {"duplicates stay, other lines are ignored",
       "# FROM commented\nRUN echo FROM x\nFROM alpine\nFROM alpine\n",
       {"alpine", "alpine"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Extracted got = Extract(c.dockerfile);
    // Stops the test on failure, since the next line reads the images out of the result.
    ASSERT_TRUE(got.images) << got.images.error().message();
    EXPECT_EQ(*got.images, c.want);
  }
}

TEST(GetImagesFromDockerfile, ScratchIsReported) {
  Extracted got = Extract("FROM alpine AS base\nFROM scratch\n");
  ASSERT_TRUE(got.images);
  EXPECT_EQ(*got.images, Images{"alpine"});
  // Compares the whole text: extraction prints only the scratch notice, while the "Extracted
  // image(s)" line comes from Exec.
  EXPECT_EQ(got.terminal, "- scratch image ignored\n");
}

// A FROM line that names no image fails extraction with the line, instead
// of verifying a keyword or a stage name as if it were an image.
TEST(GetImagesFromDockerfile, FromLinesWithoutImage) {
  // The expected messages quote the line after trimming but before expansion: "FROM   " is shown
  // as "FROM", and "FROM $X" keeps its reference although the empty value of X is what leaves no
  // image. "from as base" fails because the field before "as" is the kept keyword.
  struct Case {
    std::string dockerfile;
    std::string message;
  } cases[] = {
      {"FROM\n", "no image in line \"FROM\""},
      {"FROM   \n", "no image in line \"FROM\""},
      {"from\n", "no image in line \"from\""},
      {"FROM alpine AS\n", "no stage name after AS in line \"FROM alpine AS\""},
      {"FROM AS\n", "no stage name after AS in line \"FROM AS\""},
      {"from as base\n", "no image in line \"from as base\""},
      {"ARG X=\nFROM $X\n", "no image in line \"FROM $X\""},
  };
  for (const Case& c : cases) {
    Extracted got = Extract(c.dockerfile);
    ASSERT_FALSE(got.images) << c.dockerfile;
    EXPECT_EQ(got.images.error().message(), c.message);
  }
}

// Lines beyond the scanner's 64 KiB fail; a read error is returned.
TEST(GetImagesFromDockerfile, ReadFailures) {
  Extracted long_line = Extract("FROM alpine\nRUN " + std::string(70 * 1024, 'x') + "\n");
  ASSERT_FALSE(long_line.images);
  EXPECT_EQ(long_line.images.error().message(), "line 2 is longer than 65536 bytes");
  // 4 + 61440 = 61444 bytes stay under the limit but exceed the 32 KiB read buffer, so the line
  // has to be joined from several reads. The last line has no line end and must still be found.
  Extracted fits = Extract("RUN " + std::string(60 * 1024, 'x') + "\nFROM alpine");
  ASSERT_TRUE(fits.images);
  EXPECT_EQ(*fits.images, Images{"alpine"});

  FailingReader failing("disk gone");
  finderCache cache;
  auto got = cache.getImagesFromDockerfile(Context::Background(), failing);
  ASSERT_FALSE(got);
  // The reader's message arrives unchanged, since extraction adds no text of its own; the prefix
  // seen by users is added in Exec.
  EXPECT_EQ(got.error().message(), "disk gone");
}

// The rows cover plain references and the forms that are copied as they stand. In "$$A" the first
// "$" is followed by neither a name nor a brace, so it is kept, and "$A" then gives "1". In
// "${A}}" the reference ends at the first brace and the second is ordinary text.
TEST(Expand, References) {
  finderCache cache;
  // C has no "=" and so sets nothing.
  cache.getEnvAndArgs("ARG A=1 B=two=2 C");
  // D is stored already expanded, as "1two", because A and B were declared by an earlier line.
  cache.getEnvAndArgs("ENV D=${A}${B}");
  struct Case {
    std::string text, want;
  } cases[] = {
      {"$A-${B}-$D", "1-two-1two"},
      {"$", "$"},
      {"a$", "a$"},
      {"$-x", "$-x"},
      {"${}", "${}"},
      {"${A", "${A"},
      {"$$A", "$1"},
      {"${A}}", "1}"},
  };
  for (const Case& c : cases) EXPECT_EQ(cache.Expand(c.text), c.want) << c.text;
}

// The command itself: argument count, file and extraction errors, all
// before any registry is asked.
TEST(VerifyDockerfileCommand, Errors) {
  TempDir dir;
  // The default-constructed command is enough here: each case returns before Exec reaches the
  // verify command.
  VerifyDockerfileCommand cmd;
  const Context ctx = Context::Background();
  auto help = cmd.Exec(ctx, {});
  ASSERT_FALSE(help);
  EXPECT_TRUE(help.error().Is(cli::ErrHelp()));
  EXPECT_TRUE(cmd.Exec(ctx, {"a", "b"}).error().Is(cli::ErrHelp()));

  const std::string missing = dir.File("missing");
  auto open = cmd.Exec(ctx, {missing});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(),
            "could not open Dockerfile: open " + missing + ": No such file or directory");
  // Extraction succeeds here with an empty list, because scratch is not kept; the error comes from
  // Exec's own check.
  auto none = cmd.Exec(ctx, {dir.Write("Dockerfile", "FROM scratch\nRUN true\n")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no images found in Dockerfile");
  auto bad = cmd.Exec(ctx, {dir.Write("Dockerfile", "FROM alpine AS\n")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "failed extracting images from Dockerfile: no stage name after AS in line "
            "\"FROM alpine AS\"");
}

// Arguments of a test go after the key options, so a flag such as --base-image-only can be passed
// in front of the path.
class DockerfileVerifyTest : public KeySignedImagesTest {
 protected:
  ToolResult Verify(const std::vector<std::string>& args) {
    return VerifyWithKey({"dockerfile", "verify"}, args);
  }
};

// A build from a signed base with an unsigned image copied from: the whole
// file fails with verify's exit code for an unsigned image, after printing
// what it extracted; with --base-image-only the last image found is the one
// verified.
TEST_F(DockerfileVerifyTest, VerifiesTheImagesOfABuild) {
  const std::string base = SeedImage("base");
  const std::string tools = SeedImage("tools");
  // Only the base is signed at first, so the unsigned tools image is what makes the first run
  // fail.
  Sign(base);
  // Takes in an ARG reference, a named stage, scratch, a COPY from that stage and a COPY from an
  // image, which leaves exactly base and tools, in that order.
  const std::string dockerfile = dir_.Write(
      "Dockerfile", "ARG BASE=" + base + "\nFROM ${BASE} AS build\nRUN make\nFROM scratch\n" +
                        "COPY --from=build /out /out\nCOPY --from=" + tools + " /bin/t /t\n");

  ToolResult both = Verify({dockerfile});
  EXPECT_EQ(both.exit_code, 10) << both.err;
  EXPECT_THAT(both.err, HasSubstr("- scratch image ignored\nExtracted image(s): " + base + ", " +
                                  tools + "\n"));

  // The tools image comes last in the file, so it is the one --base-image-only keeps and it needs
  // a signature for the next run to pass.
  Sign(tools);
  ToolResult last = Verify({"--base-image-only", dockerfile});
  ASSERT_TRUE(last.ok) << last.err;
  EXPECT_THAT(last.err, HasSubstr("Extracted image(s): " + tools + "\n"));
  EXPECT_THAT(last.err, HasSubstr("Verification for " + tools + " --"));
  // Base is signed too, so success alone would not show that it was left out; its missing
  // verification heading does.
  EXPECT_THAT(last.err, Not(HasSubstr("Verification for " + base)));

  // The same command that failed above now passes, with the second signature as the only change.
  ToolResult all = Verify({dockerfile});
  ASSERT_TRUE(all.ok) << all.err;
  EXPECT_THAT(all.err, HasSubstr("Verification for " + base + " --"));
  EXPECT_THAT(all.err, HasSubstr("Verification for " + tools + " --"));
}

}  // namespace
}  // namespace varnel::dockerfile
