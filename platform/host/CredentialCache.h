// wshost's password check against users.ini, with a memory of recent
// successes so that a client sending the same Basic credentials again does
// not pay the key derivation each time. A success is remembered only as
// HMAC-SHA256 under a key drawn at random when the cache is made, so no
// password or password-equivalent value stays in memory; a remembered check
// costs one HMAC and a constant-time comparison. users.ini is read again only
// when its identity (device, inode, size, modification and change times to
// the nanosecond) differs from the copy held, and every remembered success is
// dropped at that moment, so a removed user or a changed password is refused
// on the very next request. The identity is looked at only after an inotify
// event in the directory (or on every check where no watch can be held, and
// while users.ini is a link); the kernel queues the event before the
// change's own call returns. Full checks run at most maxSlowChecks at a time.
// Time comes from the caller. Thread safety: every member may be called from
// several threads at once.
#pragma once

#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/users/UserTable.h"

namespace ws::platform::runtime {

class CredentialCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using UserTable = zorv::platform::users::UserTable;

  struct Verdict {
    bool valid = false;
    bool remembered = false;  // answered from memory, without a key derivation
    bool refused = false;     // admit said no; nothing was checked
    // The table the answer came from (never null), e.g. for the user's salt.
    std::shared_ptr<const UserTable> table;
  };

  // dataDir holds users.ini (it need not exist yet). rememberFor 0 remembers
  // nothing. report receives one line for each version of users.ini that
  // cannot be read or parsed (that version then counts as an empty table).
  // Throws std::system_error when the random source fails.
  CredentialCache(std::string dataDir, std::chrono::seconds rememberFor, unsigned maxSlowChecks = 4,
                  std::function<void(const std::string&)> report = nullptr);
  ~CredentialCache();
  CredentialCache(const CredentialCache&) = delete;
  CredentialCache& operator=(const CredentialCache&) = delete;

  // A remembered success for exactly this user and password, not older than
  // rememberFor, with users.ini unchanged since; nothing otherwise (then
  // Check is the way to know).
  std::optional<Verdict> Lookup(std::string_view user, std::string_view password, TimePoint now);

  // The full check: waits for one of the maxSlowChecks slots, looks in memory
  // again (another thread may just have verified the same credentials; then
  // remembered is set), then asks admit (when given): false gives a verdict
  // with refused set, nothing derived. Otherwise derives and compares, and
  // remembers a success (unless users.ini changed meanwhile).
  Verdict Check(std::string_view user, std::string_view password, TimePoint now,
                const std::function<bool()>& admit = nullptr);

  // Remembered successes held (for tests).
  std::size_t Remembered() const;

 private:
  struct FileIdentity {
    bool exists = false;
    bool watchable = false;  // a plain file with one name: the watch sees its changes
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileIdentity& o) const;
  };
  struct Entry {
    std::array<std::uint8_t, 32> tag;
    TimePoint expires;
  };
  // Whether anything in a directory may have changed: an inotify watch.
  // Without a watch (no inotify, no directory, the directory itself gone,
  // events lost): always yes.
  class ChangeWatch {
   public:
    explicit ChangeWatch(const std::string& dir);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;
    // Events are waiting; takes none of them. Any thread, any time.
    bool Pending() const;
    // Takes the waiting events; true when there were any. One caller at a
    // time.
    bool Changed();

   private:
    int fd_ = -1;  // fixed after construction
    std::atomic<bool> broken_{false};
  };
  struct Snapshot {
    std::shared_ptr<const UserTable> table;
    std::uint64_t generation = 0;
  };

  std::optional<FileIdentity> Identify() const;
  // Takes the watch's news (mutex_ held).
  void Drain();
  Snapshot Current();
  std::array<std::uint8_t, 32> Tag(std::string_view user, std::string_view password) const;
  std::optional<Verdict> Find(std::string_view user, std::string_view password, TimePoint now,
                              const Snapshot& snapshot);
  // Find's lookup with the tag computed (mutex_ held).
  std::optional<Verdict> FindLocked(std::string_view user, const std::array<std::uint8_t, 32>& tag,
                                    TimePoint now, const Snapshot& snapshot);

  const std::string dataDir_;
  const std::string path_;
  const std::chrono::seconds rememberFor_;
  const unsigned maxSlowChecks_;
  const std::function<void(const std::string&)> report_;
  // SHA-256 states after the first block of HMAC's inner and outer hash.
  CryptoPP::SHA256 innerKeyed_, outerKeyed_;

  mutable std::mutex mutex_;  // guards everything below
  ChangeWatch watch_;
  // identity_ must be compared with the file again. Set before the watch's
  // events are taken, so that a thread that finds none waiting and stale_
  // clear knows the table held is current; read without the lock first.
  std::atomic<bool> stale_{true};
  std::uint64_t events_ = 0;              // times the watch reported a change
  std::optional<FileIdentity> identity_;  // of the table held; nothing: read again
  Snapshot snapshot_;
  std::unordered_map<std::string, Entry> entries_;  // by user name

  std::mutex reloadMutex_;  // one reader of users.ini at a time; guards lastError_
  std::string lastError_;

  std::mutex slotMutex_;
  std::condition_variable slotFreed_;
  unsigned slowChecks_ = 0;
};

}  // namespace ws::platform::runtime
