#include "clients/wsadmin/Wsadmin.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "certs/Envelope.h"
#include "clients/wsadmin/BackupFile.h"
#include "clients/wsadmin/BundleContents.h"
#include "clients/wsadmin/CommandTree.h"
#include "clients/wsadmin/ConfigDocument.h"
#include "clients/wsadmin/History.h"
#include "clients/wsadmin/HostRules.h"
#include "clients/wsadmin/Http.h"
#include "clients/wsadmin/Json.h"
#include "clients/wsadmin/Profiles.h"
#include "clients/wsadmin/Replies.h"
#include "clients/wsadmin/Secret.h"
#include "clients/wsadmin/Table.h"
#include "platform/crypto/RuntimeCipher.h"
#include "platform/crypto/SystemRandom.h"
#include "zorv/qor/Base64.h"

namespace wsadmin {
namespace {

namespace sa = ws::runtime::sysAdmin;

constexpr char kDefaultUrl[] = "http://127.0.0.1:8080";
constexpr std::size_t kBundleSaltSize = 16;
constexpr std::size_t kMaxInputFile = std::size_t{64} << 20;

// A failure with the exit status it gives.
class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

Failure Usage(const std::string& message) { return Failure(kExitUsage, message); }
// A check wsadmin makes itself before sending anything: the same status as a
// usage error.
Failure Local(const std::string& message) { return Failure(kExitUsage, message); }
Failure Refused(const std::string& message) { return Failure(kExitRefused, message); }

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

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> out;
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Local("cannot open " + path + ": " + std::strerror(errno));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      if (fd != STDIN_FILENO) ::close(fd);
      throw Local("cannot read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxInputFile) {
      if (fd != STDIN_FILENO) ::close(fd);
      throw Local(path + " is larger than " + std::to_string(kMaxInputFile >> 20) + " MiB");
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return out;
}

// Writes bytes to path through a temporary file in the same directory that
// replaces it by rename: a reader sees the old file or the whole new one.
void WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                        mode_t mode) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string temp =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".wsadmin-XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) throw Refused("cannot write into " + dir + ": " + std::strerror(errno));
  auto fail = [&](const std::string& what) {
    const int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Refused("cannot write " + path + ": " + what + std::strerror(e));
  };
  if (::fchmod(fd, mode) != 0) throw fail("");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw fail("");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) throw fail("");
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    throw Refused("cannot write " + path + ": " + std::strerror(e));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    throw Refused("cannot write " + path + ": " + std::strerror(e));
  }
}

std::string Base64Url(const std::vector<std::uint8_t>& bytes) {
  return zorv::qor::Base64Encode(bytes.data(), bytes.size(), zorv::qor::Base64UrlSafe);
}

std::vector<std::uint8_t> DecodeStandardBase64(const std::string& text) {
  const std::size_t n = zorv::qor::Base64DecodedLength(text.data(), text.data() + text.size());
  if (n == zorv::qor::kBase64InvalidLength)
    throw Refused("the controller sent a salt that is not Base64");
  std::vector<std::uint8_t> out(n);
  if (n > 0 && zorv::qor::Base64Decode(text.data(), text.data() + text.size(), out.data(),
                                       out.data() + out.size(), zorv::qor::Base64Standard) != 0) {
    throw Refused("the controller sent a salt that is not Base64");
  }
  return out;
}

std::vector<std::uint8_t> Seal(const std::string& password, const std::vector<std::uint8_t>& salt,
                               const std::string& plain) {
  std::uint8_t* out = nullptr;
  std::size_t length = 0;
  zorv::qor::StatusChain status;
  sa::EncryptEnvelope(reinterpret_cast<const std::uint8_t*>(password.data()), password.size(),
                      salt.data(), salt.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                      plain.size(), &out, &length, status);
  if (status.code < 0 || out == nullptr) throw std::bad_alloc();
  const sa::MallocBuffer owned(out, length);
  return std::vector<std::uint8_t>(owned.Data(), owned.Data() + owned.Length());
}

std::string Quote(const std::string& text) { return JsonQuote(text); }

// One run: the global settings, the password (asked for once) and the
// connection.
class Session {
 public:
  Session(const Globals& g, std::ostream& out, std::ostream& err) : g_(g), out_(out), err_(err) {}

  const Globals& G() const { return g_; }
  std::ostream& Out() { return out_; }

  // Informational lines: not with --quiet.
  void Note(const std::string& line) {
    if (!g_.quiet) out_ << line << "\n";
  }

  const Secret& Password() {
    if (g_.anonymous) throw Usage("this command needs a user; leave out --anonymous");
    if (password_.Empty()) {
      const std::string file =
          g_.passwordFile.empty() ? EnvOr("WSADMIN_PASSWORD_FILE", "") : g_.passwordFile;
      try {
        if (!file.empty()) {
          password_ = ReadSecretFile(file);
        } else if (CanPrompt()) {
          password_ = PromptSecret("Password for " + g_.user + ": ");
        } else {
          throw Usage(
              "no password: give --password-file FILE (or WSADMIN_PASSWORD_FILE) or run on a "
              "terminal");
        }
      } catch (const SecretError& e) {
        throw Usage(e.what());
      }
    }
    return password_;
  }

  Http& Client() {
    if (!http_) {
      HttpSettings s;
      s.url = g_.url;
      s.user = g_.user;
      s.anonymous = g_.anonymous;
      if (!g_.anonymous) s.password = &Password();
      s.caFile = g_.cacert;
      s.insecure = g_.insecure;
      s.progress = !g_.quiet;
      try {
        http_.reset(new Http(s));
      } catch (const std::invalid_argument& e) {
        throw Usage(e.what());
      }
    }
    return *http_;
  }

  // Fails for any reply that is not a success: 401 is exit 4, 429 exit 5,
  // 412 exit 6, others exit 1, each with a sentence on what to do.
  static HttpReply Checked(HttpReply r, const std::string& what) {
    if (r.status >= 200 && r.status < 300) return r;
    std::string reason = r.reason;
    if (reason.empty() && !r.body.empty() && r.body.size() < 512 &&
        r.contentType.rfind("text/", 0) == 0) {
      reason = r.body.substr(0, r.body.find('\n'));
    }
    const std::string message =
        what + ": " + std::to_string(r.status) + (reason.empty() ? std::string() : " " + reason);
    if (r.status == 401) {
      throw Failure(kExitAuth,
                    message + " (authentication failed: check --user and the password file)");
    }
    if (r.status == 429) {
      throw Failure(kExitThrottled,
                    "too many failed logins from this address; try again in " +
                        (r.retryAfter.empty() ? std::string("a while") : r.retryAfter + " s"));
    }
    if (r.status == 412) {
      const std::string who = ConflictAuthor(reason);
      throw Failure(kExitConflict,
                    "the configuration was changed " +
                        (who.empty() ? std::string("by someone else") : "by " + who) +
                        " after wsadmin read it; nothing was saved: look at the change "
                        "(wsadmin history) and run the command again");
    }
    throw Refused(message);
  }

  // With --dry-run: prints the request a change would send (and its body,
  // when shown is not empty; plan is extra JSON for --json) and returns
  // false. Otherwise true.
  bool Send(const std::string& request, const std::string& shown, const std::string& plan = "") {
    if (!g_.dryRun) return true;
    if (g_.json) {
      out_ << "{\"dry_run\":true,\"request\":" << Quote(request)
           << ",\"body\":" << (shown.empty() ? std::string("null") : Quote(shown))
           << (plan.empty() ? std::string() : ",\"plan\":" + plan) << "}\n";
    } else {
      out_ << "dry run, nothing sent: " << request << "\n" << shown;
    }
    return false;
  }

