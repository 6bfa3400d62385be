/*
 * Turns a change record into a text block, reads such blocks back, and renders a record's listed
 * fields as JSON. A block is a magic line, one "name value" line per field, the configuration
 * bytes with their length in front, and a closing "end" line. The encoder and the JSON share one
 * walk over the listed fields, while the decoder matches names in any order, so a new field has to
 * be added on both the writing and the reading side.
 */
#include "service/ChangeRecord.h"

#include <ctime>
#include <utility>

#include "zorv/qor/JsonText.h"

namespace ws::runtime::sysAdmin {
namespace {

constexpr const char* kRecordMagic = "sysadmin-change 1\n";

// ChangeKindNamed searches this table, so a kind left out of it could be written but a block
// holding it would not decode.
const ChangeKind kKinds[] = {ChangeKind::kConfig, ChangeKind::kAppServer, ChangeKind::kService,
                             ChangeKind::kApiKey, ChangeKind::kImport};

// Both forms are exactly two words, which lets the decoder split a file line by counting spaces.
std::string SideText(const FileSide& side) {
  return side.present ? std::to_string(side.size) + " " + side.sha256 : std::string("- -");
}

bool ParseSide(std::string_view size, std::string_view digest, FileSide* side) {
  // Both words must be "-" for an absent side. A size with the digest "-" is a present side whose
  // content was not digested.
  if (size == "-" && digest == "-") {
    *side = FileSide();
    return true;
  }
  side->present = true;
  side->sha256 = std::string(digest);
  return ParseJournalDecimal(size, &side->size) && !digest.empty();
}

// Hands visit the text fields a listing shows, in their order.
template <typename Visit>
void VisitListedTexts(const ChangeRecord& record, const Visit& visit) {
  // These names are both the block's field names and the JSON keys. A text field added here also
  // needs an entry in the decoder's kTexts, or it is skipped on reading.
  visit("time", record.time);
  visit("user", record.user);
  visit("command", record.command);
  visit("kind", ChangeKindName(record.kind));
  visit("target", record.target);
  visit("summary", record.summary);
}

}  // namespace

const char* ChangeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kConfig:
      return "config";
    case ChangeKind::kAppServer:
      return "appserver";
    case ChangeKind::kService:
      return "service";
    case ChangeKind::kApiKey:
      return "apikey";
    case ChangeKind::kImport:
      return "import";
  }
  return "config";
}

