// The store and library tests name the one temporary folder of the tests from their own namespace.
#pragma once

#include "support/fs_temp_dir.hpp"

namespace ulvane::testing_support {

using ulvane::testing::TempDir;

}  // namespace ulvane::testing_support
