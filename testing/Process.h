// Facts about the test process and re-running it: the thread count, the
// current test binary run again for a single test in a fresh process, and
// the id of a process that is gone.
// Tests only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zorv::testing {

// Threads of this process right now; -1 when /proc cannot be read.
int ThreadCount();

// Runs this test binary again for the tests matching filter, with the extra
// environment entries ("NAME=value") added, and returns its exit status
// (0 when every selected test passed, -1 when it could not be run).
int RunSelf(const std::string& filter, const std::vector<std::string>& extraEnv);

// The id of a child that has exited and been reaped: no process has it until
// the system hands the id out again.
pid_t GonePid();

}  // namespace zorv::testing
