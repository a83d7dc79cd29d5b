// The body of one remote request as the endpoint's core gets it: bytes already in memory (a relayed
// request) or a stream not read yet (an HTTP request). The core reads a stream only once the
// request has been admitted, and never beyond its size cap.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace ulvane {

struct RequestBody {
  // Reads the whole stream, blocking; none when it holds more than `cap` bytes or the read fails.
  using Reader = std::function<std::optional<std::string>(std::uint64_t cap)>;

  std::variant<std::string, Reader> source;

  static RequestBody bytes(std::string text) { return RequestBody{std::move(text)}; }
  static RequestBody stream(Reader reader) { return RequestBody{std::move(reader)}; }

  // The whole body when it has at most `cap` bytes and could be read; none otherwise.
  std::optional<std::string> read(std::uint64_t cap) &&;
};

}  // namespace ulvane
