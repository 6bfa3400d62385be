// "SetZorvWebCer": a posted bundle read, checked and staged in full, then
// committed as one set; and the recovery of a commit a crash cut short.
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "certs/CertificateBundle.h"
#include "certs/CertificateCommands.h"
#include "certs/CommandFailure.h"
#include "certs/Envelope.h"
#include "certs/FileSetCommit.h"
#include "certs/StatusFailure.h"
#include "certs/StoreFiles.h"
#include "protocol/ResultCode.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/WellKnownDirectories.h"
#include "zorv/qor/osdep/path.h"

namespace ws::runtime::sysAdmin {

using certificates::CertificateDirectory;
using certificates::CheckRequest;
using certificates::CommandFailure;
using certificates::DirectoryOfPath;
using certificates::Fail;
using certificates::IsDirectory;
using certificates::ListStoreFiles;
using certificates::NarrowPath;
using certificates::SendFailure;
using certificates::StoreEntry;
using certificates::StoreFileNameOnDisk;
using zorv::qor::NarrowString;
using zorv::qor::StatusChain;
using zorv::qor::WideString;

void RecoverCertificateStore(const AuthLibraryAccess& auth, bool includeOwnProcess) noexcept {
  try {
    const std::string store = NarrowPath(zorv::qor::osdep::GetCertificateStoreDirectory());
    const std::string certificateDirectory = NarrowPath(CertificateDirectory());
    AuthImportStaging* staging = auth.staging;
    RecoverFileSets(store, {certificateDirectory}, includeOwnProcess,
                    [staging, includeOwnProcess]() {
                      if (staging != nullptr)
                        staging->RemoveOrphanedStagedFiles(includeOwnProcess ? 1 : 0);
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
  // The store files staged, by their names on disk (the last of a name
  // wins), and the index in bundle.files of the one staged.
  std::map<std::string, StoreEntry> storeFiles;
  std::map<std::string, std::size_t> stagedFrom;

  // file is one of bundle.files.
  void StageStoreFile(const BundleFile& file) {
    if (IsStoreFileName(file.name)) {
      const std::string onDisk = StoreFileNameOnDisk(file.name);
      commit->Stage(certificateDirectory, onDisk, file.data.Data(), file.data.Length());
      storeFiles[onDisk] = StoreEntry{WideString(), file.name, file.data.Length()};
      stagedFrom[onDisk] = static_cast<std::size_t>(&file - bundle.files.data());
    }
  }
};

// Reads the bundle and, with certificates, stages the store's files. When
// the certificate directory is there, they are staged while the payload is
// still being read; a bundle that fails its checks later (its object
// blocks) removes them again. Raises CommandFailure.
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
  } catch (const CommandFailure&) {
    throw;
  } catch (const zorv::qor::exception::Exception&) {
    Fail(500, kFatalError);
  }
  for (const auto& staged : stage.stagedFrom) {
    const BundleFileData& data = stage.bundle.files[staged.second].data;
    request.StoreFileReplaced(staged.first, data.Data(), data.Length());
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
