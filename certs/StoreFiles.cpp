// The certificate directory as the commands see it: its listing, the
// export's reading of its files, and the names an import writes.
#include "certs/StoreFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "certs/Envelope.h"
#include "certs/FileSetCommit.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/NumericCast.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/Timestamp.h"
#include "zorv/qor/WideToUtf8.h"
#include "zorv/qor/osdep/BinaryFile.h"
#include "zorv/qor/osdep/FindFiles.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/WellKnownDirectories.h"
#include "zorv/qor/osdep/path.h"

namespace ws::runtime::sysAdmin {

using zorv::qor::NarrowString;
using zorv::qor::WideString;
using zorv::qor::osdep::BinaryFile;

namespace certificates {
namespace {

constexpr std::int64_t kUnixEpochOffset = 2082844800;  // 1904-01-01 to 1970-01-01

const char* KindOfEntry(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

// A file name as a log line shows it: UTF-8 in quotes, with control
// characters, quotes and backslashes as \xNN, so that a name cannot forge a
// line or hide what it is.
std::string LogName(const WideString& name) {
  const NarrowString utf8 = zorv::qor::WideToUtf8String(name);
  std::string out = "\"";
  for (std::uint32_t i = 0; i < utf8.Length(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Reads one store file whole into the bundle. It is opened without
// following a symbolic link and without waiting on a FIFO, and checked on
// the open descriptor, so an entry swapped after the listing is caught; the
// size and time come from the open file too. Returns false with *why when
// the entry is not a regular file after all.
bool AddStoreFile(CertificateBundle& bundle, const StoreEntry& entry, const char** why) {
  BinaryFile in;
  if (in.Open(entry.path,
              BinaryFile::ModeRead | BinaryFile::ModeNoFollow | BinaryFile::ModeNoBlock) != 0) {
    if (errno != ELOOP) ZORV_THROW(zorv::qor::osdep::PosixError());
    *why = "a symbolic link";
    return false;
  }
  struct stat info;
  if (::fstat(in.Descriptor(), &info) != 0) ZORV_THROW(zorv::qor::osdep::PosixError());
  if (!S_ISREG(info.st_mode)) {
    *why = KindOfEntry(info.st_mode);
    return false;
  }
  BundleFile file;
  file.name = entry.name;
  file.modified =
      zorv::qor::Timestamp(static_cast<std::int64_t>(info.st_mtime) + kUnixEpochOffset, 0);
  const std::uint32_t size =
      zorv::qor::NumericCast<std::uint32_t>(static_cast<std::uint64_t>(info.st_size));
  if (size > 0) {
    MallocBuffer data = MallocBuffer::Allocate(size);
    std::size_t got = 0;
    while (got < size) {
      const std::int64_t n = in.Read(data.Data() + got, static_cast<std::uint32_t>(size - got));
      if (n < 0) {
        if (errno == EINTR) continue;
        ZORV_THROW(zorv::qor::osdep::PosixError());
      }
      if (n == 0) break;  // the file shrank: take what is there
      got += static_cast<std::size_t>(n);
    }
    data.SetLength(got);
    if (got > 0) file.data = std::move(data);
  }
  bundle.files.push_back(std::move(file));
  return true;
}

}  // namespace

bool IsDirectory(const WideString& path) {
  struct stat info;
  return ::stat(NarrowString(path).CStr(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string NarrowPath(const WideString& path) {
  const NarrowString narrow(path);
  return std::string(narrow.CStr(), narrow.Length());
}

std::string DirectoryOfPath(const char* path) {
  const std::string text = path;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : text.substr(0, slash);
}

std::string StoreFileNameOnDisk(const WideString& name) {
  const NarrowString narrow(name);
  const WideString back(narrow);
  if (back.Length() != name.Length() ||
      std::wmemcmp(back.CStr(), name.CStr(), name.Length()) != 0) {
    ZORV_THROW(zorv::qor::osdep::PosixError(EILSEQ));
  }
  return std::string(narrow.CStr(), narrow.Length());
}

WideString CertificateDirectory() {
  return zorv::qor::osdep::JoinPath(zorv::qor::osdep::GetCertificateStoreDirectory(),
                                    WideString(L"server_certs"));
}

std::vector<StoreEntry> ListStoreFiles(const WideString& directory,
                                       std::vector<LeftOutEntry>* leftOut) {
  std::vector<StoreEntry> entries;
  for (const wchar_t* pattern : {L"*.key", L"*.cer"}) {
    const auto paths =
        zorv::qor::osdep::FindFiles(zorv::qor::osdep::JoinPath(directory, WideString(pattern)));
    for (const WideString& path : paths) {
      struct stat info;
      if (::lstat(NarrowString(path).CStr(), &info) != 0) continue;
      if (!S_ISREG(info.st_mode)) {
        if (leftOut != nullptr) {
          leftOut->push_back(
              LeftOutEntry{zorv::qor::osdep::GetFileName(path), KindOfEntry(info.st_mode)});
        }
        continue;
      }
      entries.push_back(StoreEntry{path, zorv::qor::osdep::GetFileName(path),
                                   static_cast<std::uint64_t>(info.st_size)});
    }
  }
  return entries;
}

void AddStoreFiles(CertificateRequest& request, CertificateBundle& bundle,
                   const WideString& directory) {
  std::vector<LeftOutEntry> leftOut;
  for (const StoreEntry& entry : ListStoreFiles(directory, &leftOut)) {
    const char* why = nullptr;
    if (!AddStoreFile(bundle, entry, &why)) leftOut.push_back(LeftOutEntry{entry.name, why});
  }
  for (const LeftOutEntry& entry : leftOut) {
    request.LogNotice("GetZorvWebCer left out " + LogName(entry.name) + ": " + entry.why +
                      ", not a file of the store");
  }
}

}  // namespace certificates

namespace {

bool EndsWith(const WideString& text, const wchar_t* suffix) {
  const std::size_t n = std::wcslen(suffix);
  return text.Length() >= n && std::wmemcmp(text.CStr() + (text.Length() - n), suffix, n) == 0;
}

}  // namespace

bool IsStoreFileName(const WideString& name) {
  if (!EndsWith(name, L".key") && !EndsWith(name, L".cer")) return false;
  std::string asciiStart;  // enough of the name to compare with the prefixes
  for (std::uint32_t i = 0; i < name.Length(); ++i) {
    const auto c = static_cast<std::uint32_t>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (asciiStart.size() == i && c < 0x80 && i < 32) asciiStart += static_cast<char>(c);
  }
  return !HasCommitFilePrefix(asciiStart);
}

bool ExportCanCarry(std::uint64_t fileCount, std::uint64_t payloadSize) {
  constexpr std::uint64_t kMaxBody = std::uint64_t{1} << 31;
  if (fileCount > kMaxBundleFiles || payloadSize >= kMaxBody) return false;
  const std::uint64_t container = GetContainerBound(payloadSize);
  return container < kMaxBody && EnvelopeSizeFor(static_cast<std::size_t>(container)) < kMaxBody;
}

}  // namespace ws::runtime::sysAdmin
