/*
 * Checks a user's password against the user file and remembers pairs that proved right for a
 * limited time, so that repeated requests skip the full check. Lookup asks only the memory; Check
 * asks it again and then runs the full check, with a bound on how many run at once. Both start
 * from Current, which reloads the table when the file's identity changes, raises the generation
 * and drops the remembered entries. mutex_ guards the snapshot, identity and entries; reloadMutex_
 * is taken before it, never while it is held.
 */
#include "platform/runtime/CredentialCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

#include "platform/crypto/SystemRandom.h"

namespace ws::platform::runtime {

namespace {

// Holds one of the slots for full checks while it lives.
class SlotScope {
 public:
  SlotScope(std::mutex& mutex, std::condition_variable& freed, unsigned& used, unsigned limit)
      : mutex_(mutex), freed_(freed), used_(used) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With a limit of 2 and two slots used, a third thread sleeps here until a destructor lowers
    // the count. A limit of 0 would wait forever, which is why the cache's constructor raises it
    // to 1.
    freed_.wait(lock, [&] { return used_ < limit; });
    ++used_;
  }
  ~SlotScope() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --used_;
    }
    // One slot came free, so waking one waiter is enough. The lock is already released, so that
    // thread need not block on it again.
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

// Size and mtime alone can miss a change: a rename over the file shows in the inode, and an mtime
// that was set back still moves the ctime.
bool CredentialCache::FileIdentity::operator==(const FileIdentity& o) const {
  return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
         mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec &&
         ctimeNsec == o.ctimeNsec;
}

CredentialCache::CredentialCache(std::string dataDir, std::chrono::seconds rememberFor,
                                 unsigned maxSlowChecks,
                                 std::function<void(const std::string&)> report)
    : dataDir_(std::move(dataDir)),
      path_(dataDir_ + "/" + zorv::platform::users::kUserFileName),
      rememberFor_(rememberFor),
      maxSlowChecks_(maxSlowChecks == 0 ? 1 : maxSlowChecks),
      report_(std::move(report)),
      key_(32) {
  // The key is random for each object, so a tag means nothing outside this cache.
  zorv::platform::crypto::FillRandom(key_.data(), key_.size());
  // Gives the snapshot a table before the first load, so the pointer is not null.
  snapshot_.table = std::make_shared<const UserTable>();
}

CredentialCache::~CredentialCache() = default;

std::optional<CredentialCache::FileIdentity> CredentialCache::Identify() const {
  struct stat st;
  FileIdentity id;
  if (stat(path_.c_str(), &st) != 0) {
    // A missing file is a state that can be compared like others. Any other error gives nothing,
    // which matches no identity and so makes Current load again.
    if (errno == ENOENT) return id;
    return std::nullopt;
  }
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtimeSec = st.st_mtim.tv_sec;
  id.mtimeNsec = st.st_mtim.tv_nsec;
  id.ctimeSec = st.st_ctim.tv_sec;
  id.ctimeNsec = st.st_ctim.tv_nsec;
  return id;
}

CredentialCache::Snapshot CredentialCache::Current() {
  const std::optional<FileIdentity> before = Identify();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (before && identity_ && *before == *identity_) return snapshot_;
  }
  // Held to the end, so one thread loads at a time. mutex_ stays free during the load.
  std::lock_guard<std::mutex> reload(reloadMutex_);
  {
    // Another thread may have read this version while we waited.
    std::lock_guard<std::mutex> lock(mutex_);
    if (before && identity_ && *before == *identity_) return snapshot_;
  }
  // When Load throws, this fresh table is published in place of the old one, so earlier
  // credentials do not stay in use.
  auto table = std::make_shared<UserTable>();
  std::string error;
  try {
    *table = UserTable::Load(dataDir_);
  } catch (const std::exception& e) {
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
    snapshot_.table = std::move(table);
    ++snapshot_.generation;
    // Each entry was proved against the previous table, so none may outlive it.
    entries_.clear();
    current = snapshot_;
  }
  // Reports an error once, not at every reload; a good load clears lastError_, so the same error
  // is reported again later. report_ runs with reloadMutex_ held and must not call Lookup or
  // Check, which could lock it again.
  if (error != lastError_) {
    lastError_ = error;
    if (!error.empty() && report_) report_(error);
  }
  return current;
}

