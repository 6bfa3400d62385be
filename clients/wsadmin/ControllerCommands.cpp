/*
 * Answers questions about the controller as a whole and changes nothing in its configuration. Each
 * command sends its requests through the session, turns the replies into values and then writes
 * either JSON or aligned text, depending on the json option. The helpers that read the clock and
 * the certificate store turn unreadable replies into refusals, so the commands themselves hold
 * mostly formatting. The status command combines these helpers with the server and service lists.
 */
#include "clients/wsadmin/ControllerCommands.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "clients/wsadmin/BundleContents.h"
#include "clients/wsadmin/ConfigCommands.h"
#include "clients/wsadmin/Failure.h"
#include "clients/wsadmin/History.h"
#include "clients/wsadmin/ServiceCommands.h"

namespace wsadmin {
namespace {

// Both clocks in seconds since 1970, taken for the same moment, so that their difference is the
// offset.
struct ClockReading {
  std::int64_t server = 0;
  std::int64_t local = 0;
};

ClockReading ReadClock(Session& s) {
  // The local clock is read on both sides of the request and the midpoint used, so that the time
  // the request takes doesn't count wholly as offset: readings of 100 and 104 give 102.
  const std::time_t before = std::time(nullptr);
  const HttpReply r = s.Method("GetServerTime");
  const std::time_t after = std::time(nullptr);
  std::int64_t low = 0;
  try {
    low = JsonInteger(ParseFlatJsonObject(r.body), "ServerTime");
  } catch (const JsonError& e) {
    ZORV_THROW(
        Refused(std::string("the controller's time reply is not the expected JSON: ") + e.what()));
  }
  // The controller sends the low 32 bits of its second count: take the count
  // nearest to this machine's clock that has them.
  const std::int64_t local =
      (static_cast<std::int64_t>(before) + static_cast<std::int64_t>(after)) / 2;
  // The unsigned subtraction wraps modulo 2^32, and read as signed it is the shortest way from the
  // local count to the controller's. With local 4294967300 (low bits 4) and 4294967294 received,
  // the difference is 4294967290, which is -6, and the result is 4294967294. This holds while the
  // clocks are less than 2^31 seconds apart, about 68 years.
  const auto delta = static_cast<std::int32_t>(static_cast<std::uint32_t>(low) -
                                               static_cast<std::uint32_t>(local));
  return ClockReading{local + delta, local};
}

// Negative numbers bring their own sign from to_string; zero shows as "+0 s from this machine".
std::string OffsetText(std::int64_t offset) {
  return (offset >= 0 ? "+" : "") + std::to_string(offset) + " s from this machine";
}

// What status shows of the certificate store: its file count, or why the
// count is not known.
struct StoreReading {
  // Means something only while problem is empty.
  std::size_t files = 0;
  std::string problem;  // set when the count is not known
};

// Fetches an export and inspects it with the session's password and salt. An export that can't be
// restored becomes text in problem, so status still reports the rest; one that can't be read at
// all fails the command.
StoreReading ReadStore(Session& s) {
  const HttpReply exported = Session::Checked(
      s.Client().PostForm("/SysAdmin/GetZorvWebCer", {{"options", "1"}}), "GetZorvWebCer");
  StoreReading store;
  try {
    const Inspection inspection =
        InspectBundle(std::vector<std::uint8_t>(exported.body.begin(), exported.body.end()),
                      s.Password().Text(), s.HashSalt());
    // The bundle can hold other files too; only those marked as store files count.
    for (const InspectedFile& f : inspection.files) store.files += f.storeFile ? 1 : 0;
  } catch (const UnrestorableError& e) {
    store.problem = e.what();
  } catch (const InspectError& e) {
    ZORV_THROW(
        Refused(std::string("the controller's certificate export cannot be read: ") + e.what()));
  }
  return store;
}

// "3 (2 Running, 1 Paused)": the count and the count of each status.
std::string ServicesText(const std::vector<ServiceEntry>& services) {
  // The map sorts by status text, so the order doesn't depend on the order of the reply: Paused
  // comes before Running.
  std::map<std::string, int> byStatus;
  for (const ServiceEntry& e : services) ++byStatus[e.status];
  std::string text = std::to_string(services.size());
  // Opens the bracket before the first status and turns into a comma after it. Without services
  // the loop doesn't run, and the result is a plain "0".
  std::string separator = " (";
  for (const auto& [status, n] : byStatus) {
    text += separator + std::to_string(n) + " " + status;
    separator = ", ";
  }
  if (!byStatus.empty()) text += ")";
  return text;
}

}  // namespace

void CmdLogin(Session& s) {
  const auto [user, salt] = s.Login();
  if (s.G().json) {
    s.Out() << "{\"user\":" << JsonQuote(user) << ",\"salt\":" << JsonQuote(salt) << "}\n";
  } else {
    s.Out() << "user  " << user << "\nsalt  " << salt << "\n";
  }
}

void CmdTime(Session& s) {
  const ClockReading c = ReadClock(s);
  // Positive when the controller's clock is ahead.
  const std::int64_t offset = c.server - c.local;
  if (s.G().json) {
    s.Out() << "{\"server_time\":" << c.server << ",\"local_time\":" << c.local
            << ",\"offset\":" << offset << "}\n";
  } else {
    s.Out() << "server  " << UtcText(c.server) << " (" << c.server << ")\n"
            << "offset  " << OffsetText(offset) << "\n";
  }
}

// Everything is read before the first output, so a request that fails leaves no half-written
// report or broken JSON.
void CmdStatus(Session& s) {
  const ClockReading clock = ReadClock(s);
  const std::vector<WebServerEntry> servers = ParseWebServers(s.Method("GetAllWebServers").body);
  // Runs parallel to servers: running[i] is the state of servers[i].
  const std::vector<bool> running = Running(s, servers);
  const std::vector<ServiceEntry> services = ListServices(s);
  // Sent without the checks of Method, because a status other than 200 is an answer here: it
  // counts as no key set, as does an empty body. The key itself is not printed.
  const HttpReply key = s.Client().Get("/SysAdmin/GetWSAPIKey");
  const bool keySet = key.status == 200 && !key.body.empty();
  const StoreReading store = ReadStore(s);
  const std::int64_t offset = clock.server - clock.local;
  if (s.G().json) {
    s.Out() << "{\"server_time\":" << clock.server << ",\"offset\":" << offset << ",\"servers\":[";
    for (std::size_t i = 0; i < servers.size(); ++i) {
      s.Out() << (i ? "," : "") << "{\"name\":" << JsonQuote(servers[i].name)
              << ",\"running\":" << (running[i] ? "true" : "false") << "}";
    }
    s.Out() << "],\"services\":[";
    for (std::size_t i = 0; i < services.size(); ++i) {
      s.Out() << (i ? "," : "") << "{\"name\":" << JsonQuote(services[i].name)
              << ",\"status\":" << JsonQuote(services[i].status) << "}";
    }
    // An unknown count is null and not 0, which would read as an empty store.
    s.Out() << "],\"api_key_set\":" << (keySet ? "true" : "false")
            << ",\"store_files\":" << (store.problem.empty() ? std::to_string(store.files) : "null")
            << "}\n";
    return;
  }
  std::string serverText;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    serverText += (i ? ", " : "") + servers[i].name + (running[i] ? " (running)" : " (stopped)");
  }
  s.Out() << "controller  " << s.G().url << " as " << s.G().user << "\n"
          << "time        " << UtcText(clock.server) << " (offset " << OffsetText(offset) << ")\n"
          << "servers     " << serverText << "\n"
          << "services    " << ServicesText(services) << "\n"
          << "API key     " << (keySet ? "set" : "not set") << "\n"
          << "store       "
          << (store.problem.empty() ? std::to_string(store.files) + " certificate file(s)"
                                    : store.problem)
          << "\n";
}

