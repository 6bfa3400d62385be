#include "clients/wsadmin/CommandLine.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "clients/wsadmin/CertCommands.h"
#include "clients/wsadmin/CommandTree.h"
#include "clients/wsadmin/ConfigCommands.h"
#include "clients/wsadmin/ControllerCommands.h"
#include "clients/wsadmin/HistoryCommands.h"
#include "clients/wsadmin/KeyCommands.h"
#include "clients/wsadmin/Profiles.h"
#include "clients/wsadmin/ServiceCommands.h"
#include "clients/wsadmin/Wsadmin.h"

namespace wsadmin {
namespace {

using ws::runtime::sysAdmin::CommandCode;

constexpr char kDefaultUrl[] = "http://127.0.0.1:8080";

void GlobalOptions(CLI::App& app, Globals& g) {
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
}

// The commands of the grammar, group by group. The callbacks capture the
// Args and the Command lent to DefineCommandLine, never this builder.
class Grammar {
 public:
  Grammar(Args& a, Command& run) : a_(a), run_(run) {}

  void Controller(CLI::App& app);
  void Config(CLI::App& app);
  void History(CLI::App& app);
  void Vhost(CLI::App& app);
  void Listener(CLI::App& app);
  void Services(CLI::App& app);
  void ApiKey(CLI::App& app);
  void Certs(CLI::App& app);
  void SslInstalled(CLI::App& app);
  void Completion(CLI::App& app);

 private:
  // Makes f the command to run when cmd is chosen.
  void On(CLI::App* cmd, Command f) {
    cmd->callback([&run = run_, f] { run = f; });
  }
  void Server(CLI::App* c) {
    c->add_option("SERVER", a_.server, "web server name (see wsadmin servers)")->required();
  }
  void File(CLI::App* c, const char* help) {
    c->add_option("FILE", a_.file, help)->required()->type_name("FILE");
  }

