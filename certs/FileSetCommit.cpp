#include "certs/FileSetCommit.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/OrphanedFiles.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::runtime::sysAdmin {
namespace {

constexpr std::size_t kTemporaryNamePart = 64;
constexpr char kStagedPrefix[] = ".stage.";
constexpr char kRecordName[] = ".import-commit";
constexpr char kLockName[] = ".import.lock";
constexpr char kRecordHeader[] = "zorv-file-set 1\n";
constexpr char kRecordEnd[] = "end\n";
constexpr std::size_t kMaxRecordSize = 16 * 1024 * 1024;

[[noreturn]] void RaiseErrno(int error) { ZORV_THROW(zorv::qor::osdep::PosixError(error)); }

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Trimmed(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SyncDescriptor(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void FlushFile(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) RaiseErrno(errno);
  const bool ok = SyncDescriptor(fd);
  const int error = errno;
  ::close(fd);
  if (!ok) RaiseErrno(error);
}

// Makes renames and removals in directory durable; failing here changes
// nothing for readers.
void SyncDirectory(const std::string& directory) {
  const int fd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    SyncDescriptor(fd);
    ::close(fd);
  }
}

// Raises PosixError unless name can be one file of directory: not empty,
// "." or "..", no '/', and no longer than the file system's limit there.
void CheckTargetName(const std::string& directory, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    RaiseErrno(EINVAL);
  }
  errno = 0;
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  if (name.size() > static_cast<std::size_t>(limit > 0 ? limit : NAME_MAX)) {
    RaiseErrno(ENAMETOOLONG);
  }
}

bool IsDirectoryEntry(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// A new staged file: closed and, unless kept, removed when the object goes.
class StagedFile {
 public:
  StagedFile(const std::string& directory, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char part[64];
      std::snprintf(part, sizeof part, "%s%ld.%u.%08x.", kStagedPrefix, static_cast<long>(getpid()),
                    counter.fetch_add(1), static_cast<unsigned>(random()));
      // Only the start of a long name goes into the staged one, so that a
      // target name near the file system's length limit still gets one.
      path_ = directory + "/" + part + name.substr(0, kTemporaryNamePart);
      fd_ = OpenRetrying(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ >= 0) return;
      if (errno != EEXIST) RaiseErrno(errno);
    }
    RaiseErrno(EEXIST);
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }

  void WriteAll(const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(fd_, data, length);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseErrno(errno);
      }
      if (n == 0) RaiseErrno(ENOSPC);
      data += n;
      length -= static_cast<std::size_t>(n);
    }
  }

  // Starts writing the content back to disk without waiting for it, so that
  // the flush at commit time mostly waits on I/O already under way, and
  // closes the file. A file system that cannot start write-back on request
  // (EINVAL, ENOSYS) leaves it all to the flush; any other failure raises.
  void StartWriteBackAndClose() {
#ifdef SYNC_FILE_RANGE_WRITE
    int rc;
    do {
      rc = ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINVAL && errno != ENOSYS) RaiseErrno(errno);
#endif
    const int fd = fd_;
    fd_ = -1;
    // close is not retried on EINTR: on Linux the descriptor is gone either way.
    if (::close(fd) != 0 && errno != EINTR) RaiseErrno(errno);
  }

  // Flushes and closes (for the commit record, which must be on disk at once).
  void SyncAndClose() {
    if (!SyncDescriptor(fd_)) RaiseErrno(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) RaiseErrno(errno);
  }

  // The file stays when the object goes away; the caller owns it now.
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// The exclusive lock of a record directory, held while it lives.
class RecordLock {
 public:
  explicit RecordLock(const std::string& recordDirectory) {
    const std::string path = recordDirectory + "/" + kLockName;
    fd_ = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  ~RecordLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct RecordPair {
  std::string staged;
  std::string target;
};

std::string EncodeRecord(const std::vector<RecordPair>& pairs) {
  std::string text = kRecordHeader;
  for (const RecordPair& pair : pairs) {
    for (const std::string* path : {&pair.staged, &pair.target}) {
      text += std::to_string(path->size());
      text += ' ';
      text += *path;
      text += '\n';
    }
  }
  text += kRecordEnd;
  return text;
}

// Reads one "<length> <bytes>\n" field at pos; false when malformed.
bool DecodeField(const std::string& text, std::size_t& pos, std::string* out) {
  std::size_t length = 0;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) {
    length = length * 10 + static_cast<std::size_t>(text[pos++] - '0');
  }
  if (pos == start || pos >= text.size() || text[pos] != ' ') return false;
  ++pos;
  if (text.size() - pos < length + 1 || text[pos + length] != '\n') return false;
  *out = text.substr(pos, length);
  pos += length + 1;
  return true;
}

// The pairs of a record text; false for a text this scheme did not write
// whole, or a pair that is not a staged file beside its target.
bool DecodeRecord(const std::string& text, std::vector<RecordPair>* pairs) {
  const std::size_t header = sizeof kRecordHeader - 1;
  const std::size_t end = sizeof kRecordEnd - 1;
  if (text.compare(0, header, kRecordHeader) != 0 || text.size() < header + end ||
      text.compare(text.size() - end, end, kRecordEnd) != 0) {
    return false;
  }
  std::size_t pos = header;
  const std::size_t stop = text.size() - end;
  while (pos < stop) {
    RecordPair pair;
    if (!DecodeField(text, pos, &pair.staged) || !DecodeField(text, pos, &pair.target))
      return false;
    pid_t pid = 0;
    if (DirectoryOf(pair.staged) != DirectoryOf(pair.target) ||
        !IsStagedFileName(LeafOf(pair.staged).c_str(), &pid)) {
      return false;
    }
    pairs->push_back(std::move(pair));
  }
  return pos == stop;
}

bool ReadWhole(const std::string& path, std::string* out) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out->size() > kMaxRecordSize) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Renames every pair still staged, flushes the directories involved. A pair
// whose target is a directory cannot land; its staged file is dropped.
void ApplyPairs(const std::vector<RecordPair>& pairs) {
  std::set<std::string> directories;
  for (const RecordPair& pair : pairs) {
    if (!Exists(pair.staged)) continue;  // renamed before the crash
    if (IsDirectoryEntry(pair.target) || ::rename(pair.staged.c_str(), pair.target.c_str()) != 0) {
      ::unlink(pair.staged.c_str());
    }
    directories.insert(DirectoryOf(pair.target));
  }
  for (const std::string& directory : directories) SyncDirectory(directory);
}

