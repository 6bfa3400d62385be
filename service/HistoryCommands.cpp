// The change-history commands: listing the journal, one record with its
// diffs, and restoring a recorded configuration.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ResultCode.h"
#include "service/ChangeRecording.h"
#include "service/Commands.h"
#include "service/SendHttpError.h"
#include "service/UnifiedDiff.h"
#include "webserver/ServerConfigFile.h"
#include "webserver/WebServerConfiguration.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/JsonText.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::WideString;

constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMaxLimit = kJournalMaxRecords;

std::string InputText(RequestObject& request, const wchar_t* name) {
  const WideString wideName(name);
  WideString value;
  request.ReadInputValue(wideName, &value);
  const zorv::qor::NarrowString narrow(value);
  return std::string(narrow.CStr(), narrow.Length());
}

// A decimal number of at most 18 digits; def for an empty text; nullopt for
// anything else.
std::optional<std::uint64_t> DecimalInput(const std::string& text, std::uint64_t def) {
  if (text.empty()) return def;
  if (text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

void WriteJson(connection conn, const std::string& json) {
  SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(conn, "application/json");
  WriteOutput_C_REST_ZORV_KELWS_(conn, json.data(), static_cast<std::int32_t>(json.size()));
}

void SendJournalFailure(connection conn) {
  SendHttpError(conn, 500, FormatResultMessage(ResultMessage::kGeneric, kFileSystemError).c_str());
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && zorv::qor::EqualsNoCase(a, b);
}

// The WebServerConfig document of a recorded file, or "" when it does not
// render.
std::string RenderedDocument(const std::string& server, const std::string& bytes) {
  try {
    const std::wstring wide(server.begin(), server.end());
    const WebServerConfiguration instance(wide);
    ServerConfigFile file(instance.Path(), bytes);
    return file.RenderXml();
  } catch (const zorv::qor::exception::Exception&) {
    return std::string();
  }
}

void AppendField(std::string& json, const char* name, std::string_view value) {
  json += ",\"";
  json += name;
  json += "\":";
  zorv::qor::AppendJsonString(json, value);
}

void AppendSide(std::string& json, const char* size, const char* digest, const FileSide& side) {
  json += ",\"";
  json += size;
  json += "\":";
  json += side.present ? std::to_string(side.size) : std::string("null");
  json += ",\"";
  json += digest;
  json += "\":";
  if (side.present) {
    zorv::qor::AppendJsonString(json, side.sha256);
  } else {
    json += "null";
  }
}

std::string RecordDetailJson(const ChangeRecord& record) {
  std::string json = ChangeRecordJson(record);
  json.pop_back();  // the closing brace
  if (record.kind == ChangeKind::kConfig) {
    AppendField(json, "beforeVersion", record.beforeVersion);
    AppendField(json, "afterVersion", record.afterVersion);
    AppendField(json, "iniDiff", UnifiedDiff(record.before, record.after));
    AppendField(json, "documentDiff",
                UnifiedDiff(RenderedDocument(record.target, record.before),
                            RenderedDocument(record.target, record.after)));
  }
  if (record.kind == ChangeKind::kImport) {
    json += ",\"files\":[";
    for (std::size_t i = 0; i < record.files.size(); ++i) {
      const ChangedFile& file = record.files[i];
      if (i != 0) json += ',';
      json += "{\"name\":";
      zorv::qor::AppendJsonString(json, file.name);
      AppendSide(json, "sizeBefore", "sha256Before", file.before);
      AppendSide(json, "sizeAfter", "sha256After", file.after);
      json += '}';
    }
    json += ']';
  }
  json += '}';
  return json;
}

// The committed record seq of journal; nullopt after answering conn with 404
// "Change record not found" or, when the journal cannot be read, 500.
std::optional<ChangeRecord> ReadRecordOrReply(connection conn, const ChangeJournal& journal,
                                              std::uint64_t seq) {
  std::optional<ChangeRecord> record;
  try {
    record = journal.Read(seq);
  } catch (const zorv::qor::exception::Exception&) {
    SendJournalFailure(conn);
    return std::nullopt;
  }
  if (!record) SendHttpError(conn, 404, "Change record not found");
  return record;
}

}  // namespace

void GetChangeHistoryCommand(RequestObject& request, connection conn) {
  const std::string serverName = InputText(request, L"ServerName");
  const std::string serviceName = InputText(request, L"ServiceName");
  const std::optional<std::uint64_t> offset = DecimalInput(InputText(request, L"Offset"), 0);
  const std::optional<std::uint64_t> limit =
      DecimalInput(InputText(request, L"Limit"), kDefaultLimit);
  if (!offset || !limit || *limit == 0 || *limit > kMaxLimit) {
    SendHttpError(conn, 400, "Bad parameter");
    return;
  }
  std::shared_ptr<const std::vector<JournalEntry>> entries;
  try {
    entries = OpenJournal().List();
  } catch (const zorv::qor::exception::Exception&) {
    SendJournalFailure(conn);
    return;
  }
  std::uint64_t total = 0;
  std::string records;
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    if (!serverName.empty()) {
      if ((it->kind != ChangeKind::kConfig && it->kind != ChangeKind::kAppServer) ||
          !SameName(it->target, serverName)) {
        continue;
      }
    } else if (!serviceName.empty()) {
      if (it->kind != ChangeKind::kService || !SameName(it->target, serviceName)) continue;
    }
    if (total >= *offset && total - *offset < *limit) {
      if (!records.empty()) records += ',';
      records += it->json;
    }
    ++total;
  }
  WriteJson(conn, "{\"total\":" + std::to_string(total) + ",\"records\":[" + records + "]}");
}

