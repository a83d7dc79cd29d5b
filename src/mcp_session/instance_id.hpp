// The session every call of this process carries: "p", the process id, "-", and the Unix time in
// milliseconds modulo 1000000000 (0 for a clock before 1970).
#pragma once

#include <chrono>
#include <string>

namespace ulvane {

std::string instance_id(long long pid, std::chrono::system_clock::time_point now);

}  // namespace ulvane
