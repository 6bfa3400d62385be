/*
 * Keeps a history of changes in a directory, with encoded record blocks in a records file and one
 * line for each committed record in an index file. Begin writes a block before the change is made
 * and returns a Pending that holds the journal's lock; Commit adds the index line that makes the
 * record count, and Discard cuts the block off again. Operations that load the index first settle
 * a block left by a killed writer, asking the resolver about it. Compact moves the kept blocks to
 * a new records file and switches over by replacing the index.
 */
#include "service/ChangeJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "ini/IniTemporaryName.h"
#include "zorv/qor/osdep/Descriptor.h"
#include "zorv/qor/osdep/FileContents.h"
#include "zorv/qor/osdep/FileLock.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::runtime::sysAdmin {
namespace {

namespace osdep = zorv::qor::osdep;
using osdep::Descriptor;

// Parse takes a file for an index only if it starts with this line, newline included.
constexpr const char* kIndexMagic = "sysadmin-history 1\n";
constexpr const char* kLockName = "lock";
constexpr const char* kIndexName = "index";
constexpr const char* kFirstRecordsName = "records.1";
// The largest file the journal reads: an index of kJournalMaxRecords lines or
// a record of two configuration files, with room to spare.
constexpr std::size_t kReadLimit = std::size_t{64} << 20;

// Takes the error by value, so a caller that has to clean up first can save errno and pass the
// saved value.
[[noreturn]] void RaiseErrno(int error) { ZORV_THROW(osdep::PosixError(error)); }

// Returns a negative descriptor with errno set on failure, and the callers raise it. O_NOFOLLOW
// makes the open fail if the last part of the path is a symbolic link, and O_CLOEXEC keeps the
// descriptor out of programs the process executes.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Creates directory and its missing parents (parents 0755, directory 0700)
// and makes sure that directory itself is 0700.
void MakeDirectory(const std::string& directory) {
  struct stat info;
  if (::stat(directory.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) RaiseErrno(ENOTDIR);
    // An existing directory with another mode, such as 0755, is tightened to 0700 rather than
    // refused.
    if ((info.st_mode & 07777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
      RaiseErrno(errno);
    }
    return;
  }
  // The search starts behind the first character, so the root of an absolute path is not taken for
  // a parent: /a/b/c creates /a and /a/b here and c below. EEXIST is accepted because the parent
  // may be there already or another process may have just made it.
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    const std::string parent = directory.substr(0, slash);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) RaiseErrno(errno);
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) RaiseErrno(errno);
}

// Gives at most the stated number of parts, and the last one takes the rest of the line with any
// tabs in it. A shorter line gives fewer parts, which is how Parse tells its header line of 4 from
// a record line of 10. The views point into the caller's text.
std::vector<std::string_view> SplitTabs(std::string_view line, std::size_t fields) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < fields) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    parts.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  parts.push_back(line);
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------
// The files

struct ChangeJournal::Index {
  // One committed record: where its block lies and the entry List returns for it, so that listing
  // needs no block to be read.
  struct Line {
    std::uint64_t offset = 0;  // of the record's block in the records file
    std::uint64_t length = 0;
    JournalEntry entry;
  };
  std::string recordsName = kFirstRecordsName;  // the records file it refers to
  std::uint64_t next = 1;                       // the number of the next record
  std::uint64_t end = 0;                        // where the committed blocks end
  std::uint64_t validBytes = 0;                 // the index file's whole lines
  std::vector<Line> lines;                      // by increasing seq, pruned ones too
  // Both files, open for reading and writing while the journal's lock is
  // held.
  std::shared_ptr<Descriptor> indexFile;
  std::shared_ptr<Descriptor> recordsFile;

