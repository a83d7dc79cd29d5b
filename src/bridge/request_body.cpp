/*
 * Gives both kinds of body one capped read: held text is moved out, and an empty reader yields
 * none.
 */
#include "bridge/request_body.hpp"

namespace ulvane {

std::optional<std::string> RequestBody::read(std::uint64_t cap) && {
  if (auto* text = std::get_if<std::string>(&source)) {
    if (text->size() > cap) return std::nullopt;
    return std::move(*text);
  }
  Reader& reader = std::get<Reader>(source);
  if (!reader) return std::nullopt;
  return reader(cap);
}

}  // namespace ulvane
