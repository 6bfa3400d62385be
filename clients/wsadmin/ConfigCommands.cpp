#include "clients/wsadmin/ConfigCommands.h"

#include "clients/wsadmin/Failure.h"
#include "clients/wsadmin/HistoryCommands.h"
#include "clients/wsadmin/HostRules.h"
#include "clients/wsadmin/LocalFiles.h"
#include "clients/wsadmin/Table.h"
#include "zorv/qor/Ascii.h"

namespace wsadmin {
namespace {

// Refuses a web server name that the controller does not list.
void RequireListed(Session& s, const std::string& server) {
  std::string names;
  for (const WebServerEntry& e : ParseWebServers(s.Method("GetAllWebServers").body)) {
    if (zorv::qor::EqualsNoCaseAscii(e.name, server)) return;
    names += (names.empty() ? "" : ", ") + e.name;
  }
  ZORV_THROW(Refused("there is no web server " + server + " (the controller has " + names + ")"));
}

// Runs a request about one web server. When the controller refuses it,
// a name it does not list is reported as such instead of the controller's
// result text (a typo answers "File system error" there).
template <typename Request>
auto ForServer(Session& s, const std::string& server, Request request) -> decltype(request()) {
  try {
    return request();
  } catch (const CommandFailure& f) {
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

// The configuration's document as JSON with its version ("version": null
// when the controller answers none).
std::string VersionedJson(const ConfigDocument& doc, const std::string& version) {
  return "{\"version\":" + (version.empty() ? std::string("null") : JsonQuote(version)) + "," +
         ConfigJson(doc).substr(1);
}

Fields ConfigQuery(const std::string& server, const std::string& version) {
  Fields q{{"ServerName", server}, {"Resource", "Config"}};
  if (!version.empty()) q.emplace_back("Version", version);
  return q;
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
    ZORV_THROW(Local(e.what()));
  }
  PostChange(s, server, before, wanted);
}

std::string ReadConfigFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  if (bytes.size() > kMaxConfigText) {
    ZORV_THROW(Local(path + " is too long for a configuration document"));
  }
  return std::string(bytes.begin(), bytes.end());
}

ConfigDocument ParseLocal(const std::string& path, const std::string& text) {
  try {
    return ParseConfig(text);
  } catch (const ConfigError& e) {
    ZORV_THROW(Local(path + ": " + e.what()));
  }
}

bool IsEnabled(Session& s, const std::string& server) {
  const HttpReply r =
      s.Method("GetWebServerResource", {{"ServerName", server}, {"Resource", "IsEnabled"}});
  return r.body == "true";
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
    return zorv::qor::StartsWithNoCaseAscii(h.summary, "Disabled") ? "disabled" : "enabled";
  }
  return "";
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
    ZORV_THROW(Local(e.what()));
  }
}

}  // namespace

VersionedConfig GetConfig(Session& s, const std::string& server) {
  const HttpReply r = GetConfigReply(s, server);
  try {
    return VersionedConfig{ParseConfig(r.body), s.G().ifVersion.empty() ? r.etag : s.G().ifVersion};
  } catch (const ConfigError& e) {
    ZORV_THROW(
        Refused(std::string("the configuration of ") + server + " cannot be read: " + e.what()));
  }
}

void ReportChanges(Session& s, const ConfigChanges& changes) {
  if (s.G().json) {
    s.Out() << ChangesJson(changes) << "\n";
  } else if (!s.G().quiet) {
    s.Out() << DescribeChanges(changes);
  }
}

std::vector<bool> Running(Session& s, const std::vector<WebServerEntry>& servers) {
  std::vector<bool> running;
  for (const WebServerEntry& e : servers) running.push_back(IsEnabled(s, e.name));
  return running;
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
      s.Out() << (i ? "," : "") << "{\"name\":" << JsonQuote(servers[i].name)
              << ",\"running\":" << (running[i] ? "true" : "false")
              << ",\"recorded\":" << (recorded[i].empty() ? "null" : JsonQuote(recorded[i]))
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
    if (zorv::qor::EqualsNoCaseAscii(e.name, server)) entry = &e;
    names += (names.empty() ? "" : ", ") + e.name;
  }
  if (entry == nullptr) {
    ZORV_THROW(Refused("there is no web server " + server + " (the controller has " + names + ")"));
  }
  if (!entry->switchable) {
    ZORV_THROW(Refused(entry->name +
                       " cannot be enabled or disabled: it always runs; only the servers that "
                       "`wsadmin servers` shows as switchable can be"));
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
    s.Out() << "{\"server\":" << JsonQuote(entry->name) << ",\"recorded\":\""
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

void CmdVhostAdd(Session& s, const std::string& server, const std::string& name,
                 const HostEdit& edit) {
  EditConfig(s, server, [&](const ConfigDocument& d) { return AddHost(d, name, edit); });
}

void CmdVhostSet(Session& s, const std::string& server, const std::string& name,
                 const HostEdit& edit) {
  EditConfig(s, server, [&](const ConfigDocument& d) { return SetHost(d, name, edit); });
}

void CmdVhostRemove(Session& s, const std::string& server, const std::string& name) {
  EditConfig(s, server, [&](const ConfigDocument& d) { return RemoveHost(d, name); });
}

void CmdListenerSet(Session& s, const std::string& server, std::int64_t port,
                    std::optional<bool> enabled) {
  EditConfig(s, server, [&](const ConfigDocument& d) { return SetListener(d, port, enabled); });
}

}  // namespace wsadmin
