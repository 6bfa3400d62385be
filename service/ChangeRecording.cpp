/*
 * Connects configuration, import and other commands to the change journal. A change is begun as a
 * pending record before it is made, then committed or discarded, and SettlePending decides the
 * fate of records whose writer never got that far. Configuration changes go through
 * JournalledConfigChange, which compares file versions first; other kinds start with BeginChange.
 * Imports are judged by comparing two name-ordered snapshots of the certificate files, taken by
 * StoreFilesNow and joined by PairFiles.
 */
#include "service/ChangeRecording.h"

#include <dirent.h>

#include "certs/CertificateCommands.h"
#include "protocol/ResultCode.h"
#include "service/RuntimeBuffer.h"
#include "service/SendHttpError.h"
#include "service/Sha256Hex.h"
#include "service/UnifiedDiff.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/osdep/FileContents.h"
#include "zorv/qor/osdep/SystemRoot.h"
#include "zorv/qor/osdep/WellKnownDirectories.h"

namespace ws::runtime::sysAdmin {
namespace {

namespace osdep = zorv::qor::osdep;
using zorv::qor::EqualsNoCase;

// The most of a user name a version conflict's reason shows.
constexpr std::size_t kReasonUserLimit = 256;

// The largest certificate file digested; larger ones count by size only.
constexpr std::size_t kDigestLimit = std::size_t{64} << 20;

// Gives "1 line", but "0 lines" and "2 lines".
std::string Lines(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// The configuration file of a server name.
std::string ConfigPathOf(const std::string& server) {
  return WebServerConfiguration(std::wstring(server.begin(), server.end())).Path();
}

// Returns true when the change is taken to have happened, and may complete the record on the way;
// false means it left no trace that can be found.
bool SettlePending(ChangeRecord& record) {
  switch (record.kind) {
    case ChangeKind::kConfig: {
      std::string bytes;
      try {
        // A file that cannot be read gives no proof of the new contents, so the change counts as
        // not made.
        if (osdep::ReadFileContents(ConfigPathOf(record.target), &bytes) !=
            osdep::FileContentsResult::kRead) {
          return false;
        }
      } catch (const zorv::qor::exception::Exception&) {
        return false;
      }
      // Comparing digests is enough: a writer stopped before replacing the file leaves the old
      // version, which does not match.
      return Sha256Hex(bytes) == record.afterVersion;
    }
    case ChangeKind::kImport: {
      FileStates before;
      for (const ChangedFile& file : record.files) {
        // Absent sides are left out because a name missing from the map is how PairFiles
        // recognises a file that did not exist.
        if (file.before.present) before[file.name] = file.before;
      }
      const std::vector<ChangedFile> files = PairFiles(before, StoreFilesNow());
      if (!AnyFileChanged(files)) return false;
      // The new list also holds files that were not in the record, so certificates the import
      // created appear with an absent before side.
      record.files = files;
      return true;
    }
    case ChangeKind::kAppServer:
    case ChangeKind::kService:
    case ChangeKind::kApiKey:
      record.summary += " (interrupted)";
      return true;
  }
  return false;
}

}  // namespace

// SettlePending is handed over as a callback, which keeps the rules for each kind out of the
// journal itself.
ChangeJournal OpenJournal() { return ChangeJournal(osdep::HistoryDir(), &SettlePending); }

std::string RequestUser(connection conn) {
  RuntimeBuffer<char> name(RuntimeBuffer<char>::kPlain);
  RuntimeBuffer<unsigned char> secret(RuntimeBuffer<unsigned char>::kSecret);
  // The call also delivers the secret, though only the name is wanted here, so it needs a buffer
  // that can be released.
  if (GetAuthDetails_C_REST_ZORV_KELWS_(conn, name.Out(), nullptr, nullptr, nullptr, nullptr,
                                        secret.Out(), secret.LengthOut()) != 0 ||
      name.Data() == nullptr) {
    return std::string();
  }
  // Released before the name is copied, so the secret is not held while the result is built.
  secret.Release();
  return std::string(name.Data());
}

std::string CanonicalServerName(std::wstring_view name) {
  for (const char* known : {"System", "Application", "Application64"}) {
    const std::string narrow(known);
    // Returns the table's spelling, not the caller's: "SYSTEM" becomes "System". Later code can
    // then compare and print one form.
    if (EqualsNoCase(name, std::wstring(narrow.begin(), narrow.end()))) return narrow;
  }
  return std::string();
}

std::optional<std::string> ParseVersion(std::string_view text) {
  // 66 is 64 digits plus two quotes. A single quote mark, or quotes around another length, fails
  // the length test below.
  if (text.size() == 66 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, 64);
  }
  if (text.size() != 64) return std::nullopt;
  std::string version(text);
  for (char& c : version) {
    // Letters are lowered before the digit test, 'C' becoming 'c', because Check compares versions
    // as plain strings.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return version;
}

std::string VersionConflictText(const ChangeJournal& journal, const std::string& server,
                                const std::string& version) {
  std::shared_ptr<const std::vector<JournalEntry>> entries;
  try {
    entries = journal.List();
  } catch (const zorv::qor::exception::Exception&) {
    // An unreadable journal must not hide the conflict itself, so the caller still gets a text,
    // just without a name.
    return "Configuration changed outside the service";
  }
  const std::string path = ConfigPathOf(server);
  // Walks from the newest entry back and stops at the first one for this file.
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    // Application and Application64 share one file: records of either count.
    if (it->kind != ChangeKind::kConfig || ConfigPathOf(it->target) != path) continue;
    // If the newest record did not produce the current version, something changed the file later
    // without a record, and naming an older user would be misleading.
    if (it->afterVersion != version) break;
    // A long user name is cut (at a character boundary) so that the reason
    // fits the reply's 512-byte reason buffer.
    std::string user = it->user.empty() ? std::string("an anonymous user") : it->user;
    if (user.size() > kReasonUserLimit) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character occupies
      // positions 255 and 256, cut moves from 256 to 255 and the whole character is dropped.
      std::size_t cut = kReasonUserLimit;
      while (cut > 0 && (static_cast<unsigned char>(user[cut]) & 0xC0) == 0x80) --cut;
      user.resize(cut);
    }
    return "Configuration changed by " + user + " at " + it->time;
  }
  return "Configuration changed outside the service";
}