  // Rebuilds the index from the file's text. A text without the magic gives an empty index whose
  // validBytes is 0, which makes AppendLine write a new header from the start of the file.
  static Index Parse(const std::string& text) {
    Index index;
    const std::string_view magic = kIndexMagic;
    if (text.compare(0, magic.size(), magic) != 0) return index;
    std::size_t pos = magic.size();
    index.validBytes = pos;
    while (pos < text.size()) {
      const std::size_t lineEnd = text.find('\n', pos);
      if (lineEnd == std::string::npos) break;  // a cut line is no line
      const std::string_view line(text.data() + pos, lineEnd - pos);
      pos = lineEnd + 1;
      // Counted before the line is looked at, so a line that is skipped below still belongs to the
      // valid part and is not overwritten by the next append.
      index.validBytes = pos;
      const std::vector<std::string_view> parts = SplitTabs(line, 10);
      if (parts.size() == 4 && parts[0] == "records") {
        index.recordsName = parts[1];
        ParseJournalDecimal(parts[3], &index.next);
      } else if (parts.size() == 10 && parts[0] == "R") {
        Line committed;
        const std::optional<ChangeKind> kind = ChangeKindNamed(parts[4]);
        // A line is passed over if its kind or a number cannot be read, or if its number is not
        // above the previous one; that keeps lines in increasing order of seq.
        if (!kind || !ParseJournalDecimal(parts[1], &committed.entry.seq) ||
            !ParseJournalDecimal(parts[2], &committed.offset) ||
            !ParseJournalDecimal(parts[3], &committed.length) ||
            (!index.lines.empty() && index.lines.back().entry.seq >= committed.entry.seq)) {
          continue;
        }
        committed.entry.kind = *kind;
        committed.entry.afterVersion = parts[5] == "-" ? std::string() : std::string(parts[5]);
        committed.entry.time = parts[6];
        committed.entry.target = parts[7];
        committed.entry.user = parts[8];
        committed.entry.json = parts[9];
        index.Add(std::move(committed));
      }
    }
    return index;
  }

  // The order of the fields has to match what Parse reads, and a tab or newline within a field
  // would shift or split the line. LineOf therefore passes the texts through SanitizedJournalText
  // before they get here.
  static std::string LineText(const Line& line) {
    const JournalEntry& e = line.entry;
    return "R\t" + std::to_string(e.seq) + "\t" + std::to_string(line.offset) + "\t" +
           std::to_string(line.length) + "\t" + ChangeKindName(e.kind) + "\t" +
           (e.afterVersion.empty() ? "-" : e.afterVersion) + "\t" + e.time + "\t" + e.target +
           "\t" + e.user + "\t" + e.json + "\n";
  }

  // Names the records file and the next number, so the numbering goes on even where no record line
  // follows. For a new journal the second line names records.1 and the number 1.
  std::string HeaderText() const {
    return std::string(kIndexMagic) + "records\t" + recordsName + "\tnext\t" +
           std::to_string(next) + "\n";
  }

  // Raises next and end but does not lower them. A line with seq 7 at offset 100 and length 50
  // makes next at least 8 and end at least 150; new blocks are written from end on.
  void Add(Line line) {
    if (line.entry.seq >= next) next = line.entry.seq + 1;
    if (line.offset + line.length > end) end = line.offset + line.length;
    lines.push_back(std::move(line));
  }

  static Line LineOf(const ChangeRecord& record, std::uint64_t offset, std::uint64_t length) {
    Line line;
    line.offset = offset;
    line.length = length;
    line.entry.seq = record.seq;
    line.entry.kind = record.kind;
    line.entry.time = SanitizedJournalText(record.time);
    line.entry.user = SanitizedJournalText(record.user);
    line.entry.target = SanitizedJournalText(record.target);
    // Only a configuration change carries its version into the index; for other kinds the field
    // stays empty and is written as a dash.
    if (record.kind == ChangeKind::kConfig)
      line.entry.afterVersion = SanitizedJournalText(record.afterVersion);
    line.entry.json = ChangeRecordJson(record);
    return line;
  }

  // The first line kept by the bounds: the newest lines while they are at
  // most kJournalMaxRecords and their blocks at most kJournalMaxBytes, and
  // always the newest one.
  std::size_t FirstKept() const {
    std::uint64_t bytes = 0;
    std::size_t first = lines.size();
    while (first > 0) {
      const std::uint64_t with = bytes + lines[first - 1].length;
      const std::size_t count = lines.size() - first + 1;
      // The test on count lets the newest line in whatever its size. If the newest of three lines
      // alone exceeds the byte bound, the result is 2; an empty index gives 0.
      if (count > 1 && (count > kJournalMaxRecords || with > kJournalMaxBytes)) break;
      bytes = with;
      --first;
    }
    return first;
  }

  // Starts at the first kept line, so a pruned record is not found even while its line and block
  // are still on disk.
  const Line* Find(std::uint64_t seq) const {
    for (std::size_t i = FirstKept(); i < lines.size(); ++i) {
      if (lines[i].entry.seq == seq) return &lines[i];
    }
    return nullptr;
  }
};

