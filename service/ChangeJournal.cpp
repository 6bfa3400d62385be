#include "service/ChangeJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "service/JsonString.h"
#include "zorv/qor/osdep/Descriptor.h"
#include "zorv/qor/osdep/FileBytes.h"
#include "zorv/qor/osdep/FileLock.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::runtime::sysAdmin {
namespace {

namespace osdep = zorv::qor::osdep;
using osdep::Descriptor;

constexpr const char* kRecordMagic = "sysadmin-change 1\n";
constexpr const char* kIndexMagic = "sysadmin-history 1\n";
constexpr const char* kLockName = "lock";
constexpr const char* kIndexName = "index";
constexpr const char* kIndexTemporaryName = "index.tmp";
constexpr const char* kRecordSuffix = ".rec";
constexpr const char* kRecordTemporarySuffix = ".rec.tmp";
// The largest file the journal reads: an index of kJournalMaxRecords lines or
// a record of two configuration files, with room to spare.
constexpr std::size_t kReadLimit = std::size_t{64} << 20;

[[noreturn]] void RaiseErrno(int error) { ZORV_THROW(osdep::PosixError(error)); }

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void SyncRetrying(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseErrno(errno);
}

void SyncDirectory(const std::string& directory) {
  const Descriptor dir(OpenRetrying(directory, O_RDONLY | O_DIRECTORY));
  if (dir.Get() < 0) RaiseErrno(errno);
  SyncRetrying(dir.Get());
}

// Creates directory and its missing parents (parents 0755, directory 0700)
// and makes sure that directory itself is 0700.
void MakeDirectory(const std::string& directory) {
  struct stat info;
  if (::stat(directory.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) RaiseErrno(ENOTDIR);
    if ((info.st_mode & 07777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
      RaiseErrno(errno);
    }
    return;
  }
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    const std::string parent = directory.substr(0, slash);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) RaiseErrno(errno);
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) RaiseErrno(errno);
}

std::string Sanitized(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return clean;
}

bool ParseDecimal(std::string_view text, std::uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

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

const ChangeKind kKinds[] = {ChangeKind::kConfig, ChangeKind::kAppServer, ChangeKind::kService,
                             ChangeKind::kApiKey, ChangeKind::kImport};

std::optional<ChangeKind> KindNamed(std::string_view name) {
  for (const ChangeKind kind : kKinds) {
    if (name == ChangeKindName(kind)) return kind;
  }
  return std::nullopt;
}

std::string SideText(const FileSide& side) {
  return side.present ? std::to_string(side.size) + " " + side.sha256 : std::string("- -");
}

bool ParseSide(std::string_view size, std::string_view digest, FileSide* side) {
  if (size == "-" && digest == "-") {
    *side = FileSide();
    return true;
  }
  side->present = true;
  side->sha256 = std::string(digest);
  return ParseDecimal(size, &side->size) && !digest.empty();
}

}  // namespace

namespace {

// Hands visit the text fields a listing shows, in their order.
template <typename Visit>
void VisitListedTexts(const ChangeRecord& record, const Visit& visit) {
  visit("time", record.time);
  visit("user", record.user);
  visit("command", record.command);
  visit("kind", ChangeKindName(record.kind));
  visit("target", record.target);
  visit("summary", record.summary);
}

}  // namespace

const char* ChangeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kConfig:
      return "config";
    case ChangeKind::kAppServer:
      return "appserver";
    case ChangeKind::kService:
      return "service";
    case ChangeKind::kApiKey:
      return "apikey";
    case ChangeKind::kImport:
      return "import";
  }
  return "config";
}