  Args& a_;
  Command& run_;
};

// The edit the options of vhost add or set ask for.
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

void Grammar::Controller(CLI::App& app) {
  On(app.add_subcommand("status", "time, servers, services, API key and store at a glance"),
     CmdStatus);
  On(app.add_subcommand("login", "check the credentials, show user and salt"), CmdLogin);
  On(app.add_subcommand("time", "the controller's clock and its offset from this machine's"),
     CmdTime);
  On(app.add_subcommand("servers",
                        "the web servers: whether each runs, its recorded setting, switchable"),
     CmdServers);
  for (const bool enable : {true, false}) {
    CLI::App* c = app.add_subcommand(enable ? "enable" : "disable",
                                     enable ? "record an application web server as enabled"
                                            : "record an application web server as disabled");
    Server(c);
    On(c, [&a = a_, enable](Session& s) { CmdEnable(s, a.server, enable); });
  }
}

void Grammar::Config(CLI::App& app) {
  CLI::App* config = app.add_subcommand("config", "a web server's configuration document");
  config->require_subcommand(1);
  Args& a = a_;
  CLI::App* c = config->add_subcommand("get", "print (or save) the configuration document");
  Server(c);
  c->add_option("-o,--output", a.output, "write to FILE instead of standard output")
      ->type_name("FILE");
  On(c, [&a](Session& s) { CmdConfigGet(s, a); });
  c = config->add_subcommand(
      "set", "make the configuration equal to a document (hosts it lacks are removed)");
  Server(c);
  File(c, "the document (- for standard input)");
  On(c, [&a](Session& s) { CmdConfigSet(s, a, false); });
  c = config->add_subcommand("merge", "post a document onto the configuration (keeps the rest)");
  Server(c);
  File(c, "the document (- for standard input)");
  On(c, [&a](Session& s) { CmdConfigSet(s, a, true); });
  c = config->add_subcommand("diff",
                             "what `config set` (or --merge) would change, posting nothing");
  Server(c);
  File(c, "the document (- for standard input)");
  c->add_flag("--merge", a.all, "what `config merge` would change");
  On(c, [&a](Session& s) { CmdConfigDiff(s, a, a.all); });
  c = config->add_subcommand("rollback",
                             "restore the configuration as it was before change N (asks first)");
  Server(c);
  c->add_option("N", a.sequence, "the change's number (see wsadmin history SERVER)")->required();
  c->add_flag("--after", a.after, "restore it as it was after change N instead");
  On(c, [&a](Session& s) { CmdRollback(s, a); });
}

void Grammar::History(CLI::App& app) {
  Args& a = a_;
  CLI::App* history =
      app.add_subcommand("history", "the controller's recorded changes, newest first");
  history->add_option("SERVER", a.server, "only the changes of this web server");
  history->add_option("--service", a.service, "only the changes of this service");
  history->add_option("--limit", a.limit, "at most this many records (1-200, default 50)");
  history->add_option("--offset", a.offset, "skip this many of the newest records");
  CLI::App* show = history->add_subcommand("show", "one change with its diffs");
  show->add_option("N", a.sequence, "the change's number")->required();
  On(show, [&a](Session& s) { CmdHistoryShow(s, a); });
  // Runs after the callback of a subcommand: lists only when none was given.
  history->callback([&run = run_, &a, history] {
    if (history->get_subcommands().empty()) run = [&a](Session& s) { CmdHistory(s, a); };
  });
}

void Grammar::Vhost(CLI::App& app) {
  Args& a = a_;
  CLI::App* vhost = app.add_subcommand("vhost", "a web server's virtual hosts");
  vhost->require_subcommand(1);
  CLI::App* c = vhost->add_subcommand("list", "the virtual hosts and the default listener");
  Server(c);
  On(c, [&a](Session& s) { CmdVhostList(s, a); });

  CLI::App* add = vhost->add_subcommand("add", "add a virtual host");
  CLI::App* set = vhost->add_subcommand("set", "change a virtual host");
  for (CLI::App* e : {add, set}) {
    Server(e);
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
  On(add, [&a, add](Session& s) { CmdVhostAdd(s, a.server, a.name, EditOf(a, *add)); });
  On(set, [&a, set](Session& s) { CmdVhostSet(s, a.server, a.name, EditOf(a, *set)); });
  c = vhost->add_subcommand("remove", "remove a virtual host");
  Server(c);
  c->add_option("NAME", a.name, "host name")->required();
  On(c, [&a](Session& s) { CmdVhostRemove(s, a.server, a.name); });
}

void Grammar::Listener(CLI::App& app) {
  Args& a = a_;
  CLI::App* listener = app.add_subcommand("listener", "a web server's default listener");
  listener->require_subcommand(1);
  CLI::App* c = listener->add_subcommand("set", "set the listener's port and state");
  Server(c);
  c->add_option("--port", a.port, "port (1-65535)")->required();
  CLI::Option* en = c->add_flag("--enabled", a.enabled, "enable the listener");
  c->add_flag("--disabled", a.disabled, "disable the listener")->excludes(en);
  On(c, [&a](Session& s) {
    std::optional<bool> state;
    if (a.enabled) state = true;
    if (a.disabled) state = false;
    CmdListenerSet(s, a.server, a.port, state);
  });
}

void Grammar::Services(CLI::App& app) {
  Args& a = a_;
  CLI::App* services = app.add_subcommand("services", "the deployed web services (default: list)");
  services->require_subcommand(0, 1);
  // Runs after the callback of a subcommand: lists only when none was given.
  services->callback([&run = run_, services] {
    if (services->get_subcommands().empty()) run = CmdServiceList;
  });
  On(services->add_subcommand("list", "the services and their status"), CmdServiceList);
  struct Query {
    const char* name;
    const char* help;
    CommandCode code;
    const char* output;
    const char* key;
  };
  for (const Query q :
       {Query{"status", "a service's status", CommandCode::kGetServiceStatus, "Status", "status"},
        Query{"pid", "a service's process identifier", CommandCode::kGetServicePID, "PID", "pid"},
        Query{"vhosts", "a service's virtual host information", CommandCode::kGetVirtualHostInfo,
              "VirtualHostInfo", "vhosts"},
        Query{"routes", "a service's routing templates", CommandCode::kGetRoutingTemplateInfo,
              "RoutingTemplateInfo", "routes"}}) {
    CLI::App* c = services->add_subcommand(q.name, q.help);
    c->add_option("NAME", a.name, "service name")->required();
    On(c, [&a, q](Session& s) { CmdServiceQuery(s, q.code, q.output, q.key, a.name); });
  }
  struct Action {
    const char* name;
    const char* help;
    CommandCode one;
    CommandCode all;
  };
  for (const Action x : {Action{"pause", "pause a service or all (--all asks first)",
                                CommandCode::kPauseService, CommandCode::kPauseAllServices},
                         Action{"resume", "resume a service or all (--all asks first)",
                                CommandCode::kResumeService, CommandCode::kResumeAllServices},
                         Action{"reset", "reset a service or all (--all asks first)",
                                CommandCode::kResetService, CommandCode::kResetAllServices}}) {
    CLI::App* c = services->add_subcommand(x.name, x.help);
    CLI::Option* name = c->add_option("NAME", a.name, "service name");
    c->add_flag("--all", a.all, "every service")->excludes(name);
    On(c, [&a, x](Session& s) { CmdServiceAction(s, x.name, x.one, x.all, a); });
  }
  CLI::App* c = services->add_subcommand("delete", "delete a service (asks first; no undo)");
  c->add_option("NAME", a.name, "service name")->required();
  On(c, [&a](Session& s) {
    CmdServiceAction(s, "delete", CommandCode::kDeleteService, CommandCode::kDeleteService, a);
  });
}

void Grammar::ApiKey(CLI::App& app) {
  Args& a = a_;
  CLI::App* apikey = app.add_subcommand("apikey", "the web-services API key");
  apikey->require_subcommand(1);
  On(apikey->add_subcommand("get", "print the API key"), CmdApiKeyGet);
  CLI::App* c = apikey->add_subcommand("set", "set the API key");
  c->add_option("KEY", a.apiKey, "FIRST:SECOND:NUMBER");
  c->add_option("--key-file", a.apiKeyFile,
                "file whose first line is the key (- for standard input), instead of KEY")
      ->type_name("FILE");
  On(c, [&a](Session& s) { CmdApiKeySet(s, a); });
}

void Grammar::Certs(CLI::App& app) {
  Args& a = a_;
  CLI::App* certs =
      app.add_subcommand("certs", "back up, restore and inspect the certificate store");
  certs->require_subcommand(1);
  CLI::App* backup = certs->add_subcommand("backup", "save the store (and auth data) into a file");
  backup->add_option("-o,--output", a.output, "the backup file")->required()->type_name("FILE");
  CLI::App* restore =
      certs->add_subcommand("restore", "install a backup on the controller (asks first)");
  File(restore, "the backup file");
  CLI::App* inspect =
      certs->add_subcommand("inspect", "list a backup's contents without the controller");
  File(inspect, "the backup file");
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
  On(backup, [&a](Session& s) { CmdBackup(s, a); });
  On(restore, [&a](Session& s) { CmdRestore(s, a); });
  On(inspect, [&a](Session& s) { CmdInspect(s, a); });
}

void Grammar::SslInstalled(CLI::App& app) {
  On(app.add_subcommand("ssl-installed", "whether the SSL administration service is installed"),
     CmdSslInstalled);
}

void Grammar::Completion(CLI::App& app) {
  Args& a = a_;
  CLI::App* completion =
      app.add_subcommand("completion", "print the bash completion script (see its first lines)");
  completion->add_option("SHELL", a.shell, "bash")->required()->check(CLI::IsMember({"bash"}));
  completion->callback(
      [&run = run_, &app] { run = [&app](Session& s) { s.Out() << BashCompletion(app); }; });
  CLI::App* names = app.add_subcommand("complete-names", "");
  names->group("");  // for the completion script only
  names->add_option("KIND", a.name)->required();
  names->add_option("SERVER", a.server);
  On(names, [&a](Session& s) { CmdCompleteNames(s, a); });
}

}  // namespace

void DefineCommandLine(CLI::App& app, Globals& g, Args& a, Command& run) {
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("wsadmin ") + kWsadminVersion);
  GlobalOptions(app, g);
  Grammar grammar(a, run);
  grammar.Controller(app);
  grammar.Config(app);
  grammar.History(app);
  grammar.Vhost(app);
  grammar.Listener(app);
  grammar.Services(app);
  grammar.ApiKey(app);
  grammar.Certs(app);
  grammar.SslInstalled(app);
  grammar.Completion(app);
}

void ChooseController(const CLI::App& app, Globals& g) {
  // Options given win over the named controller's values, and those over
  // the environment.
  const bool named = !g.controller.empty() || !EnvOr("WSADMIN_CONTROLLER", "").empty();
  const std::string controllerName = EnvOr("WSADMIN_CONTROLLER", "default");
  const std::optional<ControllerProfile> profile = LoadProfile(
      DefaultProfilePath(), g.controller.empty() ? controllerName : g.controller, named);
  if (profile) {
    if (g.url.empty()) g.url = profile->url;
    if (app.count("--user") == 0 && !profile->user.empty()) g.user = profile->user;
    if (g.passwordFile.empty()) g.passwordFile = profile->passwordFile;
    if (g.cacert.empty()) g.cacert = profile->caFile;
  }
  if (g.url.empty()) g.url = EnvOr("WSADMIN_URL", kDefaultUrl);
}

}  // namespace wsadmin
