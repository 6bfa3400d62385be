// Facts about the test process and running programs: the thread count, the
// current test binary run again for a single test in a fresh process, a
// program run to its end without a shell, and the id of a process that is
// gone.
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

// How a program run by RunProgram ended and what it wrote.
struct ProgramResult {
  int status = -1;  // its exit status; -1 when it could not be run or a signal ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv (argv[0] looked up in PATH when it holds no slash) directly, no
// shell between, with input as its whole standard input, and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {});

// The words that run a program of the build: the path, after the build's
// emulator words for a cross build (see RunSelf).
std::vector<std::string> BuiltProgram(const std::string& path);

// The id of a child that has exited and been reaped: no process has it until
// the system hands the id out again.
pid_t GonePid();

}  // namespace zorv::testing
