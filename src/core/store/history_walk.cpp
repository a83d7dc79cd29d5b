#include "core/store/history_walk.hpp"

#include "core/base/json_text.hpp"
#include "core/store/git_handles.hpp"

namespace ulvane {

namespace {

std::unexpected<CoreError> walk_error() { return fail(history_error(git::last_error_text())); }

std::string text_of(const char* raw) { return raw == nullptr ? std::string() : sanitize_utf8(raw); }

HistoryCommit info_of(git_commit* commit) {
  HistoryCommit info;
  info.commit = short_oid(*git_commit_id(commit));
  info.time = static_cast<int64_t>(git_commit_time(commit));
  info.offset_minutes = git_commit_time_offset(commit);
  const git_signature* author = git_commit_author(commit);
  info.author = text_of(author != nullptr ? author->name : nullptr);
  info.subject = text_of(git_commit_summary(commit));
  info.message = text_of(git_commit_message(commit));
  return info;
}

// Everything below a merge, in libgit2's topological order with ties by time. That sort reads the whole
// graph before it yields anything, which is why the plain chain above is walked by hand.
Status walk_sorted(git_repository* repo, const git_oid& tip, const CommitVisitor& visit) {
  git_revwalk* raw = nullptr;
  if (git_revwalk_new(&raw, repo) != 0) return walk_error();
  git::RevWalk walk(raw);
  if (git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) != 0) return walk_error();
  if (git_revwalk_push(walk.get(), &tip) != 0) return walk_error();
  git_oid id;
  while (true) {
    const int step = git_revwalk_next(&id, walk.get());
    if (step == GIT_ITEROVER) return {};
    if (step != 0) return walk_error();
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) != 0) return walk_error();
    git::Commit commit(c);
    auto more = visit(info_of(commit.get()));
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
}

}  // namespace

Status walk_history(History& history, const CommitVisitor& visit) {
  git_repository* repo = history.repository();
  const int unborn = git_repository_head_unborn(repo);
  if (unborn == 1) return {};
  if (unborn < 0) return walk_error();

  // The writer only ever adds one-parent commits on HEAD, so the history is one chain: following it
  // parent by parent is already newest first, and a listing that fills early stops early.
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "HEAD") != 0) return walk_error();
  while (true) {
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) != 0) return walk_error();
    git::Commit commit(c);
    const unsigned parents = git_commit_parentcount(commit.get());
    if (parents > 1) return walk_sorted(repo, id, visit);
    auto more = visit(info_of(commit.get()));
    if (!more) return fail(more.error());
    if (!*more || parents == 0) return {};
    git_oid_cpy(&id, git_commit_parent_id(commit.get(), 0));
  }
}

}  // namespace ulvane