  // A destructive command goes on only when confirmed: --yes, or "y" typed
  // on the terminal (standard input and error both terminals). Raises a usage
  // failure otherwise. Nothing is asked with --dry-run, which sends nothing.
  void Confirm(const std::string& action) {
    if (g_.yes || g_.dryRun) return;
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
      throw Usage(action + " needs confirmation: pass --yes (there is no terminal to ask on)");
    }
    err_ << action << "? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") return;
    throw Usage("not confirmed; nothing was changed");
  }

  HttpReply Method(const std::string& method, const Fields& query = {}) {
    return Checked(Client().Get("/SysAdmin/" + method, query), method);
  }

  // The outputs of an integer command, from the JSON body.
  std::map<std::string, JsonValue> Command(int code, const std::string& name) {
    Fields q{{"Command", std::to_string(code)}};
    if (!name.empty()) q.emplace_back("Command_Data", name);
    const HttpReply r = Checked(Client().Get("/SysAdmin/Service", q), "Service");
    std::map<std::string, JsonValue> outputs;
    try {
      outputs = ParseFlatJsonObject(r.body);
    } catch (const JsonError& e) {
      throw Refused(std::string("the controller's reply is not the expected JSON: ") + e.what());
    }
    if (outputs.count("Result") != 0 && outputs["Result"].text != "0") {
      throw Refused("the controller answered Result " + outputs["Result"].text);
    }
    return outputs;
  }

  // GET /login: checks the credentials; returns the user and the salt text.
  std::pair<std::string, std::string> Login() {
    const HttpReply r = Checked(Client().Get("/login"), "login");
    try {
      const auto object = ParseFlatJsonObject(r.body);
      return {JsonText(object, "user"), JsonText(object, "salt")};
    } catch (const JsonError& e) {
      throw Refused(std::string("the controller's login reply is not the expected JSON: ") +
                    e.what());
    }
  }

  std::vector<std::uint8_t> HashSalt() { return DecodeStandardBase64(Login().second); }

 private:
  const Globals& g_;
  std::ostream& out_;
  std::ostream& err_;
  Secret password_;
  std::unique_ptr<Http> http_;
};

// -- web servers and configuration ------------------------------------------

// Runs a request about one web server. When the controller refuses it,
// a name it does not list is reported as such instead of the controller's
// result text (a typo answers "File system error" there).
// Refuses a web server name that the controller does not list.
void RequireListed(Session& s, const std::string& server) {
  std::string names;
  for (const WebServerEntry& e : ParseWebServers(s.Method("GetAllWebServers").body)) {
    if (strcasecmp(e.name.c_str(), server.c_str()) == 0) return;
    names += (names.empty() ? "" : ", ") + e.name;
  }
  throw Refused("there is no web server " + server + " (the controller has " + names + ")");
}

// Runs a request about one web server. When the controller refuses it,
// a name it does not list is reported as such instead of the controller's
// result text (a typo answers "File system error" there).
template <typename Request>
auto ForServer(Session& s, const std::string& server, Request request) -> decltype(request()) {
  try {
    return request();
  } catch (const Failure& f) {
    if (f.Status() != kExitRefused) throw;
    RequireListed(s, server);
    throw;
  }
}

HttpReply GetConfigReply(Session& s, const std::string& server) {
  return ForServer(s, server, [&] {
    return s.Method("GetWebServerResource", {{"ServerName", server}, {"Resource", "Config"}});
  });
}

// A configuration as read, with the version (the ETag) a post based on it
// sends; empty when the controller answers none.
struct VersionedConfig {
  ConfigDocument doc;
  std::string version;
};

// The configuration's document as JSON with its version ("version": null
// when the controller answers none).
std::string VersionedJson(const ConfigDocument& doc, const std::string& version) {
  return "{\"version\":" + (version.empty() ? std::string("null") : Quote(version)) + "," +
         ConfigJson(doc).substr(1);
}

// The configuration as read; a change based on it sends --if-version when
// given (a version read earlier, by another run), else the version read now.
VersionedConfig GetConfig(Session& s, const std::string& server) {
  const HttpReply r = GetConfigReply(s, server);
  try {
    return VersionedConfig{ParseConfig(r.body), s.G().ifVersion.empty() ? r.etag : s.G().ifVersion};
  } catch (const ConfigError& e) {
    throw Refused(std::string("the configuration of ") + server + " cannot be read: " + e.what());
  }
}

Fields ConfigQuery(const std::string& server, const std::string& version) {
  Fields q{{"ServerName", server}, {"Resource", "Config"}};
  if (!version.empty()) q.emplace_back("Version", version);
  return q;
}

std::string RequestText(const std::string& method, const std::string& path, const Fields& query) {
  std::string out = method + " " + path;
  for (std::size_t i = 0; i < query.size(); ++i) {
    out += (i == 0 ? "?" : "&") + query[i].first + "=" + Http::Escape(query[i].second);
  }
  return out;
}

void ReportChanges(Session& s, const ConfigChanges& changes) {
  if (s.G().json) {
    s.Out() << ChangesJson(changes) << "\n";
  } else if (!s.G().quiet) {
    s.Out() << DescribeChanges(changes);
  }
}

// Posts the document that turns the configuration read into wanted, based
// on the version read (a change made meanwhile ends in exit 6), and reports
// what the controller then holds. With --dry-run: the planned changes and
// the request instead.
void PostChange(Session& s, const std::string& server, const VersionedConfig& before,
                const ConfigDocument& wanted) {
  const std::string xml = RenderDelta(before.doc, wanted);
  const Fields query = ConfigQuery(server, before.version);
  const ConfigChanges planned = DiffConfig(before.doc, wanted);
  if (s.G().dryRun && !s.G().json) s.Out() << DescribeChanges(planned);
  if (!s.Send(RequestText("POST", "/SysAdmin/SetWebServerResource", query), xml,
              ChangesJson(planned))) {
    return;
  }
  ForServer(s, server, [&] {
    return Session::Checked(
        s.Client().Post("/SysAdmin/SetWebServerResource", query, "text/xml", xml),
        "SetWebServerResource");
  });
  ReportChanges(s, DiffConfig(before.doc, GetConfig(s, server).doc));
}

// Reads the configuration, lets edit change it and posts the difference.
template <typename Edit>
void EditConfig(Session& s, const std::string& server, Edit edit) {
  const VersionedConfig before = GetConfig(s, server);
  ConfigDocument wanted;
  try {
    wanted = edit(before.doc);
  } catch (const ConfigError& e) {
    throw Local(e.what());
  }
  PostChange(s, server, before, wanted);
}

std::string ReadConfigFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  if (bytes.size() > kMaxConfigText)
    throw Local(path + " is too long for a configuration document");
  return std::string(bytes.begin(), bytes.end());
}

ConfigDocument ParseLocal(const std::string& path, const std::string& text) {
  try {
    return ParseConfig(text);
  } catch (const ConfigError& e) {
    throw Local(path + ": " + e.what());
  }
}

bool IsEnabled(Session& s, const std::string& server) {
  const HttpReply r =
      s.Method("GetWebServerResource", {{"ServerName", server}, {"Resource", "IsEnabled"}});
  return r.body == "true";
}

// -- certificates ----------------------------------------------------------

int BundleOptions(bool certs, bool auth) {
  if (!certs && !auth) return 3;
  return (certs ? 1 : 0) | (auth ? 2 : 0);
}

Secret BundlePassword(const std::string& file, bool confirm) {
  try {
    if (!file.empty()) return ReadSecretFile(file);
    if (!CanPrompt()) {
      throw Usage(
          "no bundle password: give --bundle-password-file FILE or run on a terminal (or use "
          "--login-key)");
    }
    Secret first = PromptSecret("Bundle password: ");
    if (confirm) {
      Secret again = PromptSecret("Bundle password again: ");
      if (again.Text() != first.Text()) throw Usage("the two bundle passwords differ");
    }
    return first;
  } catch (const SecretError& e) {
    throw Usage(e.what());
  }
}

