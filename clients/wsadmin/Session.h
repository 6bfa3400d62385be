// One run of wsadmin against a controller: the global options, the login
// password (read or asked for once), the HTTP connection, and what every
// exchange shares: the check of a reply's status, --dry-run, the
// confirmation of a destructive command. Not thread-safe: one Session per
// run, used by the command it runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "clients/wsadmin/Http.h"
#include "clients/wsadmin/Json.h"
#include "clients/wsadmin/Secret.h"
#include "protocol/CommandCode.h"

namespace wsadmin {

// The global options of the command line.
struct Globals {
  std::string url;
  std::string user = "admin";
  std::string passwordFile;
  std::string cacert;
  bool insecure = false;
  bool anonymous = false;
  bool json = false;
  bool quiet = false;
  bool yes = false;
  bool dryRun = false;
  std::string controller;
  std::string ifVersion;  // --if-version: the version a change is based on
};

// The environment variable's value; fallback when it is unset or empty.
std::string EnvOr(const char* name, const std::string& fallback);

// "METHOD path?name=value&..." with the values percent-encoded, as --dry-run
// shows a request.
std::string RequestText(const std::string& method, const std::string& path, const Fields& query);

// The query of a service command: Command code and, when name is not empty,
// Command_Data name.
Fields CommandQuery(ws::runtime::sysAdmin::CommandCode code, const std::string& name);

class Session {
 public:
  // Lends g, out and err for the session's life.
  Session(const Globals& g, std::ostream& out, std::ostream& err) : g_(g), out_(out), err_(err) {}

  const Globals& G() const { return g_; }
  std::ostream& Out() { return out_; }

  // Writes line and a line end to the output, except with --quiet.
  void Note(const std::string& line);

  // The login password: from --password-file, else $WSADMIN_PASSWORD_FILE,
  // else asked for on the terminal; read once per session. Raises a usage
  // CommandFailure with --anonymous, without a file and a terminal, or when
  // the file cannot be read.
  const Secret& Password();

  // The connection, made on first use (asking for the password unless
  // --anonymous). Raises a usage CommandFailure for a URL it cannot use.
  Http& Client();

  // Returns r when its status is 2xx. Raises a CommandFailure naming what
  // (the request) otherwise: 401 exit 4, 429 exit 5 (when to try again),
  // 412 exit 6 (who changed the configuration), any other status exit 1,
  // each with the status, its reason and what to do.
  static HttpReply Checked(HttpReply r, const std::string& what);

  // With --dry-run: prints the request a change would send (and its body
  // shown, when not empty; plan is extra JSON for --json) and returns
  // false. Otherwise returns true and prints nothing.
  bool Send(const std::string& request, const std::string& shown, const std::string& plan = "");

  // Returns when the destructive action is confirmed: --yes, --dry-run
  // (which sends nothing), or "y" typed on the terminal (standard input and
  // error both terminals). Raises a usage CommandFailure otherwise, saying
  // how to confirm.
  void Confirm(const std::string& action);

  // GET /SysAdmin/METHOD?query, checked.
  HttpReply Method(const std::string& method, const Fields& query = {});

  // The outputs of a service command (GET /SysAdmin/Service with
  // CommandQuery(code, name)) from its JSON body. Raises a refusal CommandFailure when the body is
  // not a flat JSON object or its Result is not 0.
  std::map<std::string, JsonValue> Command(ws::runtime::sysAdmin::CommandCode code,
                                           const std::string& name);

  // GET /login: checks the credentials; returns the user and the salt text.
  // Raises a refusal CommandFailure when the reply is not that JSON.
  std::pair<std::string, std::string> Login();

  // The user's hash salt from Login, decoded.
  std::vector<std::uint8_t> HashSalt();

 private:
  const Globals& g_;
  std::ostream& out_;
  std::ostream& err_;
  Secret password_;
  std::unique_ptr<Http> http_;
};

}  // namespace wsadmin
