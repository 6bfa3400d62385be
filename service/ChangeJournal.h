// The change journal: one record per successful change made through the
// service, kept in a directory of its own (mode 0700, files 0600). Records
// are blocks appended to a records file ("records.<generation>"); the file
// "index" has one line per committed record (its block's place and what
// listing needs), appended too. A record is committed when its index line
// is. Every operation takes the journal's lock file ("lock", flock), so the
// journal may be used from several threads and processes at once.
//
// A change is journalled around it: Begin takes the lock and appends the
// record's block; the change is made while the lock is held; Commit appends
// its index line, Discard cuts the block off again, and both release the
// lock. Whoever takes the lock next and finds a block past the committed
// ones knows its writer was killed mid-change (the lock went with it) and
// settles it: the resolver decides from the files whether the change took
// place. Between Begin and Commit other journal operations wait, in every
// process.
//
// Records past the bounds are no longer listed or read at once; their
// bytes go when the files are compacted (written anew with the kept
// records), once the index holds twice kJournalMaxRecords lines or the
// records file twice kJournalMaxBytes, and at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/ChangeRecord.h"

namespace zorv::qor::osdep {
class FileLock;
}  // namespace zorv::qor::osdep

namespace ws::runtime::sysAdmin {

// The bounds of the journal: the newest records are kept while they are at
// most this many and their files at most this many bytes together (the
// newest record is kept whatever its size).
inline constexpr std::size_t kJournalMaxRecords = 200;
inline constexpr std::uint64_t kJournalMaxBytes = std::uint64_t{16} << 20;

// Decides whether the change of a pending record whose writer is gone
// took place; may complete the record (an import's after side).
using PendingResolver = std::function<bool(ChangeRecord& record)>;

class ChangeJournal {
  struct Index;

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
    // Removes the record (the change did not take place); its number is
    // given to the next record. Never raises; a record it cannot remove is
    // settled later.
    void Discard() noexcept;

   private:
    friend class ChangeJournal;
    Pending(const ChangeJournal& journal, ChangeRecord record,
            std::unique_ptr<zorv::qor::osdep::FileLock> lock, std::unique_ptr<Index> index);
    std::unique_ptr<const ChangeJournal> journal_;  // a copy: the original may go first
    ChangeRecord record_;
    std::unique_ptr<zorv::qor::osdep::FileLock> lock_;  // the journal's
    std::unique_ptr<Index> index_;                      // as read under it
    std::uint64_t offset_ = 0;                          // of the record's block
    std::uint64_t length_ = 0;
    bool done_ = false;
  };

  // The journal in directory (created with its parents on first use), whose
  // killed writers' records resolver settles.
  ChangeJournal(std::string directory, PendingResolver resolver);
  ~ChangeJournal();
  ChangeJournal(const ChangeJournal&) = default;
  ChangeJournal& operator=(const ChangeJournal&) = default;

  // Takes the journal's lock (waiting for another change to end), writes
  // record with the next sequence number and the current time, and returns
  // it, holding the lock. Control characters of its text fields become '?'.
  // Raises PosixError when the directory or its files cannot be written;
  // nothing is recorded then and the lock is released.
  std::unique_ptr<Pending> Begin(ChangeRecord record) const;

  // The committed records, oldest first. Readers in any number share the
  // lock; a process keeps the last list it read and answers it again while
  // the files are unchanged. Raises PosixError when the directory exists
  // but cannot be read; none when it does not exist.
  std::shared_ptr<const std::vector<JournalEntry>> List() const;

  // The committed record seq with all its fields, or nullopt when there is
  // none (pruned, pending or never written). Raises PosixError as List.
  std::optional<ChangeRecord> Read(std::uint64_t seq) const;

  // Settles the record of a killed writer, prunes to the bounds and removes
  // files no index line names: what start-up does. Raises PosixError.
  void Recover() const;

  // The lock of "<directory>/<name>.lock" (the directory made first), for
  // a change whose before and after states must not interleave with
  // another's. Raises PosixError.
  std::unique_ptr<zorv::qor::osdep::FileLock> LockChange(const char* name) const;

  const std::string& Directory() const { return directory_; }

 private:
  std::string PathOf(const std::string& name) const;
  std::unique_ptr<zorv::qor::osdep::FileLock> Lock() const;
  void OpenRecords(Index& index) const;
  Index LoadSettled() const;
  void Settle(Index& index) const;
  void AppendLine(Index& index, const ChangeRecord& record, std::uint64_t offset,
                  std::uint64_t length) const;
  void Compact(Index& index) const;
  void CommitLocked(Pending& pending, const std::vector<ChangedFile>* files) const;

  std::string directory_;
  PendingResolver resolver_;
};

}  // namespace ws::runtime::sysAdmin