// With the lock held: finishes the set of a record a crash left behind.
void RollForwardUnderLock(const std::string& recordDirectory) {
  const std::string record = recordDirectory + "/" + kRecordName;
  std::string text;
  if (!ReadWhole(record, &text)) return;  // no record
  std::vector<RecordPair> pairs;
  if (DecodeRecord(text, &pairs)) ApplyPairs(pairs);
  ::unlink(record.c_str());
  SyncDirectory(recordDirectory);
}

}  // namespace

bool IsStagedFileName(const char* name, pid_t* pid) {
  const std::size_t prefix = sizeof kStagedPrefix - 1;
  if (std::strncmp(name, kStagedPrefix, prefix) != 0) return false;
  const char* p = name + prefix;
  long value = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) value = value * 10 + (*p++ - '0');
  if (p == digits || *p++ != '.' || value <= 0) return false;
  digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) ++p;
  if (p == digits || *p++ != '.') return false;
  for (int i = 0; i < 8; ++i, ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  }
  if (*p != '.') return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

bool HasCommitFilePrefix(const std::string& name) {
  for (const char* prefix : {kStagedPrefix, kRecordName, kLockName}) {
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
  }
  return false;
}

FileSetCommit::FileSetCommit(std::string recordDirectory)
    : recordDirectory_(recordDirectory.empty() ? std::string()
                                               : Trimmed(std::move(recordDirectory))) {}

FileSetCommit::~FileSetCommit() {
  for (const Staged& file : staged_) ::unlink(file.staged.c_str());
}

void FileSetCommit::Stage(const std::string& directory, const std::string& name,
                          const std::uint8_t* data, std::size_t length, mode_t newFileMode) {
  const std::string dir = Trimmed(directory);
  CheckTargetName(dir, name);
  Staged file{std::string(), dir + "/" + name};
  staged_.reserve(staged_.size() + 1);
  StagedFile temp(dir, name);
  struct stat old;
  if (::lstat(file.target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(temp.Descriptor(), old.st_mode & 07777) != 0) RaiseErrno(errno);
    // Only a privileged process may give the file away; others keep their own.
    if (::fchown(temp.Descriptor(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      RaiseErrno(errno);
    }
  } else if (newFileMode != 0600) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(temp.Descriptor(), newFileMode & ~mask & 07777) != 0) RaiseErrno(errno);
  }
  if (length > 0) temp.WriteAll(data, length);
  temp.StartWriteBackAndClose();
  file.staged = temp.Path();
  staged_.push_back(std::move(file));
  temp.Keep();
}