// The password and salt that open a backup, as `restore` and `inspect` find
// them.
struct BackupKeyMaterial {
  Secret password;
  std::vector<std::uint8_t> salt;
};

BackupKeyMaterial KeyFor(Session& s, const BackupFile& backup,
                         const std::string& bundlePasswordFile) {
  BackupKeyMaterial m;
  switch (backup.key) {
    case BackupKey::kBundlePassword:
      m.password = BundlePassword(bundlePasswordFile, false);
      m.salt = backup.salt;
      break;
    case BackupKey::kLoginPassword:
      // The login password of the time of the backup: the current one unless
      // another is given.
      m.password = bundlePasswordFile.empty() ? Secret(s.Password().Text())
                                              : BundlePassword(bundlePasswordFile, false);
      m.salt = backup.salt;
      break;
    case BackupKey::kUnknown:
      if (!bundlePasswordFile.empty()) {
        throw Usage(
            "the file is a bare bundle keyed by the login; --bundle-password-file does not apply");
      }
      m.password = Secret(s.Password().Text());
      m.salt = s.HashSalt();
      break;
  }
  return m;
}

Inspection Open(const BackupFile& backup, const BackupKeyMaterial& key) {
  try {
    return InspectBundle(backup.envelope, key.password.Text(), key.salt);
  } catch (const InspectError& e) {
    throw Local(e.what());
  }
}

BackupFile ReadBackup(const std::string& path) {
  try {
    return ReadBackupFile(ReadWholeFile(path));
  } catch (const BackupFileError& e) {
    throw Local(path + ": " + e.what());
  }
}

// -- the commands ------------------------------------------------------------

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
};

void CmdLogin(Session& s) {
  const auto [user, salt] = s.Login();
  if (s.G().json) {
    s.Out() << "{\"user\":" << Quote(user) << ",\"salt\":" << Quote(salt) << "}\n";
  } else {
    s.Out() << "user  " << user << "\nsalt  " << salt << "\n";
  }
}

struct ClockReading {
  std::int64_t server = 0;
  std::int64_t local = 0;
};

ClockReading ReadClock(Session& s) {
  const std::time_t before = std::time(nullptr);
  const HttpReply r = s.Method("GetServerTime");
  const std::time_t after = std::time(nullptr);
  std::int64_t low = 0;
  try {
    low = JsonInteger(ParseFlatJsonObject(r.body), "ServerTime");
  } catch (const JsonError& e) {
    throw Refused(std::string("the controller's time reply is not the expected JSON: ") + e.what());
  }
  // The controller sends the low 32 bits of its second count: take the count
  // nearest to this machine's clock that has them.
  const std::int64_t local =
      (static_cast<std::int64_t>(before) + static_cast<std::int64_t>(after)) / 2;
  const auto delta = static_cast<std::int32_t>(static_cast<std::uint32_t>(low) -
                                               static_cast<std::uint32_t>(local));
  return ClockReading{local + delta, local};
}

std::string OffsetText(std::int64_t offset) {
  return (offset >= 0 ? "+" : "") + std::to_string(offset) + " s from this machine";
}

void CmdTime(Session& s) {
  const ClockReading c = ReadClock(s);
  const std::int64_t offset = c.server - c.local;
  if (s.G().json) {
    s.Out() << "{\"server_time\":" << c.server << ",\"local_time\":" << c.local
            << ",\"offset\":" << offset << "}\n";
  } else {
    s.Out() << "server  " << UtcText(c.server) << " (" << c.server << ")\n"
            << "offset  " << OffsetText(offset) << "\n";
  }
}

// Whether each listed server runs (the controller's IsEnabled answers that,
// not the recorded setting).
std::vector<bool> Running(Session& s, const std::vector<WebServerEntry>& servers) {
  std::vector<bool> running;
  for (const WebServerEntry& e : servers) running.push_back(IsEnabled(s, e.name));
  return running;
}

