/*
 * Lists changes, shows one in full and rolls a server back to the state before or after one. The
 * two viewing commands send one request each and print either the body as received or text made by
 * the history functions. The rollback first checks the record, then reads the current
 * configuration, tells the user what will be lost, asks, and only then posts. Afterwards it reads
 * the configuration again to report the differences. Malformed JSON in a requested history or
 * record becomes a refusal.
 */
#include "clients/wsadmin/HistoryCommands.h"

#include <unistd.h>

#include <cstdlib>

#include "clients/wsadmin/ConfigCommands.h"
#include "clients/wsadmin/Failure.h"
#include "zorv/qor/Ascii.h"

namespace wsadmin {
namespace {

// Colour needs a terminal on standard output, so redirected output stays free of escapes. NO_COLOR
// turns it off only when it is set to something; an empty value counts as unset.
bool ColourOutput() {
  const char* noColour = std::getenv("NO_COLOR");
  return ::isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || *noColour == '\0');
}

HttpReply ChangeRecord(Session& s, std::int64_t sequence) {
  const HttpReply r =
      s.Client().Get("/SysAdmin/GetChangeRecord", {{"Sequence", std::to_string(sequence)}});
  // Tested before the general check, which would not tell the user that old records are pruned.
  if (r.status == 404) {
    ZORV_THROW(Refused("the controller has no change " + std::to_string(sequence) +
                       " (old records are pruned): see wsadmin history"));
  }
  return Session::Checked(r, "GetChangeRecord");
}

// The body as sent, with a line end after it.
void PrintBody(Session& s, const std::string& body) {
  s.Out() << body << (body.empty() || body.back() != '\n' ? "\n" : "");
}

// Says how many later changes of server (and whose) a rollback to sequence
// undoes too, when there are any.
void NoteLaterChanges(Session& s, const std::string& server, std::int64_t sequence) {
  // The note is a courtesy: when the history can't be had, the rollback goes on without it.
  const std::optional<HistoryPage> page = ServerHistory(s, server);
  if (!page) return;
  std::size_t count = 0;
  std::string users;
  for (const HistoryRecord& h : page->records) {
    // The chosen change is named in a note of its own. For a rollback to 40 with 41 and 43
    // recorded after it, the count is 2.
    if (h.seq <= sequence) continue;
    ++count;
    if (users.find(h.user) == std::string::npos) users += (users.empty() ? "" : ", ") + h.user;
  }
  if (count > 0) {
    s.Note("this also undoes the " + std::to_string(count) + " later change(s) of " + server +
           " (by " + users + "): see wsadmin history " + server);
  }
}

}  // namespace

// Gives nothing both for a status other than 200 and for a body that can't be parsed. A caller
// must take that as unknown, not as an empty history. A connection that fails still raises.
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

void CmdHistory(Session& s, const Args& a) {
  if (!a.server.empty() && !a.service.empty()) {
    ZORV_THROW(Usage("give a SERVER or --service, not both"));
  }
  // The ranges are checked before anything is sent, so a mistake on the command line ends as a
  // usage error.
  if (a.limit < 1 || a.limit > 200) ZORV_THROW(Usage("--limit is 1 to 200"));
  if (a.offset < 0) ZORV_THROW(Usage("--offset may not be negative"));
  Fields q;
  // With neither name given, the query goes out without a filter.
  if (!a.server.empty()) q.emplace_back("ServerName", a.server);
  if (!a.service.empty()) q.emplace_back("ServiceName", a.service);
  q.emplace_back("Offset", std::to_string(a.offset));
  q.emplace_back("Limit", std::to_string(a.limit));
  const HttpReply r = s.Method("GetChangeHistory", q);
  HistoryPage page;
  try {
    // Parsed even when the raw body is what gets printed, so that a malformed reply is refused and
    // not handed on to a script.
    page = ParseHistory(r.body);
  } catch (const JsonError& e) {
    ZORV_THROW(
        Refused(std::string("the controller's history is not the expected JSON: ") + e.what()));
  }
  if (s.G().json) {
    PrintBody(s, r.body);
  } else {
    s.Out() << HistoryTable(page);
  }
}

void CmdHistoryShow(Session& s, const Args& a) {
  const HttpReply r = ChangeRecord(s, a.sequence);
  // The record is passed on here without being parsed.
  if (s.G().json) {
    PrintBody(s, r.body);
    return;
  }
  try {
    // The whole text is built before the stream gets any of it, so a JsonError leaves no partial
    // output.
    s.Out() << DescribeRecord(ParseJson(r.body), ColourOutput());
  } catch (const JsonError& e) {
    ZORV_THROW(
        Refused(std::string("the controller's record is not the expected JSON: ") + e.what()));
  }
}

void CmdRollback(Session& s, const Args& a) {
  if (a.sequence < 1) {
    ZORV_THROW(Usage("the change number is a positive number (see wsadmin history)"));
  }
  HistoryRecord record;
  try {
    record = RecordOf(ParseJson(ChangeRecord(s, a.sequence).body));
  } catch (const JsonError& e) {
    ZORV_THROW(
        Refused(std::string("the controller's record is not the expected JSON: ") + e.what()));
  }
  // Stops a change number of another server from being applied to this one. ASCII case is ignored,
  // so a name typed in other case still matches.
  if (!zorv::qor::EqualsNoCaseAscii(record.target, a.server)) {
    ZORV_THROW(Usage("change " + std::to_string(a.sequence) + " is of " + record.target +
                     ", not of " + a.server + ": see wsadmin history " + a.server));
  }
  if (!record.restorable) {
    ZORV_THROW(Refused("change " + std::to_string(a.sequence) +
                       " holds no configuration to restore (" + record.summary + ")"));
  }
  // By default the state before the change comes back, which undoes it; with --after it is the
  // state the change produced.
  const std::string side = a.after ? "after" : "before";
  // Read before the question is asked, for two uses: its version goes with the restore, and its
  // document is the base of the final report.
  const VersionedConfig current = GetConfig(s, a.server);
  s.Note(std::string(a.after ? "back to right after" : "undoing") + " change " +
         std::to_string(a.sequence) + " of " + record.time + " by " + record.user + ": " +
         record.summary);
  // The whole file goes back, so later changes of this server go too: say
  // whose before asking.
  NoteLaterChanges(s, a.server, a.sequence);
  // Comes after both notes, so the user decides knowing what else is undone, and before the
  // restore is sent.
  s.Confirm(std::string("restore the configuration of ") + a.server + " as it was " + side +
            " change " + std::to_string(a.sequence));
  Fields q{{"ServerName", a.server}, {"Sequence", std::to_string(a.sequence)}, {"Side", side}};
  // Names the configuration the user was told about, so that a change made since then can be
  // answered as a conflict. When no version is known, the field is left out.
  if (!current.version.empty()) q.emplace_back("Version", current.version);
  // When Send returns false the command ends here, before the restore is posted.
  if (!s.Send(RequestText("POST", "/SysAdmin/RestoreWebServerConfig", q), "")) return;
  Session::Checked(s.Client().Post("/SysAdmin/RestoreWebServerConfig", q, "text/plain", ""),
                   "RestoreWebServerConfig");
  // Fetches the configuration once more, so the report shows what the controller now holds and not
  // what was asked for.
  ReportChanges(s, DiffConfig(current.doc, GetConfig(s, a.server).doc));
}

}  // namespace wsadmin
