// How the commands record their changes in the change journal: the journal
// of this system root with the settling rules of each kind, the user of a
// request, the configuration observer that checks versions and journals a
// post or restore, and the begin/commit pair of the other kinds. Stateless
// apart from each object's own change; safe on several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/ChangeJournal.h"
#include "service/host/RequestRuntime.h"
#include "webserver/WebServerConfiguration.h"

namespace ws::runtime::sysAdmin {

// The journal under the system root (HistoryDir), whose pending records of
// killed writers are settled by kind: config by the file's version now
// (happened when it is the record's after version); import by the
// certificate files now (happened when they differ from the before side,
// which then becomes their after side); the other kinds, whose effect the
// plug-in cannot read back, are kept with " (interrupted)" appended to
// their summary.
ChangeJournal OpenJournal();

// The user of conn as the runtime reports it; "" without one (or when the
// runtime cannot say). The user's secret is wiped at once.
std::string RequestUser(connection conn);

// "System", "Application" or "Application64" for a name that matches one
// without regard to case; "" for any other.
std::string CanonicalServerName(std::wstring_view name);

// The text of a "Version" input as 64 lower-case hexadecimal digits (one
// pair of surrounding double quotes allowed), or nullopt when it is not one.
std::optional<std::string> ParseVersion(std::string_view text);

// The newest journal record of a server's configuration explains version:
// the text "Configuration changed by USER at TIME" (or "outside the
// service") of the 412 reply, before its "Result 16 ..." tail.
std::string VersionConflictText(const ChangeJournal& journal, const std::string& server,
                                const std::string& version);

// Observes one configuration post or restore of server: Check refuses a
// file whose version is not expected (when one is given) with
// kVersionConflict, Prepare begins the journal record (its summary made by
// summarise from the before and after bytes), Finish commits or discards it.
class JournalledConfigChange : public ConfigChangeObserver {
 public:
  using Summariser = std::string (*)(const std::string& server, const std::string& before,
                                     const std::string& after, const std::string& detail);
  JournalledConfigChange(const ChangeJournal& journal, std::string user, std::string command,
                         std::string server, std::optional<std::string> expected,
                         Summariser summarise, std::string detail = std::string());

  ResultCode Check(const std::string& before) override;
  void Prepare(const std::string& before, const std::string& after) override;
  void Finish(bool replaced) noexcept override;

  // After kVersionConflict: the Reason-Phrase's opening text.
  const std::string& ConflictText() const { return conflictText_; }
  // After a change: the file's new version.
  const std::string& NewVersion() const { return newVersion_; }

 private:
  const ChangeJournal& journal_;
  std::string user_;
  std::string command_;
  std::string server_;
  std::optional<std::string> expected_;
  Summariser summarise_;
  std::string detail_;
  std::string conflictText_;
  std::string newVersion_;
  std::unique_ptr<ChangeJournal::Pending> pending_;
};

// The summary of a post: "Posted configuration of S (N lines added, M
// removed)".
std::string PostSummary(const std::string& server, const std::string& before,
                        const std::string& after, const std::string& detail);
// The summary of a restore, detail being "before change N" or "after change
// N": "Restored S to <detail>".
std::string RestoreSummary(const std::string& server, const std::string& before,
                           const std::string& after, const std::string& detail);

// Begins the record of a change of another kind made for conn. Null, after
// answering conn with 500 "Internal server error. Result 3. Message: File
// system error", when the journal cannot be written: the caller must then
// not make the change.
// files: the import files' before sides.
std::unique_ptr<ChangeJournal::Pending> BeginChange(connection conn, const ChangeJournal& journal,
                                                    std::string command, ChangeKind kind,
                                                    std::string target, std::string summary,
                                                    std::vector<ChangedFile> files = {});

// The certificate store files an import may touch (the ".key" and ".cer"
// files of its "server_certs" directory), by name "server_certs/<name>",
// with their sizes and SHA-256 digests. Empty when the directory is missing
// or unreadable. A file present in known (by the same name) is taken as
// known has it instead of being read again: the caller holds its bytes.
using FileStates = std::map<std::string, FileSide>;
FileStates StoreFilesNow(const FileStates& known = FileStates());

// The state of a store file holding bytes, as StoreFilesNow records one it
// reads.
FileSide StoreFileSide(std::string_view bytes);

// The files of either state side by side, by name, and whether any side
// differs.
std::vector<ChangedFile> PairFiles(const FileStates& before, const FileStates& after);
bool AnyFileChanged(const std::vector<ChangedFile>& files);

}  // namespace ws::runtime::sysAdmin
