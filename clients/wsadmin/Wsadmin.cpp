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
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "certs/Envelope.h"
#include "clients/wsadmin/BackupFile.h"
#include "clients/wsadmin/BundleContents.h"
#include "clients/wsadmin/ConfigDocument.h"
#include "clients/wsadmin/Http.h"
#include "clients/wsadmin/Json.h"
#include "clients/wsadmin/Replies.h"
#include "clients/wsadmin/Secret.h"
#include "clients/wsadmin/Table.h"
#include "platform/crypto/RuntimeCipher.h"
#include "platform/crypto/SystemRandom.h"
#include "service/Base64.h"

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
};

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> out;
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Refused("cannot open " + path + ": " + std::strerror(errno));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      if (fd != STDIN_FILENO) ::close(fd);
      throw Refused("cannot read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxInputFile) {
      if (fd != STDIN_FILENO) ::close(fd);
      throw Refused(path + " is larger than " + std::to_string(kMaxInputFile >> 20) + " MiB");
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
  return sa::Base64Encode(bytes.data(), bytes.size(), sa::Base64UrlSafe);
}

std::vector<std::uint8_t> DecodeStandardBase64(const std::string& text) {
  const std::size_t n = sa::Base64DecodedLength(text.data(), text.data() + text.size());
  if (n == sa::kBase64InvalidLength) throw Refused("the controller sent a salt that is not Base64");
  std::vector<std::uint8_t> out(n);
  if (n > 0 && sa::Base64Decode(text.data(), text.data() + text.size(), out.data(),
                                out.data() + out.size(), sa::Base64Standard) != 0) {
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
  Session(const Globals& g, std::ostream& out) : g_(g), out_(out) {}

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

  // Fails for any reply that is not a success: 401 is exit 4, others exit 1
  // with the status and the reason on stderr.
  static HttpReply Checked(HttpReply r, const std::string& what) {
    if (r.status >= 200 && r.status < 300) return r;
    std::string reason = r.reason;
    if (reason.empty() && !r.body.empty() && r.body.size() < 512 &&
        r.contentType.rfind("text/", 0) == 0) {
      reason = r.body.substr(0, r.body.find('\n'));
    }
    const std::string message =
        what + ": " + std::to_string(r.status) + (reason.empty() ? std::string() : " " + reason);
    if (r.status == 401) throw Failure(kExitAuth, message + " (authentication failed)");
    throw Refused(message);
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

std::string GetConfigText(Session& s, const std::string& server) {
  return ForServer(s, server, [&] {
    return s.Method("GetWebServerResource", {{"ServerName", server}, {"Resource", "Config"}}).body;
  });
}

ConfigDocument GetConfig(Session& s, const std::string& server) {
  try {
    return ParseConfig(GetConfigText(s, server));
  } catch (const ConfigError& e) {
    throw Refused(std::string("the configuration of ") + server + " cannot be read: " + e.what());
  }
}

void PostConfig(Session& s, const std::string& server, const std::string& xml) {
  ForServer(s, server, [&] {
    return Session::Checked(
        s.Client().Post("/SysAdmin/SetWebServerResource",
                        {{"ServerName", server}, {"Resource", "Config"}}, "text/xml", xml),
        "SetWebServerResource");
  });
}

void ReportChanges(Session& s, const ConfigChanges& changes) {
  if (s.G().json) {
    s.Out() << ChangesJson(changes) << "\n";
  } else if (!s.G().quiet) {
    s.Out() << DescribeChanges(changes);
  }
}

// Reads the document, lets edit change it, posts the difference and reports
// what the controller then holds.
template <typename Edit>
void EditConfig(Session& s, const std::string& server, Edit edit) {
  const ConfigDocument before = GetConfig(s, server);
  ConfigDocument wanted;
  try {
    wanted = edit(before);
  } catch (const ConfigError& e) {
    throw Refused(e.what());
  }
  PostConfig(s, server, RenderDelta(before, wanted));
  ReportChanges(s, DiffConfig(before, GetConfig(s, server)));
}

std::string ReadConfigFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  if (bytes.size() > kMaxConfigText)
    throw Refused(path + " is too long for a configuration document");
  return std::string(bytes.begin(), bytes.end());
}

ConfigDocument ParseLocal(const std::string& path, const std::string& text) {
  try {
    return ParseConfig(text);
  } catch (const ConfigError& e) {
    throw Refused(path + ": " + e.what());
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
    throw Refused(e.what());
  }
}

BackupFile ReadBackup(const std::string& path) {
  try {
    return ReadBackupFile(ReadWholeFile(path));
  } catch (const BackupFileError& e) {
    throw Refused(path + ": " + e.what());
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
  std::string bundlePasswordFile;
  std::string extract;
  std::string apiKey;
  std::string apiKeyFile;
};

void CmdLogin(Session& s) {
  const auto [user, salt] = s.Login();
  if (s.G().json) {
    s.Out() << "{\"user\":" << Quote(user) << ",\"salt\":" << Quote(salt) << "}\n";
  } else {
    s.Out() << "user  " << user << "\nsalt  " << salt << "\n";
  }
}

std::string UtcText(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  char buffer[40];
  if (gmtime_r(&tt, &tm) == nullptr ||
      std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) {
    return std::to_string(t);
  }
  return buffer;
}

void CmdTime(Session& s) {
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
  const std::int64_t server = local + delta;
  const std::int64_t offset = server - local;
  if (s.G().json) {
    s.Out() << "{\"server_time\":" << server << ",\"local_time\":" << local
            << ",\"offset\":" << offset << "}\n";
  } else {
    s.Out() << "server  " << UtcText(server) << " (" << server << ")\n"
            << "offset  " << (offset >= 0 ? "+" : "") << offset << " s from this machine\n";
  }
}

void CmdServers(Session& s) {
  const std::vector<WebServerEntry> servers = ParseWebServers(s.Method("GetAllWebServers").body);
  std::vector<bool> enabled;
  for (const WebServerEntry& e : servers) enabled.push_back(IsEnabled(s, e.name));
  if (s.G().json) {
    s.Out() << "[";
    for (std::size_t i = 0; i < servers.size(); ++i) {
      s.Out() << (i ? "," : "") << "{\"name\":" << Quote(servers[i].name)
              << ",\"enabled\":" << (enabled[i] ? "true" : "false")
              << ",\"switchable\":" << (servers[i].switchable ? "true" : "false") << "}";
    }
    s.Out() << "]\n";
    return;
  }
  Table t({"NAME", "ENABLED", "SWITCHABLE"});
  for (std::size_t i = 0; i < servers.size(); ++i) {
    t.Add({servers[i].name, enabled[i] ? "yes" : "no", servers[i].switchable ? "yes" : "no"});
  }
  s.Out() << t.Render();
}

void CmdEnable(Session& s, const std::string& server, bool on) {
  // The controller accepts any name here, so a typo would look like success.
  RequireListed(s, server);
  Session::Checked(s.Client().Post("/SysAdmin/SetWebServerResource",
                                   {{"ServerName", server}, {"Resource", "IsEnabled"}},
                                   "text/plain", on ? "true" : "false"),
                   "SetWebServerResource");
  if (s.G().json) {
    s.Out() << "{\"server\":" << Quote(server) << ",\"enabled\":" << (on ? "true" : "false")
            << "}\n";
  } else {
    s.Note(std::string(on ? "enabled " : "disabled ") + server);
  }
}

void CmdConfigGet(Session& s, const Args& a) {
  const std::string xml = GetConfigText(s, a.server);
  if (a.output.empty() || a.output == "-") {
    if (s.G().json) {
      s.Out() << ConfigJson(ParseLocal(a.server, xml)) << "\n";
    } else {
      s.Out() << xml;
    }
    return;
  }
  WriteFileReplacing(a.output, reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), 0644);
  s.Note("wrote " + a.output);
}

void CmdConfigSet(Session& s, const Args& a) {
  const std::string text = ReadConfigFile(a.file);
  ParseLocal(a.file, text);  // refuse a document the controller would not read
  const ConfigDocument before = GetConfig(s, a.server);
  PostConfig(s, a.server, text);
  ReportChanges(s, DiffConfig(before, GetConfig(s, a.server)));
}

void CmdConfigDiff(Session& s, const Args& a) {
  const ConfigDocument posted = ParseLocal(a.file, ReadConfigFile(a.file));
  const ConfigDocument before = GetConfig(s, a.server);
  const ConfigChanges changes = DiffConfig(before, ApplyPosted(before, posted));
  if (s.G().json) {
    s.Out() << ChangesJson(changes) << "\n";
  } else {
    s.Out() << DescribeChanges(changes);
  }
}

void CmdVhostList(Session& s, const Args& a) {
  const ConfigDocument doc = GetConfig(s, a.server);
  if (s.G().json) {
    s.Out() << ConfigJson(doc) << "\n";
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
  s.Command(a.all ? all : one, a.all ? std::string() : a.name);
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
  if (a.loginKey) {
    if (!a.bundlePasswordFile.empty())
      throw Usage("--login-key and --bundle-password-file exclude each other");
    backup.key = BackupKey::kLoginPassword;
    backup.salt = hashSalt;
  } else {
    const Secret bundlePassword = BundlePassword(a.bundlePasswordFile, true);
    backup.key = BackupKey::kBundlePassword;
    backup.salt.resize(kBundleSaltSize);
    zorv::platform::crypto::FillRandom(backup.salt.data(), backup.salt.size());
    form.emplace_back("k", Base64Url(Seal(s.Password().Text(), hashSalt, bundlePassword.Text())));
    form.emplace_back("s", Base64Url(backup.salt));
  }
  const HttpReply r =
      Session::Checked(s.Client().PostForm("/SysAdmin/GetZorvWebCer", form), "GetZorvWebCer");
  backup.envelope.assign(r.body.begin(), r.body.end());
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
  // Without --certs or --auth: what the backup was made with.
  const int options = a.certs || a.auth ? BundleOptions(a.certs, a.auth) : backup.options;
  const BackupKeyMaterial key = KeyFor(s, backup, a.bundlePasswordFile);
  // Opened here first, so that a wrong password is reported as such and
  // nothing is sent.
  const Inspection inspection = Open(backup, key);
  Fields form{{"options", std::to_string(options)}, {"zipped", Base64Url(backup.envelope)}};
  if (backup.key != BackupKey::kUnknown) {
    const std::vector<std::uint8_t> hashSalt = s.HashSalt();
    form.emplace_back("k", Base64Url(Seal(s.Password().Text(), hashSalt, key.password.Text())));
    form.emplace_back("s", Base64Url(key.salt));
  }
  Session::Checked(s.Client().PostForm("/SysAdmin/SetZorvWebCer", form), "SetZorvWebCer");
  // What the controller installed: the store's files with the certificates
  // (option 1), the authentication data with option 2.
  std::size_t storeFiles = 0;
  if ((options & 1) != 0) {
    for (const InspectedFile& f : inspection.files) storeFiles += f.storeFile ? 1 : 0;
  }
  const bool authData = (options & 2) != 0 && !inspection.authObjects.empty();
  if (s.G().json) {
    s.Out() << "{\"file\":" << Quote(a.file) << ",\"options\":" << options
            << ",\"store_files\":" << storeFiles
            << ",\"auth_data\":" << (authData ? "true" : "false") << "}\n";
  } else {
    s.Note("restored " + a.file + ": " + std::to_string(storeFiles) + " store file(s)" +
           (authData ? ", auth data" : ""));
  }
}

void CmdInspect(Session& s, const Args& a) {
  const BackupFile backup = ReadBackup(a.file);
  const BackupKeyMaterial key = KeyFor(s, backup, a.bundlePasswordFile);
  const Inspection inspection = Open(backup, key);
  std::vector<std::string> written;
  if (!a.extract.empty()) {
    try {
      written = ExtractStoreFiles(inspection, a.extract);
    } catch (const InspectError& e) {
      throw Refused(e.what());
    }
  }
  if (s.G().json) {
    s.Out() << InspectionJson(inspection) << "\n";
    return;
  }
  s.Out() << DescribeInspection(inspection);
  for (const std::string& name : written) s.Note("extracted " + a.extract + "/" + name);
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

}  // namespace

int RunWsadmin(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Globals g;
  Args a;
  CLI::App app("Administers a SysAdmin controller over its HTTP API.", "wsadmin");
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--url", g.url, "controller URL (default $WSADMIN_URL or http://127.0.0.1:8080)");
  app.add_option("--user", g.user, "user name (default admin)");
  app.add_option(
      "--password-file", g.passwordFile,
      "file whose first line is the password (default $WSADMIN_PASSWORD_FILE, else a prompt)");
  app.add_option("--cacert", g.cacert, "CA certificates to check an https:// controller against");
  app.add_flag("--insecure", g.insecure, "https:// without any certificate check");
  app.add_flag("--anonymous", g.anonymous, "send no credentials");
  app.add_flag("--json", g.json, "JSON output for scripts");
  app.add_flag("--quiet", g.quiet, "no confirmations or progress; only errors and requested data");

  std::function<void(Session&)> run;
  auto on = [&](CLI::App* cmd, std::function<void(Session&)> f) {
    cmd->callback([&run, f] { run = f; });
  };

  on(app.add_subcommand("login", "check the credentials, show user and salt"), CmdLogin);
  on(app.add_subcommand("time", "the controller's clock and its offset from this machine's"),
     CmdTime);
  on(app.add_subcommand("servers", "the web servers, enabled state, whether each can be switched"),
     CmdServers);
  for (const bool enable : {true, false}) {
    CLI::App* c = app.add_subcommand(
        enable ? "enable" : "disable",
        enable ? "enable an application web server" : "disable an application web server");
    c->add_option("SERVER", a.server, "web server name")->required();
    on(c, [&a, enable](Session& s) { CmdEnable(s, a.server, enable); });
  }

  CLI::App* config = app.add_subcommand("config", "a web server's configuration document");
  config->require_subcommand(1);
  {
    CLI::App* c = config->add_subcommand("get", "print (or save) the configuration document");
    c->add_option("SERVER", a.server, "web server name")->required();
    c->add_option("-o,--output", a.output, "write to FILE instead of standard output");
    on(c, [&a](Session& s) { CmdConfigGet(s, a); });
    c = config->add_subcommand("set", "post a document and print what changed");
    c->add_option("SERVER", a.server, "web server name")->required();
    c->add_option("FILE", a.file, "the document (- for standard input)")->required();
    on(c, [&a](Session& s) { CmdConfigSet(s, a); });
    c = config->add_subcommand("diff", "what `config set` would change, without posting");
    c->add_option("SERVER", a.server, "web server name")->required();
    c->add_option("FILE", a.file, "the document (- for standard input)")->required();
    on(c, [&a](Session& s) { CmdConfigDiff(s, a); });
  }

  CLI::App* vhost = app.add_subcommand("vhost", "a web server's virtual hosts");
  vhost->require_subcommand(1);
  {
    CLI::App* c = vhost->add_subcommand("list", "the virtual hosts and the default listener");
    c->add_option("SERVER", a.server, "web server name")->required();
    on(c, [&a](Session& s) { CmdVhostList(s, a); });

    CLI::App* add = vhost->add_subcommand("add", "add a virtual host");
    CLI::App* set = vhost->add_subcommand("set", "change a virtual host");
    for (CLI::App* e : {add, set}) {
      e->add_option("SERVER", a.server, "web server name")->required();
      e->add_option("NAME", a.name, "host name")->required();
      CLI::Option* port = e->add_option("--port", a.port, "port (1-65535)");
      if (e == add) port->required();
      e->add_option("--ip", a.address, "address to listen on (default 0.0.0.0)");
      CLI::Option* ssl = e->add_flag("--ssl", a.ssl, "serve SSL (needs --cert and --key)");
      if (e == set) e->add_flag("--no-ssl", a.noSsl, "stop serving SSL")->excludes(ssl);
      e->add_option("--cert", a.cert, "certificate path on the controller");
      e->add_option("--key", a.key, "key path on the controller");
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
    c->add_option("SERVER", a.server, "web server name")->required();
    c->add_option("NAME", a.name, "host name")->required();
    on(c, [&a](Session& s) {
      EditConfig(s, a.server, [&](const ConfigDocument& d) { return RemoveHost(d, a.name); });
    });
  }

  CLI::App* listener = app.add_subcommand("listener", "a web server's default listener");
  listener->require_subcommand(1);
  {
    CLI::App* c = listener->add_subcommand("set", "set the listener's port and state");
    c->add_option("SERVER", a.server, "web server name")->required();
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
    for (const Action x : {Action{"pause", "pause a service or all", 3, 4},
                           Action{"resume", "resume a service or all", 5, 6},
                           Action{"reset", "reset a service or all", 7, 8}}) {
      CLI::App* c = services->add_subcommand(x.name, x.help);
      CLI::Option* name = c->add_option("NAME", a.name, "service name");
      c->add_flag("--all", a.all, "every service")->excludes(name);
      on(c, [&a, x](Session& s) { CmdServiceAction(s, x.name, x.one, x.all, a); });
    }
    CLI::App* c = services->add_subcommand("delete", "delete a service");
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
                  "file whose first line is the key (- for standard input), instead of KEY");
    on(c, [&a](Session& s) { CmdApiKeySet(s, a); });
  }

  CLI::App* certs =
      app.add_subcommand("certs", "back up, restore and inspect the certificate store");
  certs->require_subcommand(1);
  {
    CLI::App* backup =
        certs->add_subcommand("backup", "save the store (and auth data) into a file");
    backup->add_option("-o,--output", a.output, "the backup file")->required();
    CLI::App* restore = certs->add_subcommand("restore", "install a backup on the controller");
    restore->add_option("FILE", a.file, "the backup file")->required();
    CLI::App* inspect =
        certs->add_subcommand("inspect", "list a backup's contents without the controller");
    inspect->add_option("FILE", a.file, "the backup file")->required();
    inspect->add_option("--extract", a.extract, "write the store files into DIR");
    for (CLI::App* c : {backup, restore}) {
      const char* both = c == backup ? " (default: both)" : " (default: what the backup holds)";
      c->add_flag("--certs", a.certs, std::string("the certificate files") + both);
      c->add_flag("--auth", a.auth, std::string("the authentication data") + both);
    }
    for (CLI::App* c : {backup, restore, inspect}) {
      c->add_option("--bundle-password-file", a.bundlePasswordFile,
                    "file whose first line is the bundle password (default: a prompt)");
    }
    backup->add_flag("--login-key", a.loginKey, "key the backup by the login password instead");
    on(backup, [&a](Session& s) { CmdBackup(s, a); });
    on(restore, [&a](Session& s) { CmdRestore(s, a); });
    on(inspect, [&a](Session& s) { CmdInspect(s, a); });
  }
  on(app.add_subcommand("ssl-installed", "whether the SSL administration service is installed"),
     CmdSslInstalled);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help (on any command) prints that command's help and succeeds.
    const int code = app.exit(e, out, err);
    if (code == 0) return kExitOk;
    return kExitUsage;
  }
  if (g.url.empty()) g.url = EnvOr("WSADMIN_URL", kDefaultUrl);

  if (!run) {
    err << "wsadmin: a command is required; run with --help for usage\n";
    return kExitUsage;
  }
  Session session(g, out);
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
