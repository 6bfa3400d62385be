// The values a command reads from its command line, filled in by the
// grammar (clients/wsadmin/CommandLine.h) and read by the commands. A plain
// value owned by the run.
#pragma once

#include <cstdint>
#include <string>

namespace wsadmin {

struct Args {
  std::string server;
  std::string name;
  std::string file;
  std::string output;
  std::int64_t port = 0;
  std::string address;
  std::string cert;
  std::string key;
  bool ssl = false;
  bool noSsl = false;
  bool enabled = false;
  bool disabled = false;
  bool all = false;
  bool certs = false;
  bool auth = false;
  bool loginKey = false;
  bool force = false;
  std::string bundlePasswordFile;
  std::string extract;
  std::string apiKey;
  std::string apiKeyFile;
  std::string service;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  std::int64_t sequence = 0;
  bool after = false;
  std::string shell;  // completion SHELL
};

}  // namespace wsadmin
