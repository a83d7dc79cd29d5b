#include "core/ops/search_tool.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/pending_writes.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/tools/tool_error.hpp"
#include "core/tools/serializers.hpp"
#include "core/tools/tool_inputs.hpp"
#include "core/base/ascii_case.hpp"

namespace ulvane {

namespace {

constexpr std::uint64_t kDefaultLimit = 8;
constexpr std::uint64_t kMaxLimit = 50;
// The index caps a search at 100 hits; hidden Idrels are filtered out of that many.
constexpr std::uint64_t kFilteredFetch = 100;

std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

}  // namespace

Result<Json> handle_idrel_search(Engine& engine, const Caller& caller, const SearchIn& in) {
  std::optional<std::string> idrel_filter;
  if (in.idrel && !trim_white_space(*in.idrel).empty()) {
    auto idrel = resolve_idrel(engine, *in.idrel);
    if (!idrel) return fail(idrel.error());
    idrel_filter = idrel->id;
  }
  std::optional<std::string> kind_filter;
  if (in.kind) {
    const std::string kind = ascii_lower(trim_white_space(*in.kind));
    static constexpr std::array<std::string_view, 6> kKinds = {"idrel", "task",     "inbox",
                                                               "log",   "decision", "workflow"};
    if (std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end()) {
      kind_filter = kind;
    } else if (kind != "any") {
      return fail(CoreError::invalid(
          fmt::format("kind '{}' is not any, workflow, decision, log or task.", kind)));
    }
  }
  if (!engine.index) return fail(CoreError::internal("Search index is not available."));
  Index& index = *engine.index;
  const std::uint64_t limit = std::clamp<std::uint64_t>(in.limit.value_or(kDefaultLimit), 1, kMaxLimit);

  // Without an Idrel filter the search spans every Idrel; those where this bot's mode is "none"
  // must not leak through it.
  std::set<std::string> hidden;
  if (!idrel_filter) {
    // The record is read once; the Idrels come from the directory, not from a walk of the disk.
    auto entries = bot_access_entries(engine, caller.bot);
    const IdrelDirectory& idrels = idrel_directory(engine);
    if (!entries) {
      // A record that cannot be read grants nothing, so its Idrels stay out of the results too.
      idrels.for_each([&](const std::string& id, const IdrelFacts&) { hidden.insert(id); });
    } else {
      for (const AccessEntry& e : *entries) {
        if (idrels.find(e.first) && mode_in(*entries, e.first) == "none") hidden.insert(e.first);
      }
    }
  }
  std::vector<SearchHit> hits;
  if (hidden.empty()) {
    auto found = index.search_index(in.query, as_view(idrel_filter), as_view(kind_filter), limit, {" ", " OR "});
    if (!found) return fail(found.error());
    hits = std::move(*found);
  } else {
    // The any-word pass runs only when no visible hit needs every word, as in the unfiltered search.
    for (std::string_view joiner : {std::string_view(" "), std::string_view(" OR ")}) {
      auto found = index.search_index(in.query, as_view(idrel_filter), as_view(kind_filter), kFilteredFetch, {joiner});
      if (!found) return fail(found.error());
      for (auto& hit : *found) {
        if (!hidden.contains(hit.idrel) && hits.size() < limit) hits.push_back(std::move(hit));
      }
      if (!hits.empty()) break;
    }
  }
  const std::size_t count = hits.size();
  return Json{{"count", count}, {"ok", true}, {"query", in.query}, {"results", search_hits_json(hits)}};
}

}  // namespace ulvane
