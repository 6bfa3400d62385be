#include "certs/CertificateCommands.h"

#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <exception>
#include <limits>
#include <memory>

#include "certs/AuthBridge.h"
#include "certs/CertificateBundle.h"
#include "certs/Envelope.h"
#include "certs/FileSetCommit.h"
#include "certs/StatusFailure.h"
#include "service/ResultCode.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/NumericCast.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/Timestamp.h"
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

// Reads one store file whole. The size and time come from the open file, so
// a file replaced between listing and reading is still read consistently.
void AddStoreFile(CertificateBundle& bundle, const WideString& path) {
  BundleFile file;
  file.name = zorv::qor::osdep::GetFileName(path);
  BinaryFile in(path, BinaryFile::ModeRead, false);
  struct stat info;
  if (::fstat(in.Descriptor(), &info) != 0) ZORV_THROW(zorv::qor::osdep::PosixError());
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
}

// Entries that are not regular files (a directory named "x.key", a socket),
// and names that did not survive the conversion to wide text (they name no
// file), are not part of the store and are left out.
void AddStoreFiles(CertificateBundle& bundle, const WideString& directory, const wchar_t* pattern) {
  const auto paths =
      zorv::qor::osdep::FindFiles(zorv::qor::osdep::JoinPath(directory, WideString(pattern)));
  for (const WideString& path : paths) {
    struct stat info;
    if (::stat(NarrowString(path).CStr(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    AddStoreFile(bundle, path);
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
  for (std::uint32_t i = 0; i < name.Length(); ++i) {
    if (name[i] == L'/' || name[i] == L'\0') return false;
  }
  return true;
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
    const WideString directory = CertificateDirectory();
    AddStoreFiles(bundle, directory, L"*.key");
    AddStoreFiles(bundle, directory, L"*.cer");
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

  void StageStoreFile(const BundleFile& file) {
    if (IsStoreFileName(file.name)) {
      commit->Stage(certificateDirectory, StoreFileNameOnDisk(file.name), file.data.Data(),
                    file.data.Length());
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

// With authentication data worth importing, stages the library's files into
// the commit; true when the library has no staging and imports the data
// itself after the commit (ImportThroughLibrary). Raises CommandFailure.
bool StageAuthData(const AuthLibraryAccess& auth, const BundleCredentials& credentials,
                   ImportStage& stage, StatusChain& status) {
  AuthDataObject* objects[3] = {stage.bundle.first.Get(), stage.bundle.second.Get(),
                                stage.bundle.third.Get()};
  bool worthImporting = false;
  for (AuthDataObject* object : objects) {
    if (object != nullptr && object->HasContent() != 0) worthImporting = true;
  }
  if (!worthImporting) return false;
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

// Replaces every staged file at once. Raises CommandFailure.
void CommitImport(ImportStage& stage) {
  try {
    if (stage.commit && !stage.commit->IsEmpty()) stage.commit->Commit();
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
  const bool throughLibrary = withAuthData && StageAuthData(auth, credentials, stage, status);
  CommitImport(stage);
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