void FileSetCommit::Adopt(const std::string& stagedPath, const std::string& targetPath) {
  pid_t pid = 0;
  if (DirectoryOf(stagedPath) != DirectoryOf(targetPath) ||
      !IsStagedFileName(LeafOf(stagedPath).c_str(), &pid)) {
    RaiseErrno(EINVAL);
  }
  CheckTargetName(DirectoryOf(targetPath), LeafOf(targetPath));
  staged_.push_back(Staged{stagedPath, targetPath});
}

void FileSetCommit::Commit(const std::function<void()>& beforeRecord) {
  // Every staged file reaches the disk before anything else happens. Each
  // one's write-back was started when it was staged, so these flushes mostly
  // wait on I/O already in flight while the later files were written.
  for (const Staged& file : staged_) FlushFile(file.staged);
  for (const Staged& file : staged_) {
    if (IsDirectoryEntry(file.target)) RaiseErrno(EISDIR);
  }
  if (recordDirectory_.empty()) {
    if (beforeRecord) beforeRecord();
    for (const Staged& file : staged_) {
      if (::rename(file.staged.c_str(), file.target.c_str()) != 0) RaiseErrno(errno);
    }
    std::set<std::string> directories;
    for (const Staged& file : staged_) directories.insert(DirectoryOf(file.target));
    staged_.clear();
    for (const std::string& directory : directories) SyncDirectory(directory);
    return;
  }

  const RecordLock lock(recordDirectory_);
  if (!lock.Held()) RaiseErrno(errno != 0 ? errno : EIO);
  RollForwardUnderLock(recordDirectory_);
  // A target may have become a directory while the lock was awaited.
  for (const Staged& file : staged_) {
    if (IsDirectoryEntry(file.target)) RaiseErrno(EISDIR);
  }
  if (beforeRecord) beforeRecord();

  std::vector<RecordPair> pairs;
  pairs.reserve(staged_.size());
  for (const Staged& file : staged_) pairs.push_back(RecordPair{file.staged, file.target});
  const std::string text = EncodeRecord(pairs);
  {
    StagedFile record(recordDirectory_, kRecordName);
    record.WriteAll(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    record.SyncAndClose();
    const std::string final = recordDirectory_ + "/" + kRecordName;
    if (::rename(record.Path().c_str(), final.c_str()) != 0) RaiseErrno(errno);
    record.Keep();
  }
  SyncDirectory(recordDirectory_);

  // From here on the set is decided: the record finishes it after a crash.
  std::vector<Staged> files;
  files.swap(staged_);
  int failure = 0;
  std::set<std::string> directories;
  for (const Staged& file : files) {
    if (::rename(file.staged.c_str(), file.target.c_str()) != 0 && failure == 0) failure = errno;
    directories.insert(DirectoryOf(file.target));
  }
  for (const std::string& directory : directories) SyncDirectory(directory);
  if (failure != 0) {
    // The set is decided: what can still land does, the rest goes with the
    // record, as a recovery would do it.
    RollForwardUnderLock(recordDirectory_);
    RaiseErrno(failure);
  }
  ::unlink((recordDirectory_ + "/" + kRecordName).c_str());
  SyncDirectory(recordDirectory_);
}

bool RecoverFileSets(const std::string& recordDirectory,
                     const std::vector<std::string>& stagingDirectories, bool includeOwnProcess,
                     const std::function<void()>& underLock) noexcept {
  const std::string directory = Trimmed(recordDirectory);
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
  const RecordLock lock(directory);
  if (!lock.Held()) return false;
  RollForwardUnderLock(directory);
  if (underLock) {
    try {
      underLock();
    } catch (...) {
      // Clean-up of others is best effort.
    }
  }
  zorv::qor::osdep::RemoveOrphanedFiles(directory, &IsStagedFileName, includeOwnProcess);
  for (const std::string& staging : stagingDirectories) {
    zorv::qor::osdep::RemoveOrphanedFiles(Trimmed(staging), &IsStagedFileName, includeOwnProcess);
  }
  return true;
}

void ReplaceFileContent(const zorv::qor::NarrowString& directory,
                        const zorv::qor::NarrowString& name, const std::uint8_t* data,
                        std::size_t length) {
  FileSetCommit update{std::string()};
  update.Stage(std::string(directory.CStr(), directory.Length()),
               std::string(name.CStr(), name.Length()), data, length);
  update.Commit();
}

}  // namespace ws::runtime::sysAdmin
