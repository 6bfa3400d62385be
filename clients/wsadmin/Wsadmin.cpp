/*
 * Runs one wsadmin command from arguments to exit status. Parsing fills the options, the arguments
 * and the chosen command; the controller is then settled, and only after that is a Session made
 * and the command run under RunReported. Errors before that point are written to err here and end
 * with kExitUsage.
 */
#include "clients/wsadmin/Wsadmin.h"

#include <CLI/CLI.hpp>

#include "clients/wsadmin/CommandLine.h"
#include "clients/wsadmin/CommandTree.h"
#include "clients/wsadmin/Failure.h"
#include "clients/wsadmin/Profiles.h"

namespace wsadmin {
namespace {

// The status of a command line CLI11 refused: --help and --version (on any
// command) print and succeed; for the rest a sentence on what is wrong.
int ParseRefused(const CLI::App& app, const CLI::ParseError& e, int argc, const char* const* argv,
                 std::ostream& out, std::ostream& err) {
  // CLI11 raises help and version requests as ParseError too, with exit code 0.
  if (e.get_exit_code() == 0) {
    app.exit(e, out, err);
    return kExitOk;
  }
  const std::string problem = CommandProblem(app, argc, argv);
  if (!problem.empty()) {
    err << "wsadmin: " << problem << "; run with --help for usage\n";
  } else {
    // The code CLI11 returns here is dropped, so every refused command line ends with kExitUsage.
    app.exit(e, out, err);
  }
  return kExitUsage;
}

}  // namespace

int RunWsadmin(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Globals g;
  Args a;
  Command run;
  CLI::App app("Administers a SysAdmin controller over its HTTP API.", "wsadmin");
  DefineCommandLine(app, g, a, run);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseRefused(app, e, argc, argv, out, err);
  }
  try {
    ChooseController(app, g);
  } catch (const ProfileError& e) {
    err << "wsadmin: " << e.what() << "\n";
    return kExitUsage;
  }
  // The arguments can parse without any command having been chosen; calling an empty run would
  // throw.
  if (!run) {
    err << "wsadmin: " << CommandProblem(app, argc, argv) << "; run with --help for usage\n";
    return kExitUsage;
  }
  // Holds a reference to g, so it must not outlive it.
  Session session(g, out, err);
  return RunReported(
      [&] {
        run(session);
        out.flush();
      },
      err);
}

}  // namespace wsadmin