std::string JournalTime() {
  const std::time_t now = std::time(nullptr);
  struct tm parts;
  char text[32];
  if (::gmtime_r(&now, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    // A fixed, well-formed time keeps the field readable when the clock value cannot be broken
    // down or formatted.
    return "1970-01-01T00:00:00Z";
  }
  return text;
}

std::string EncodeChangeRecord(const ChangeRecord& record) {
  std::string text = kRecordMagic;
  const auto field = [&text](const char* name, std::string_view value) {
    text += name;
    text += ' ';
    // Without this a value such as "a\nend" would close the block early; it is stored as "a?end".
    // The replacement is permanent, so such characters do not come back on decoding.
    text += SanitizedJournalText(value);
    text += '\n';
  };
  field("seq", std::to_string(record.seq));
  VisitListedTexts(record, field);
  if (record.kind == ChangeKind::kConfig) {
    field("beforeVersion", record.beforeVersion);
    field("afterVersion", record.afterVersion);
  }
  for (const ChangedFile& file : record.files) {
    // The name goes last because it may contain spaces: "file 12 ab - - server_certs/a b.cer" has
    // four side words and then the name.
    field("file", SideText(file.before) + " " + SideText(file.after) + " " + file.name);
  }
  if (record.kind == ChangeKind::kConfig) {
    for (const auto& [name, bytes] :
         {std::pair<const char*, const std::string*>{"before", &record.before},
          {"after", &record.after}}) {
      text += name;
      text += ' ';
      // The length lets the bytes stay raw: "before 5", a newline, "hello", a newline. Newlines or
      // an "end" line inside the contents are stepped over, not parsed.
      text += std::to_string(bytes->size());
      text += '\n';
      text += *bytes;
      text += '\n';
    }
  }
  text += "end\n";
  return text;
}

std::optional<ChangeRecord> DecodeChangeRecord(const std::string& text) {
  std::size_t consumed = 0;
  std::optional<ChangeRecord> record = DecodeChangeRecordPrefix(text, &consumed);
  // The prefix decoder accepts text after the block, so whole-text decoding has to check that
  // nothing is left.
  if (!record || consumed != text.size()) return std::nullopt;
  return record;
}

std::optional<ChangeRecord> DecodeChangeRecordPrefix(std::string_view text, std::size_t* consumed) {
  const std::string_view magic = kRecordMagic;
  if (text.substr(0, magic.size()) != magic) return std::nullopt;
  ChangeRecord record;
  bool hasSeq = false;
  bool hasKind = false;
  std::size_t pos = magic.size();
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    // A line without its newline means the block was cut short.
    if (end == std::string::npos) return std::nullopt;
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (line == "end") break;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    static const std::pair<const char*, std::string ChangeRecord::*> kTexts[] = {
        {"time", &ChangeRecord::time},
        {"user", &ChangeRecord::user},
        {"command", &ChangeRecord::command},
        {"target", &ChangeRecord::target},
        {"summary", &ChangeRecord::summary},
        {"beforeVersion", &ChangeRecord::beforeVersion},
        {"afterVersion", &ChangeRecord::afterVersion},
    };
    bool isText = false;
    for (const auto& [textName, member] : kTexts) {
      if (name == textName) {
        // A repeated text field keeps its last value, and one that is missing stays empty.
        record.*member = value;
        isText = true;
      }
    }
    if (isText) continue;
    if (name == "seq") {
      if (!ParseJournalDecimal(value, &record.seq)) return std::nullopt;
      hasSeq = true;
    } else if (name == "kind") {
      const std::optional<ChangeKind> kind = ChangeKindNamed(value);
      if (!kind) return std::nullopt;
      record.kind = *kind;
      hasKind = true;
    } else if (name == "file") {
      std::string_view rest = value;
      std::string_view words[4];
      for (std::string_view& word : words) {
        const std::size_t cut = rest.find(' ');
        // Four spaces must follow one another before the name; whatever remains after the fourth
        // is the name, spaces included.
        if (cut == std::string_view::npos) return std::nullopt;
        word = rest.substr(0, cut);
        rest.remove_prefix(cut + 1);
      }
      ChangedFile file;
      file.name = rest;
      if (!ParseSide(words[0], words[1], &file.before) ||
          !ParseSide(words[2], words[3], &file.after)) {
        return std::nullopt;
      }
      record.files.push_back(std::move(file));
    } else if (name == "before" || name == "after") {
      std::uint64_t size = 0;
      // The size test comes first so that the index pos + size stays inside text.
      // ParseJournalDecimal's 19-digit limit keeps size + 1 from wrapping.
      if (!ParseJournalDecimal(value, &size) || text.size() - pos < size + 1 ||
          text[pos + size] != '\n') {
        return std::nullopt;
      }
      (name == "before" ? record.before : record.after) = text.substr(pos, size);
      pos += size + 1;
    }
    // Unknown names are skipped: a later writer may add fields.
  }
  // Only the number and the kind are mandatory; the other fields fall back to their defaults.
  if (!hasSeq || !hasKind) return std::nullopt;
  *consumed = pos;
  return record;
}

std::string ChangeRecordJson(const ChangeRecord& record) {
  std::string json = "{\"seq\":" + std::to_string(record.seq);
  const auto field = [&json](const char* name, std::string_view value) {
    // The leading comma is valid because "seq" has already opened the object. It is written as a
    // bare number, the visited fields as strings.
    json += ",\"";
    json += name;
    json += "\":";
    zorv::qor::AppendJsonString(json, value);
  };
  VisitListedTexts(record, field);
  json += ",\"restorable\":";
  json += record.Restorable() ? "true" : "false";
  json += '}';
  return json;
}

std::string SanitizedJournalText(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return clean;
}

bool ParseJournalDecimal(std::string_view text, std::uint64_t* value) {
  // The largest 19-digit number, 9999999999999999999, still fits in 64 bits, so the loop needs no
  // overflow test. Leading zeros are accepted.
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

std::optional<ChangeKind> ChangeKindNamed(std::string_view name) {
  for (const ChangeKind kind : kKinds) {
    if (name == ChangeKindName(kind)) return kind;
  }
  return std::nullopt;
}

}  // namespace ws::runtime::sysAdmin