std::string JournalTime() {
  const std::time_t now = std::time(nullptr);
  struct tm parts;
  char text[32];
  if (::gmtime_r(&now, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return "1970-01-01T00:00:00Z";
  }
  return text;
}

std::string EncodeChangeRecord(const ChangeRecord& record) {
  std::string text = kRecordMagic;
  const auto field = [&text](const char* name, std::string_view value) {
    text += name;
    text += ' ';
    text += Sanitized(value);
    text += '\n';
  };
  field("seq", std::to_string(record.seq));
  VisitListedTexts(record, field);
  if (record.kind == ChangeKind::kConfig) {
    field("beforeVersion", record.beforeVersion);
    field("afterVersion", record.afterVersion);
  }
  for (const ChangedFile& file : record.files) {
    field("file", SideText(file.before) + " " + SideText(file.after) + " " + file.name);
  }
  if (record.kind == ChangeKind::kConfig) {
    for (const auto& [name, bytes] :
         {std::pair<const char*, const std::string*>{"before", &record.before},
          {"after", &record.after}}) {
      text += name;
      text += ' ';
      text += std::to_string(bytes->size());
      text += '\n';
      text += *bytes;
      text += '\n';
    }
  }
  text += "end\n";
  return text;
}

std::optional<ChangeRecord> DecodeChangeRecord(const std::string& text) {
  const std::string_view magic = kRecordMagic;
  if (text.compare(0, magic.size(), magic) != 0) return std::nullopt;
  ChangeRecord record;
  bool hasSeq = false;
  bool hasKind = false;
  std::size_t pos = magic.size();
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) return std::nullopt;
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (line == "end") break;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    static const std::pair<const char*, std::string ChangeRecord::*> kTexts[] = {
        {"time", &ChangeRecord::time},
        {"user", &ChangeRecord::user},
        {"command", &ChangeRecord::command},
        {"target", &ChangeRecord::target},
        {"summary", &ChangeRecord::summary},
        {"beforeVersion", &ChangeRecord::beforeVersion},
        {"afterVersion", &ChangeRecord::afterVersion},
    };
    bool isText = false;
    for (const auto& [textName, member] : kTexts) {
      if (name == textName) {
        record.*member = value;
        isText = true;
      }
    }
    if (isText) continue;
    if (name == "seq") {
      if (!ParseDecimal(value, &record.seq)) return std::nullopt;
      hasSeq = true;
    } else if (name == "kind") {
      const std::optional<ChangeKind> kind = KindNamed(value);
      if (!kind) return std::nullopt;
      record.kind = *kind;
      hasKind = true;
    } else if (name == "file") {
      std::string_view rest = value;
      std::string_view words[4];
      for (std::string_view& word : words) {
        const std::size_t cut = rest.find(' ');
        if (cut == std::string_view::npos) return std::nullopt;
        word = rest.substr(0, cut);
        rest.remove_prefix(cut + 1);
      }
      ChangedFile file;
      file.name = rest;
      if (!ParseSide(words[0], words[1], &file.before) ||
          !ParseSide(words[2], words[3], &file.after)) {
        return std::nullopt;
      }
      record.files.push_back(std::move(file));
    } else if (name == "before" || name == "after") {
      std::uint64_t size = 0;
      if (!ParseDecimal(value, &size) || text.size() - pos < size + 1 || text[pos + size] != '\n') {
        return std::nullopt;
      }
      (name == "before" ? record.before : record.after) = text.substr(pos, size);
      pos += size + 1;
    }
    // Unknown names are skipped: a later writer may add fields.
  }
  if (!hasSeq || !hasKind || pos != text.size()) return std::nullopt;
  return record;
}

std::string ChangeRecordJson(const ChangeRecord& record) {
  std::string json = "{\"seq\":" + std::to_string(record.seq);
  const auto field = [&json](const char* name, std::string_view value) {
    json += ",\"";
    json += name;
    json += "\":";
    AppendJsonString(json, value);
  };
  VisitListedTexts(record, field);
  json += ",\"restorable\":";
  json += record.Restorable() ? "true" : "false";
  json += '}';
  return json;
}

// ---------------------------------------------------------------------------
// The index

struct ChangeJournal::Index {
  struct Line {
    bool pending = false;
    std::uint64_t bytes = 0;  // the record file's size (committed lines)
    JournalEntry entry;
  };
  std::uint64_t next = 1;
  std::vector<Line> lines;  // by increasing seq

