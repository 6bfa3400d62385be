/*
 * Answers whether a user and password are valid, remembering successful checks for a while so that
 * the slow password check is not repeated. Lookup tries the remembered entries alone, while Check
 * falls back to the user table and stores a success. Both get their table through Current, which
 * reloads the user file when the directory watch or the file's identity shows a change. Each
 * reload raises the snapshot's generation and empties the entries, so a verdict never outlives the
 * table it came from. Where both locks are needed, reloadMutex_ is taken before mutex_.
 */
#include "platform/host/CredentialCache.h"

#include <cryptopp/misc.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/crypto/SystemRandom.h"

namespace ws::platform::runtime {

namespace {

// Holds one of the slots for full checks while it lives.
class SlotScope {
 public:
  // Blocks until a slot is free. The caller's counter is both tested and raised under the mutex,
  // so two threads cannot take the last slot together.
  SlotScope(std::mutex& mutex, std::condition_variable& freed, unsigned& used, unsigned limit)
      : mutex_(mutex), freed_(freed), used_(used) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return used_ < limit; });
    ++used_;
  }
  ~SlotScope() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --used_;
    }
    // One slot was freed, so one waiter is enough; notifying after the unlock lets it take the
    // mutex at once.
    freed_.notify_one();
  }
  SlotScope(const SlotScope&) = delete;
  SlotScope& operator=(const SlotScope&) = delete;

 private:
  std::mutex& mutex_;
  std::condition_variable& freed_;
  unsigned& used_;
};

}  // namespace

// Watches the directory rather than the file, so that a file created later or replaced by a rename
// is noticed too. If the watch cannot be set up, fd_ stays negative and every query reports a
// change, which makes Current look at the file each time.
CredentialCache::ChangeWatch::ChangeWatch(const std::string& dir) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  const std::uint32_t events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                               IN_ONLYDIR;
  if (inotify_add_watch(fd_, dir.c_str(), events) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

CredentialCache::ChangeWatch::~ChangeWatch() {
  if (fd_ >= 0) close(fd_);
}

// Asks how many bytes of events are queued without taking them, so it needs no lock. A failing
// ioctl counts as pending, which costs a look at the file but misses no change.
bool CredentialCache::ChangeWatch::Pending() const {
  if (fd_ < 0 || broken_.load()) return true;
  int bytes = 0;
  return ioctl(fd_, FIONREAD, &bytes) != 0 || bytes > 0;
}

// Takes every queued event and tells whether there were any. Once broken_ is set it returns true
// on each call, as events can no longer be relied on.
bool CredentialCache::ChangeWatch::Changed() {
  if (fd_ < 0 || broken_.load()) return true;
  // Aligned because the events are read in place through a cast pointer.
  alignas(inotify_event) char buf[4096];
  bool changed = false;
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // an error: no watch
      return changed;
    }
    changed = true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      // The directory went away or the queue overflowed: events may be
      // lost from here on.
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) {
        broken_.store(true);
        return true;
      }
      // Events vary in size: a name of len bytes, padding included, follows the fixed part.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  broken_.store(true);
  return true;
}

// The change time is compared too, because a program can set the modification time back but not
// the change time.
bool CredentialCache::FileIdentity::operator==(const FileIdentity& o) const {
  return exists == o.exists && watchable == o.watchable && device == o.device && inode == o.inode &&
         size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec &&
         ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
}

// path_ and watch_ are built from dataDir_, as the parameter has been moved from; dataDir_ must
// therefore be declared before them.
CredentialCache::CredentialCache(std::string dataDir, std::chrono::seconds rememberFor,
                                 unsigned maxSlowChecks,
                                 std::function<void(const std::string&)> report)
    : dataDir_(std::move(dataDir)),
      path_(dataDir_ + "/" + zorv::platform::users::kUserFileName),
      rememberFor_(rememberFor),
      maxSlowChecks_(maxSlowChecks == 0 ? 1 : maxSlowChecks),
      report_(std::move(report)),
      watch_(dataDir_) {
  // HMAC's two keyed hash states, computed once: the key (drawn here, never
  // kept otherwise) XOR ipad and XOR opad, each one block.
  CryptoPP::FixedSizeSecBlock<CryptoPP::byte, CryptoPP::SHA256::BLOCKSIZE> pad;
  // HMAC fills a key shorter than the block with zeros: 32 random bytes and 32 zeros make the 64
  // bytes of a SHA-256 block.
  zorv::platform::crypto::FillRandom(pad.data(), 32);
  std::memset(pad.data() + 32, 0, pad.size() - 32);
  for (CryptoPP::byte& b : pad) b ^= 0x36;
  innerKeyed_.Update(pad, pad.size());
  // Removes the inner pad and applies the outer one in a single step, so the key itself need not
  // be kept.
  for (CryptoPP::byte& b : pad) b ^= 0x36 ^ 0x5c;
  outerKeyed_.Update(pad, pad.size());
  // The table pointer is never null, even before the first load.
  snapshot_.table = std::make_shared<const UserTable>();
}

