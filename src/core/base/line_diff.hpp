// The unified diff that a conflict error carries: from the current text ("current") to the text the
// caller tried to write ("yours"). Lines keep their own line ends and compare exactly; the difference
// is a shortest edit script (Myers, run to the end with no time limit, linear space), shown in hunks
// with 2 lines of context. Equal texts give the empty text. Never fails.
#pragma once

#include <string>
#include <string_view>

namespace ulvane {

std::string line_diff(std::string_view current, std::string_view yours);

}  // namespace ulvane
