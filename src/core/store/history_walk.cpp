#include "core/store/history_walk.hpp"

#include "core/base/json_text.hpp"
#include "core/store/git_handles.hpp"

namespace ulvane {

namespace {

std::unexpected<CoreError> walk_error() { return fail(history_error(git::last_error_text())); }

std::string text_of(const char* raw) { return raw == nullptr ? std::string() : sanitize_utf8(raw); }

}  // namespace

Status walk_history(History& history, const CommitVisitor& visit) {
  git_repository* repo = history.repository();
  const int unborn = git_repository_head_unborn(repo);
  if (unborn == 1) return {};
  if (unborn < 0) return walk_error();

  git_revwalk* raw = nullptr;
  if (git_revwalk_new(&raw, repo) != 0) return walk_error();
  git::RevWalk walk(raw);
  if (git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) != 0) return walk_error();
  if (git_revwalk_push_head(walk.get()) != 0) return walk_error();

  git_oid id;
  while (true) {
    const int step = git_revwalk_next(&id, walk.get());
    if (step == GIT_ITEROVER) return {};
    if (step != 0) return walk_error();
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) != 0) return walk_error();
    git::Commit commit(c);
    HistoryCommit info;
    info.commit = short_oid(id);
    info.time = static_cast<int64_t>(git_commit_time(commit.get()));
    info.offset_minutes = git_commit_time_offset(commit.get());
    const git_signature* author = git_commit_author(commit.get());
    info.author = text_of(author != nullptr ? author->name : nullptr);
    info.subject = text_of(git_commit_summary(commit.get()));
    info.message = text_of(git_commit_message(commit.get()));
    auto more = visit(info);
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
}

}  // namespace ulvane
