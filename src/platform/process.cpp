#include "platform/process.hpp"

#include <unistd.h>

namespace ulvane::platform {

pid_t current_process_id() { return ::getpid(); }

void write_to_stderr(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

}  // namespace ulvane::platform
