// scripts/package against the updater's own readers: what it writes is what a check, the signature
// check and the unpacking accept.
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "core/base/version.hpp"
#include "update/minisign.hpp"
#include "update/package_reader.hpp"
#include "update/release_manifest.hpp"
#include "update_fixture.hpp"

namespace ulvane::update {
namespace {

namespace fs = std::filesystem;

// Runs the real script once and feeds its output through the readers in the order an update uses
// them: manifest, signature, unpacking. The ASSERT lines stop the test wherever a later step would
// use a result that isn't there.
TEST(PackageScript, ItsPackageAndManifestPassTheUpdatersReaders) {
  testing::TempDir tmp;
  testing::TestSigner signer;
  const fs::path programs = tmp / "programs";
  // Each program's content holds its own name, so two programs swapped in the archive would show
  // after unpacking.
  for (const auto p : kPackagePrograms) tmp.write("programs/" + std::string(p), "program " + std::string(p));
  // Two steps up from the fixtures folder is the source root: /src/tests/fixtures gives /src. With
  // a slash at the end of ULVANE_FIXTURES, the first parent_path() would only drop that slash and
  // the result would be one level too low.
  const fs::path source = fs::path(ULVANE_FIXTURES).parent_path().parent_path();
  const fs::path out = tmp / "out";
  // Single quotes keep paths with spaces whole, though a path with a quote in it would break the
  // command. Input comes from /dev/null, so a prompt can't hang the test, and both output streams
  // go to the log that the assertion prints.
  const std::string cmd = "'" + (source / "scripts/package").string() + "' --key '" +
                          signer.secret_key_file().string() +
                          "' --url https://updates.example/pkg/ --notes 'Faster recall.' --programs '" +
                          programs.string() + "' --out '" + out.string() + "' >'" + (tmp / "log").string() +
                          "' 2>&1 </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << testing::read_file(tmp / "log");

  // Drops the six characters of "linux-", so "linux-x86_64" becomes "x86_64".
  const std::string arch = this_platform().substr(6);
  const std::string name = "ulvane-" + std::string(kUlvaneVersion) + "-linux-" + arch + ".tar.gz";
  const std::string body = testing::read_file(out / "latest.json");
  const Json m = Json::parse(body);
  EXPECT_EQ(m["version"], std::string(kUlvaneVersion));
  EXPECT_EQ(m["notes"], "Faster recall.");
  EXPECT_TRUE(rfc3339_date(m["pub_date"].get<std::string>()).has_value()) << m["pub_date"];

  // Offered to an older version, as the updater of the one before reads it.
  const auto offered = read_release_manifest(body, "0.9.4", this_platform());
  // The outer result says whether the manifest could be read, the inner optional whether it offers
  // anything. Both must hold before the double dereference below.
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  const UpdateInfo& info = **offered;
  // The --url value ended in a slash, and the address still has just one before the file name.
  EXPECT_EQ(info.url, "https://updates.example/pkg/" + name);

  const auto key = parse_public_key(signer.public_key);
  const auto sig = parse_package_signature(info.signature);
  ASSERT_TRUE(key && sig);
  const auto verified = verify_package_file(*key, *sig, out / name, info.version);
  EXPECT_TRUE(verified) << verified.error();
  EXPECT_FALSE(verify_package_file(*key, *sig, out / name, "0.9.9"));  // signed for its own version only

  // Nothing else beside them: the menu's entry is written by the install, with the installed path.
  std::set<std::string> written;
  for (const auto& e : fs::directory_iterator(out)) written.insert(e.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{name, name + ".minisig", "latest.json"}));

  const fs::path unpacked = tmp / "unpacked";
  fs::create_directory(unpacked);
  const auto read = unpack_package(out / name, unpacked, 1 << 20);
  ASSERT_TRUE(read) << read.error();
  for (const auto p : kPackagePrograms) {
    EXPECT_EQ(testing::read_file(unpacked / p), "program " + std::string(p));
    struct stat st;
    ASSERT_EQ(::stat((unpacked / p).c_str(), &st), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits, so equality with 0755 also proves
    // that none of them is set.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
}

TEST(PackageScript, RefusesAPlainHttpAddressAndMissingPrograms) {
  testing::TempDir tmp;
  testing::TestSigner signer;
  const fs::path source = fs::path(ULVANE_FIXTURES).parent_path().parent_path();
  // Only one program is there, so the second run has something missing to report.
  tmp.write("programs/ulvane_app", "a");
  // The address goes into the command without quotes, so it must hold no characters special to the
  // shell. Each run overwrites the log, so a search in it sees only the latest run.
  const auto run = [&](const std::string& url) {
    const std::string cmd = "'" + (source / "scripts/package").string() + "' --key '" +
                            signer.secret_key_file().string() + "' --url " + url + " --programs '" +
                            (tmp / "programs").string() + "' --out '" + (tmp / "out").string() + "' >'" +
                            (tmp / "log").string() + "' 2>&1 </dev/null";
    return std::system(cmd.c_str());
  };
  EXPECT_NE(run("http://updates.example/pkg"), 0);
  EXPECT_NE(testing::read_file(tmp / "log").find("must be https"), std::string::npos) << testing::read_file(tmp / "log");
  // The address is acceptable now, which leaves the missing program as the reason to refuse.
  EXPECT_NE(run("https://updates.example/pkg"), 0);
  EXPECT_NE(testing::read_file(tmp / "log").find("ulvane-mcp is missing"), std::string::npos)
      << testing::read_file(tmp / "log");
  EXPECT_FALSE(fs::exists(tmp / "out/latest.json"));
}

}  // namespace
}  // namespace ulvane::update
