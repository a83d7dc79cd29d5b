/*
 * Drives append_audit against a temporary library folder and checks both places an entry ends up:
 * the log file under .ulvane and the listener given to new_bridge_state. The Audited fixture owns
 * the folder, the state and the entries heard, so a test can compare disk with memory. Covered are
 * the exact bytes of a line, the limit on 401 lines, rotation to a single previous file, a missing
 * state folder and eight threads appending at once.
 */
#include "bridge/audit_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file_bytes;
using testing::TempDir;

// The listener captures this, so the object must stay where it was built. state is declared last
// and therefore destroyed first, while the vector, the mutex and the folder it relies on still
// exist.
struct Audited {
  TempDir dir;
  std::vector<AuditEntry> heard;
  std::mutex mutex;
  std::shared_ptr<BridgeState> state;

  explicit Audited(bool with_state_folder = true) {
    if (with_state_folder) fs::create_directories(dir / ".ulvane");
    state = new_bridge_state(dir.path(), 47800, {}, [this](const AuditEntry& e) {
      std::lock_guard<std::mutex> guard(mutex);
      heard.push_back(e);
    });
  }
  fs::path log() const { return dir / ".ulvane" / "remote-audit.log"; }
  fs::path previous() const { return dir / ".ulvane" / "remote-audit.1.log"; }
  // Appends one relay entry without a token and checks that append_audit hands the response back
  // unchanged, as callers return its result directly.
  void answer(std::uint16_t status, std::optional<std::uint16_t> audit_status = std::nullopt) {
    BridgeResponse r{status, {}, "body", audit_status};
    EXPECT_EQ(append_audit(*state, std::chrono::steady_clock::now(), new_audit_entry(AuditSource::relay), r), r);
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(AuditLog, TheExactLineAndTheAuditStatus) {
  Audited a;
  AuditEntry e = new_audit_entry(AuditSource::loopback);
  EXPECT_EQ(e.method, "");
  EXPECT_EQ(e.status, 200);
  e.at = "2025-03-07 14:05:09";
  e.token_id = "tok-1a2b3c4d";
  e.device = "Grok \"Bot\"";
  e.method = "tools/call";
  e.tool = "idrel_log";
  // The client would see 200, but the audit status 403 takes its place in the line and in the
  // entry heard.
  BridgeResponse refused{200, {}, "{}", 403};
  // A start in the future reads as 0 ms.
  append_audit(*a.state, std::chrono::steady_clock::now() + std::chrono::hours(1), e, refused);
  EXPECT_EQ(read_file_bytes(a.log()),
            "{\"at\":\"2025-03-07 14:05:09\",\"source\":\"loopback\",\"token_id\":\"tok-1a2b3c4d\",\"device\":\"Grok "
            "\\\"Bot\\\"\",\"method\":\"tools/call\",\"tool\":\"idrel_log\",\"idrel\":null,\"status\":403,\"ms\":0}\n");
  struct stat st{};
  ASSERT_EQ(::stat(a.log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(a.heard.size(), 1u);
  EXPECT_EQ(a.heard[0].status, 403);

  // The upper bound is loose for slow machines yet still catches a wrong unit: 1500 ms counted in
  // microseconds would be 1500000.
  append_audit(*a.state, std::chrono::steady_clock::now() - std::chrono::milliseconds(1500), e, BridgeResponse{});
  EXPECT_GE(a.heard.back().ms, 1500u);
  EXPECT_LT(a.heard.back().ms, 60000u);
}

TEST(AuditLog, AtMost30UnauthorisedLinesAWindow) {
  Audited a;
  // Of 31 answers with 401 one is dropped, while the 403s and the 202 are not limited: 30 + 40 + 1
  // = 71, on disk and in the listener alike.
  for (int i = 0; i < 31; ++i) a.answer(401);
  for (int i = 0; i < 40; ++i) a.answer(403);
  a.answer(202);
  const auto lines = lines_of(read_file_bytes(a.log()));
  EXPECT_EQ(lines.size(), 71u);
  EXPECT_EQ(a.heard.size(), 71u);
  EXPECT_TRUE(lines[0].starts_with("{\"at\":\""));
  EXPECT_NE(lines[0].find("\"source\":\"relay\",\"token_id\":null,\"device\":null,\"method\":\"\",\"tool\":null,"
                          "\"idrel\":null,\"status\":401,"),
            std::string::npos);
}

TEST(AuditLog, RotatesOnlyAbove2MiB) {
  for (std::uintmax_t size : {kAuditRotateBytes, kAuditRotateBytes + 1}) {
    Audited a;
    // The temporary stream closes at the end of this statement, so the full size is on disk before
    // the next append looks at it.
    std::ofstream(a.log(), std::ios::binary) << std::string(size, 'x');
    a.answer(200);
    if (size == kAuditRotateBytes) {
      EXPECT_FALSE(fs::exists(a.previous()));
      EXPECT_GT(fs::file_size(a.log()), size);
    } else {
      EXPECT_EQ(fs::file_size(a.previous()), size);
      EXPECT_EQ(lines_of(read_file_bytes(a.log())).size(), 1u);
    }
  }
}

TEST(AuditLog, NoStateFolderMeansNoLogAndNoError) {
  Audited a(false);
  a.answer(200);
  EXPECT_FALSE(fs::exists(a.dir / ".ulvane"));
  EXPECT_EQ(a.heard.size(), 1u);
}

TEST(AuditLog, ConcurrentLinesStayWholeAndEachCrossingRotatesOnce) {
  Audited a;
  AuditEntry e = new_audit_entry(AuditSource::loopback);
  e.device = std::string(200, 'd');
  // ms grows under load, so a line may be a few bytes longer than this one.
  const std::size_t line_size = audit_line(e).size() + 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) append_audit(*a.state, std::chrono::steady_clock::now(), e, BridgeResponse{});
    });
  }
  // Joining first lets the checks below read the files and the vector without a lock.
  for (auto& t : threads) t.join();
  for (const fs::path& file : {a.log(), a.previous()}) {
    const std::string text = read_file_bytes(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& line : lines_of(text)) ASSERT_EQ(Json::parse(line)["device"], *e.device) << line;
  }
  // A second rotation of one oversize file would leave a short previous generation.
  EXPECT_GT(fs::file_size(a.previous()), kAuditRotateBytes);
  // A file at or under the limit still takes one more line, so it can pass the limit by at most
  // one line.
  EXPECT_LE(fs::file_size(a.previous()), kAuditRotateBytes + line_size);
  EXPECT_LE(fs::file_size(a.log()), kAuditRotateBytes + line_size);
  EXPECT_EQ(a.heard.size(), 40000u);
}

}  // namespace
}  // namespace ulvane
