// A change record of the journal (service/ChangeJournal.h) as a value, its
// block (the text the records file holds), its list line's JSON and the
// helpers the journal's files share with it. Pure functions; safe from
// several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ws::runtime::sysAdmin {

enum class ChangeKind { kConfig, kAppServer, kService, kApiKey, kImport };

// "config", "appserver", "service", "apikey", "import".
const char* ChangeKindName(ChangeKind kind);

// One side of an imported file: absent, or its size and SHA-256.
struct FileSide {
  bool present = false;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const FileSide& other) const {
    return present == other.present && size == other.size && sha256 == other.sha256;
  }
};

struct ChangedFile {
  std::string name;  // relative name, e.g. "server_certs/a.cer"
  FileSide before;
  FileSide after;
};

struct ChangeRecord {
  std::uint64_t seq = 0;  // set by Begin
  std::string time;       // UTC "YYYY-MM-DDTHH:MM:SSZ", set by Begin
  std::string user;       // "" without a user
  std::string command;
  ChangeKind kind = ChangeKind::kConfig;
  std::string target;
  std::string summary;
  // kConfig: the file's versions and bytes before and after.
  std::string beforeVersion;
  std::string afterVersion;
  std::string before;
  std::string after;
  // kImport: the files the import may have touched.
  std::vector<ChangedFile> files;

  bool Restorable() const { return kind == ChangeKind::kConfig; }
};

// The list line of a committed record.
struct JournalEntry {
  std::uint64_t seq = 0;
  ChangeKind kind = ChangeKind::kConfig;
  std::string time;
  std::string user;
  std::string target;
  std::string afterVersion;  // kConfig records
  std::string json;          // the record's fields as one JSON object
};

// The block of record, and back: nullopt for a text that is not one whole
// block (cut short, damaged, followed by more).
std::string EncodeChangeRecord(const ChangeRecord& record);
std::optional<ChangeRecord> DecodeChangeRecord(const std::string& text);
// The block at the start of text and, in *consumed, its length; nullopt
// when text does not start with a whole block.
std::optional<ChangeRecord> DecodeChangeRecordPrefix(std::string_view text, std::size_t* consumed);

// The JSON object of record's list fields ("seq" to "restorable").
std::string ChangeRecordJson(const ChangeRecord& record);

// The current time as the journal writes it.
std::string JournalTime();

// text with each control character (below 0x20, and 0x7F) replaced by '?',
// so that it fits one line of the journal's files.
std::string SanitizedJournalText(std::string_view text);

// The kind whose ChangeKindName is name; nullopt for any other text.
std::optional<ChangeKind> ChangeKindNamed(std::string_view name);

// The unsigned decimal number text holds (1 to 19 digits, nothing else) in
// *value; false, leaving *value, for any other text.
bool ParseJournalDecimal(std::string_view text, std::uint64_t* value);

}  // namespace ws::runtime::sysAdmin
