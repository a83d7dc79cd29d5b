// The pure readers: versions, dates, manifests, signatures and the package archive.
#include <gtest/gtest.h>

#include "update/minisign.hpp"
#include "update/package_reader.hpp"
#include "update/release_manifest.hpp"
#include "update/semver.hpp"
#include "update_fixture.hpp"

namespace ulvane::update {
namespace {

TEST(SemVer, PrecedenceAndStrictReading) {
  // The list is in ascending precedence and holds the pairs a plain text comparison gets wrong:
  // beta.2 comes before beta.11 because numeric parts compare as numbers, 0.9.6 before 0.10.0 for
  // the same reason, and every pre-release of 0.9.5 before 0.9.5 itself.
  const std::vector<std::string> ordered = {"0.9.5-alpha", "0.9.5-alpha.1", "0.9.5-alpha.beta", "0.9.5-beta",
                                            "0.9.5-beta.2", "0.9.5-beta.11", "0.9.5-rc.1", "0.9.5",
                                            "0.9.6", "0.10.0", "1.0.0"};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    const auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    // Both directions are checked, so a comparison that answered "less" for any two versions would
    // fail on the next line.
    EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare_precedence(*b, *a), std::strong_ordering::greater);
  }
  // Build metadata after the plus sign is accepted but doesn't count towards precedence.
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+build.7"), *parse_semver("1.0.0")), std::strong_ordering::equal);
  // A bad version must give an empty result rather than a repaired one: no trimming of the
  // trailing space, no dropping of the "v" or of leading zeros. The last entry has a major number
  // of twenty nines, more than 64 bits can hold, so it must be refused and not wrap round.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.0 ", "1.0.x",
                          "1.0.0-a..b", "1.0.0+", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(ReleaseManifest, DatesAndEntries) {
  // The date is the one written in the text, not its UTC day: 23:30 at -05:00 is already 04:30 on
  // the 21st in UTC, yet the 20th is expected. February 29 passes in 2024 and fails in 2025, and
  // an offset without its colon is refused.
  for (const auto& [text, date] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"2026-12-20T23:30:00-05:00", "2026-12-20"},
           {"2024-02-29T00:00:00.123Z", "2024-02-29"},
           {"2025-02-29T00:00:00Z", std::nullopt},
           {"2026-12-20", std::nullopt},
           {"2026-13-01T00:00:00Z", std::nullopt},
           {"2026-12-20T10:00:00+0100", std::nullopt},
           {"yesterday", std::nullopt}})
    EXPECT_EQ(rfc3339_date(text), date) << text;

  const auto r = read_release_manifest(
      R"({"version":"1.0.0","notes":7,"platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})", "0.9.5",
      "linux-x86_64");
  // The result has two layers, a reading that can fail and a value that can be absent, so both are
  // tested before the fields are used.
  ASSERT_TRUE(r && *r);
  // Notes of the wrong type, here the number 7, are dropped without failing the manifest.
  EXPECT_EQ((*r)->notes, std::nullopt);
  EXPECT_EQ((*r)->date, std::nullopt);
  EXPECT_EQ((*r)->url, "https://h/p");
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {"[]", "the release manifest is not a JSON object"},
           {"{}", "the release manifest has no version"},
           {R"({"version":"soon"})", "the release manifest's version 'soon' is not a semantic version"},
           {R"({"version":"1.0.0"})", "platform linux-x86_64 not found in the release manifest"},
           {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
            "the release manifest's entry for linux-x86_64 has no url"},
           {std::string(200, '[') + std::string(200, ']'), ""}}) {
    const auto e = read_release_manifest(body, "0.9.5", "linux-x86_64");
    ASSERT_FALSE(e) << body;
    // The deeply nested body (200 arrays inside each other) has an empty expected text: it must be
    // refused, but the wording isn't fixed.
    if (!error.empty()) {
      EXPECT_EQ(e.error(), error);
    }
  }
}