CredentialCache::~CredentialCache() = default;

// Describes the file as it is now. A missing file is a valid state with exists false; nothing is
// returned for other errors, and Current then reloads instead of trusting its snapshot.
std::optional<CredentialCache::FileIdentity> CredentialCache::Identify() const {
  struct stat st;
  FileIdentity id;
  if (stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::nullopt;
    id.watchable = lstat(path_.c_str(), &st) != 0 && errno == ENOENT;  // not a dangling link
    return id;
  }
  id.exists = true;
  struct stat link;
  // Writes through a symbolic link's target or another hard link may raise no event in the watched
  // directory. Such a file is not watchable and is looked at on every call.
  id.watchable = lstat(path_.c_str(), &link) == 0 && S_ISREG(link.st_mode) && link.st_nlink == 1;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtimeSec = st.st_mtim.tv_sec;
  id.mtimeNsec = st.st_mtim.tv_nsec;
  id.ctimeSec = st.st_ctim.tv_sec;
  id.ctimeNsec = st.st_ctim.tv_nsec;
  return id;
}

// Needs mutex_ held, as it changes events_. With a broken watch each call raises events_, so
// stale_ is never cleared.
void CredentialCache::Drain() {
  if (!watch_.Pending()) return;
  stale_.store(true);  // before the events are taken: see stale_
  if (watch_.Changed()) ++events_;
}

CredentialCache::Snapshot CredentialCache::Current() {
  // The file is looked at when the watch has told of a change. An event
  // taken before the look belongs to a change the look sees; after an event
  // taken later the file must be looked at again.
  std::uint64_t seen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Drain();
    if (!stale_ && identity_) return snapshot_;
    // Remembered before the file is looked at, so that an event arriving during the look shows as
    // a difference from events_.
    seen = events_;
  }
  const std::optional<FileIdentity> before = Identify();
  // Called with mutex_ held. It accepts the snapshot if the file still has the identity that was
  // loaded, but clears stale_ only if no event came since seen and the watch covers the file.
  auto unchanged = [&] {
    Drain();
    if (!before || !identity_ || !(*before == *identity_)) return false;
    if (events_ == seen && identity_->watchable) stale_ = false;
    return true;
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unchanged()) return snapshot_;
  }
  // Lets one thread load at a time without holding mutex_, which the file access would otherwise
  // keep from other threads.
  std::lock_guard<std::mutex> reload(reloadMutex_);
  {
    // Another thread may have read this version while we waited.
    std::lock_guard<std::mutex> lock(mutex_);
    if (unchanged()) return snapshot_;
  }
  auto table = std::make_shared<UserTable>();
  std::string error;
  try {
    *table = UserTable::Load(dataDir_);
  } catch (const std::exception& e) {
    // The assignment did not happen, so the table stays as default-constructed and is published
    // below like a loaded one.
    error = e.what();
  }
  const std::optional<FileIdentity> after = Identify();
  Snapshot current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A file that changed while it was read is read again next time.
    if (before && after && *before == *after) {
      identity_ = before;
    } else {
      identity_.reset();
    }
    Drain();
    // For example, if seen is 4 and an event during the load makes events_ 5, stale_ stays true
    // and the next call looks at the file again.
    stale_ = !(identity_ && identity_->watchable && events_ == seen);
    snapshot_.table = std::move(table);
    ++snapshot_.generation;
    // The entries were checked against the old table; a user may since have been removed or given
    // another password.
    entries_.clear();
    current = snapshot_;
  }
  // The same error is reported once, not at every reload. A load that succeeds empties lastError_,
  // so a later failure is reported again. This runs under reloadMutex_, which guards lastError_,
  // but outside mutex_.
  if (error != lastError_) {
    lastError_ = error;
    if (!error.empty() && report_) report_(error);
  }
  return current;
}