void CmdSslInstalled(Session& s) {
  const HttpReply r = s.Method("SSLInstalled");
  // The body must be exactly "true"; anything else reads as not installed.
  const bool installed = r.body == "true";
  if (s.G().json) {
    s.Out() << "{\"installed\":" << (installed ? "true" : "false") << "}\n";
  } else {
    s.Out() << (installed ? "installed" : "not installed") << "\n";
  }
}

void CmdCompleteNames(Session& s, const Args& a) {
  // Decided before any request is sent. A variable that is set but empty counts as unset.
  if (s.G().passwordFile.empty() && EnvOr("WSADMIN_PASSWORD_FILE", "").empty()) return;
  if (a.name == "servers") {
    for (const WebServerEntry& e : ParseWebServers(s.Method("GetAllWebServers").body))
      s.Out() << e.name << "\n";
  } else if (a.name == "services") {
    // A service list that can't be read yields no names, so that no error text lands in the middle
    // of a completion.
    try {
      for (const ServiceEntry& e : ParseServices(s.Method("GetAllUserServices").body))
        s.Out() << e.name << "\n";
    } catch (const ReplyError&) {
    }
  } else if (a.name == "hosts" && !a.server.empty()) {
    // The names come from the server's current configuration. An unknown kind, or hosts without a
    // server, prints nothing.
    for (const VirtualHostEntry& h : GetConfig(s, a.server).doc.hosts) s.Out() << h.name << "\n";
  }
}

}  // namespace wsadmin
