// The subject of the tests: the executable under test and the bytes that a run
// of it must deliver.
#pragma once

#include <string>

namespace ahoj_test {

// The bytes that a run must deliver, as the build describes them.
const std::string& expected_line();

// Path of the executable under test, from the environment variable AHOJ.
std::string executable();

} // namespace ahoj_test
