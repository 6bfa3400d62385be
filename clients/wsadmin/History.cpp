/*
 * Turns the controller's JSON history into text for the user. Replies are parsed into nodes,
 * RecordOf reduces a node to a record with defaults for absent fields, and both the table and the
 * detailed view build on such records. The detailed view goes back to the node for files and
 * diffs, which a record doesn't hold. Nothing is printed here; the results are returned as
 * strings.
 */
#include "clients/wsadmin/History.h"

#include <ctime>

#include "clients/wsadmin/Table.h"

namespace wsadmin {
namespace {

// ANSI escape sequences; kReset returns the terminal to its normal colours.
const char kRed[] = "\x1b[31m";
const char kGreen[] = "\x1b[32m";
const char kCyan[] = "\x1b[36m";
const char kReset[] = "\x1b[0m";

// A number goes through UtcText, so 0 becomes "1970-01-01 00:00:00 UTC". A number that can't be
// read as an integer is shown as it was sent, as is a text, and a missing time is "-".
std::string TimeOf(const JsonNode& object) {
  const JsonNode* t = object.Find("time");
  if (t == nullptr) return "-";
  if (t->kind == JsonNode::Kind::kNumber) {
    try {
      return UtcText(object.Integer("time"));
    } catch (const JsonError&) {
      return t->text;
    }
  }
  return t->text;
}

std::string Coloured(const std::string& diff, bool colour) {
  // Without colour the diff is returned untouched, even when its last line has no line end; the
  // loop below adds one.
  if (!colour) return diff;
  std::string out;
  std::size_t start = 0;
  while (start < diff.size()) {
    std::size_t end = diff.find('\n', start);
    const std::string line =
        diff.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const char* c = nullptr;
    // The file headers must be tested first, because they also begin with '+' or '-' and would
    // otherwise be coloured as added or removed lines.
    if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) {
      c = nullptr;
    } else if (!line.empty() && line[0] == '+') {
      c = kGreen;
    } else if (!line.empty() && line[0] == '-') {
      c = kRed;
    } else if (line.rfind("@@", 0) == 0) {
      c = kCyan;
    }
    // The reset stands before the line end, so no colour runs on into the next line or the prompt.
    out += c != nullptr ? c + line + kReset : line;
    out += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string UtcText(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  char buffer[40];
  // gmtime_r fails when the year doesn't fit its field, and strftime returns 0 when the text
  // doesn't fit the buffer. With a four-digit year the text is 23 characters, well within it.
  if (gmtime_r(&tt, &tm) == nullptr ||
      std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) {
    return std::to_string(t);
  }
  return buffer;
}

HistoryRecord RecordOf(const JsonNode& o) {
  if (o.kind != JsonNode::Kind::kObject) ZORV_THROW(JsonError("a history record is not an object"));
  HistoryRecord r;
  // The one field without a default: a record without its number can't be shown or rolled back, so
  // JsonError goes to the caller.
  r.seq = o.Integer("seq");
  r.time = TimeOf(o);
  r.user = o.TextOr("user", "-");
  r.command = o.TextOr("command", "-");
  r.kind = o.TextOr("kind", "-");
  r.target = o.TextOr("target", "-");
  r.summary = o.TextOr("summary", "");
  const JsonNode* restorable = o.Find("restorable");
  // Compares the text and not the kind, so the string "true" counts as well. A missing field means
  // not restorable.
  r.restorable = restorable != nullptr && restorable->text == "true";
  return r;
}

HistoryPage ParseHistory(const std::string& body) {
  const JsonNode doc = ParseJson(body);
  const JsonNode* records = doc.Find("records");
  if (records == nullptr || records->kind != JsonNode::Kind::kArray) {
    ZORV_THROW(JsonError("the history reply has no \"records\" list"));
  }
  HistoryPage page;
  page.total = doc.Integer("total");
  // One record that can't be read fails the whole page, so no list with silent gaps is shown.
  for (const JsonNode& r : records->items) page.records.push_back(RecordOf(r));
  return page;
}

std::string HistoryTable(const HistoryPage& page) {
  if (page.records.empty()) return "no changes recorded\n";
  Table t({"SEQ", "TIME", "USER", "TARGET", "SUMMARY"});
  for (const HistoryRecord& r : page.records) {
    t.Add({std::to_string(r.seq), r.time, r.user, r.target, r.summary});
  }
  std::string out = t.Render();
  // total counts all matching records, not just this page: with 20 records of 57 the note reads
  // "20 of 57 records".
  if (page.total > static_cast<std::int64_t>(page.records.size())) {
    out += std::to_string(page.records.size()) + " of " + std::to_string(page.total) +
           " records; --limit and --offset show others\n";
  }
  return out;
}

std::string DescribeRecord(const JsonNode& o, bool colour) {
  // Read first, so a node of the wrong shape raises before any text is built.
  const HistoryRecord r = RecordOf(o);
  std::string out = "change " + std::to_string(r.seq) + "\n";
  out += "time     " + r.time + "\n";
  out += "user     " + r.user + "\n";
  out += "command  " + r.command + "\n";
  out += "target   " + r.target + (r.kind == "-" ? "" : " (" + r.kind + ")") + "\n";
  out += "summary  " + r.summary + "\n";
  // The same flag that CmdRollback checks, so the command is suggested only where that check would
  // pass.
  if (r.restorable) {
    out += "restore  wsadmin config rollback " + r.target + " " + std::to_string(r.seq) +
           " (undoes it; --after reapplies it)\n";
  }
  if (const JsonNode* files = o.Find("files"); files != nullptr) {
    out += "files\n";
    for (const JsonNode& f : files->items) {
      // An object gives a line such as "a.cer: none -> 12 bytes", where none stands for an absent
      // size. An item that isn't an object is shown by its text.
      out += "  " +
             (f.kind == JsonNode::Kind::kObject
                  ? f.TextOr("name", "?") + ": " + f.TextOr("sizeBefore", "none") + " -> " +
                        f.TextOr("sizeAfter", "none") + " bytes"
                  : f.text) +
             "\n";
    }
  }
  for (const auto& [key, title] : {std::pair<const char*, const char*>{"iniDiff", "INI file"},
                                   {"documentDiff", "configuration document"}}) {
    const JsonNode* d = o.Find(key);
    // An absent diff leaves out the whole section, while one that is present but empty is shown as
    // "(no difference)".
    if (d == nullptr || d->kind != JsonNode::Kind::kString) continue;
    out += std::string("\n") + title + ":\n";
    out += d->text.empty() ? std::string("(no difference)\n") : Coloured(d->text, colour);
  }
  return out;
}

// In "Configuration changed by admin at 10:00. Result 16." the head starts at 14 and is 11 long,
// and ". Result" is found at 39, so 39 - 14 - 11 = 14 characters are taken: "admin at 10:00".
// Without ". Result" everything after the head is returned.
std::string ConflictAuthor(const std::string& reason) {
  const std::string head = "changed by ";
  const std::size_t start = reason.find(head);
  if (start == std::string::npos) return "";
  const std::size_t end = reason.find(". Result", start);
  return reason.substr(start + head.size(),
                       end == std::string::npos ? std::string::npos : end - start - head.size());
}

}  // namespace wsadmin
