// Whole-file helpers of the workspace tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include "support/files.h"

namespace tavro::workspace::test {

using test_support::read_file;
using test_support::write_file;

}  // namespace tavro::workspace::test
