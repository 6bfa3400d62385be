/*
 * Turns service commands into controller requests and prints the answers as text or, with --json,
 * as JSON. Listing parses the body of a SysAdmin method, while queries and actions go through
 * Session::Command, which raises a failure for a bad Result before anything is reported. An action
 * passes its argument check, the confirmation and the dry-run gate, in that order, before it is
 * sent.
 */
#include "clients/wsadmin/ServiceCommands.h"

#include "clients/wsadmin/Failure.h"
#include "clients/wsadmin/Table.h"

namespace wsadmin {

using ws::runtime::sysAdmin::CommandCode;

std::vector<ServiceEntry> ListServices(Session& s) {
  try {
    return ParseServices(s.Method("GetAllUserServices").body);
  } catch (const ReplyError& e) {
    ZORV_THROW(Refused(e.what()));
  }
}

void CmdServiceList(Session& s) {
  const std::vector<ServiceEntry> services = ListServices(s);
  if (s.G().json) {
    s.Out() << "[";
    for (std::size_t i = 0; i < services.size(); ++i) {
      s.Out() << (i ? "," : "") << "{\"name\":" << JsonQuote(services[i].name)
              << ",\"status\":" << JsonQuote(services[i].status) << "}";
    }
    s.Out() << "]\n";
    return;
  }
  Table t({"NAME", "STATUS"});
  for (const ServiceEntry& e : services) t.Add({e.name, e.status});
  s.Out() << t.Render();
}

void CmdServiceQuery(Session& s, CommandCode code, const char* output, const char* key,
                     const std::string& name) {
  auto outputs = s.Command(code, name);
  // An output missing from the reply is shown as an empty value, not as an error.
  const std::string value = outputs.count(output) ? outputs[output].text : std::string();
  if (s.G().json) {
    s.Out() << "{\"name\":" << JsonQuote(name) << ",\"" << key << "\":" << JsonQuote(value)
            << "}\n";
  } else {
    // A value that already ends in a line feed gets no second one; an empty value still prints a
    // blank line.
    s.Out() << value << (value.empty() || value.back() != '\n' ? "\n" : "");
  }
}

void CmdServiceAction(Session& s, const char* verb, CommandCode one, CommandCode all,
                      const Args& a) {
  // True when both or neither are given: --all with a name compares true with true, and no
  // argument at all compares false with false.
  if (a.all == !a.name.empty()) {
    ZORV_THROW(Usage(std::string(verb) + " needs a service NAME or --all"));
  }
  const CommandCode code = a.all ? all : one;
  const bool destroys = code == CommandCode::kDeleteService;
  if (a.all || destroys) {
    s.Confirm(
        std::string(destroys ? "delete service " + a.name : std::string(verb) + " every service") +
        (destroys ? " (this cannot be undone)" : ""));
  }
  // The empty name makes CommandQuery leave out Command_Data, so only the command code is sent.
  const std::string name = a.all ? std::string() : a.name;
  // In a dry run Send has printed the request and returns false, so the command below is never
  // issued.
  if (!s.Send(RequestText("GET", "/SysAdmin/Service", CommandQuery(code, name)), "")) return;
  s.Command(code, name);
  const std::string target = a.all ? std::string("all services") : a.name;
  if (s.G().json) {
    s.Out() << "{\"action\":" << JsonQuote(verb)
            << ",\"name\":" << (a.all ? std::string("null") : JsonQuote(a.name)) << "}\n";
  } else {
    s.Note(std::string(verb) + ": " + target);
  }
}

}  // namespace wsadmin