  static Index Parse(const std::string& text) {
    Index index;
    const std::string_view magic = kIndexMagic;
    if (text.compare(0, magic.size(), magic) != 0) return index;
    std::size_t pos = magic.size();
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) break;  // a cut line is no line
      const std::string_view line(text.data() + pos, end - pos);
      pos = end + 1;
      const std::vector<std::string_view> parts = SplitTabs(line, 9);
      if (parts.size() == 2 && parts[0] == "next") {
        ParseDecimal(parts[1], &index.next);
      } else if (parts.size() == 2 && parts[0] == "P") {
        Line pending;
        pending.pending = true;
        if (ParseDecimal(parts[1], &pending.entry.seq)) index.Insert(std::move(pending));
      } else if (parts.size() == 9 && parts[0] == "R") {
        Line committed;
        const std::optional<ChangeKind> kind = KindNamed(parts[3]);
        if (!kind || !ParseDecimal(parts[1], &committed.entry.seq) ||
            !ParseDecimal(parts[2], &committed.bytes)) {
          continue;
        }
        committed.entry.kind = *kind;
        committed.entry.afterVersion = parts[4] == "-" ? std::string() : std::string(parts[4]);
        committed.entry.time = parts[5];
        committed.entry.target = parts[6];
        committed.entry.user = parts[7];
        committed.entry.json = parts[8];
        index.Insert(std::move(committed));
      }
    }
    for (const Line& line : index.lines) {
      if (line.entry.seq >= index.next) index.next = line.entry.seq + 1;
    }
    return index;
  }

  std::string Text() const {
    std::string text = kIndexMagic;
    text += "next\t" + std::to_string(next) + "\n";
    for (const Line& line : lines) {
      if (line.pending) {
        text += "P\t" + std::to_string(line.entry.seq) + "\n";
        continue;
      }
      const JournalEntry& e = line.entry;
      text += "R\t" + std::to_string(e.seq) + "\t" + std::to_string(line.bytes) + "\t" +
              ChangeKindName(e.kind) + "\t" + (e.afterVersion.empty() ? "-" : e.afterVersion) +
              "\t" + e.time + "\t" + e.target + "\t" + e.user + "\t" + e.json + "\n";
    }
    return text;
  }

  Line* Find(std::uint64_t seq) {
    for (Line& line : lines) {
      if (line.entry.seq == seq) return &line;
    }
    return nullptr;
  }

  void Insert(Line line) {
    auto at = lines.end();
    while (at != lines.begin() && (at - 1)->entry.seq > line.entry.seq) --at;
    if (at != lines.begin() && (at - 1)->entry.seq == line.entry.seq) {
      *(at - 1) = std::move(line);
    } else {
      lines.insert(at, std::move(line));
    }
  }

  void Remove(std::uint64_t seq) {
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      if (it->entry.seq == seq) {
        lines.erase(it);
        return;
      }
    }
  }

  static Line Committed(const ChangeRecord& record, std::uint64_t bytes) {
    Line line;
    line.bytes = bytes;
    line.entry.seq = record.seq;
    line.entry.kind = record.kind;
    line.entry.time = Sanitized(record.time);
    line.entry.user = Sanitized(record.user);
    line.entry.target = Sanitized(record.target);
    if (record.kind == ChangeKind::kConfig)
      line.entry.afterVersion = Sanitized(record.afterVersion);
    line.entry.json = ChangeRecordJson(record);
    return line;
  }
};

// ---------------------------------------------------------------------------

ChangeJournal::ChangeJournal(std::string directory, PendingResolver resolver)
    : directory_(std::move(directory)), resolver_(std::move(resolver)) {}

ChangeJournal::~ChangeJournal() = default;

std::string ChangeJournal::RecordPath(std::uint64_t seq) const {
  return directory_ + "/" + std::to_string(seq) + kRecordSuffix;
}

std::unique_ptr<osdep::FileLock> ChangeJournal::Lock() const {
  MakeDirectory(directory_);
  return std::make_unique<osdep::FileLock>(directory_ + "/" + kLockName);
}

std::unique_ptr<osdep::FileLock> ChangeJournal::LockChange(const char* name) const {
  MakeDirectory(directory_);
  return std::make_unique<osdep::FileLock>(directory_ + "/" + name + ".lock");
}

