/*
 * Carries a command's exchanges with the controller. Method, Command and Login all obtain the
 * connection from Client, which is built on first use and reads the password first unless the
 * session is anonymous; their replies then pass through Checked, which turns any status outside
 * 2xx into a CommandFailure. Password and connection are kept in the session, so later requests
 * reuse them. Confirm and Send are separate gates that a changing command calls itself before it
 * issues the request.
 */
#include "clients/wsadmin/Session.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "clients/wsadmin/Failure.h"
#include "clients/wsadmin/History.h"
#include "clients/wsadmin/Sealing.h"

namespace wsadmin {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string RequestText(const std::string& method, const std::string& path, const Fields& query) {
  std::string out = method + " " + path;
  for (std::size_t i = 0; i < query.size(); ++i) {
    // Only values are escaped; names go in as they stand, so they must already be fit for a URL.
    out += (i == 0 ? "?" : "&") + query[i].first + "=" + Http::Escape(query[i].second);
  }
  return out;
}

Fields CommandQuery(ws::runtime::sysAdmin::CommandCode code, const std::string& name) {
  Fields q{{"Command", std::to_string(ws::runtime::sysAdmin::ToInt(code))}};
  if (!name.empty()) q.emplace_back("Command_Data", name);
  return q;
}

void Session::Note(const std::string& line) {
  if (!g_.quiet) out_ << line << "\n";
}

const Secret& Session::Password() {
  if (g_.anonymous) ZORV_THROW(Usage("this command needs a user; leave out --anonymous"));
  // An empty password_ means "not obtained yet". This works because reading and prompting both
  // refuse an empty password, so a successful attempt is never repeated.
  if (password_.Empty()) {
    const std::string file =
        g_.passwordFile.empty() ? EnvOr("WSADMIN_PASSWORD_FILE", "") : g_.passwordFile;
    try {
      if (!file.empty()) {
        password_ = ReadSecretFile(file);
      } else if (CanPrompt()) {
        password_ = PromptSecret("Password for " + g_.user + ": ");
      } else {
        ZORV_THROW(
            Usage("no password: give --password-file FILE (or WSADMIN_PASSWORD_FILE) or run on a "
                  "terminal"));
      }
    } catch (const SecretError& e) {
      ZORV_THROW(Usage(e.what()));
    }
  }
  return password_;
}

Http& Session::Client() {
  if (!http_) {
    HttpSettings s;
    s.url = g_.url;
    s.user = g_.user;
    s.anonymous = g_.anonymous;
    // Points at password_ itself, not at a copy. password_ is declared before http_ and so is
    // destroyed after it; keep that order.
    if (!g_.anonymous) s.password = &Password();
    s.caFile = g_.cacert;
    s.insecure = g_.insecure;
    s.progress = !g_.quiet;
    try {
      // http_ is set only once construction succeeds, so after a UrlError it is still null and a
      // later call would try again.
      http_ = std::make_unique<Http>(s);
    } catch (const UrlError& e) {
      ZORV_THROW(Usage(e.what()));
    }
  }
  return *http_;
}

HttpReply Session::Checked(HttpReply r, const std::string& what) {
  if (r.status >= 200 && r.status < 300) return r;
  std::string reason = r.reason;
  // Without a reason phrase, the first line of a short text body stands in: "No such
  // service\ndetails" gives "No such service". Bodies of 512 bytes or more, or of another content
  // type, are left out of the message.
  if (reason.empty() && !r.body.empty() && r.body.size() < 512 &&
      r.contentType.rfind("text/", 0) == 0) {
    reason = r.body.substr(0, r.body.find('\n'));
  }
  const std::string message =
      what + ": " + std::to_string(r.status) + (reason.empty() ? std::string() : " " + reason);
  if (r.status == 401) {
    ZORV_THROW(CommandFailure(
        kExitAuth, message + " (authentication failed: check --user and the password file)"));
  }
  if (r.status == 429) {
    ZORV_THROW(CommandFailure(
        kExitThrottled, "too many failed logins from this address; try again in " +
                            (r.retryAfter.empty() ? std::string("a while") : r.retryAfter + " s")));
  }
  if (r.status == 412) {
    // The author is looked for in reason, which may by now be the line taken from the body; an
    // empty result gives the wording "by someone else".
    const std::string who = ConflictAuthor(reason);
    ZORV_THROW(CommandFailure(kExitConflict,
                              "the configuration was changed " +
                                  (who.empty() ? std::string("by someone else") : "by " + who) +
                                  " after wsadmin read it; nothing was saved: look at the change "
                                  "(wsadmin history) and run the command again"));
  }
  ZORV_THROW(Refused(message));
}

// Despite its name this sends nothing: true tells the caller to go ahead and make the request
// itself. The plan is inserted unquoted, so it must already be valid JSON, and it is ignored in
// text output.
bool Session::Send(const std::string& request, const std::string& shown, const std::string& plan) {
  if (!g_.dryRun) return true;
  if (g_.json) {
    out_ << "{\"dry_run\":true,\"request\":" << JsonQuote(request)
         << ",\"body\":" << (shown.empty() ? std::string("null") : JsonQuote(shown))
         << (plan.empty() ? std::string() : ",\"plan\":" + plan) << "}\n";
  } else {
    out_ << "dry run, nothing sent: " << request << "\n" << shown;
  }
  return false;
}

void Session::Confirm(const std::string& action) {
  if (g_.yes || g_.dryRun) return;
  // The question goes to standard error and the answer comes from standard input, so both must be
  // terminals; standard output may be redirected.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
    ZORV_THROW(Usage(action + " needs confirmation: pass --yes (there is no terminal to ask on)"));
  }
  err_ << action << "? [y/N] " << std::flush;
  std::string answer;
  // End of input is treated as an empty answer, which falls through to the refusal below.
  if (!std::getline(std::cin, answer)) answer.clear();
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") return;
  ZORV_THROW(Usage("not confirmed; nothing was changed"));
}

HttpReply Session::Method(const std::string& method, const Fields& query) {
  return Checked(Client().Get("/SysAdmin/" + method, query), method);
}

std::map<std::string, JsonValue> Session::Command(ws::runtime::sysAdmin::CommandCode code,
                                                  const std::string& name) {
  const HttpReply r =
      Checked(Client().Get("/SysAdmin/Service", CommandQuery(code, name)), "Service");
  std::map<std::string, JsonValue> outputs;
  try {
    outputs = ParseFlatJsonObject(r.body);
  } catch (const JsonError& e) {
    ZORV_THROW(
        Refused(std::string("the controller's reply is not the expected JSON: ") + e.what()));
  }
  // A 2xx reply can still report failure in its Result field. A reply without that field is
  // accepted, and the caller gets the outputs as they are.
  if (outputs.count("Result") != 0 && outputs["Result"].text != "0") {
    ZORV_THROW(Refused("the controller answered Result " + outputs["Result"].text));
  }
  return outputs;
}

std::pair<std::string, std::string> Session::Login() {
  const HttpReply r = Checked(Client().Get("/login"), "login");
  try {
    const auto object = ParseFlatJsonObject(r.body);
    return {JsonText(object, "user"), JsonText(object, "salt")};
  } catch (const JsonError& e) {
    ZORV_THROW(
        Refused(std::string("the controller's login reply is not the expected JSON: ") + e.what()));
  }
}

// Makes a new login request on each call, as the salt is not kept in the session.
std::vector<std::uint8_t> Session::HashSalt() { return DecodeStandardBase64(Login().second); }

}  // namespace wsadmin