// The journal is held by reference and must outlive this object; the other arguments are owned.
JournalledConfigChange::JournalledConfigChange(const ChangeJournal& journal, std::string user,
                                               std::string command, std::string server,
                                               std::optional<std::string> expected,
                                               Summariser summarise, std::string detail)
    : journal_(journal),
      user_(std::move(user)),
      command_(std::move(command)),
      server_(std::move(server)),
      expected_(std::move(expected)),
      summarise_(summarise),
      detail_(std::move(detail)) {}

ResultCode JournalledConfigChange::Check(const std::string& before) {
  // Without an expected version the caller accepts whatever is there, so no digest is computed.
  if (!expected_) return kNoError;
  const std::string version = Sha256Hex(before);
  if (version == *expected_) return kNoError;
  // Built from the version actually found, not the expected one, because the text must say who
  // produced the present contents.
  conflictText_ = VersionConflictText(journal_, server_, version);
  return kVersionConflict;
}

void JournalledConfigChange::Prepare(const std::string& before, const std::string& after) {
  ChangeRecord record;
  record.user = user_;
  record.command = command_;
  record.kind = ChangeKind::kConfig;
  record.target = server_;
  record.summary = summarise_(server_, before, after, detail_);
  record.beforeVersion = Sha256Hex(before);
  record.afterVersion = Sha256Hex(after);
  // Both full contents are stored, since configuration records are the restorable kind.
  record.before = before;
  record.after = after;
  newVersion_ = record.afterVersion;
  // Begin must come before the file is replaced, so that an interrupted change leaves a pending
  // record for SettlePending to judge.
  pending_ = journal_.Begin(std::move(record));
}

void JournalledConfigChange::Finish(bool replaced) noexcept {
  // Nothing is pending if Prepare did not run or did not get a record; the reset below also makes
  // a second call harmless.
  if (!pending_) return;
  if (replaced) {
    pending_->Commit();
  } else {
    pending_->Discard();
    // The file kept its old contents, so the version computed in Prepare must not be reported as
    // new.
    newVersion_.clear();
  }
  pending_.reset();
}

