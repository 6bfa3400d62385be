#include "certs/CertificateCommands.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "certs/AuthBridge.h"
#include "certs/CertificateBundle.h"
#include "certs/Envelope.h"
#include "certs/FileSetCommit.h"
#include "certs/StatusFailure.h"
#include "protocol/ResultCode.h"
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
namespace {

using zorv::qor::NarrowString;
using zorv::qor::StatusChain;
using zorv::qor::WideString;
using zorv::qor::osdep::BinaryFile;

constexpr std::int32_t kNotPermitted = -5;
constexpr std::int64_t kUnixEpochOffset = 2082844800;  // 1904-01-01 to 1970-01-01

void Wipe(MallocBuffer& buffer) {
  if (buffer.Data() != nullptr) explicit_bzero(buffer.Data(), buffer.Length());
}

// What GetAuthDetails handed out, released (and the secret wiped) on exit.
struct AuthDetails {
  char* name = nullptr;
  unsigned char* secret = nullptr;
  std::uint64_t secretLength = 0;
  AuthDetails() = default;
  AuthDetails(const AuthDetails&) = delete;
  AuthDetails& operator=(const AuthDetails&) = delete;
  ~AuthDetails() {
    std::free(name);
    if (secret != nullptr) explicit_bzero(secret, static_cast<std::size_t>(secretLength));
    std::free(secret);
  }
};

MallocBuffer CopyBytes(const std::uint8_t* data, std::size_t length) {
  MallocBuffer copy = MallocBuffer::Allocate(length);
  if (length > 0) std::memcpy(copy.Data(), data, length);
  return copy;
}

// The salt of a stored hash "$1$<salt, standard Base64>$...", decoded; empty
// for any other form.
MallocBuffer HashSalt(CertificateRequest& request, const NarrowString* hash) {
  if (hash == nullptr || hash->Length() < 3 || std::strncmp(hash->CStr(), "$1$", 3) != 0) {
    return MallocBuffer();
  }
  const std::uint32_t end = hash->Find('$', 3);
  if (end == zorv::qor::NoPosition) return MallocBuffer();
  return request.DecodeBase64(hash->CStr() + 3, hash->CStr() + end, false);
}

bool EndsWith(const WideString& text, const wchar_t* suffix) {
  const std::size_t n = std::wcslen(suffix);
  return text.Length() >= n && std::wmemcmp(text.CStr() + (text.Length() - n), suffix, n) == 0;
}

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

// The file name a bundle name gets on disk. A name the character set cannot
// carry would be written with '?' in place of what it lost, so that two
// names could meet in one file: raises PosixError(EILSEQ) instead.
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

// A store entry as the listing saw it (lstat).
struct StoreEntry {
  WideString path;
  WideString name;
  std::uint64_t size = 0;
};

// An entry the export does not take, and why.
struct LeftOutEntry {
  WideString name;
  const char* why;
};

const char* KindOfEntry(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

// The store's files as the export takes them: "*.key", then "*.cer", each in
// glob's order, regular files only (a symbolic link is looked at, not
// followed). Names that did not survive the conversion to wide text name no
// file and are passed over; the other entries left out go to *leftOut when
// given. Raises what FindFiles raises.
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

// Every store file the export takes; each entry left out is named in the
// log.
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

// Why a certificate command stops early: the reply it gets, sent in one
// place (SendFailure). Thrown by the steps of the commands; not an
// std::exception, so that no handler of the steps takes it for theirs.
struct CommandFailure {
  std::int32_t httpStatus;
  std::int32_t resultCode;       // the result code the reply reports, or
  const char* reason = nullptr;  // a fixed Reason-Phrase instead
};

[[noreturn]] void Fail(std::int32_t httpStatus, std::int32_t resultCode) {
  throw CommandFailure{httpStatus, resultCode};
}

void SendFailure(CertificateRequest& request, const CommandFailure& failure) {
  if (failure.reason != nullptr) {
    request.SendHttpError(failure.httpStatus, failure.reason);
  } else {
    request.SendResultError(failure.httpStatus, failure.resultCode);
  }
}

// Steps 1 to 3 of both commands: the library is there, the options are
// valid and the caller's credentials give the bundle password and salt.
// Raises CommandFailure.
void CheckRequest(CertificateRequest& request, const AuthLibraryAccess& auth, int* options,
                  BundleCredentials* credentials, StatusChain& status) {
  if (!auth.loaded || auth.access == nullptr) Fail(503, kAuthenticationLibraryError);
  *options = 0;
  if (ReadBundleOptions(request, options) != 0 || *options < 1 || *options > 3) {
    Fail(400, kInvalidRequestOptions);
  }
  GetBundleCredentials(request, auth, credentials, status);
  if (status.code == kNotPermitted) {
    throw CommandFailure{403, kOperationNotPermitted, ResultCodeText(kOperationNotPermitted)};
  }
  if (status.code < 0) Fail(500, kFatalError);
}

// CheckRequest for the export; false when a reply was sent.
bool Prepare(CertificateRequest& request, const AuthLibraryAccess& auth, int* options,
             BundleCredentials* credentials, StatusChain& status) {
  try {
    CheckRequest(request, auth, options, credentials, status);
    return true;
  } catch (const CommandFailure& failure) {
    SendFailure(request, failure);
    return false;
  }
}

// Options text: leading spaces, an optional sign and the leading digits
// count; a text without digits is 0 and a negative value is never valid.
int ParseOptions(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long value = 0;
  while (*text >= '0' && *text <= '9' && value < 1000000000L) value = value * 10 + (*text++ - '0');
  return negative ? -1 : static_cast<int>(value);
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

void CertificateRequest::LogNotice(const std::string& line) {
  const std::string text = "SysAdmin: " + line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written loses the line
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

BundleCredentials::~BundleCredentials() {
  Wipe(password);
  Wipe(salt);
}

AuthLibraryAccess CurrentAuthLibrary() noexcept {
  AuthLibraryAccess auth;
  auth.loaded = IsAuthLibraryLoaded();
  auth.access = GetAuthAccessInterface();
  auth.factory = GetAuthObjectFactory();
  auth.staging = GetAuthImportStaging();
  return auth;
}

void ReadBase64FormField(CertificateRequest& request, const char* field, MallocBuffer* out,
                         StatusChain& status) {
  if (status.code < 0) return;
  std::uint64_t size = 0;
  const std::int32_t rc = request.ReadFormData(field, nullptr, &size);
  if (rc < 0 || size == 0 || size > std::numeric_limits<std::uint32_t>::max()) {
    FailStatus(status);
    return;
  }
  MallocBuffer text = MallocBuffer::Allocate(static_cast<std::size_t>(size));
  const auto readText = [&]() -> std::size_t {
    text.Data()[0] = 0;
    std::uint64_t filled = size;
    request.ReadFormData(field, reinterpret_cast<char*>(text.Data()), &filled);
    text.Data()[size - 1] = 0;
    return std::strlen(reinterpret_cast<const char*>(text.Data()));
  };
  std::size_t length = readText();
  if (length == 0) {
    FailStatus(status);
    return;
  }
  // Clean text (the usual case: megabytes of bundle) is decoded over itself,
  // so that text and bytes are never held at once.
  std::size_t decodedLength = 0;
  if (request.DecodeBase64InPlace(reinterpret_cast<char*>(text.Data()), length, true,
                                  &decodedLength)) {
    explicit_bzero(text.Data() + decodedLength, text.Length() - decodedLength);
    text.SetLength(decodedLength);
    text.ShrinkToLength();
    *out = std::move(text);
    return;
  }
  // Anything else goes to the general decoder with its rules for bad
  // characters; the text is read again, as the attempt above overwrote it.
  length = readText();
  const char* begin = reinterpret_cast<const char*>(text.Data());
  MallocBuffer decoded = request.DecodeBase64(begin, begin + length, true);
  Wipe(text);
  *out = std::move(decoded);
}

std::int32_t ReadBundleOptions(CertificateRequest& request, int* options) {
  char buffer[10] = {};
  std::uint64_t size = sizeof buffer;
  const std::int32_t rc = request.ReadFormData("options", buffer, &size);
  if (rc < 0) return rc;
  // Runtimes differ in what they leave in size after filling the buffer (the
  // text length, or the size passed in); the NUL-terminated text decides.
  if (rc == 0 && size >= 1 && size <= sizeof buffer &&
      ::strnlen(buffer, sizeof buffer) < sizeof buffer) {
    *options = ParseOptions(buffer);
    return 0;
  }
  return rc != 0 ? rc : 1;
}

void GetBundleCredentials(CertificateRequest& request, const AuthLibraryAccess& auth,
                          BundleCredentials* out, StatusChain& status) {
  if (status.code < 0) return;
  AuthDetails details;
  const std::int32_t rc =
      request.GetAuthDetails(&details.name, &details.secret, &details.secretLength);
  if (rc != 0 || details.name == nullptr || details.secret == nullptr ||
      details.secretLength == 0 || details.secretLength > 0x7FFFFFFFu) {
    status.code = kNotPermitted;
    status.ReleaseDescription();
    return;
  }
  out->user = details.name;

  MallocBuffer hashSalt;
  {
    UserDirectory* users = auth.access->GetUserDirectory();
    const AuthRef<UserRecord> user(users != nullptr ? users->FindUser(details.name, status)
                                                    : nullptr);
    if (status.code >= 0 && !user) FailStatus(status);
    if (status.code < 0) {
      if (status.code == kNotPermitted)
        status.code = -1;  // a lookup failure is not a missing login
      return;
    }
    hashSalt = HashSalt(request, user->GetPasswordHash());
  }

  MallocBuffer k;
  ReadBase64FormField(request, "k", &k, status);
  status.Clear();
  const auto* secret = static_cast<const std::uint8_t*>(details.secret);
  const auto secretLength = static_cast<std::size_t>(details.secretLength);
  if (k.IsEmpty()) {
    out->password = CopyBytes(secret, secretLength);
    out->salt = CopyBytes(hashSalt.Data(), hashSalt.Length());
  } else {
    MallocBuffer s;
    ReadBase64FormField(request, "s", &s, status);
    if (status.code < 0 || s.IsEmpty()) {
      FailStatus(status);
    } else {
      std::uint8_t* password = nullptr;
      std::size_t passwordLength = 0;
      DecryptEnvelope(k.Data(), k.Length(), secret, secretLength, hashSalt.Data(),
                      hashSalt.Length(), &password, &passwordLength, status);
      if (status.code >= 0) {
        out->password = MallocBuffer(password, passwordLength);
        out->salt = std::move(s);
      }
    }
  }
  Wipe(hashSalt);
}

void ExportCertificates(CertificateRequest& request, const AuthLibraryAccess& auth) {
  StatusChain status(0);
  int options = 0;
  BundleCredentials credentials;
  if (!Prepare(request, auth, &options, &credentials, status)) return;

  CertificateBundle bundle;
  if ((options & kIncludeCertificates) != 0) {
    AddStoreFiles(request, bundle, CertificateDirectory());
  }
  if ((options & kIncludeAuthData) != 0) {
    AuthDataObject* objects[3] = {nullptr, nullptr, nullptr};
    AuthDataManager* manager = auth.access->GetDataManager();
    if (manager == nullptr) {
      FailStatus(status);
    } else {
      manager->ExportData(&objects[0], &objects[1], &objects[2], status);
    }
    if (status.code >= 0) {
      bundle.first = AuthDataRef(objects[0]);
      bundle.second = AuthDataRef(objects[1]);
      bundle.third = AuthDataRef(objects[2]);
    }
    for (AuthDataObject* object : objects) {
      if (object != nullptr) object->Release();
    }
    if (status.code < 0) {
      request.SendResultError(503, kAuthenticationLibraryError);
      return;
    }
  }

  MallocBuffer container;
  try {
    container = WriteBundleContainer(bundle);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    request.SendResultError(500, kSerializationError);
    return;
  }
  bundle.Clear();

  std::uint8_t* envelope = nullptr;
  std::size_t envelopeLength = 0;
  EncryptEnvelope(credentials.password.Data(), credentials.password.Length(),
                  credentials.salt.Data(), credentials.salt.Length(), container.Data(),
                  container.Length(), &envelope, &envelopeLength, status);
  container.Reset();
  if (status.code < 0) {
    request.SendResultError(500, kFatalError);
    return;
  }
  MallocBuffer body(envelope, envelopeLength);
  const std::int32_t length =
      zorv::qor::NumericCast<std::int32_t>(static_cast<std::uint64_t>(body.Length()));
  request.WriteOutput(body.Data(), length);
}

void RecoverCertificateStore(const AuthLibraryAccess& auth, bool includeOwnProcess) noexcept {
  try {
    const std::string store = NarrowPath(zorv::qor::osdep::GetCertificateStoreDirectory());
    const std::string certificates = NarrowPath(CertificateDirectory());
    AuthImportStaging* staging = auth.staging;
    RecoverFileSets(store, {certificates}, includeOwnProcess, [staging, includeOwnProcess]() {
      if (staging != nullptr) staging->RemoveOrphanedStagedFiles(includeOwnProcess ? 1 : 0);
    });
    // Without a store directory there is no lock to take; the library's
    // own leftovers are still its to clear.
    if (staging != nullptr && !IsDirectory(zorv::qor::osdep::GetCertificateStoreDirectory())) {
      staging->RemoveOrphanedStagedFiles(includeOwnProcess ? 1 : 0);
    }
  } catch (...) {
    // Clearing leftovers is best effort; the next start tries again.
  }
}

namespace {

// The posted bundle's container: the "zipped" field decoded and decrypted
// over itself (one buffer, not two). Raises CommandFailure.
MallocBuffer ReadPostedContainer(CertificateRequest& request, const BundleCredentials& credentials,
                                 StatusChain& status) {
  MallocBuffer zipped;
  ReadBase64FormField(request, "zipped", &zipped, status);
  if (zipped.IsEmpty()) Fail(400, kNoData);
  DecryptEnvelopeInPlace(zipped, credentials.password.Data(), credentials.password.Length(),
                         credentials.salt.Data(), credentials.salt.Length(), status);
  if (status.code < 0) Fail(500, kFatalError);
  return zipped;
}

// What an import has staged so far: the bundle it read and the one commit
// that replaces every staged file, the store's and the library's, or none
// (FileSetCommit).
struct ImportStage {
  std::string storeDirectory;  // holds the commit record
  std::string certificateDirectory;
  std::unique_ptr<FileSetCommit> commit;
  CertificateBundle bundle;
  // The store files staged, by their names on disk (the last of a name wins).
  std::map<std::string, StoreEntry> storeFiles;

  void StageStoreFile(const BundleFile& file) {
    if (IsStoreFileName(file.name)) {
      const std::string onDisk = StoreFileNameOnDisk(file.name);
      commit->Stage(certificateDirectory, onDisk, file.data.Data(), file.data.Length());
      storeFiles[onDisk] = StoreEntry{WideString(), file.name, file.data.Length()};
    }
  }
};

// Reads the bundle and, with certificates, stages the store's files. When
// the certificate directory is there, they are staged while the rest of the
// container is still being decompressed; a bundle that fails its checks
// later removes them again. Raises CommandFailure.
void StageBundle(const AuthLibraryAccess& auth, bool withCertificates, MallocBuffer container,
                 WideString& directory, ImportStage& stage) {
  if (withCertificates && IsDirectory(directory)) {
    stage.commit = std::make_unique<FileSetCommit>(stage.storeDirectory);
  }
  try {
    if (stage.commit) {
      ReadBundleContainer(std::move(container), auth.factory, stage.bundle,
                          [&stage](const BundleFile& file) { stage.StageStoreFile(file); });
    } else {
      ReadBundleContainer(std::move(container), auth.factory, stage.bundle);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    Fail(500, kFatalError);
  }
  if (!withCertificates) return;
  try {
    zorv::qor::osdep::AddTrailingSeparator(directory);
    zorv::qor::osdep::CreateDirectories(directory);
  } catch (const zorv::qor::exception::ObjectAlreadyExists&) {
  } catch (const std::exception&) {
    Fail(503, kFatalError);
  }
  try {
    if (!stage.commit) {
      stage.commit = std::make_unique<FileSetCommit>(stage.storeDirectory);
      for (const BundleFile& file : stage.bundle.files) stage.StageStoreFile(file);
    }
  } catch (const zorv::qor::exception::Exception&) {
    Fail(500, kFatalError);
  }
}

// The library's staged files join the commit; from here on they are the
// commit's to rename or remove. Releases staged.
void AdoptLibraryFiles(AuthStagedImport* staged, ImportStage& stage) {
  const std::uint32_t count = staged->GetFileCount();
  if (!stage.commit && count > 0) {
    // Only the library's files: their own directory holds the record when
    // there is no store directory to hold it.
    stage.commit = std::make_unique<FileSetCommit>(
        IsDirectory(zorv::qor::osdep::GetCertificateStoreDirectory())
            ? stage.storeDirectory
            : DirectoryOfPath(staged->GetStagedPath(0)));
  }
  const std::size_t adoptedFrom = stage.commit ? stage.commit->Count() : 0;
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* stagedPath = staged->GetStagedPath(i);
      const char* targetPath = staged->GetTargetPath(i);
      if (stagedPath == nullptr || targetPath == nullptr)
        ZORV_THROW(zorv::qor::osdep::PosixError(EINVAL));
      stage.commit->Adopt(stagedPath, targetPath);
    }
    staged->Keep();
  } catch (...) {
    // The adopted ones are removed with the commit, the others with the
    // staged import; none is removed twice.
    stage.commit->Abandon(adoptedFrom);
    staged->Release();
    throw;
  }
  staged->Release();
}

// Whether the bundle brings library data worth importing: one of its
// objects has content.
bool HasAuthDataWorthImporting(const CertificateBundle& bundle) {
  for (const AuthDataRef* object : {&bundle.first, &bundle.second, &bundle.third}) {
    if (*object && object->Get()->HasContent() != 0) return true;
  }
  return false;
}

// With authentication data worth importing, stages the library's files into
// the commit; true when the library has no staging and imports the data
// itself after the commit (ImportThroughLibrary). Raises CommandFailure.
bool StageAuthData(const AuthLibraryAccess& auth, const BundleCredentials& credentials,
                   ImportStage& stage, StatusChain& status) {
  AuthDataObject* objects[3] = {stage.bundle.first.Get(), stage.bundle.second.Get(),
                                stage.bundle.third.Get()};
  if (!HasAuthDataWorthImporting(stage.bundle)) return false;
  if (auth.staging == nullptr) return true;
  AuthStagedImport* staged = auth.staging->StageImportData(objects[0], objects[1], objects[2],
                                                           credentials.user.c_str(), status);
  if (staged == nullptr && status.code >= 0) FailStatus(status);
  if (status.code < 0) {
    if (staged != nullptr) staged->Release();
    Fail(500, status.code == kAuthDataRefused ? kAuthenticationLibraryError : kFatalError);
  }
  try {
    AdoptLibraryFiles(staged, stage);
  } catch (const zorv::qor::exception::Exception&) {
    Fail(500, kFatalError);
  }
  return false;
}

// Payload bytes of the library's data that the import brings: what the
// next export carries of it. Raises CommandFailure.
std::uint64_t ImportedObjectBytes(const ImportStage& stage, bool withAuthData) {
  if (!withAuthData || !HasAuthDataWorthImporting(stage.bundle)) return 0;
  CertificateBundle objects;
  objects.first = stage.bundle.first;
  objects.second = stage.bundle.second;
  objects.third = stage.bundle.third;
  try {
    return GetSerializedSize(objects) - 6;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    Fail(500, kFatalError);
  }
}

// Raises CommandFailure, with a log line, when the store after the import
// could not be exported whole: the store's files as the export takes them
// now, each staged one in its place. A name with a leading '.' is not
// counted: the export's patterns do not take it.
void CheckStoreStaysExportable(CertificateRequest& request, const ImportStage& stage,
                               std::uint64_t objectBytes) {
  std::map<std::string, StoreEntry> after;
  for (StoreEntry& entry : ListStoreFiles(CertificateDirectory(), nullptr)) {
    const NarrowString name(entry.name);
    after[std::string(name.CStr(), name.Length())] = std::move(entry);
  }
  for (const auto& staged : stage.storeFiles) {
    if (staged.first[0] != '.') after[staged.first] = staged.second;
  }
  // Sizes are clamped so that the sum cannot wrap; a clamped one is far past
  // any limit anyway.
  constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
  std::uint64_t payload = 6 + std::min(objectBytes, kClamp);
  for (const auto& entry : after) {
    payload += GetFileEntrySize(entry.second.name, std::min(entry.second.size, kClamp));
  }
  if (ExportCanCarry(after.size(), payload)) return;
  request.LogNotice(
      "SetZorvWebCer refused: the store would then hold " + std::to_string(after.size()) +
      " files in a bundle of " + std::to_string(payload) + " bytes, more than an export carries (" +
      std::to_string(kMaxBundleFiles) + " files, under 2 GiB); remove store files or import fewer");
  Fail(500, kFatalError);
}

// Replaces every staged file at once, once the store it makes is known to
// stay exportable. Raises CommandFailure.
void CommitImport(CertificateRequest& request, ImportStage& stage, std::uint64_t objectBytes) {
  if (!stage.commit || stage.commit->IsEmpty()) return;
  try {
    stage.commit->Commit([&]() { CheckStoreStaysExportable(request, stage, objectBytes); });
  } catch (const zorv::qor::exception::Exception&) {
    Fail(500, kFatalError);
  }
}

// A library without staging imports its data itself, after the store.
// Raises CommandFailure.
void ImportThroughLibrary(const AuthLibraryAccess& auth, const CertificateBundle& bundle,
                          StatusChain& status) {
  AuthDataManager* manager = auth.access->GetDataManager();
  if (manager == nullptr) {
    FailStatus(status);
  } else {
    manager->ImportData(bundle.first.Get(), bundle.second.Get(), bundle.third.Get(), status);
  }
  if (status.code < 0) {
    Fail(500, status.code == kAuthDataRefused ? kAuthenticationLibraryError : kFatalError);
  }
}

void RunImport(CertificateRequest& request, const AuthLibraryAccess& auth) {
  StatusChain status(0);
  int options = 0;
  BundleCredentials credentials;
  CheckRequest(request, auth, &options, &credentials, status);
  MallocBuffer container = ReadPostedContainer(request, credentials, status);

  // An import that a crash cut short lands (or its leftovers go) before
  // this one starts.
  RecoverCertificateStore(auth, false);

  const bool withCertificates = (options & kIncludeCertificates) != 0;
  const bool withAuthData = (options & kIncludeAuthData) != 0;
  WideString directory = CertificateDirectory();
  ImportStage stage;
  stage.storeDirectory = NarrowPath(zorv::qor::osdep::GetCertificateStoreDirectory());
  stage.certificateDirectory = NarrowPath(directory);
  StageBundle(auth, withCertificates, std::move(container), directory, stage);
  const std::uint64_t objectBytes = ImportedObjectBytes(stage, withAuthData);
  const bool throughLibrary = withAuthData && StageAuthData(auth, credentials, stage, status);
  CommitImport(request, stage, objectBytes);
  if (throughLibrary) ImportThroughLibrary(auth, stage.bundle, status);
}

}  // namespace

void ImportCertificates(CertificateRequest& request, const AuthLibraryAccess& auth) {
  try {
    RunImport(request, auth);
  } catch (const CommandFailure& failure) {
    SendFailure(request, failure);
  }
}

}  // namespace ws::runtime::sysAdmin
