/*
 * Turns a feature key into a refusal by looking its label up in a small table and fitting it into
 * one fixed sentence.
 */
#include "core/ops/coming_soon.hpp"

#include <fmt/format.h>

namespace ulvane {

namespace {

struct Feature {
  std::string_view key, label;
};

constexpr Feature kFeatures[] = {
    {"backups", "Backups"},
    {"linked_folders", "Linked folders, git and project files"},
    {"imports", "Project imports"},
};

}  // namespace

CoreError coming_soon_answer(std::string_view feature_key) {
  // Stays in place for a key the table lacks, so an unknown feature still gets a whole sentence.
  std::string_view label = "That feature";
  for (const Feature& f : kFeatures) {
    if (f.key == feature_key) label = f.label;
  }
  return CoreError::refused(
      fmt::format("{} is coming soon. It isn't part of this version yet, and nothing was changed.", label));
}

}  // namespace ulvane