std::string PostSummary(const std::string& server, const std::string& before,
                        const std::string& after, const std::string&) {
  // With one line added and two removed the text ends in "(1 line added, 2 removed)".
  const DiffCounts counts = CountDiffLines(before, after);
  return "Posted configuration of " + server + " (" + Lines(counts.added) + " added, " +
         std::to_string(counts.removed) + " removed)";
}

std::string RestoreSummary(const std::string& server, const std::string&, const std::string&,
                           const std::string& detail) {
  return "Restored " + server + " to " + detail;
}

std::unique_ptr<ChangeJournal::Pending> BeginChange(connection conn, const ChangeJournal& journal,
                                                    std::string command, ChangeKind kind,
                                                    std::string target, std::string summary,
                                                    std::vector<ChangedFile> files) {
  ChangeRecord record;
  record.files = std::move(files);
  record.user = RequestUser(conn);
  record.command = std::move(command);
  record.kind = kind;
  record.target = std::move(target);
  record.summary = std::move(summary);
  try {
    return journal.Begin(std::move(record));
  } catch (const zorv::qor::exception::Exception&) {
    // The reply is sent here, so a caller that gets null must not answer again.
    SendHttpError(conn, 500,
                  FormatResultMessage(ResultMessage::kGeneric, kFileSystemError).c_str());
    return nullptr;
  }
}

FileSide StoreFileSide(std::string_view bytes) {
  FileSide side;
  side.present = true;
  if (bytes.size() <= kDigestLimit) {
    side.size = bytes.size();
    side.sha256 = Sha256Hex(bytes);
  } else {
    side.sha256 = "-";  // what reading a file past the limit leaves
  }
  return side;
}

FileStates StoreFilesNow(const FileStates& known) {
  FileStates states;
  const zorv::qor::NarrowString store(osdep::GetCertificateStoreDirectory());
  const std::string directory = std::string(store.CStr(), store.Length()) + "/server_certs";
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return states;
  // Names are collected first so that the directory is closed before any file is read.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsStoreFileName(zorv::qor::WideString(name.c_str()))) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string relative = "server_certs/" + name;
    const auto held = known.find(relative);
    // Only names found in the directory are looked up, so an entry of known whose file is gone
    // does not appear in the result.
    if (held != known.end()) {
      states[relative] = held->second;
      continue;
    }
    std::string bytes;
    try {
      const osdep::FileContentsResult result =
          osdep::ReadFileContents(directory + "/" + name, &bytes, kDigestLimit);
      // The file may vanish between the listing and the read; it is then treated as absent.
      if (result == osdep::FileContentsResult::kMissing) continue;
      FileSide side = StoreFileSide(bytes);
      if (result == osdep::FileContentsResult::kTooLarge) side.sha256 = "-";
      states[relative] = side;
    } catch (const zorv::qor::exception::Exception&) {
      // Unreadable (a directory of that name, no permission): not a store file.
    }
  }
  return states;
}

// Merges two sorted maps in one pass. With a and b before, and b and c after, the result is a with
// no after side, b with both, and c with no before side.
std::vector<ChangedFile> PairFiles(const FileStates& before, const FileStates& after) {
  std::vector<ChangedFile> files;
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    ChangedFile file;
    // The end tests come first because an iterator at its end must not be dereferenced.
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      file.name = b->first;
      file.before = (b++)->second;
    } else if (b == before.end() || a->first < b->first) {
      file.name = a->first;
      file.after = (a++)->second;
    } else {
      file.name = b->first;
      file.before = (b++)->second;
      file.after = (a++)->second;
    }
    files.push_back(std::move(file));
  }
  return files;
}

bool AnyFileChanged(const std::vector<ChangedFile>& files) {
  for (const ChangedFile& file : files) {
    // The comparison includes presence, so a created or deleted file counts as changed even if it
    // is empty.
    if (!(file.before == file.after)) return true;
  }
  return false;
}

}  // namespace ws::runtime::sysAdmin
