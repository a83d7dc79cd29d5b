// The requests of a session whose answers are still being worked out, so that a cancellation from
// the client can drop an answer it no longer wants. Requests are told apart by their id's compact JSON
// text; two requests with one id share one entry, and cancelling it drops both answers.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/base/json_text.hpp"

namespace ulvane {

class RequestFlights {
 public:
  // Notes a request as started; the key to finish it with.
  std::string start(const Json& id);
  // Notes it as finished; true when its answer is still wanted.
  bool finish(const std::string& key);
  // Marks the request with that id, if one is in flight, as no longer wanted.
  void cancel(const Json& id);

 private:
  struct Flight {
    int count = 0;
    bool cancelled = false;
  };
  std::mutex m_;
  std::map<std::string, Flight> flights_;
};

}  // namespace ulvane