// The newest records of one server's changes; nothing when the controller
// keeps no history or its answer cannot be read.
std::optional<HistoryPage> ServerHistory(Session& s, const std::string& server) {
  const HttpReply r = s.Client().Get("/SysAdmin/GetChangeHistory",
                                     {{"ServerName", server}, {"Offset", "0"}, {"Limit", "200"}});
  if (r.status != 200) return std::nullopt;
  try {
    return ParseHistory(r.body);
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

// The enabled setting last recorded for a server by `enable`/`disable`
// through the change history; empty when the history holds none (or the
// controller keeps no history).
std::string RecordedSetting(Session& s, const std::string& server) {
  const std::optional<HistoryPage> page = ServerHistory(s, server);
  if (!page) return "";
  for (const HistoryRecord& h : page->records) {
    // The newest switch of this server: "Enabled NAME" or "Disabled NAME".
    if (h.kind != "appserver") continue;
    return strncasecmp(h.summary.c_str(), "Disabled", 8) == 0 ? "disabled" : "enabled";
  }
  return "";
}

void CmdServers(Session& s) {
  const std::vector<WebServerEntry> servers = ParseWebServers(s.Method("GetAllWebServers").body);
  const std::vector<bool> running = Running(s, servers);
  std::vector<std::string> recorded;
  for (const WebServerEntry& e : servers)
    recorded.push_back(e.switchable ? RecordedSetting(s, e.name) : "");
  if (s.G().json) {
    s.Out() << "[";
    for (std::size_t i = 0; i < servers.size(); ++i) {
      s.Out() << (i ? "," : "") << "{\"name\":" << Quote(servers[i].name)
              << ",\"running\":" << (running[i] ? "true" : "false")
              << ",\"recorded\":" << (recorded[i].empty() ? "null" : Quote(recorded[i]))
              << ",\"switchable\":" << (servers[i].switchable ? "true" : "false") << "}";
    }
    s.Out() << "]\n";
    return;
  }
  Table t({"NAME", "RUNNING", "RECORDED SETTING", "SWITCHABLE"});
  for (std::size_t i = 0; i < servers.size(); ++i) {
    t.Add({servers[i].name, running[i] ? "yes" : "no",
           servers[i].switchable ? (recorded[i].empty() ? "unknown" : recorded[i]) : "-",
           servers[i].switchable ? "yes" : "no"});
  }
  s.Out() << t.Render();
}

void CmdEnable(Session& s, const std::string& server, bool on) {
  // The controller accepts any name here, so a typo would look like success.
  const std::vector<WebServerEntry> servers = ParseWebServers(s.Method("GetAllWebServers").body);
  const WebServerEntry* entry = nullptr;
  std::string names;
  for (const WebServerEntry& e : servers) {
    if (strcasecmp(e.name.c_str(), server.c_str()) == 0) entry = &e;
    names += (names.empty() ? "" : ", ") + e.name;
  }
  if (entry == nullptr)
    throw Refused("there is no web server " + server + " (the controller has " + names + ")");
  if (!entry->switchable) {
    throw Refused(entry->name +
                  " cannot be enabled or disabled: it always runs; only the servers that "
                  "`wsadmin servers` shows as switchable can be");
  }
  const Fields query{{"ServerName", entry->name}, {"Resource", "IsEnabled"}};
  if (!s.Send(RequestText("POST", "/SysAdmin/SetWebServerResource", query),
              std::string(on ? "true" : "false") + "\n")) {
    return;
  }
  Session::Checked(
      s.Client().Post("/SysAdmin/SetWebServerResource", query, "text/plain", on ? "true" : "false"),
      "SetWebServerResource");
  const bool running = IsEnabled(s, entry->name);
  if (s.G().json) {
    s.Out() << "{\"server\":" << Quote(entry->name) << ",\"recorded\":\""
            << (on ? "enabled" : "disabled") << "\",\"running\":" << (running ? "true" : "false")
            << "}\n";
    return;
  }
  s.Note("recorded: " + entry->name + (on ? " enabled" : " disabled"));
  if (running != on) {
    s.Note(entry->name + (running ? " still runs" : " does not run yet") +
           ": the setting takes effect when the controller's runtime applies it");
  }
}

void CmdConfigGet(Session& s, const Args& a) {
  const HttpReply r = GetConfigReply(s, a.server);
  const std::string& xml = r.body;
  if (a.output.empty() || a.output == "-") {
    if (s.G().json) {
      s.Out() << VersionedJson(ParseLocal(a.server, xml), r.etag) << "\n";
    } else {
      s.Out() << xml;
    }
    return;
  }
  WriteFileReplacing(a.output, reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), 0644);
  s.Note("wrote " + a.output);
}

// What `config set` (exact) or `config merge` makes of the controller's
// configuration with the document posted; refused locally when it breaks a
// host rule.
ConfigDocument Planned(const ConfigDocument& current, const ConfigDocument& posted, bool merge) {
  try {
    if (merge) {
      CheckPosted(current, posted);
      return ApplyPosted(current, posted);
    }
    ConfigDocument wanted;
    wanted.listener = posted.listener ? posted.listener : current.listener;
    for (const VirtualHostEntry& h : posted.hosts) {
      if (!h.remove) wanted.hosts.push_back(h);
    }
    CheckConfiguration(wanted);
    return wanted;
  } catch (const ConfigError& e) {
    throw Local(e.what());
  }
}

void CmdConfigSet(Session& s, const Args& a, bool merge) {
  const ConfigDocument posted = ParseLocal(a.file, ReadConfigFile(a.file));
  const VersionedConfig before = GetConfig(s, a.server);
  const ConfigDocument wanted = Planned(before.doc, posted, merge);
  const ConfigChanges planned = DiffConfig(before.doc, wanted);
  // Removals are shown before they are made.
  if (!merge && !planned.removed.empty() && !s.G().json && !s.G().dryRun) {
    for (const std::string& name : planned.removed)
      s.Note("removing host " + name + " (not in " + a.file + ")");
  }
  PostChange(s, a.server, before, wanted);
}

void CmdConfigDiff(Session& s, const Args& a, bool merge) {
  const ConfigDocument posted = ParseLocal(a.file, ReadConfigFile(a.file));
  const ConfigDocument before = GetConfig(s, a.server).doc;
  const ConfigChanges changes = DiffConfig(before, Planned(before, posted, merge));
  if (s.G().json) {
    s.Out() << ChangesJson(changes) << "\n";
  } else {
    s.Out() << DescribeChanges(changes);
  }
}

void CmdVhostList(Session& s, const Args& a) {
  const HttpReply r = GetConfigReply(s, a.server);
  const ConfigDocument doc = ParseLocal(a.server, r.body);
  if (s.G().json) {
    s.Out() << VersionedJson(doc, r.etag) << "\n";
    return;
  }
  Table t({"NAME", "ADDRESS", "PORT", "SSL", "CERTIFICATE", "KEY"});
  for (const VirtualHostEntry& h : doc.hosts) {
    t.Add({h.name, h.address, std::to_string(h.port), h.ssl ? "yes" : "no",
           h.ssl ? h.certificate : "-", h.ssl ? h.key : "-"});
  }
  s.Out() << t.Render();
  if (doc.listener) {
    s.Out() << "listener: port " << doc.listener->port
            << (doc.listener->enabled ? ", enabled" : ", disabled") << "\n";
  }
}

HostEdit EditOf(const Args& a, const CLI::App& cmd) {
  HostEdit e;
  if (cmd.count("--port") > 0) e.port = a.port;
  if (cmd.count("--ip") > 0) e.address = a.address;
  if (a.ssl) e.ssl = true;
  if (a.noSsl) e.ssl = false;
  if (cmd.count("--cert") > 0) e.certificate = a.cert;
  if (cmd.count("--key") > 0) e.key = a.key;
  return e;
}

void CmdServiceList(Session& s) {
  std::vector<ServiceEntry> services;
  try {
    services = ParseServices(s.Method("GetAllUserServices").body);
  } catch (const ReplyError& e) {
    throw Refused(e.what());
  }
  if (s.G().json) {
    s.Out() << "[";
    for (std::size_t i = 0; i < services.size(); ++i) {
      s.Out() << (i ? "," : "") << "{\"name\":" << Quote(services[i].name)
              << ",\"status\":" << Quote(services[i].status) << "}";
    }
    s.Out() << "]\n";
    return;
  }
  Table t({"NAME", "STATUS"});
  for (const ServiceEntry& e : services) t.Add({e.name, e.status});
  s.Out() << t.Render();
}

void CmdServiceQuery(Session& s, int code, const char* output, const char* key,
                     const std::string& name) {
  auto outputs = s.Command(code, name);
  const std::string value = outputs.count(output) ? outputs[output].text : std::string();
  if (s.G().json) {
    s.Out() << "{\"name\":" << Quote(name) << ",\"" << key << "\":" << Quote(value) << "}\n";
  } else {
    s.Out() << value << (value.empty() || value.back() != '\n' ? "\n" : "");
  }
}

void CmdServiceAction(Session& s, const char* verb, int one, int all, const Args& a) {
  if (a.all == !a.name.empty()) throw Usage(std::string(verb) + " needs a service NAME or --all");
  const int code = a.all ? all : one;
  const bool destroys = code == 2;
  if (a.all || destroys) {
    s.Confirm(
        std::string(destroys ? "delete service " + a.name : std::string(verb) + " every service") +
        (destroys ? " (this cannot be undone)" : ""));
  }
  Fields query{{"Command", std::to_string(code)}};
  if (!a.all) query.emplace_back("Command_Data", a.name);
  if (!s.Send(RequestText("GET", "/SysAdmin/Service", query), "")) return;
  s.Command(code, a.all ? std::string() : a.name);
  const std::string target = a.all ? std::string("all services") : a.name;
  if (s.G().json) {
    s.Out() << "{\"action\":" << Quote(verb)
            << ",\"name\":" << (a.all ? std::string("null") : Quote(a.name)) << "}\n";
  } else {
    s.Note(std::string(verb) + ": " + target);
  }
}

void CmdApiKeyGet(Session& s) {
  // Without a user the key comes encrypted under the runtime's own key,
  // which no client has.
  const Secret& password = s.Password();
  const HttpReply r = s.Method("GetWSAPIKey");
  CryptoPP::SecByteBlock plain;
  if (zorv::platform::crypto::Decrypt(reinterpret_cast<const std::uint8_t*>(password.Text().data()),
                                      password.Text().size(),
                                      reinterpret_cast<const std::uint8_t*>(r.body.data()),
                                      r.body.size(), plain) != zorv::platform::crypto::kDecryptOk) {
    throw Refused("the API key from the controller does not decrypt with this user's password");
  }
  const std::string text(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (s.G().json) {
    s.Out() << "{\"key\":" << Quote(text) << "}\n";
  } else {
    s.Out() << text << "\n";
  }
}

void CmdApiKeySet(Session& s, const Args& a) {
  // A key from a file (or "-", standard input) stays off the command line.
  Secret fromFile;
  if (!a.apiKeyFile.empty()) {
    if (!a.apiKey.empty()) throw Usage("give the key or --key-file, not both");
    try {
      fromFile = ReadSecretFile(a.apiKeyFile);
    } catch (const SecretError& e) {
      throw Refused(e.what());
    }
  } else if (a.apiKey.empty()) {
    throw Usage("apikey set needs the key or --key-file");
  }
  const std::string& key = a.apiKeyFile.empty() ? a.apiKey : fromFile.Text();
  try {
    ParseApiKey(key);
  } catch (const ReplyError& e) {
    throw Usage(e.what());
  }
  const Secret& password = s.Password();
  const std::vector<std::uint8_t> sealed = zorv::platform::crypto::Encrypt(
      reinterpret_cast<const std::uint8_t*>(password.Text().data()), password.Text().size(),
      reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  if (!s.Send("GET /SysAdmin/SetWSAPIKey?_d=(the key sealed with the login password, " +
                  std::to_string(sealed.size()) + " bytes)",
              "")) {
    return;
  }
  s.Method("SetWSAPIKey", {{"_d", Base64Url(sealed)}});
  if (s.G().json) {
    s.Out() << "{\"set\":true}\n";
  } else {
    s.Note("API key set");
  }
}

void CmdBackup(Session& s, const Args& a) {
  const int options = BundleOptions(a.certs, a.auth);
  const auto [user, saltText] = s.Login();
  const std::vector<std::uint8_t> hashSalt = DecodeStandardBase64(saltText);
  BackupFile backup;
  backup.user = user;
  backup.options = options;
  Fields form{{"options", std::to_string(options)}};
  Secret bundlePassword;
  if (a.loginKey) {
    if (!a.bundlePasswordFile.empty())
      throw Usage("--login-key and --bundle-password-file exclude each other");
    backup.key = BackupKey::kLoginPassword;
    backup.salt = hashSalt;
  } else {
    bundlePassword = BundlePassword(a.bundlePasswordFile, true);
    backup.key = BackupKey::kBundlePassword;
    backup.salt.resize(kBundleSaltSize);
    zorv::platform::crypto::FillRandom(backup.salt.data(), backup.salt.size());
    form.emplace_back("k", Base64Url(Seal(s.Password().Text(), hashSalt, bundlePassword.Text())));
    form.emplace_back("s", Base64Url(backup.salt));
  }
  const HttpReply r =
      Session::Checked(s.Client().PostForm("/SysAdmin/GetZorvWebCer", form), "GetZorvWebCer");
  backup.envelope.assign(r.body.begin(), r.body.end());
  // A backup the import would refuse is no backup: checked against the
  // import's limits before it is written.
  try {
    InspectBundle(backup.envelope, a.loginKey ? s.Password().Text() : bundlePassword.Text(),
                  backup.salt);
  } catch (const UnrestorableError& e) {
    if (!a.force) {
      throw Refused(std::string(e.what()) + "; " + a.output +
                    " was not written (--force writes it anyway)");
    }
    s.Note(std::string("warning: ") + e.what());
  } catch (const InspectError& e) {
    throw Refused(std::string("the controller's export does not open: ") + e.what());
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = WriteBackupFile(backup);
  } catch (const BackupFileError& e) {
    throw Refused(e.what());
  }
  WriteFileReplacing(a.output, bytes.data(), bytes.size(), 0600);
  if (s.G().json) {
    s.Out() << "{\"file\":" << Quote(a.output) << ",\"bytes\":" << bytes.size()
            << ",\"options\":" << options
            << ",\"key\":" << (a.loginKey ? "\"login-password\"" : "\"bundle-password\"") << "}\n";
  } else {
    s.Note("wrote " + a.output + " (" + std::to_string(bytes.size()) + " bytes)");
  }
}

void CmdRestore(Session& s, const Args& a) {
  const BackupFile backup = ReadBackup(a.file);
  const BackupKeyMaterial key = KeyFor(s, backup, a.bundlePasswordFile);
  // Opened here first, so that a wrong password is reported as such, and a
  // part the backup lacks is refused, before anything is sent.
  const Inspection inspection = Open(backup, key);
  std::size_t storeFiles = 0;
  for (const InspectedFile& f : inspection.files) storeFiles += f.storeFile ? 1 : 0;
  const bool holdsCerts = storeFiles > 0;
  const bool holdsAuth = !inspection.authObjects.empty();
  // Without --certs or --auth: every part the backup holds.
  const bool certs = a.certs || a.auth ? a.certs : holdsCerts;
  const bool auth = a.certs || a.auth ? a.auth : holdsAuth;
  if (a.certs && !holdsCerts) {
    throw Usage(a.file + " holds no certificate files: leave out --certs (it holds " +
                (holdsAuth ? "authentication data only)" : "nothing to restore)"));
  }
  if (a.auth && !holdsAuth) {
    throw Usage(a.file + " holds no authentication data: leave out --auth (it holds " +
                std::to_string(storeFiles) + " certificate file(s))");
  }
  if (!certs && !auth) throw Usage(a.file + " holds nothing to restore");
  const int options = (certs ? 1 : 0) | (auth ? 2 : 0);
  std::string parts = certs ? std::to_string(storeFiles) + " certificate file(s)" : "";
  if (auth) parts += std::string(parts.empty() ? "" : " and ") + "the authentication data";
  s.Confirm("replace the controller's " +
            std::string(certs && auth ? "certificate store and authentication data"
                        : certs       ? "certificate store"
                                      : "authentication data") +
            " with " + parts + " from " + a.file);
  if (!s.Send("POST /SysAdmin/SetZorvWebCer (options=" + std::to_string(options) + ", " + parts +
                  ", " + std::to_string(backup.envelope.size()) + " bytes sealed)",
              "")) {
    return;
  }
  Fields form{{"options", std::to_string(options)}, {"zipped", Base64Url(backup.envelope)}};
  if (backup.key != BackupKey::kUnknown) {
    const std::vector<std::uint8_t> hashSalt = s.HashSalt();
    form.emplace_back("k", Base64Url(Seal(s.Password().Text(), hashSalt, key.password.Text())));
    form.emplace_back("s", Base64Url(key.salt));
  }
  Session::Checked(s.Client().PostForm("/SysAdmin/SetZorvWebCer", form), "SetZorvWebCer");
  if (s.G().json) {
    s.Out() << "{\"file\":" << Quote(a.file) << ",\"options\":" << options
            << ",\"store_files\":" << (certs ? storeFiles : 0)
            << ",\"auth_data\":" << (auth ? "true" : "false") << "}\n";
  } else {
    s.Note("restored from " + a.file + ": " + parts + " sent and installed");
  }
}

void CmdInspect(Session& s, const Args& a) {
  const BackupFile backup = ReadBackup(a.file);
  const BackupKeyMaterial key = KeyFor(s, backup, a.bundlePasswordFile);
  Inspection inspection;
  try {
    inspection = InspectBundle(backup.envelope, key.password.Text(), key.salt);
  } catch (const UnrestorableError& e) {
    // It opens, but cannot be restored: that is the answer.
    if (s.G().json) {
      s.Out() << "{\"restorable\":false,\"reason\":" << Quote(e.what()) << "}\n";
    } else {
      s.Out() << "restorable: no, " << e.what() << "\n";
    }
    return;
  } catch (const InspectError& e) {
    throw Local(e.what());
  }
  std::vector<std::string> written;
  if (!a.extract.empty()) {
    try {
      written = ExtractStoreFiles(inspection, a.extract);
    } catch (const InspectError& e) {
      throw Refused(e.what());
    }
  }
  if (s.G().json) {
    s.Out() << "{\"restorable\":true," << InspectionJson(inspection).substr(1) << "\n";
    return;
  }
  s.Out() << DescribeInspection(inspection) << "restorable: yes\n";
  for (const std::string& name : written) s.Note("extracted " + a.extract + "/" + name);
}

// -- the change history -------------------------------------------------------

bool ColourOutput() {
  const char* noColour = std::getenv("NO_COLOR");
  return ::isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || *noColour == '\0');
}

HttpReply ChangeRecord(Session& s, std::int64_t sequence) {
  const HttpReply r =
      s.Client().Get("/SysAdmin/GetChangeRecord", {{"Sequence", std::to_string(sequence)}});
  if (r.status == 404) {
    throw Refused("the controller has no change " + std::to_string(sequence) +
                  " (old records are pruned): see wsadmin history");
  }
  return Session::Checked(r, "GetChangeRecord");
}

void CmdHistory(Session& s, const Args& a) {
  if (!a.server.empty() && !a.service.empty()) throw Usage("give a SERVER or --service, not both");
  if (a.limit < 1 || a.limit > 200) throw Usage("--limit is 1 to 200");
  if (a.offset < 0) throw Usage("--offset may not be negative");
  Fields q;
  if (!a.server.empty()) q.emplace_back("ServerName", a.server);
  if (!a.service.empty()) q.emplace_back("ServiceName", a.service);
  q.emplace_back("Offset", std::to_string(a.offset));
  q.emplace_back("Limit", std::to_string(a.limit));
  const HttpReply r = s.Method("GetChangeHistory", q);
  HistoryPage page;
  try {
    page = ParseHistory(r.body);
  } catch (const JsonError& e) {
    throw Refused(std::string("the controller's history is not the expected JSON: ") + e.what());
  }
  if (s.G().json) {
    s.Out() << r.body << (r.body.empty() || r.body.back() != '\n' ? "\n" : "");
  } else {
    s.Out() << HistoryTable(page);
  }
}

void CmdHistoryShow(Session& s, const Args& a) {
  const HttpReply r = ChangeRecord(s, a.sequence);
  if (s.G().json) {
    s.Out() << r.body << (r.body.empty() || r.body.back() != '\n' ? "\n" : "");
    return;
  }
  try {
    s.Out() << DescribeRecord(ParseJson(r.body), ColourOutput());
  } catch (const JsonError& e) {
    throw Refused(std::string("the controller's record is not the expected JSON: ") + e.what());
  }
}

void CmdRollback(Session& s, const Args& a) {
  if (a.sequence < 1) throw Usage("the change number is a positive number (see wsadmin history)");
  HistoryRecord record;
  std::string diff;
  try {
    const JsonNode node = ParseJson(ChangeRecord(s, a.sequence).body);
    record = RecordOf(node);
    if (const JsonNode* d = node.Find("documentDiff"); d != nullptr) diff = d->text;
  } catch (const JsonError& e) {
    throw Refused(std::string("the controller's record is not the expected JSON: ") + e.what());
  }
  if (strcasecmp(record.target.c_str(), a.server.c_str()) != 0) {
    throw Usage("change " + std::to_string(a.sequence) + " is of " + record.target + ", not of " +
                a.server + ": see wsadmin history " + a.server);
  }
  if (!record.restorable) {
    throw Refused("change " + std::to_string(a.sequence) + " holds no configuration to restore (" +
                  record.summary + ")");
  }
  const std::string side = a.after ? "after" : "before";
  const VersionedConfig current = GetConfig(s, a.server);
  s.Note(std::string(a.after ? "back to right after" : "undoing") + " change " +
         std::to_string(a.sequence) + " of " + record.time + " by " + record.user + ": " +
         record.summary);
  // The whole file goes back, so later changes of this server go too: say
  // whose before asking.
  if (const std::optional<HistoryPage> page = ServerHistory(s, a.server)) {
    std::size_t count = 0;
    std::string users;
    for (const HistoryRecord& h : page->records) {
      if (h.seq <= a.sequence) continue;
      ++count;
      if (users.find(h.user) == std::string::npos) users += (users.empty() ? "" : ", ") + h.user;
    }
    if (count > 0) {
      s.Note("this also undoes the " + std::to_string(count) + " later change(s) of " + a.server +
             " (by " + users + "): see wsadmin history " + a.server);
    }
  }
  s.Confirm(std::string("restore the configuration of ") + a.server + " as it was " + side +
            " change " + std::to_string(a.sequence));
  Fields q{{"ServerName", a.server}, {"Sequence", std::to_string(a.sequence)}, {"Side", side}};
  if (!current.version.empty()) q.emplace_back("Version", current.version);
  if (!s.Send(RequestText("POST", "/SysAdmin/RestoreWebServerConfig", q), "")) return;
  Session::Checked(s.Client().Post("/SysAdmin/RestoreWebServerConfig", q, "text/plain", ""),
                   "RestoreWebServerConfig");
  ReportChanges(s, DiffConfig(current.doc, GetConfig(s, a.server).doc));
}

// -- status ---------------------------------------------------------------------

void CmdStatus(Session& s) {
  const ClockReading clock = ReadClock(s);
  const std::vector<WebServerEntry> servers = ParseWebServers(s.Method("GetAllWebServers").body);
  const std::vector<bool> running = Running(s, servers);
  std::vector<ServiceEntry> services;
  try {
    services = ParseServices(s.Method("GetAllUserServices").body);
  } catch (const ReplyError& e) {
    throw Refused(e.what());
  }
  const HttpReply key = s.Client().Get("/SysAdmin/GetWSAPIKey");
  const bool keySet = key.status == 200 && !key.body.empty();
  // The store's files, from an export keyed by the login (read, never kept).
  const HttpReply exported = Session::Checked(
      s.Client().PostForm("/SysAdmin/GetZorvWebCer", {{"options", "1"}}), "GetZorvWebCer");
  std::size_t storeFiles = 0;
  std::string storeProblem;  // set when the count is not known
  try {
    const Inspection inspection =
        InspectBundle(std::vector<std::uint8_t>(exported.body.begin(), exported.body.end()),
                      s.Password().Text(), s.HashSalt());
    for (const InspectedFile& f : inspection.files) storeFiles += f.storeFile ? 1 : 0;
  } catch (const UnrestorableError& e) {
    storeProblem = e.what();
  } catch (const InspectError& e) {
    throw Refused(std::string("the controller's certificate export cannot be read: ") + e.what());
  }
  const std::int64_t offset = clock.server - clock.local;
  if (s.G().json) {
    s.Out() << "{\"server_time\":" << clock.server << ",\"offset\":" << offset << ",\"servers\":[";
    for (std::size_t i = 0; i < servers.size(); ++i) {
      s.Out() << (i ? "," : "") << "{\"name\":" << Quote(servers[i].name)
              << ",\"running\":" << (running[i] ? "true" : "false") << "}";
    }
    s.Out() << "],\"services\":[";
    for (std::size_t i = 0; i < services.size(); ++i) {
      s.Out() << (i ? "," : "") << "{\"name\":" << Quote(services[i].name)
              << ",\"status\":" << Quote(services[i].status) << "}";
    }
    s.Out() << "],\"api_key_set\":" << (keySet ? "true" : "false")
            << ",\"store_files\":" << (storeProblem.empty() ? std::to_string(storeFiles) : "null")
            << "}\n";
    return;
  }
  std::string serverText;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    serverText += (i ? ", " : "") + servers[i].name + (running[i] ? " (running)" : " (stopped)");
  }
  std::map<std::string, int> byStatus;
  for (const ServiceEntry& e : services) ++byStatus[e.status];
  std::string serviceText = std::to_string(services.size());
  std::string separator = " (";
  for (const auto& [status, n] : byStatus) {
    serviceText += separator + std::to_string(n) + " " + status;
    separator = ", ";
  }
  if (!byStatus.empty()) serviceText += ")";
  s.Out() << "controller  " << s.G().url << " as " << s.G().user << "\n"
          << "time        " << UtcText(clock.server) << " (offset " << OffsetText(offset) << ")\n"
          << "servers     " << serverText << "\n"
          << "services    " << serviceText << "\n"
          << "API key     " << (keySet ? "set" : "not set") << "\n"
          << "store       "
          << (storeProblem.empty() ? std::to_string(storeFiles) + " certificate file(s)"
                                   : storeProblem)
          << "\n";
}

void CmdSslInstalled(Session& s) {
  const HttpReply r = s.Method("SSLInstalled");
  const bool installed = r.body == "true";
  if (s.G().json) {
    s.Out() << "{\"installed\":" << (installed ? "true" : "false") << "}\n";
  } else {
    s.Out() << (installed ? "installed" : "not installed") << "\n";
  }
}

// Names for the shell's completion; only with a password file, so that a
// completion never stops to ask for a password.
void CmdCompleteNames(Session& s, const Args& a) {
  if (s.G().passwordFile.empty() && EnvOr("WSADMIN_PASSWORD_FILE", "").empty()) return;
  if (a.name == "servers") {
    for (const WebServerEntry& e : ParseWebServers(s.Method("GetAllWebServers").body))
      s.Out() << e.name << "\n";
  } else if (a.name == "services") {
    try {
      for (const ServiceEntry& e : ParseServices(s.Method("GetAllUserServices").body))
        s.Out() << e.name << "\n";
    } catch (const ReplyError&) {
    }
  } else if (a.name == "hosts" && !a.server.empty()) {
    for (const VirtualHostEntry& h : GetConfig(s, a.server).doc.hosts) s.Out() << h.name << "\n";
  }
}

}  // namespace
int RunWsadmin(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Globals g;
  Args a;
  CLI::App app("Administers a SysAdmin controller over its HTTP API.", "wsadmin");
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("wsadmin ") + kWsadminVersion);
  app.add_option("--controller", g.controller,
                 "a controller named in ~/.config/wsadmin/config (default $WSADMIN_CONTROLLER, "
                 "else [default] when the file has one)");
  app.add_option("--url", g.url, "controller URL (default $WSADMIN_URL or http://127.0.0.1:8080)");
  app.add_option("--user", g.user, "user name (default admin)");
  app.add_option(
         "--password-file", g.passwordFile,
         "file whose first line is the password (default $WSADMIN_PASSWORD_FILE, else a prompt)")
      ->type_name("FILE");
  app.add_option("--cacert", g.cacert, "CA certificates to check an https:// controller against")
      ->type_name("FILE");
  app.add_flag("--insecure", g.insecure, "https:// without any certificate check");
  app.add_flag("--anonymous", g.anonymous, "send no credentials");
  app.add_flag("--json", g.json, "JSON output for scripts");
  app.add_flag("--quiet", g.quiet, "no confirmations or progress; only errors and requested data");
  app.add_flag("--yes", g.yes,
               "do destructive commands without asking (needed without a terminal)");
  app.add_option("--if-version", g.ifVersion,
                 "base a configuration change on this version (as config get --json shows it); "
                 "exit 6 when the configuration has changed since");
  app.add_flag("--dry-run", g.dryRun,
               "print what a changing command would send, send nothing, exit 0");

  std::function<void(Session&)> run;
  auto on = [&](CLI::App* cmd, std::function<void(Session&)> f) {
    cmd->callback([&run, f] { run = f; });
  };
  auto server = [&a](CLI::App* c) {
    c->add_option("SERVER", a.server, "web server name (see wsadmin servers)")->required();
  };
  auto file = [&a](CLI::App* c, const char* help) {
    c->add_option("FILE", a.file, help)->required()->type_name("FILE");
  };

  on(app.add_subcommand("status", "time, servers, services, API key and store at a glance"),
     CmdStatus);
  on(app.add_subcommand("login", "check the credentials, show user and salt"), CmdLogin);
  on(app.add_subcommand("time", "the controller's clock and its offset from this machine's"),
     CmdTime);
  on(app.add_subcommand("servers",
                        "the web servers: whether each runs, its recorded setting, switchable"),
     CmdServers);
  for (const bool enable : {true, false}) {
    CLI::App* c = app.add_subcommand(enable ? "enable" : "disable",
                                     enable ? "record an application web server as enabled"
                                            : "record an application web server as disabled");
    server(c);
    on(c, [&a, enable](Session& s) { CmdEnable(s, a.server, enable); });
  }

  CLI::App* config = app.add_subcommand("config", "a web server's configuration document");
  config->require_subcommand(1);
  {
    CLI::App* c = config->add_subcommand("get", "print (or save) the configuration document");
    server(c);
    c->add_option("-o,--output", a.output, "write to FILE instead of standard output")
        ->type_name("FILE");
    on(c, [&a](Session& s) { CmdConfigGet(s, a); });
    c = config->add_subcommand(
        "set", "make the configuration equal to a document (hosts it lacks are removed)");
    server(c);
    file(c, "the document (- for standard input)");
    on(c, [&a](Session& s) { CmdConfigSet(s, a, false); });
    c = config->add_subcommand("merge", "post a document onto the configuration (keeps the rest)");
    server(c);
    file(c, "the document (- for standard input)");
    on(c, [&a](Session& s) { CmdConfigSet(s, a, true); });
    c = config->add_subcommand("diff",
                               "what `config set` (or --merge) would change, posting nothing");
    server(c);
    file(c, "the document (- for standard input)");
    c->add_flag("--merge", a.all, "what `config merge` would change");
    on(c, [&a](Session& s) { CmdConfigDiff(s, a, a.all); });
    c = config->add_subcommand("rollback",
                               "restore the configuration as it was before change N (asks first)");
    server(c);
    c->add_option("N", a.sequence, "the change's number (see wsadmin history SERVER)")->required();
    c->add_flag("--after", a.after, "restore it as it was after change N instead");
    on(c, [&a](Session& s) { CmdRollback(s, a); });
  }

  CLI::App* history =
      app.add_subcommand("history", "the controller's recorded changes, newest first");
  {
    history->add_option("SERVER", a.server, "only the changes of this web server");
    history->add_option("--service", a.service, "only the changes of this service");
    history->add_option("--limit", a.limit, "at most this many records (1-200, default 50)");
    history->add_option("--offset", a.offset, "skip this many of the newest records");
    CLI::App* show = history->add_subcommand("show", "one change with its diffs");
    show->add_option("N", a.sequence, "the change's number")->required();
    on(show, [&a](Session& s) { CmdHistoryShow(s, a); });
    history->callback([&run, &a, history] {
      if (history->get_subcommands().empty()) run = [&a](Session& s) { CmdHistory(s, a); };
    });
  }

  CLI::App* vhost = app.add_subcommand("vhost", "a web server's virtual hosts");
  vhost->require_subcommand(1);
  {
    CLI::App* c = vhost->add_subcommand("list", "the virtual hosts and the default listener");
    server(c);
    on(c, [&a](Session& s) { CmdVhostList(s, a); });

    CLI::App* add = vhost->add_subcommand("add", "add a virtual host");
    CLI::App* set = vhost->add_subcommand("set", "change a virtual host");
    for (CLI::App* e : {add, set}) {
      server(e);
      e->add_option("NAME", a.name, "host name (no white space)")->required();
      CLI::Option* port = e->add_option("--port", a.port, "port (1-65535)");
      if (e == add) port->required();
      e->add_option("--ip", a.address,
                    "address to listen on: IPv4, IPv6, * or a host name (default 0.0.0.0)");
      CLI::Option* ssl = e->add_flag("--ssl", a.ssl, "serve SSL (needs --cert and --key)");
      if (e == set) e->add_flag("--no-ssl", a.noSsl, "stop serving SSL")->excludes(ssl);
      e->add_option("--cert", a.cert, "absolute certificate path on the controller");
      e->add_option("--key", a.key, "absolute key path on the controller");
    }
    on(add, [&a, add](Session& s) {
      const HostEdit edit = EditOf(a, *add);
      EditConfig(s, a.server, [&](const ConfigDocument& d) { return AddHost(d, a.name, edit); });
    });
    on(set, [&a, set](Session& s) {
      const HostEdit edit = EditOf(a, *set);
      EditConfig(s, a.server, [&](const ConfigDocument& d) { return SetHost(d, a.name, edit); });
    });
    c = vhost->add_subcommand("remove", "remove a virtual host");
    server(c);
    c->add_option("NAME", a.name, "host name")->required();
    on(c, [&a](Session& s) {
      EditConfig(s, a.server, [&](const ConfigDocument& d) { return RemoveHost(d, a.name); });
    });
  }

  CLI::App* listener = app.add_subcommand("listener", "a web server's default listener");
  listener->require_subcommand(1);
  {
    CLI::App* c = listener->add_subcommand("set", "set the listener's port and state");
    server(c);
    c->add_option("--port", a.port, "port (1-65535)")->required();
    CLI::Option* en = c->add_flag("--enabled", a.enabled, "enable the listener");
    c->add_flag("--disabled", a.disabled, "disable the listener")->excludes(en);
    on(c, [&a](Session& s) {
      std::optional<bool> state;
      if (a.enabled) state = true;
      if (a.disabled) state = false;
      EditConfig(s, a.server,
                 [&](const ConfigDocument& d) { return SetListener(d, a.port, state); });
    });
  }

  CLI::App* services = app.add_subcommand("services", "the deployed web services (default: list)");
  services->require_subcommand(0, 1);
  // Runs after the callback of a subcommand: lists only when none was given.
  services->callback([&run, services] {
    if (services->get_subcommands().empty()) run = CmdServiceList;
  });
  {
    on(services->add_subcommand("list", "the services and their status"), CmdServiceList);
    struct Query {
      const char* name;
      const char* help;
      int code;
      const char* output;
      const char* key;
    };
    for (const Query q :
         {Query{"status", "a service's status", 13, "Status", "status"},
          Query{"pid", "a service's process identifier", 14, "PID", "pid"},
          Query{"vhosts", "a service's virtual host information", 12, "VirtualHostInfo", "vhosts"},
          Query{"routes", "a service's routing templates", 11, "RoutingTemplateInfo", "routes"}}) {
      CLI::App* c = services->add_subcommand(q.name, q.help);
      c->add_option("NAME", a.name, "service name")->required();
      on(c, [&a, q](Session& s) { CmdServiceQuery(s, q.code, q.output, q.key, a.name); });
    }
    struct Action {
      const char* name;
      const char* help;
      int one;
      int all;
    };
    for (const Action x : {Action{"pause", "pause a service or all (--all asks first)", 3, 4},
                           Action{"resume", "resume a service or all (--all asks first)", 5, 6},
                           Action{"reset", "reset a service or all (--all asks first)", 7, 8}}) {
      CLI::App* c = services->add_subcommand(x.name, x.help);
      CLI::Option* name = c->add_option("NAME", a.name, "service name");
      c->add_flag("--all", a.all, "every service")->excludes(name);
      on(c, [&a, x](Session& s) { CmdServiceAction(s, x.name, x.one, x.all, a); });
    }
    CLI::App* c = services->add_subcommand("delete", "delete a service (asks first; no undo)");
    c->add_option("NAME", a.name, "service name")->required();
    on(c, [&a](Session& s) { CmdServiceAction(s, "delete", 2, 2, a); });
  }

  CLI::App* apikey = app.add_subcommand("apikey", "the web-services API key");
  apikey->require_subcommand(1);
  on(apikey->add_subcommand("get", "print the API key"), CmdApiKeyGet);
  {
    CLI::App* c = apikey->add_subcommand("set", "set the API key");
    c->add_option("KEY", a.apiKey, "FIRST:SECOND:NUMBER");
    c->add_option("--key-file", a.apiKeyFile,
                  "file whose first line is the key (- for standard input), instead of KEY")
        ->type_name("FILE");
    on(c, [&a](Session& s) { CmdApiKeySet(s, a); });
  }

  CLI::App* certs =
      app.add_subcommand("certs", "back up, restore and inspect the certificate store");
  certs->require_subcommand(1);
  {
    CLI::App* backup =
        certs->add_subcommand("backup", "save the store (and auth data) into a file");
    backup->add_option("-o,--output", a.output, "the backup file")->required()->type_name("FILE");
    CLI::App* restore =
        certs->add_subcommand("restore", "install a backup on the controller (asks first)");
    file(restore, "the backup file");
    CLI::App* inspect =
        certs->add_subcommand("inspect", "list a backup's contents without the controller");
    file(inspect, "the backup file");
    inspect->add_option("--extract", a.extract, "write the store files into DIR")->type_name("DIR");
    for (CLI::App* c : {backup, restore}) {
      const char* both = c == backup ? " (default: both)" : " (default: what the backup holds)";
      c->add_flag("--certs", a.certs, std::string("the certificate files") + both);
      c->add_flag("--auth", a.auth, std::string("the authentication data") + both);
    }
    for (CLI::App* c : {backup, restore, inspect}) {
      c->add_option("--bundle-password-file", a.bundlePasswordFile,
                    "file whose first line is the bundle password (default: a prompt)")
          ->type_name("FILE");
    }
    backup->add_flag("--login-key", a.loginKey, "key the backup by the login password instead");
    backup->add_flag("--force", a.force,
                     "write a backup even when the controller's import would refuse it");
    on(backup, [&a](Session& s) { CmdBackup(s, a); });
    on(restore, [&a](Session& s) { CmdRestore(s, a); });
    on(inspect, [&a](Session& s) { CmdInspect(s, a); });
  }
  on(app.add_subcommand("ssl-installed", "whether the SSL administration service is installed"),
     CmdSslInstalled);

  std::string shell;
  CLI::App* completion =
      app.add_subcommand("completion", "print the bash completion script (see its first lines)");
  completion->add_option("SHELL", shell, "bash")->required()->check(CLI::IsMember({"bash"}));
  completion->callback([&] { run = [&app](Session& s) { s.Out() << BashCompletion(app); }; });
  CLI::App* names = app.add_subcommand("complete-names", "");
  names->group("");  // for the completion script only
  names->add_option("KIND", a.name)->required();
  names->add_option("SERVER", a.server);
  on(names, [&a](Session& s) { CmdCompleteNames(s, a); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version (on any command) print and succeed.
    if (e.get_exit_code() == 0) {
      app.exit(e, out, err);
      return kExitOk;
    }
    const std::string problem = CommandProblem(app, argc, argv);
    if (!problem.empty()) {
      err << "wsadmin: " << problem << "; run with --help for usage\n";
    } else {
      app.exit(e, out, err);
    }
    return kExitUsage;
  }
  // Options given win over the named controller's values, and those over
  // the environment.
  const bool named = !g.controller.empty() || !EnvOr("WSADMIN_CONTROLLER", "").empty();
  const std::string controllerName = EnvOr("WSADMIN_CONTROLLER", "default");
  try {
    const std::optional<ControllerProfile> profile = LoadProfile(
        DefaultProfilePath(), g.controller.empty() ? controllerName : g.controller, named);
    if (profile) {
      if (g.url.empty()) g.url = profile->url;
      if (app.count("--user") == 0 && !profile->user.empty()) g.user = profile->user;
      if (g.passwordFile.empty()) g.passwordFile = profile->passwordFile;
      if (g.cacert.empty()) g.cacert = profile->caFile;
    }
  } catch (const ProfileError& e) {
    err << "wsadmin: " << e.what() << "\n";
    return kExitUsage;
  }
  if (g.url.empty()) g.url = EnvOr("WSADMIN_URL", kDefaultUrl);

  if (!run) {
    err << "wsadmin: " << CommandProblem(app, argc, argv) << "; run with --help for usage\n";
    return kExitUsage;
  }
  Session session(g, out, err);
  try {
    run(session);
    out.flush();
    return kExitOk;
  } catch (const Failure& f) {
    err << "wsadmin: " << f.what() << "\n";
    return f.Status();
  } catch (const ConnectError& e) {
    err << "wsadmin: " << e.what() << "\n";
    return kExitConnect;
  } catch (const std::exception& e) {
    err << "wsadmin: " << e.what() << "\n";
    return kExitRefused;
  }
}

}  // namespace wsadmin
