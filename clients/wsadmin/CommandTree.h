// What wsadmin derives from its CLI11 command table besides parsing: a
// "did you mean" for a command word it does not know, and the bash
// completion script, so that neither can drift from `--help`. Pure
// functions of the table; safe on any thread that does not change it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace wsadmin {

// Walks argv[1, argc) through app's commands (skipping options and their
// values). Returns a sentence for the first word that is not a command where
// one is needed ("unknown command \"serverz\"; did you mean \"servers\"?"),
// for a command that needs a further one ("config needs a command: get, set,
// ..."), or the empty string when the words name commands.
std::string CommandProblem(const CLI::App& app, int argc, const char* const* argv);

// The bash completion script: every command's subcommands and options, file
// names after options and positionals that take files, and server, service
// and host names from `wsadmin complete-names` where the table's positional
// is SERVER, a service NAME or a host NAME.
std::string BashCompletion(const CLI::App& app);

}  // namespace wsadmin
