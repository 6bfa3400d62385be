// The change journal: one record per successful change made through the
// service, kept in a directory of its own (mode 0700, files 0600). Each
// record is a file "<seq>.rec"; the file "index" lists the committed
// records, oldest first, with what listing needs, and names the changes in
// progress. A record is committed when its index line is; every operation
// takes the journal's lock file ("lock", flock), so the journal may be used
// from several threads and processes at once.
//
// A change is journalled in two steps around it: Begin writes the record
// (fsync) and enters it in the index as pending, holding a lock on the
// record file while the change runs; Commit turns it into a committed
// record, Discard removes it. A pending record whose writer is gone (its
// file lock free: the process was killed) is settled by the next operation
// of any process: the resolver decides from the files whether the change
// happened. Settling, pruning and cleaning up never lose a committed record
// that fits the bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorv::qor::osdep {
class FileLock;
}  // namespace zorv::qor::osdep

namespace ws::runtime::sysAdmin {

// The bounds of the journal: the newest records are kept while they are at
// most this many and their files at most this many bytes together (the
// newest record is kept whatever its size).
inline constexpr std::size_t kJournalMaxRecords = 200;
inline constexpr std::uint64_t kJournalMaxBytes = std::uint64_t{16} << 20;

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

// Decides whether the change of a pending record whose writer is gone
// took place; may complete the record (an import's after side).
using PendingResolver = std::function<bool(ChangeRecord& record)>;

class ChangeJournal {
 public:
  // A change in progress between Begin and Commit or Discard; discarded
  // when it goes without either. Belongs to one thread.
  class Pending {
   public:
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    const ChangeRecord& Record() const { return record_; }
    // Commits the record, first replacing its import files by files (when
    // given). Never raises: when it cannot, the record stays pending and is
    // settled later as for a killed writer.
    void Commit(const std::vector<ChangedFile>* files = nullptr) noexcept;
    // Removes the record (the change did not take place). Never raises; a
    // record it cannot remove is settled later.
    void Discard() noexcept;

   private:
    friend class ChangeJournal;
    Pending(const ChangeJournal& journal, ChangeRecord record,
            std::unique_ptr<zorv::qor::osdep::FileLock> lock);
    std::unique_ptr<const ChangeJournal> journal_;  // a copy: the original may go first
    ChangeRecord record_;
    std::unique_ptr<zorv::qor::osdep::FileLock> lock_;
    bool done_ = false;
  };

  // The journal in directory (created with its parents on first use), whose
  // killed writers' records resolver settles.
  ChangeJournal(std::string directory, PendingResolver resolver);
  ~ChangeJournal();
  ChangeJournal(const ChangeJournal&) = default;
  ChangeJournal& operator=(const ChangeJournal&) = default;

  // Writes record as pending, with the next sequence number and the current
  // time, and returns it. Control characters of its text fields become '?'.
  // Raises PosixError when the directory or its files cannot be written;
  // nothing is recorded then.
  std::unique_ptr<Pending> Begin(ChangeRecord record) const;

  // The committed records, oldest first. Raises PosixError when the
  // directory exists but cannot be read; none when it does not exist.
  std::vector<JournalEntry> List() const;

  // The committed record seq with all its fields, or nullopt when there is
  // none (pruned, pending or never written). Raises PosixError as List.
  std::optional<ChangeRecord> Read(std::uint64_t seq) const;

  // Settles pending records of killed writers, removes files no record
  // names and prunes to the bounds: what start-up does. Raises PosixError.
  void Recover() const;

  // The lock of "<directory>/<name>.lock" (the directory made first), for
  // a change whose before and after states must not interleave with
  // another's. Raises PosixError.
  std::unique_ptr<zorv::qor::osdep::FileLock> LockChange(const char* name) const;

  const std::string& Directory() const { return directory_; }

 private:
  struct Index;
  std::unique_ptr<zorv::qor::osdep::FileLock> Lock() const;
  Index LoadSettled() const;
  void Settle(Index& index) const;
  void Store(const Index& index) const;
  void Prune(Index& index) const;
  void CommitLocked(Pending& pending, const std::vector<ChangedFile>* files) const;
  void DiscardLocked(std::uint64_t seq) const;
  std::string RecordPath(std::uint64_t seq) const;

  std::string directory_;
  PendingResolver resolver_;
};

// The record file's text of record, and back: nullopt for a text that is
// not a whole record file (cut short, damaged).
std::string EncodeChangeRecord(const ChangeRecord& record);
std::optional<ChangeRecord> DecodeChangeRecord(const std::string& text);

// The JSON object of record's list fields ("seq" to "restorable").
std::string ChangeRecordJson(const ChangeRecord& record);

// The current time as the journal writes it.
std::string JournalTime();

}  // namespace ws::runtime::sysAdmin