namespace {

std::uint64_t FileSize(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) RaiseErrno(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

// Writes at a given place without using the file position. pwrite may take only part of the bytes,
// so the loop moves on by what was written and repeats after a signal.
void WriteAt(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

// Returns fewer bytes than asked for if the file ends first, so callers have to cope with a short
// result; decoding or comparing the block does that. The limit is checked before memory is
// reserved for the length.
std::string ReadAt(int fd, std::uint64_t offset, std::uint64_t length) {
  if (length > kReadLimit) RaiseErrno(EFBIG);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd, &bytes[got], bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void TruncateTo(int fd, std::uint64_t size) {
  int rc;
  do rc = ::ftruncate(fd, static_cast<off_t>(size));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseErrno(errno);
}

}  // namespace

// ---------------------------------------------------------------------------

ChangeJournal::ChangeJournal(std::string directory, PendingResolver resolver)
    : directory_(std::move(directory)), resolver_(std::move(resolver)) {}

ChangeJournal::~ChangeJournal() = default;

std::string ChangeJournal::PathOf(const std::string& name) const { return directory_ + "/" + name; }

// The lock is on a file of its own, since Compact replaces the index and changes the records file
// while the lock has to stay in force.
std::unique_ptr<osdep::FileLock> ChangeJournal::Lock() const {
  MakeDirectory(directory_);
  return std::make_unique<osdep::FileLock>(PathOf(kLockName));
}

// Locks a file apart from the journal's: import gives import.lock. Holding it keeps out other
// changes of the same name but leaves List and Read free to run.
std::unique_ptr<osdep::FileLock> ChangeJournal::LockChange(const char* name) const {
  MakeDirectory(directory_);
  return std::make_unique<osdep::FileLock>(PathOf(std::string(name) + ".lock"));
}

void ChangeJournal::OpenRecords(Index& index) const {
  index.recordsFile =
      std::make_shared<Descriptor>(OpenRetrying(PathOf(index.recordsName), O_RDWR | O_CREAT, 0600));
  if (index.recordsFile->Get() < 0) RaiseErrno(errno);
}

// This is the moment a record becomes committed, so its block must already be in the records file
// at offset. The in-memory index is updated only after the write has succeeded.
void ChangeJournal::AppendLine(Index& index, const ChangeRecord& record, std::uint64_t offset,
                               std::uint64_t length) const {
  Index::Line line = Index::LineOf(record, offset, length);
  const int fd = index.indexFile->Get();
  const std::uint64_t size = FileSize(fd);
  std::string text;
  std::uint64_t at = index.validBytes;
  // An empty file or one without a valid header gets the header and the first line in one write
  // from offset 0.
  if (size == 0 || at == 0) {
    text = index.HeaderText();
    at = 0;
  }
  // A line cut short by a crash is overwritten.
  if (size > at) TruncateTo(fd, at);
  text += Index::LineText(line);
  WriteAt(fd, text, at);
  index.validBytes = at + text.size();
  index.Add(std::move(line));
}

// The caller must hold the exclusive lock, because settling may write to both files. The index has
// to be parsed first, as it names the records file to open and tells where its committed blocks
// end.
ChangeJournal::Index ChangeJournal::LoadSettled() const {
  auto indexFile =
      std::make_shared<Descriptor>(OpenRetrying(PathOf(kIndexName), O_RDWR | O_CREAT, 0600));
  if (indexFile->Get() < 0) RaiseErrno(errno);
  Index index = Index::Parse(ReadAt(indexFile->Get(), 0, FileSize(indexFile->Get())));
  index.indexFile = std::move(indexFile);
  OpenRecords(index);
  Settle(index);
  return index;
}

void ChangeJournal::Settle(Index& index) const {
  // The caller holds the journal's lock, so blocks past the committed ones
  // are a killed writer's record (the last complete block of the next
  // number; an import's is written twice).
  const Descriptor& records = *index.recordsFile;
  const std::uint64_t size = FileSize(records.Get());
  if (size <= index.end) return;
  const std::string tail = ReadAt(records.Get(), index.end, size - index.end);
  std::optional<ChangeRecord> found;
  std::uint64_t foundOffset = 0;
  std::uint64_t foundLength = 0;
  // Walks over complete blocks that carry the next number and keeps the last. With end at 100 and
  // blocks of 40 and 60 bytes, it settles on offset 140 and length 60; a cut block or another
  // number ends the walk.
  for (std::size_t pos = 0; pos < tail.size();) {
    std::size_t consumed = 0;
    std::optional<ChangeRecord> record =
        DecodeChangeRecordPrefix(std::string_view(tail).substr(pos), &consumed);
    if (!record || record->seq != index.next) break;
    found = std::move(record);
    foundOffset = index.end + pos;
    foundLength = consumed;
    pos += consumed;
  }
  // The resolver decides whether the change behind the block took effect. If it says no, or there
  // is no resolver or no complete block, the tail is cut off and the number is used again.
  if (found && resolver_ && resolver_(*found)) {
    // If the record no longer encodes to the bytes on disk, it is written anew at the old end of
    // the file and the index line names that copy. The earlier blocks stay as an unused gap until
    // a compaction.
    const std::string encoded = EncodeChangeRecord(*found);
    if (encoded.size() != foundLength ||
        ReadAt(records.Get(), foundOffset, foundLength) != encoded) {
      foundOffset = size;
      foundLength = encoded.size();
      WriteAt(records.Get(), encoded, foundOffset);
    }
    AppendLine(index, *found, foundOffset, foundLength);
  } else {
    // A record cut short was never followed by its change.
    TruncateTo(records.Get(), index.end);
  }
}

// Copies the kept blocks into a new records file and then replaces the index, so until that
// replacement the old pair remains complete. A failure before the switch removes the new file and
// leaves the old pair in use.
void ChangeJournal::Compact(Index& index) const {
  const std::size_t first = index.FirstKept();
  std::uint64_t generation = 1;
  const std::string_view name = index.recordsName;
  // Eight is the length of the prefix with its dot: records.3 leads to records.4, and a name
  // without a number leads to records.2.
  if (name.size() > 8 && name.substr(0, 8) == "records.") {
    ParseJournalDecimal(name.substr(8), &generation);
  }
  Index compacted;
  compacted.recordsName = "records." + std::to_string(generation + 1);
  compacted.next = index.next;
  {
    const int from = index.recordsFile->Get();
    // O_TRUNC empties a file of that name which an interrupted compaction may have left.
    const Descriptor to(
        OpenRetrying(PathOf(compacted.recordsName), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (to.Get() < 0) RaiseErrno(errno);
    std::uint64_t offset = 0;
    for (std::size_t i = first; i < index.lines.size(); ++i) {
      Index::Line line = index.lines[i];
      WriteAt(to.Get(), ReadAt(from, line.offset, line.length), offset);
      // Blocks are packed from 0 without gaps, so blocks of 40 and 60 bytes land at 0 and 40 and
      // their lines have to carry the new offsets.
      line.offset = offset;
      offset += line.length;
      compacted.Add(std::move(line));
    }
    // On disk before the index that names it.
    if (::fsync(to.Get()) != 0) {
      // Saved first because unlink may change errno.
      const int error = errno;
      ::unlink(PathOf(compacted.recordsName).c_str());
      RaiseErrno(error);
    }
  }
  std::string text = compacted.HeaderText();
  for (const Index::Line& line : compacted.lines) text += Index::LineText(line);
  compacted.validBytes = text.size();
  // The switch to the new pair; the old records file goes after it.
  try {
    osdep::ReplaceFileContents(PathOf(kIndexName), text, 0600);
  } catch (const osdep::PosixError&) {
    ::unlink(PathOf(compacted.recordsName).c_str());
    throw;
  }
  ::unlink(PathOf(index.recordsName).c_str());
  // Opened without O_CREAT: the index has just been written, so its absence is an error and not a
  // reason to start an empty one.
  compacted.indexFile = std::make_shared<Descriptor>(OpenRetrying(PathOf(kIndexName), O_RDWR));
  if (compacted.indexFile->Get() < 0) RaiseErrno(errno);
  OpenRecords(compacted);
  // Assigned last, so if an earlier step throws, the caller's index still describes the old pair.
  index = std::move(compacted);
}

// Writes the record ahead of the change it describes. The lock passes into the Pending, so other
// journal operations wait until that is committed, discarded or destroyed; the caller should make
// its change in between and not call the journal meanwhile.
std::unique_ptr<ChangeJournal::Pending> ChangeJournal::Begin(ChangeRecord record) const {
  std::unique_ptr<osdep::FileLock> lock = Lock();
  auto index = std::make_unique<Index>(LoadSettled());
  // The journal assigns number and time itself, whatever the caller had put there. The number is
  // still free because the lock is held and the index has been settled.
  record.seq = index->next;
  record.time = JournalTime();
  for (std::string* text : {&record.user, &record.command, &record.target, &record.summary}) {
    *text = SanitizedJournalText(*text);
  }
  for (ChangedFile& file : record.files) file.name = SanitizedJournalText(file.name);

  // Not synced: a killed process loses nothing the kernel holds, and the
  // change that follows syncs its own file, which on a journalling file
  // system (ext4, ordered data) commits this earlier write with it.
  const int records = index->recordsFile->Get();
  const std::string encoded = EncodeChangeRecord(record);
  const std::uint64_t offset = index->end;
  try {
    WriteAt(records, encoded, offset);
  } catch (...) {
    ::ftruncate(records, static_cast<off_t>(offset));
    throw;
  }
  auto pending = std::unique_ptr<Pending>(
      new Pending(*this, std::move(record), std::move(lock), std::move(index)));
  // Commit needs the place of the block for the index line, and Discard needs it to know where to
  // cut.
  pending->offset_ = offset;
  pending->length_ = encoded.size();
  return pending;
}

// Runs under the lock the Pending holds. Without files, the block written by Begin is committed as
// it stands.
void ChangeJournal::CommitLocked(Pending& pending, const std::vector<ChangedFile>* files) const {
  ChangeRecord& record = pending.record_;
  Index& index = *pending.index_;
  if (files != nullptr) {
    // Written after the first block, which stays what it was until the index
    // line names the new one.
    record.files = *files;
    for (ChangedFile& file : record.files) file.name = SanitizedJournalText(file.name);
    const std::string encoded = EncodeChangeRecord(record);
    // The second block goes right behind the first: a first block at 100 with length 40 puts it at
    // 140. Both carry the same number, so Settle can pick the later one after a crash.
    pending.offset_ += pending.length_;
    pending.length_ = encoded.size();
    WriteAt(index.recordsFile->Get(), encoded, pending.offset_);
  }
  AppendLine(index, record, pending.offset_, pending.length_);
  // Compaction waits for twice the bounds, so blocks are not copied on each commit once a bound is
  // reached. FirstKept hides the surplus in the meantime.
  if (index.lines.size() > 2 * kJournalMaxRecords || index.end > 2 * kJournalMaxBytes) {
    Compact(index);
  }
}

namespace {

// The last list a process read, and what its files looked like then.
struct ListCache {
  std::mutex lock;
  std::string directory;
  struct stat index = {};
  std::string recordsName;
  std::uint64_t recordsSize = 0;
  // Handed to callers as a shared pointer to const and replaced as a whole, so a list already
  // returned does not change under its reader.
  std::shared_ptr<const std::vector<JournalEntry>> entries;
};

// One cache for the whole process, holding the list of one directory at a time; listing another
// directory replaces it.
ListCache& TheListCache() {
  static ListCache cache;
  return cache;
}

// Device and inode tell a replaced index from the old one, while size and modification time show
// an append to the same file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// Returns the kept entries, oldest first, from the cache if neither file has changed. A directory
// that does not exist gives an empty list and is not created.
std::shared_ptr<const std::vector<JournalEntry>> ChangeJournal::List() const {
  struct stat info;
  if (::stat(directory_.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::make_shared<const std::vector<JournalEntry>>();
    RaiseErrno(errno);
  }
  ListCache& cache = TheListCache();
  {
    // Shared: no change is under way, so a block past the committed ones is
    // a killed writer's, which only the exclusive path below settles.
    MakeDirectory(directory_);
    const osdep::FileLock shared(PathOf(kLockName), 0600, osdep::FileLock::Kind::kShared);
    struct stat index;
    if (::stat(PathOf(kIndexName).c_str(), &index) == 0) {
      std::lock_guard<std::mutex> guard(cache.lock);
      if (cache.entries && cache.directory == directory_ && SameFile(cache.index, index)) {
        struct stat records;
        // The index alone is not enough: a killed writer's block makes the records file grow
        // without touching the index. A file cached at 300 bytes and now at 340 leads to the
        // exclusive path, which settles it.
        if (::stat(PathOf(cache.recordsName).c_str(), &records) == 0 &&
            static_cast<std::uint64_t>(records.st_size) == cache.recordsSize) {
          return cache.entries;
        }
      }
    }
  }
  // The shared lock ended with the block above. Another process may have committed in between, so
  // the index is loaded afresh and nothing seen earlier is reused.
  const std::unique_ptr<osdep::FileLock> lock = Lock();
  Index index = LoadSettled();
  const std::size_t first = index.FirstKept();
  auto entries = std::make_shared<std::vector<JournalEntry>>();
  entries->reserve(index.lines.size() - first);
  for (std::size_t i = first; i < index.lines.size(); ++i) {
    entries->push_back(std::move(index.lines[i].entry));
  }
  struct stat indexInfo;
  // Taken from the open descriptor after settling and still under the lock, so the cached file
  // state belongs to exactly the entries listed.
  if (::fstat(index.indexFile->Get(), &indexInfo) == 0) {
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.directory = directory_;
    cache.index = indexInfo;
    cache.recordsSize = FileSize(index.recordsFile->Get());
    cache.recordsName = index.recordsName;
    cache.entries = entries;
  }
  return entries;
}

// Gives no record for a missing directory, an unknown or pruned number, or a block that does not
// decode.
std::optional<ChangeRecord> ChangeJournal::Read(std::uint64_t seq) const {
  struct stat info;
  if (::stat(directory_.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    RaiseErrno(errno);
  }
  const std::unique_ptr<osdep::FileLock> lock = Lock();
  const Index index = LoadSettled();
  const Index::Line* line = index.Find(seq);
  if (line == nullptr) return std::nullopt;
  std::optional<ChangeRecord> record =
      DecodeChangeRecord(ReadAt(index.recordsFile->Get(), line->offset, line->length));
  // The block must carry the number that was asked for; a line pointing at another record's block
  // gives nothing instead of the wrong change.
  if (record && record->seq != seq) return std::nullopt;
  return record;
}

// Settles, prunes and tidies the directory. The lock is held throughout, so the new records file
// of a running compaction is not taken for a leftover.
void ChangeJournal::Recover() const {
  struct stat info;
  if (::stat(directory_.c_str(), &info) != 0 && errno == ENOENT) return;
  const std::unique_ptr<osdep::FileLock> lock = Lock();
  Index index = LoadSettled();
  // Unlike a commit, this compacts as soon as a single line is beyond the bounds.
  if (index.FirstKept() != 0) Compact(index);

  // What the index does not name goes: a records file a crash kept from
  // being removed after a compaction, unfinished temporary files.
  DIR* dir = ::opendir(directory_.c_str());
  if (dir == nullptr) RaiseErrno(errno);
  // The names are gathered before anything is removed, so the directory does not change while it
  // is being read.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string_view view = name;
    pid_t writer = 0;
    const bool temporary = (view.size() > 4 && view.substr(view.size() - 4) == ".tmp") ||
                           zorv::ini::IsTemporaryNameBeside(name.c_str(), &writer);
    // Compares with the name in use after a possible compaction, so the file just switched to is
    // kept and other names starting with records are removed.
    const bool records = view.substr(0, 7) == "records" && name != index.recordsName;
    if (temporary || records) ::unlink(PathOf(name).c_str());
  }
}

// ---------------------------------------------------------------------------

ChangeJournal::Pending::Pending(const ChangeJournal& journal, ChangeRecord record,
                                std::unique_ptr<osdep::FileLock> lock, std::unique_ptr<Index> index)
    : journal_(std::make_unique<const ChangeJournal>(journal)),
      record_(std::move(record)),
      lock_(std::move(lock)),
      index_(std::move(index)) {}

// Does nothing after Commit. A Pending dropped without one takes its block back, which is how
// SetZorvWebCerCommand leaves no record when the import has failed.
ChangeJournal::Pending::~Pending() { Discard(); }

void ChangeJournal::Pending::Commit(const std::vector<ChangedFile>* files) noexcept {
  if (done_) return;
  // Set before the attempt, so the destructor does not cut off the block if committing throws;
  // Settle needs it then.
  done_ = true;
  try {
    journal_->CommitLocked(*this, files);
  } catch (...) {
    // The block stays: the next operation settles it as a killed writer's
    // once the lock below is gone.
  }
  // The files are closed before the lock is released, so the next holder does not meet this
  // writer's open descriptors.
  index_.reset();
  lock_.reset();
}

// Cuts the records file back to where Begin started the block. Nothing is thrown, since this also
// runs from the destructor.
void ChangeJournal::Pending::Discard() noexcept {
  if (done_) return;
  done_ = true;
  // Its number is taken again by the next record: no one has seen it.
  if (::ftruncate(index_->recordsFile->Get(), static_cast<off_t>(offset_)) != 0) {
    // Settled by the next operation: the block is the next number's.
  }
  index_.reset();
  lock_.reset();
}

}  // namespace ws::runtime::sysAdmin
