// The runner, as the tests and the benchmark use it: a program run as a real
// process under the conditions that a case asks for (its standard descriptors,
// arguments, environment, signal dispositions, limits, privileges, injected
// errors, audit and trace), and what it wrote and how it ended.
#pragma once

#include "cgroup.hpp"   // IWYU pragma: export
#include "channels.hpp" // IWYU pragma: export
#include "launch.hpp"   // IWYU pragma: export
#include "rerun.hpp"    // IWYU pragma: export
#include "run.hpp"      // IWYU pragma: export
#include "scratch.hpp"  // IWYU pragma: export
#include "subject.hpp"  // IWYU pragma: export