void GetChangeRecordCommand(RequestObject& request, connection conn) {
  const std::string text = InputText(request, L"Sequence");
  const std::optional<std::uint64_t> seq = DecimalInput(text, 0);
  if (text.empty() || !seq) {
    SendHttpError(conn, 400, "Bad parameter");
    return;
  }
  const std::optional<ChangeRecord> record = ReadRecordOrReply(conn, OpenJournal(), *seq);
  if (record) WriteJson(conn, RecordDetailJson(*record));
}

void RestoreWebServerConfigCommand(RequestObject& request, connection conn) {
  const std::string serverText = InputText(request, L"ServerName");
  const std::string sequenceText = InputText(request, L"Sequence");
  const std::string side = InputText(request, L"Side");
  const std::optional<std::uint64_t> seq = DecimalInput(sequenceText, 0);
  const std::optional<std::optional<std::string>> expected = ReadVersionInput(request);
  const std::string server =
      CanonicalServerName(std::wstring(serverText.begin(), serverText.end()));
  const bool after = zorv::qor::EqualsNoCase(side, "after");
  if (sequenceText.empty() || !seq || !expected ||
      !(side.empty() || after || zorv::qor::EqualsNoCase(side, "before"))) {
    SendHttpError(conn, 400, "Bad parameter");
    return;
  }
  const ChangeJournal journal = OpenJournal();
  const std::optional<ChangeRecord> record = ReadRecordOrReply(conn, journal, *seq);
  if (!record) return;
  if (server.empty() || record->kind != ChangeKind::kConfig || record->target != server) {
    SendHttpError(conn, 400, "Bad parameter");
    return;
  }
  const std::string detail = (after ? "after change " : "before change ") + std::to_string(*seq);
  JournalledConfigChange change(journal, RequestUser(conn), "RestoreWebServerConfig", server,
                                *expected, &RestoreSummary, detail);
  const WebServerConfiguration instance(std::wstring(server.begin(), server.end()));
  const ResultCode result = instance.ReplaceConfig(after ? record->after : record->before, &change);
  if (result == kVersionConflict) {
    SendHttpError(conn, 412, FormatResultMessage(change.ConflictText(), result).c_str());
  } else if (result != kNoError) {
    SendHttpError(conn, 500, FormatResultMessage(ResultMessage::kSettingResource, result).c_str());
  } else {
    SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(conn, "ETag",
                                              ("\"" + change.NewVersion() + "\"").c_str());
  }
}

}  // namespace ws::runtime::sysAdmin
