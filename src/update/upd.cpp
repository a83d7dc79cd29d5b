/*
 * Keeps the update fields and turns them into the status that the pages receive. A change arrives
 * as one variant value, apply_change writes it into the fields, and update_status_json reads them
 * back out. set_update_status joins the two and hands the result to the host. The first two take
 * no lock themselves, so code that must test and change the phase in one hold can call them
 * directly.
 */
#include "update/upd.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/base/version.hpp"
#include "update/update_service.hpp"

namespace ulvane::update {

std::string_view phase_name(UpdatePhase p) {
  switch (p) {
    case UpdatePhase::idle: return "idle";
    case UpdatePhase::checking: return "checking";
    case UpdatePhase::none: return "none";
    case UpdatePhase::available: return "available";
    case UpdatePhase::downloading: return "downloading";
    case UpdatePhase::verified: return "verified";
    case UpdatePhase::installing: return "installing";
    case UpdatePhase::unavailable: return "unavailable";
    case UpdatePhase::offline: return "offline";
    case UpdatePhase::error: return "error";
  }
  // Reached only by a value outside the enum; without a default case the compiler can point out a
  // phase that has no name yet.
  return "idle";
}

bool is_busy(UpdatePhase p) {
  return p == UpdatePhase::checking || p == UpdatePhase::downloading || p == UpdatePhase::installing;
}

namespace {
// One callable made of several lambdas. std::visit needs a match for each alternative, so a change
// added to UpdateChange does not compile until apply_change handles it.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
}  // namespace

// Takes the change by value so that its strings can be moved into the fields. No transition is
// checked here: the caller must send changes in an order that makes sense.
void apply_change(UpdFields& f, UpdateChange c) {
  std::visit(Overload{
                 [&](change::Checking&) {
                   f.phase = UpdatePhase::checking;
                   f.error.reset();
                 },
                 [&](change::McpCount& m) { f.mcp_running = m.count; },
                 [&](change::Found& x) {
                   f.phase = UpdatePhase::available;
                   // Copied before `x.update` is moved into `pending` below; the other way round
                   // could show emptied texts.
                   f.version = x.update.version;
                   f.notes = x.update.notes;
                   f.date = x.update.date;
                   f.pending = std::move(x.update);
                   f.checked_at = std::move(x.checked_at);
                   f.progress.reset();
                 },
                 [&](change::None& x) {
                   f.phase = UpdatePhase::none;
                   f.pending.reset();
                   f.version.reset();
                   f.notes.reset();
                   f.date.reset();
                   f.checked_at = std::move(x.checked_at);
                 },
                 [&](change::CheckFailed& x) {
                   f.checked_at = std::move(x.checked_at);
                   // A failed check does not take away an update found earlier: it can still be
                   // installed, and a quiet check leaves the error field alone. With nothing
                   // pending, the phase becomes the failure's kind and the text is stored, quiet
                   // or not.
                   if (f.pending) {
                     f.phase = UpdatePhase::available;
                     if (!x.quiet) f.error = std::move(x.text);
                   } else {
                     f.phase = x.kind;
                     f.error = std::move(x.text);
                   }
                 },
                 [&](change::Downloading&) {
                   f.phase = UpdatePhase::downloading;
                   f.progress = 0.0;
                   f.error.reset();
                 },
                 [&](change::Progress& p) { f.progress = p.value; },
                 [&](change::DownloadFailed& x) {
                   // `pending` is left as it is, so the install can be tried again without a new
                   // check.
                   f.phase = UpdatePhase::available;
                   f.error = std::move(x.text);
                   f.progress.reset();
                 },
                 [&](change::Verified&) {
                   f.phase = UpdatePhase::verified;
                   f.progress = 1.0;
                 },
                 [&](change::Installing&) {
                   f.phase = UpdatePhase::installing;
                   f.progress = 1.0;
                 },
                 [&](change::InstallFailed& x) {
                   f.phase = UpdatePhase::available;
                   f.error = std::move(x.text);
                 },
                 [&](change::Nothing&) {},
             },
             c);
}

Json update_status_json(const UpdFields& f, bool dry_run) {
  Json j = Json::object();
  j["phase"] = phase_name(f.phase);
  j["current"] = kUlvaneVersion;
  j["version"] = opt(f.version);
  j["notes"] = opt(f.notes);
  j["date"] = opt(f.date);
  j["error"] = opt(f.error);
  // JSON has no NaN or infinity, so such a value goes out as null, just like unknown progress.
  j["progress"] = f.progress && std::isfinite(*f.progress) ? Json(*f.progress) : Json(nullptr);
  j["checked_at"] = opt(f.checked_at);
  j["keep_note"] = kKeepNote;
  j["dry_run"] = dry_run;
  j["mcp_running"] = f.mcp_running;
  return j;
}

// The caller must not hold `mu`, which is not recursive. Another thread's change may land between
// the two holds and is then part of this status.
Json set_update_status(UpdateService& app, UpdateChange c) {
  {
    std::lock_guard lock(app.upd.mu);
    apply_change(app.upd.f, std::move(c));
  }
  const bool dry = update_dry_run(app.options.env);
  Json status;
  {
    std::lock_guard lock(app.upd.mu);
    status = update_status_json(app.upd.f, dry);
  }
  app.host.emit_update(status);
  return status;
}

std::string log_stamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // 5007 ms gives "[5.007]". Before the epoch the remainder would be negative and put a sign among
  // the digits, so such times show as zero.
  if (ms < 0) return "[0.000]";
  return fmt::format("[{}.{:03}]", ms / 1000, ms % 1000);
}

}  // namespace ulvane::update