void ChangeJournal::Store(const Index& index) const {
  const std::string temporary = directory_ + "/" + kIndexTemporaryName;
  {
    const Descriptor fd(OpenRetrying(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (fd.Get() < 0) RaiseErrno(errno);
    WriteAll(fd.Get(), index.Text());
  }
  if (::rename(temporary.c_str(), (directory_ + "/" + kIndexName).c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    RaiseErrno(error);
  }
}

ChangeJournal::Index ChangeJournal::LoadSettled() const {
  std::string text;
  if (osdep::ReadFileBytes(directory_ + "/" + kIndexName, &text, kReadLimit) ==
      osdep::FileBytesResult::kTooLarge) {
    RaiseErrno(EFBIG);
  }
  Index index = Index::Parse(text);
  Settle(index);
  return index;
}

void ChangeJournal::Settle(Index& index) const {
  bool changed = false;
  std::vector<std::uint64_t> removed;
  for (Index::Line& line : index.lines) {
    if (!line.pending) continue;
    const std::string path = RecordPath(line.entry.seq);
    const std::unique_ptr<osdep::FileLock> writerGone = osdep::FileLock::TryExisting(path);
    if (!writerGone) {
      if (::access(path.c_str(), F_OK) == 0) continue;  // its writer is at work
      removed.push_back(line.entry.seq);
      changed = true;
      continue;
    }
    std::string text;
    osdep::ReadFileBytes(path, &text, kReadLimit);
    std::optional<ChangeRecord> record = DecodeChangeRecord(text);
    if (record && record->seq == line.entry.seq && resolver_ && resolver_(*record)) {
      const std::string encoded = EncodeChangeRecord(*record);
      if (encoded != text) {
        const std::string temporary =
            directory_ + "/" + std::to_string(record->seq) + kRecordTemporarySuffix;
        {
          const Descriptor fd(OpenRetrying(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600));
          if (fd.Get() < 0) RaiseErrno(errno);
          WriteAll(fd.Get(), encoded);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) RaiseErrno(errno);
      }
      line = Index::Committed(*record, encoded.size());
    } else {
      ::unlink(path.c_str());
      removed.push_back(line.entry.seq);
    }
    changed = true;
  }
  for (const std::uint64_t seq : removed) index.Remove(seq);
  if (changed) {
    Prune(index);
    Store(index);
  }
}

void ChangeJournal::Prune(Index& index) const {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  for (const Index::Line& line : index.lines) {
    if (line.pending) continue;
    ++count;
    bytes += line.bytes;
  }
  std::vector<std::uint64_t> pruned;
  for (const Index::Line& line : index.lines) {
    if (count <= 1 || (count <= kJournalMaxRecords && bytes <= kJournalMaxBytes)) break;
    if (line.pending) continue;
    pruned.push_back(line.entry.seq);
    --count;
    bytes -= line.bytes;
  }
  for (const std::uint64_t seq : pruned) index.Remove(seq);
  // The files go after the index no longer names them (Store follows; a file
  // left by a crash in between is removed by Recover).
  if (!pruned.empty()) {
    Store(index);
    for (const std::uint64_t seq : pruned) ::unlink(RecordPath(seq).c_str());
  }
}

std::unique_ptr<ChangeJournal::Pending> ChangeJournal::Begin(ChangeRecord record) const {
  const std::unique_ptr<osdep::FileLock> lock = Lock();
  Index index = LoadSettled();
  record.seq = index.next;
  record.time = JournalTime();
  for (std::string* text : {&record.user, &record.command, &record.target, &record.summary}) {
    *text = Sanitized(*text);
  }
  for (ChangedFile& file : record.files) file.name = Sanitized(file.name);

  const std::string path = RecordPath(record.seq);
  // A file of this number is a leftover no index line names.
  ::unlink(path.c_str());
  Descriptor fd(OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL, 0600));
  if (fd.Get() < 0) RaiseErrno(errno);
  std::unique_ptr<osdep::FileLock> recordLock = osdep::FileLock::Adopt(fd.Release());
  try {
    WriteAll(recordLock->Descriptor(), EncodeChangeRecord(record));
    SyncRetrying(recordLock->Descriptor());
    SyncDirectory(directory_);
    index.next = record.seq + 1;
    Index::Line pending;
    pending.pending = true;
    pending.entry.seq = record.seq;
    index.Insert(std::move(pending));
    Store(index);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  return std::unique_ptr<Pending>(new Pending(*this, std::move(record), std::move(recordLock)));
}

void ChangeJournal::CommitLocked(Pending& pending, const std::vector<ChangedFile>* files) const {
  const std::unique_ptr<osdep::FileLock> lock = Lock();
  Index index = LoadSettled();
  ChangeRecord& record = pending.record_;
  std::uint64_t bytes = 0;
  if (files != nullptr) {
    record.files = *files;
    for (ChangedFile& file : record.files) file.name = Sanitized(file.name);
    const std::string encoded = EncodeChangeRecord(record);
    const std::string temporary =
        directory_ + "/" + std::to_string(record.seq) + kRecordTemporarySuffix;
    {
      const Descriptor fd(OpenRetrying(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600));
      if (fd.Get() < 0) RaiseErrno(errno);
      WriteAll(fd.Get(), encoded);
    }
    if (::rename(temporary.c_str(), RecordPath(record.seq).c_str()) != 0) RaiseErrno(errno);
    bytes = encoded.size();
  } else {
    struct stat info;
    if (::fstat(pending.lock_->Descriptor(), &info) != 0) RaiseErrno(errno);
    bytes = static_cast<std::uint64_t>(info.st_size);
  }
  index.Insert(Index::Committed(record, bytes));
  Prune(index);
  Store(index);
}

void ChangeJournal::DiscardLocked(std::uint64_t seq) const {
  const std::unique_ptr<osdep::FileLock> lock = Lock();
  Index index = LoadSettled();
  ::unlink(RecordPath(seq).c_str());
  index.Remove(seq);
  Store(index);
}

std::vector<JournalEntry> ChangeJournal::List() const {
  std::vector<JournalEntry> entries;
  struct stat info;
  if (::stat(directory_.c_str(), &info) != 0) {
    if (errno == ENOENT) return entries;
    RaiseErrno(errno);
  }
  const std::unique_ptr<osdep::FileLock> lock = Lock();
  Index index = LoadSettled();
  entries.reserve(index.lines.size());
  for (Index::Line& line : index.lines) {
    if (!line.pending) entries.push_back(std::move(line.entry));
  }
  return entries;
}

std::optional<ChangeRecord> ChangeJournal::Read(std::uint64_t seq) const {
  struct stat info;
  if (::stat(directory_.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    RaiseErrno(errno);
  }
  const std::unique_ptr<osdep::FileLock> lock = Lock();
  Index index = LoadSettled();
  const Index::Line* line = index.Find(seq);
  if (line == nullptr || line->pending) return std::nullopt;
  std::string text;
  if (osdep::ReadFileBytes(RecordPath(seq), &text, kReadLimit) != osdep::FileBytesResult::kRead) {
    return std::nullopt;
  }
  std::optional<ChangeRecord> record = DecodeChangeRecord(text);
  if (record && record->seq != seq) return std::nullopt;
  return record;
}

void ChangeJournal::Recover() const {
  struct stat info;
  if (::stat(directory_.c_str(), &info) != 0 && errno == ENOENT) return;
  const std::unique_ptr<osdep::FileLock> lock = Lock();
  std::string text;
  osdep::ReadFileBytes(directory_ + "/" + kIndexName, &text, kReadLimit);
  Index index = Index::Parse(text);

  // Record files that no line names: a writer killed before its pending line
  // was stored (the change had not started), or a record whose index line
  // was lost with the machine's power: settled like a pending one. Files
  // that the index no longer needs (pruned, discarded) were removed already
  // but for a crash in between; a record below every committed line is
  // such a one.
  DIR* dir = ::opendir(directory_.c_str());
  if (dir == nullptr) RaiseErrno(errno);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::uint64_t oldestKept = 0;
  for (const Index::Line& line : index.lines) {
    if (!line.pending) {
      oldestKept = line.entry.seq;
      break;
    }
  }
  bool changed = false;
  for (const std::string& name : names) {
    const std::string_view view = name;
    if (name == kIndexTemporaryName ||
        (view.size() > std::string_view(kRecordTemporarySuffix).size() &&
         view.substr(view.size() - std::string_view(kRecordTemporarySuffix).size()) ==
             kRecordTemporarySuffix)) {
      ::unlink((directory_ + "/" + name).c_str());
      continue;
    }
    const std::string_view suffix = kRecordSuffix;
    if (view.size() <= suffix.size() || view.substr(view.size() - suffix.size()) != suffix) {
      continue;
    }
    std::uint64_t seq = 0;
    if (!ParseDecimal(view.substr(0, view.size() - suffix.size()), &seq)) continue;
    if (index.Find(seq) != nullptr) continue;
    if (seq < oldestKept) {
      ::unlink((directory_ + "/" + name).c_str());
      continue;
    }
    Index::Line pending;
    pending.pending = true;
    pending.entry.seq = seq;
    index.Insert(std::move(pending));
    if (seq >= index.next) index.next = seq + 1;
    changed = true;
  }
  Settle(index);
  Prune(index);
  if (changed) Store(index);
}

// ---------------------------------------------------------------------------

ChangeJournal::Pending::Pending(const ChangeJournal& journal, ChangeRecord record,
                                std::unique_ptr<osdep::FileLock> lock)
    : journal_(std::make_unique<const ChangeJournal>(journal)),
      record_(std::move(record)),
      lock_(std::move(lock)) {}

ChangeJournal::Pending::~Pending() { Discard(); }

void ChangeJournal::Pending::Commit(const std::vector<ChangedFile>* files) noexcept {
  if (done_) return;
  done_ = true;
  try {
    journal_->CommitLocked(*this, files);
  } catch (...) {
    // Settled by the next operation once the lock below is gone.
  }
  lock_.reset();
}

void ChangeJournal::Pending::Discard() noexcept {
  if (done_) return;
  done_ = true;
  try {
    journal_->DiscardLocked(record_.seq);
  } catch (...) {
    // Settled by the next operation once the lock below is gone.
  }
  lock_.reset();
}

}  // namespace ws::runtime::sysAdmin