TEST(Minisign, KeysAndSignaturesOfTheMinisignProgram) {
  testing::TempDir dir;
  testing::TestSigner signer;
  const auto key = parse_public_key(signer.public_key);
  ASSERT_TRUE(key) << key.error();
  // The key file is a 55-character comment line and a 56-character key line, each with a newline:
  // 113 bytes, which base64 turns into 38 groups of 4, so 152 characters.
  EXPECT_EQ(signer.public_key.size(), 152u);
  // A key whose id starts with a zero byte, as the minisign program writes its file (148 characters
  // of base64), and in its configured form: both read as the same key.
  const std::string short_id_file =
      "untrusted comment: minisign public key 2C394A903C273D\n"
      "RWQ9JzyQSjksAFrU294uJzC3QsC7dwTxO+ZPK0bgEREQysNEoGZisWJB\n";
  // The id here has 14 digits, so two zeros are put in front of it.
  const std::string full_id_file = testing::full_key_id_comment(short_id_file);
  EXPECT_EQ(full_id_file, "untrusted comment: minisign public key 002C394A903C273D\n"
                          "RWQ9JzyQSjksAFrU294uJzC3QsC7dwTxO+ZPK0bgEREQysNEoGZisWJB\n");
  const auto short_form = parse_public_key(testing::base64_of_file(dir.write("short.pub", short_id_file)));
  const auto full_form = parse_public_key(testing::base64_of_file(dir.write("full.pub", full_id_file)));
  ASSERT_TRUE(short_form && full_form);
  EXPECT_EQ(short_form->key, full_form->key);
  EXPECT_EQ(testing::base64_of_file(dir / "full.pub").size(), 152u);
  const auto file = dir.write("p.bin", std::string(100000, 'q'));
  const auto sig = parse_package_signature(signer.sign(file, "timestamp:1\tversion:2.0.0\tfile:p.bin"));
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(verify_package_file(*key, *sig, file, "2.0.0"));
  // The same key, signature and file passed just above, so the refusal can only come from
  // comparing the requested version with the one in the signed comment.
  const auto wrong = verify_package_file(*key, *sig, file, "2.0.1");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "the package signature is signed for version 2.0.0, not 2.0.1");

  // Both readers get the same malformed inputs, and each error must name which of the two things
  // couldn't be read.
  for (const char* bad : {"", "!!!!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKeHh4Cg=="}) {
    const auto k = parse_public_key(bad);
    ASSERT_FALSE(k);
    EXPECT_NE(k.error().find("public key"), std::string::npos);
    const auto s = parse_package_signature(bad);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("signature"), std::string::npos);
  }
}

TEST(PackageReader, RealTarArchiveUnpacks) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "stage");
  // Each file's content is its own name, so a mix-up between entries would show when one is read
  // back.
  for (const char* p : {"ulvane_app", "ulvane-mcp", "ulvane"}) dir.write(std::string("stage/") + p, p);
  const std::string cmd = "tar --format=ustar -C '" + (dir / "stage").string() + "' -czf '" +
                          (dir / "p.tar.gz").string() + "' ulvane_app ulvane-mcp ulvane";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::create_directories(dir / "out");
  auto r = unpack_package(dir / "p.tar.gz", dir / "out", 1 << 20);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::read_file(dir / "out/ulvane-mcp"), "ulvane-mcp");

  // A program bigger than the cap allows is refused before its bytes are written.
  std::filesystem::create_directories(dir / "small");
  // The cap is on the sum: the first program's 10 bytes fit under 12, and the second brings the
  // total to 20.
  r = unpack_package(dir / "p.tar.gz", dir / "small", 12);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the package's programs come to more than 12 bytes");
  // Not gzip at all.
  dir.write("junk.tar.gz", "plain text");
  std::filesystem::create_directories(dir / "junk");
  EXPECT_FALSE(unpack_package(dir / "junk.tar.gz", dir / "junk", 1 << 20));
}

}  // namespace
}  // namespace ulvane::update
