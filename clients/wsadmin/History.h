// The controller's change history as wsadmin shows it: the records of
// GetChangeHistory and GetChangeRecord read into values, rendered as a table
// or one record with its diffs (coloured for a terminal), and the "who and
// when" of a 412 version conflict. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/wsadmin/Json.h"

namespace wsadmin {

struct HistoryRecord {
  std::int64_t seq = 0;
  std::string time;  // as sent; a number of seconds is shown as UTC text
  std::string user;
  std::string command;
  std::string kind;
  std::string target;
  std::string summary;
  bool restorable = false;
};

struct HistoryPage {
  std::int64_t total = 0;
  std::vector<HistoryRecord> records;  // newest first, as sent
};

// {"total":N,"records":[{...}]}. Raises JsonError for another shape or a
// record without a number "seq".
HistoryPage ParseHistory(const std::string& body);
HistoryRecord RecordOf(const JsonNode& object);

// One line a record under SEQ TIME USER TARGET SUMMARY; "no changes recorded"
// for none.
std::string HistoryTable(const HistoryPage& page);

// A record of GetChangeRecord in full: its fields, then for a configuration
// change the INI and document diffs, for an import its files. With colour,
// removed lines are red, added green and hunk heads cyan (ANSI escapes).
std::string DescribeRecord(const JsonNode& record, bool colour);

// Seconds since 1970 as "YYYY-MM-DD HH:MM:SS UTC" (the number itself when it
// cannot be shown).
std::string UtcText(std::int64_t seconds);

// From a 412 Reason-Phrase "Configuration changed by USER at TIME. Result
// 16. ...": "USER at TIME"; empty when the phrase has another form.
std::string ConflictAuthor(const std::string& reason);

}  // namespace wsadmin