// Computes a keyed tag, so that entries hold no password. It works on copies of the keyed states
// and changes no member, so callers run it before taking mutex_.
std::array<std::uint8_t, 32> CredentialCache::Tag(std::string_view user,
                                                  std::string_view password) const {
  // HMAC-SHA256 from the hash states keyed in the constructor.
  CryptoPP::SHA256 inner(innerKeyed_);
  // The length first, so that no other split of the same bytes gives the
  // same input.
  const std::uint64_t userSize = user.size();
  std::uint8_t length[8];
  // Lowest byte first: a size of 258 gives 2, 1 and six zeros. "ab" with "c" and "a" with "bc"
  // join to the same text but differ in this prefix.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(userSize >> (8 * i));
  inner.Update(length, sizeof length);
  inner.Update(reinterpret_cast<const CryptoPP::byte*>(user.data()), user.size());
  inner.Update(reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
  CryptoPP::FixedSizeSecBlock<CryptoPP::byte, CryptoPP::SHA256::DIGESTSIZE> innerDigest;
  inner.Final(innerDigest);
  CryptoPP::SHA256 outer(outerKeyed_);
  outer.Update(innerDigest, innerDigest.size());
  std::array<std::uint8_t, 32> tag;
  outer.Final(tag.data());
  return tag;
}

// Needs mutex_ held. A miss means that nothing is known, not that the password is wrong.
std::optional<CredentialCache::Verdict> CredentialCache::FindLocked(
    std::string_view user, const std::array<std::uint8_t, 32>& tag, TimePoint now,
    const Snapshot& snapshot) {
  // A newer table was published after the caller took its snapshot, so the entries no longer
  // belong to the table it would return.
  if (snapshot.generation != snapshot_.generation) return std::nullopt;
  auto it = entries_.find(std::string(user));
  if (it == entries_.end()) return std::nullopt;
  // The end is exclusive: an entry that expires at second 1300 still matches at 1299 and is erased
  // at 1300.
  if (now >= it->second.expires) {
    entries_.erase(it);
    return std::nullopt;
  }
  // Compares in a time that does not depend on where the tags differ. A mismatch leaves the entry
  // in place, so wrong attempts do not make the right password slow again.
  if (!CryptoPP::VerifyBufsEqual(it->second.tag.data(), tag.data(), tag.size())) {
    return std::nullopt;
  }
  Verdict verdict;
  verdict.valid = true;
  verdict.remembered = true;
  verdict.table = snapshot.table;
  return verdict;
}

std::optional<CredentialCache::Verdict> CredentialCache::Find(std::string_view user,
                                                              std::string_view password,
                                                              TimePoint now,
                                                              const Snapshot& snapshot) {
  // A period of zero or less turns remembering off, so the tag is not computed either.
  if (rememberFor_.count() <= 0) return std::nullopt;
  const std::array<std::uint8_t, 32> tag = Tag(user, password);
  std::lock_guard<std::mutex> lock(mutex_);
  return FindLocked(user, tag, now, snapshot);
}

std::optional<CredentialCache::Verdict> CredentialCache::Lookup(std::string_view user,
                                                                std::string_view password,
                                                                TimePoint now) {
  if (rememberFor_.count() <= 0) return std::nullopt;
  const std::array<std::uint8_t, 32> tag = Tag(user, password);
  // The common case: no event waiting and none taken that is not dealt
  // with; one short hold of the lock, no look at the file.
  if (!watch_.Pending() && !stale_.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked at again under the lock, because another thread may have drained an event or begun a
    // first load since the test above.
    if (!stale_.load() && identity_) return FindLocked(user, tag, now, snapshot_);
  }
  const Snapshot snapshot = Current();
  std::lock_guard<std::mutex> lock(mutex_);
  return FindLocked(user, tag, now, snapshot);
}

// Decides in full, waiting for a slot first. The order matters: the snapshot is taken after the
// wait, so it is not outdated by it, and the entries are searched again, because another thread
// may have checked the same password meanwhile.
CredentialCache::Verdict CredentialCache::Check(std::string_view user, std::string_view password,
                                                TimePoint now, const std::function<bool()>& admit) {
  SlotScope slot(slotMutex_, slotFreed_, slowChecks_, maxSlowChecks_);
  const Snapshot snapshot = Current();
  if (std::optional<Verdict> found = Find(user, password, now, snapshot)) return *found;
  Verdict verdict;
  verdict.table = snapshot.table;
  // Asked only when a full check is really due, so remembered credentials do not use up
  // admissions. A refusal returns before the password is looked at.
  if (admit && !admit()) {
    verdict.refused = true;
    return verdict;
  }
  verdict.valid = snapshot.table->CheckPassword(user, password);
  if (verdict.valid && rememberFor_.count() > 0) {
    // The period counts from the caller's now, so the time spent waiting and checking is part of
    // it.
    Entry entry{Tag(user, password), now + rememberFor_};
    std::lock_guard<std::mutex> lock(mutex_);
    // If a reload came during the check, the result belongs to an older table and is not
    // remembered, though it is still returned.
    if (snapshot.generation == snapshot_.generation) entries_[std::string(user)] = entry;
  }
  return verdict;
}

// Counts expired entries too, as they are erased only when their user is looked up or the table is
// reloaded.
std::size_t CredentialCache::Remembered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace ws::platform::runtime