std::array<std::uint8_t, 32> CredentialCache::Tag(std::string_view user,
                                                  std::string_view password) const {
  CryptoPP::HMAC<CryptoPP::SHA256> mac(key_.data(), key_.size());
  // The length first, so that no other split of the same bytes gives the
  // same input.
  const std::uint64_t userSize = user.size();
  std::uint8_t length[8];
  // Lowest byte first on every platform. The length keeps user "ab" with password "c" apart from
  // "a" with "bc".
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(userSize >> (8 * i));
  mac.Update(length, sizeof length);
  mac.Update(reinterpret_cast<const CryptoPP::byte*>(user.data()), user.size());
  mac.Update(reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
  std::array<std::uint8_t, 32> tag;
  mac.Final(tag.data());
  return tag;
}

// Nothing means "not remembered", not "wrong": the password may still be right. The tag is
// computed before locking to keep the lock short.
std::optional<CredentialCache::Verdict> CredentialCache::Find(std::string_view user,
                                                              std::string_view password,
                                                              TimePoint now,
                                                              const Snapshot& snapshot) {
  if (rememberFor_.count() <= 0) return std::nullopt;
  const std::array<std::uint8_t, 32> tag = Tag(user, password);
  std::lock_guard<std::mutex> lock(mutex_);
  // The file was reloaded since the caller took its snapshot, so the entries belong to another
  // table.
  if (snapshot.generation != snapshot_.generation) return std::nullopt;
  auto it = entries_.find(std::string(user));
  if (it == entries_.end()) return std::nullopt;
  if (now >= it->second.expires) {
    entries_.erase(it);
    return std::nullopt;
  }
  // Compares in constant time, so timing does not tell how many bytes matched. The entry stays, so
  // a wrong guess does not make the cache forget the real user.
  if (!CryptoPP::VerifyBufsEqual(it->second.tag.data(), tag.data(), tag.size())) {
    return std::nullopt;
  }
  Verdict verdict;
  verdict.valid = true;
  verdict.remembered = true;
  verdict.table = snapshot.table;
  return verdict;
}

std::optional<CredentialCache::Verdict> CredentialCache::Lookup(std::string_view user,
                                                                std::string_view password,
                                                                TimePoint now) {
  return Find(user, password, now, Current());
}

CredentialCache::Verdict CredentialCache::Check(std::string_view user,
                                                std::string_view password, TimePoint now,
                                                const std::function<bool()>& admit) {
  // The slot comes before the lookup: a thread that waited may find that another has just proved
  // the same pair.
  SlotScope slot(slotMutex_, slotFreed_, slowChecks_, maxSlowChecks_);
  const Snapshot snapshot = Current();
  if (std::optional<Verdict> found = Find(user, password, now, snapshot)) return *found;
  Verdict verdict;
  verdict.table = snapshot.table;
  // admit is asked only when a full check is due, so a remembered pair does not use up a try. A
  // refusal says nothing about the password.
  if (admit && !admit()) {
    verdict.refused = true;
    return verdict;
  }
  verdict.valid = snapshot.table->CheckPassword(user, password);
  if (verdict.valid && rememberFor_.count() > 0) {
    Entry entry{Tag(user, password), now + rememberFor_};
    std::lock_guard<std::mutex> lock(mutex_);
    // The file may have been reloaded during the check, and a result from the old table must not
    // enter the cleared map. A user has one entry, so a newer password replaces the older.
    if (snapshot.generation == snapshot_.generation) entries_[std::string(user)] = entry;
  }
  return verdict;
}

// Includes expired entries, which are dropped only when Find meets them or the table is reloaded.
std::size_t CredentialCache::Remembered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace ws::platform::runtime
