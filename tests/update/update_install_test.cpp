/*
 * Runs install_update against a recording host, a test server and an install folder that
 * UpdateWorld sets up. Most tests take the same path: offer a package, build an UpdateService,
 * call check_for_update so the phase becomes available, then install and look at the result, the
 * host's calls, events and logs, the bin link and the files left behind. The check has to come
 * first, because an install without a found update is refused. A dry run ends once the package is
 * verified; a full install goes on to save, release, unpack, switch the link, start the new
 * program and exit.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "update/update_service.hpp"
#include "update_world.hpp"

namespace ulvane::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::kManifestPath;
using testing::kPackagePath;
using testing::make_tar_gz;
using testing::TarEntry;
using testing::TestReply;
using testing::UpdateWorld;

// A Json value to compare status fields with, so that a null field is told apart from a number or
// a text.
const Json kNull = nullptr;

// Folders in R other than versions/ and bin: what an install must not leave behind.
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> out;
  // The iterators don't go into subfolders, so the contents of a finished version folder aren't
  // looked at. Both throw if their folder is missing, so the root must hold versions/.
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename() != "versions" && e.path().filename() != "bin") out.push_back(e.path().filename());
  for (const auto& e : fs::directory_iterator(root / "versions"))
    if (e.path().filename().string().find(".partial-") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

std::vector<std::string> versions(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root / "versions")) out.push_back(e.path().filename());
  // Directory order is unspecified; sorting lets the tests compare with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// A host whose events carry the fake clock's reading, to check the spacing of progress.
struct ClockedHost : FakeHost {
  // Must be set before the first event, since emit_update reads through it. The clock it points to
  // has to outlive the service.
  std::chrono::milliseconds* clock = nullptr;
  // One entry for each event, so at[i] is the time of events[i] as long as events come one at a
  // time.
  std::vector<std::chrono::milliseconds> at;
  void emit_update(const Json& status) override {
    // The base call locks mu and frees it again. Taking the lock before this line would deadlock,
    // because std::mutex can't be locked twice by one thread.
    FakeHost::emit_update(status);
    std::lock_guard l(mu);
    at.push_back(*clock);
  }
};

TEST(InstallUpdate, RefusedWithoutAFoundUpdate) {
  UpdateWorld w;
  for (UpdatePhase p : {UpdatePhase::idle, UpdatePhase::none, UpdatePhase::unavailable, UpdatePhase::offline,
                        UpdatePhase::error, UpdatePhase::checking, UpdatePhase::downloading, UpdatePhase::verified}) {
    FakeHost host;
    UpdateService app(host, w.options());
    {
      // The phase is written straight into the service's state, under its lock, rather than
      // reached through a real check.
      std::lock_guard l(app.upd.mu);
      app.upd.f.phase = p;
      // These two phases normally have a pending update, so it is filled in here: the refusal must
      // depend on the phase, not on the update being absent.
      if (p == UpdatePhase::downloading || p == UpdatePhase::verified) app.upd.f.pending = UpdateInfo{.version = "0.9.6"};
    }
    EXPECT_EQ(install_update(app).error(), "Check for an update first.") << phase_name(p);
    EXPECT_TRUE(host.events_copy().empty());
  }
}

TEST(InstallUpdate, DryRunVerifiesPublishesSpacedProgressAndLeavesNothing) {
  for (bool with_size : {true, false}) {
    SCOPED_TRACE(with_size ? "with size" : "no size");
    UpdateWorld w;
    auto programs = w.programs();
    // Incompressible, so the package comes in enough chunks for several publications.
    std::mt19937 rng(7);
    // The fixed seed gives the same bytes in every run, and about 600 KB of them remain after
    // compression.
    programs[1].content.resize(600000);
    for (char& ch : programs[1].content) ch = static_cast<char>(rng());
    const std::string pkg = make_tar_gz(programs);
    TestReply reply;
    // Without an announced length the total is unknown, and the progress of the download must then
    // be null instead of a guess.
    reply.send_length = with_size;
    w.offer(pkg, std::nullopt, reply);
    w.set_env("ULVANE_UPDATE_DRY_RUN", "1");
    ClockedHost host;
    std::chrono::milliseconds now{0};
    host.clock = &now;
    auto o = w.options();
    // Every reading moves the fake clock by 50 ms, so the spacing of events depends on how often
    // the service looks at the time and not on the speed of the machine.
    o.steady_now = [&now] {
      now += std::chrono::milliseconds(50);
      return std::chrono::steady_clock::time_point(now);
    };
    UpdateService app(host, o);
    ASSERT_EQ(check_for_update(app, false)["phase"], "available");
    // The check has published events of its own; this is the index of the first one that belongs
    // to the install.
    const size_t before = host.events_copy().size();
    auto r = install_update(app);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["phase"], "verified");
    EXPECT_EQ((*r)["progress"], 1.0);
    EXPECT_EQ((*r)["dry_run"], true);
    const auto ev = host.events_copy();
    ASSERT_GE(ev.size(), before + 3);
    EXPECT_EQ(ev[before]["phase"], "downloading");
    // The opening event says 0.0 even when the size is unknown; null appears only in the events
    // after it.
    EXPECT_EQ(ev[before]["progress"], 0.0);
    std::vector<std::chrono::milliseconds> progress_at;
    // Leaves out the opening event, checked above, and the last one, which must equal the returned
    // status.
    for (size_t i = before + 1; i + 1 < ev.size(); ++i) {
      EXPECT_EQ(ev[i]["phase"], "downloading");
      if (with_size) {
        ASSERT_TRUE(ev[i]["progress"].is_number());
        EXPECT_LE(ev[i]["progress"].get<double>(), 1.0);
      } else {
        EXPECT_EQ(ev[i]["progress"], kNull);
      }
      progress_at.push_back(host.at[i]);
    }
    // With fewer than two progress events the spacing loop below would have no pair to compare and
    // would pass without testing anything.
    EXPECT_GE(progress_at.size(), 2u);
    // Times are multiples of 50 ms, so the smallest gap that passes is 150 ms, three readings of
    // the clock.
    for (size_t i = 1; i < progress_at.size(); ++i) EXPECT_GE((progress_at[i] - progress_at[i - 1]).count(), 121);
    EXPECT_EQ(ev.back(), *r);
    EXPECT_TRUE(host.calls_copy().empty());  // no save, no release
    EXPECT_TRUE(leftovers(w.root()).empty());
    // The phase is now verified, not available, so a second install needs a new check first.
    EXPECT_EQ(install_update(app).error(), "Check for an update first.");
    const auto logs = host.logs_copy();
    EXPECT_EQ(logs.back(), "update: 0.9.6 downloaded and verified (" + std::to_string(pkg.size()) + " bytes)");
    EXPECT_EQ(check_for_update(app, false)["phase"], "available");  // a check is allowed again
  }
}

// A download the service must refuse. `serve` sets up the offer, `error` is the sentence the user
// reads, and `log_part` is a piece of the log line, which tells apart the causes that share one
// sentence.
struct BadPackage {
  const char* name;
  std::function<void(UpdateWorld&)> serve;
  const char* error;
  const char* log_part;
};

TEST(InstallUpdate, BadPackageLeavesTheFindingInstallable) {
  // Signs with the world's own key, so a case using it differs from a good package only in what it
  // changes on purpose.
  const auto sign_with = [](UpdateWorld& w, const std::string& pkg, const std::string& comment, bool legacy = false) {
    return w.signer.sign(w.tmp.write("s.tar.gz", pkg), comment, legacy);
  };
  const std::vector<BadPackage> cases = {
      {"unsigned", [](UpdateWorld& w) { w.offer(make_tar_gz(w.programs()), "dW5zaWduZWQ="); }, testing::kSignatureText, "signature"},
      {"a byte changed",
       [&](UpdateWorld& w) {
         std::string pkg = make_tar_gz(w.programs());
         const std::string sig = sign_with(w, pkg, "version:0.9.6");
         // Flips one bit in the middle after signing. The length stays the same, so only the check
         // of the content can notice.
         pkg[pkg.size() / 2] ^= 1;
         w.offer(pkg, sig);
       },
       testing::kSignatureText, "does not match"},
      {"relabelled comment",
       [&](UpdateWorld& w) {
         const std::string pkg = make_tar_gz(w.programs());
         // The signature file of 0.9.4 with its trusted comment edited to name 0.9.6.
         const auto decoded = w.tmp.write("sig.b64", w.signer.sign(w.tmp.write("r.tar.gz", pkg), "version:0.9.4"));
         ASSERT_EQ(std::system(("base64 -d '" + decoded.string() + "' > '" + (w.tmp / "sig.txt").string() + "'").c_str()), 0);
         std::string text = testing::read_file(w.tmp / "sig.txt");
         const auto at = text.find("version:0.9.4");
         // Both texts are 13 characters long and nothing else in the file changes. The signature
         // over the package still fits, so the refusal has to come from the one that covers the
         // trusted comment.
         text.replace(at, 13, "version:0.9.6");
         w.offer(pkg, testing::base64_of_file(w.tmp.write("sig2.txt", text)));
       },
       testing::kSignatureText, "trusted comment"},
      {"other key",
       [&](UpdateWorld& w) {
         // The package is properly signed, but by a key pair that the service isn't configured
         // with.
         testing::TestSigner other;
         const std::string pkg = make_tar_gz(w.programs());
         w.offer(pkg, other.sign(w.tmp.write("o.tar.gz", pkg), "version:0.9.6"));
       },
       testing::kSignatureText, "another key"},
      {"no version",
       [&](UpdateWorld& w) {
         const std::string pkg = make_tar_gz(w.programs());
         w.offer(pkg, sign_with(w, pkg, "timestamp:1\tfile:x"));
       },
       testing::kSignatureText, "no signed version"},
      {"signed for an older version",
       [&](UpdateWorld& w) {
         const std::string pkg = make_tar_gz(w.programs());
         // The signature is genuine for these bytes. Only the version in its trusted comment keeps
         // an older package from passing as 0.9.6.
         w.offer(pkg, sign_with(w, pkg, "version:0.9.4"));
       },
       testing::kSignatureText, "signed for version 0.9.4, not 0.9.6"},
      {"legacy format",
       [&](UpdateWorld& w) {
         const std::string pkg = make_tar_gz(w.programs());
         w.offer(pkg, sign_with(w, pkg, "version:0.9.6", true));
       },
       testing::kSignatureText, "legacy"},
      {"over the cap by length",
       [](UpdateWorld& w) {
         TestReply r;
         // The announced 5000 bytes are already over the cap of 4096, so the length alone is
         // enough to refuse.
         r.announced = 5000;
         w.offer(std::string(5000, 'x'), std::nullopt, r);
       },
       testing::kDownloadText, "larger than the limit of 4096 bytes"},
      {"over the cap by chunks",
       [](UpdateWorld& w) {
         TestReply r;
         // With no length to go by, the bytes have to be counted as they arrive.
         r.send_length = false;
         w.offer(std::string(50000, 'x'), std::nullopt, r);
       },
       testing::kDownloadText, "larger than the limit of 4096 bytes"},
      {"stalled",
       [](UpdateWorld& w) {
         TestReply r;
         r.stall_after = 100;
         w.offer(std::string(3000, 'x'), std::nullopt, r);
       },
       testing::kDownloadText, "timed out"},
      {"slow trickle",
       [](UpdateWorld& w) {
         TestReply r;
         // 40 bytes every 100 ms is 400 bytes a second, so the 4000 bytes would take about 10 s.
         // Data keeps coming, so waiting for a silent connection wouldn't end this transfer.
         r.trickle_bytes = 40;
         r.trickle_every = std::chrono::milliseconds(100);
         w.offer(std::string(4000, 'x'), std::nullopt, r);
       },
       testing::kDownloadText, "timed out"},
      {"closed mid-body",
       [](UpdateWorld& w) {
         TestReply r;
         // The connection closes after 1000 of 3000 bytes; a short body must count as a failure
         // and not as a finished file.
         r.close_after = 1000;
         w.offer(std::string(3000, 'x'), std::nullopt, r);
       },
       testing::kDownloadText, "ended before"},
      {"redirected to http",
       [](UpdateWorld& w) {
         w.offer(std::string(100, 'x'));
         // Replaces only the package's route after the offer, so the check still finds the update
         // and the redirect is met during the download.
         w.route(kPackagePath, {302, "", {{"Location", "http://127.0.0.1:" + std::to_string(w.server.port()) + "/p"}}});
       },
       testing::kDownloadText, "not https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateWorld w;
    c.serve(w);
    // If a bad package were accepted by mistake, the run would still end at verification, without
    // touching bin.
    w.set_env("ULVANE_UPDATE_DRY_RUN", "1");
    FakeHost host;
    auto o = w.options();
    o.package_cap = 4096;
    // The case's name picks the cap: those with "cap" in it keep 4096 bytes, the others get 1 MiB
    // so that they fail for their own reason. Keep this in mind when naming a case.
    if (std::string(c.name).find("cap") == std::string::npos) o.package_cap = 1 << 20;
    UpdateService app(host, o);
    ASSERT_EQ(check_for_update(app, false)["phase"], "available");
    auto r = install_update(app);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    const Json s = update_status(app);
    // A failed download goes back to available and keeps its error, so the user can try again
    // without another check.
    EXPECT_EQ(s["phase"], "available");
    EXPECT_EQ(s["error"], c.error);
    EXPECT_EQ(s["progress"], kNull);
    const std::string log = host.logs_copy().back();
    EXPECT_TRUE(log.starts_with("update download: ")) << log;
    EXPECT_NE(log.find(c.log_part), std::string::npos) << log;
    EXPECT_TRUE(host.calls_copy().empty());
    EXPECT_TRUE(leftovers(w.root()).empty());
  }
}

// A write that fails partway: files of this process may grow to `bytes` only while it lives, and the
// signal such a write raises is ignored so that write() reports the error instead.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Comes before the limit is set, because the default action of SIGXFSZ ends the process.
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets the destructor
    // raise the soft one again without privileges.
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    // The limit goes first and the signal handler second, so no write can meet the limit with the
    // default action back in place.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

TEST(InstallUpdate, ADiskWriteFailingMidDownloadStopsTheTransferWithTheDiskError) {
  // The server sends 2 MiB and then holds the connection open: only the failed write can end the
  // transfer before the 20 s deadline, and it must end it with its own error.
  UpdateWorld w;
  TestReply r;
  r.stall_after = 2u << 20;
  w.offer(std::string(4u << 20, 'x'), std::nullopt, r);
  w.set_env("ULVANE_UPDATE_DRY_RUN", "1");
  FakeHost host;
  auto o = w.options();
  // Longer than the 20 s deadline, so the rule against slow transfers can't be what ends this one.
  o.slow_time = std::chrono::seconds(30);
  UpdateService app(host, o);
  ASSERT_EQ(check_for_update(app, false)["phase"], "available");
  // Declared outside the block so that the limit is gone before the checks run; it applies to
  // every file the process writes.
  std::expected<Json, std::string> got;
  {
    // 102,400 bytes, far below the 2 MiB the server sends before it stalls, so the write fails
    // while data is still arriving.
    FileSizeLimit limit(100 * 1024);
    got = install_update(app);
  }
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), testing::kDownloadText);
  EXPECT_EQ(update_status(app)["phase"], "available");
  EXPECT_EQ(host.logs_copy().back(),
            "update download: couldn't write the package: " + std::generic_category().message(EFBIG));
  EXPECT_TRUE(host.calls_copy().empty());
  EXPECT_TRUE(leftovers(w.root()).empty());
}

// A last line without a newline counts too, and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(InstallUpdate, SavesReleasesSwitchesStartsAndExitsInThatOrder) {
  UpdateWorld w;
  fs::create_directories(w.root() / "versions/0.9.3");  // older than the one running: goes
  w.offer(make_tar_gz(w.programs()));
  FakeHost host;
  auto o = w.options();
  // The hook writes into the host's own list, so a single comparison checks the order of the
  // install's steps and the host's calls together.
  o.install_hook = [&](InstallStep s) {
    host.calls.push_back(s == InstallStep::before_unpack   ? "unpack"
                         : s == InstallStep::before_switch ? "switch"
                                                           : "start");
  };
  UpdateService app(host, o);
  ASSERT_EQ(check_for_update(app, false)["phase"], "available");
  auto r = install_update(app);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Saving and releasing come before anything is unpacked, and the exit comes after the new
  // program has started. The fake exit only records its code, which is why install_update returns
  // here.
  EXPECT_EQ(host.calls_copy(), (std::vector<std::string>{"save", "release", "unpack", "switch", "start", "exit 0"}));
  // The link's target is relative to the install folder.
  EXPECT_EQ(fs::read_symlink(w.root() / "bin"), "versions/0.9.6");
  // The version that was running stays next to the new one; only the older 0.9.3 is removed.
  EXPECT_EQ(versions(w.root()), (std::vector<std::string>{"0.9.5", "0.9.6"}));
  EXPECT_TRUE(leftovers(w.root()).empty());
  EXPECT_EQ(testing::read_file(w.root() / "bin/ulvane-mcp"), "mcp-0.9.6");
  for (const char* p : {"ulvane_app", "ulvane-mcp", "ulvane"}) {
    struct stat st;
    ASSERT_EQ(::stat((w.root() / "versions/0.9.6" / p).c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
    // clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
  // The new program runs detached and writes its arguments.
  const auto args_file = w.tmp / "args.txt";
  // Polls for up to 10 s (2000 times 5 ms), since the new program writes its file in its own time.
  // Two lines are awaited because the host passes two arguments.
  for (int i = 0; i < 2000 && lines_of(testing::read_file(args_file)).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second argument contains spaces and must arrive as one line, not split into several.
  EXPECT_EQ(lines_of(testing::read_file(args_file)), host.args);
  // Collects the children that have ended, without waiting for any still running.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// A package that passes the download checks and fails while being installed. `entries` turns the
// good programs into the broken set.
struct FailedInstall {
  const char* name;
  std::function<std::vector<TarEntry>(std::vector<TarEntry>)> entries;
  const char* log_part;
  bool bad_checksum = false;
};

TEST(InstallUpdate, FailureLeavesBinAsItWasAndRestartsTheServices) {
  // The programs come in a fixed order that the cases rely on: e[0] is ulvane_app, e[1] is
  // ulvane-mcp and the last is ulvane. The text put into e[0] unpacks without trouble and only
  // fails when it is started.
  const std::vector<FailedInstall> cases = {
      {"../x", [](auto e) { e.push_back({"../x", "evil"}); return e; }, "'../x', which is not one of its programs"},
      {"a link entry", [](auto e) { e.push_back({"ulvane-link", "", '2', "/etc/passwd"}); return e; }, "not a regular file"},
      {"a missing program", [](auto e) { e.pop_back(); return e; }, "lacks ulvane"},
      {"a doubled program", [](auto e) { e.push_back(e[1]); return e; }, "ulvane-mcp twice"},
      {"a failed start", [](auto e) { e[0].content = "not a program"; return e; }, "couldn't start the new ulvane_app"},
      {"a wrong checksum", [](auto e) { return e; }, "wrong checksum", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateWorld w;
    w.offer(make_tar_gz(c.entries(w.programs()), c.bad_checksum));
    FakeHost host;
    UpdateService app(host, w.options());
    ASSERT_EQ(check_for_update(app, false)["phase"], "available");
    auto r = install_update(app);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), testing::kDownloadText);
    // The services were released before the failure, so they are started again, and there is no
    // exit.
    EXPECT_EQ(host.calls_copy(), (std::vector<std::string>{"save", "release", "app_start"}));
    // In the failed start the link had already been switched, since starting comes after the
    // switch, so here it must have been put back.
    EXPECT_EQ(fs::read_symlink(w.root() / "bin"), "versions/0.9.5");
    EXPECT_EQ(versions(w.root()), (std::vector<std::string>{"0.9.5"}));
    EXPECT_TRUE(leftovers(w.root()).empty());
    const Json s = update_status(app);
    EXPECT_EQ(s["phase"], "available");
    // The download itself was complete, so progress stays at 1.0, unlike after a failed download,
    // where it is null.
    EXPECT_EQ(s["progress"], 1.0);
    const std::string log = host.logs_copy().back();
    EXPECT_TRUE(log.starts_with("update install: ")) << log;
    EXPECT_NE(log.find(c.log_part), std::string::npos) << log;
  }
}

TEST(InstallUpdate, AnAppNotRunFromTheInstallFolderDoesNotInstall) {
  UpdateWorld w;
  w.offer(make_tar_gz(w.programs()));
  FakeHost host;
  auto o = w.options();
  // Outside the install folder. The check still works from there; only the install is refused.
  o.running_program = w.tmp / "elsewhere/ulvane_app";
  UpdateService app(host, o);
  ASSERT_EQ(check_for_update(app, false)["phase"], "available");
  auto r = install_update(app);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), testing::kDownloadText);
  // The refusal comes before the host is asked to save or release, so no services need restarting.
  EXPECT_TRUE(host.calls_copy().empty());
  EXPECT_EQ(update_status(app)["phase"], "available");
  EXPECT_NE(host.logs_copy().back().find("does not run from"), std::string::npos);
  EXPECT_EQ(fs::read_symlink(w.root() / "bin"), "versions/0.9.5");
  EXPECT_TRUE(leftovers(w.root()).empty());
}

TEST(InstallUpdateDeathTest, AKillBeforeTheSwitchLeavesBinAndTheNextInstallCleansUp) {
  // Forked where it stands: the child installs into the same folder, from the same server.
  GTEST_FLAG_SET(death_test_style, "fast");
  UpdateWorld w;
  w.offer(make_tar_gz(w.programs()));
  // Used twice on the same world: once in the forked child, which is killed, and once in the
  // test's own process.
  const auto run = [&](bool kill) {
    FakeHost host;
    auto o = w.options();
    if (kill)
      o.install_hook = [](InstallStep s) {
        // SIGKILL can't be caught, so no destructor or cleanup runs and the folder stays as it was
        // at that moment.
        if (s == InstallStep::before_switch) ::kill(::getpid(), SIGKILL);
      };
    UpdateService app(host, o);
    // In the child, ending with a code instead of the signal makes the death test fail, so a check
    // that finds nothing can't pass for the kill.
    if (check_for_update(app, false)["phase"] != "available") std::_Exit(3);
    return install_update(app);
  };
  EXPECT_EXIT(run(true), ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(fs::read_symlink(w.root() / "bin"), "versions/0.9.5");
  EXPECT_FALSE(leftovers(w.root()).empty());  // the killed run's download folder
  // The memory of the killed child is gone, so this run has only the folder to learn from when it
  // clears the remains.
  auto r = run(false);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fs::read_symlink(w.root() / "bin"), "versions/0.9.6");
  EXPECT_TRUE(leftovers(w.root()).empty());
  // Gives the started program up to 10 s to write its file before the world goes out of scope.
  for (int i = 0; i < 2000 && !fs::exists(w.tmp / "args.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace
}  // namespace ulvane::update
