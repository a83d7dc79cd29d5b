/*
 * Filters a list of Idrel ids down to those with a live claim by either bot id.
 */
#include "core/library/claimed_idrels.hpp"

#include "core/library/live_claim_check.hpp"

namespace ulvane {

std::vector<const std::string*> idrels_claimed_by_bot(const std::filesystem::path& library,
                                                      const std::vector<std::string>& idrel_ids, LocalTime now,
                                                      std::string_view a, std::string_view b) {
  std::vector<const std::string*> out;
  for (const std::string& id : idrel_ids) {
    // Points into the caller's idrel_ids, which must outlive the result unchanged.
    if (holds_live_claim(library, now, a, b, id)) out.push_back(&id);
  }
  return out;
}

}  // namespace ulvane
