/*
 * Maps the name of a web server instance to one INI file and carries out reading, changing and
 * replacing that file. The constructor fixes the instance and path; later calls only read them. A
 * change follows a set order: validate what was sent, take the file lock, read the current bytes,
 * let the observer judge them, then save with the observer told before and after. Inside the three
 * operations on the file's content, trouble travels as exceptions, which become result codes at
 * their outer edge.
 */
#include "webserver/WebServerConfiguration.h"

#include <exception>
#include <memory>
#include <string_view>

#include "webserver/ServerConfigFile.h"
#include "webserver/XmlConfigReader.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/osdep/ExternalApplication.h"
#include "zorv/qor/osdep/FileContents.h"
#include "zorv/qor/osdep/FileLock.h"
#include "zorv/qor/osdep/NamedMutex.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/SystemRoot.h"
#include "zorv/qor/osdep/path.h"

namespace ws::runtime::sysAdmin {

namespace {

using zorv::qor::EqualsNoCase;

namespace osdep = zorv::qor::osdep;
namespace exception = zorv::qor::exception;

zorv::qor::WideString Wide(const std::string& narrow) {
  return zorv::qor::WideString(narrow.c_str());
}

// The bytes of the configuration file; FileReadFailed when it is missing
// or cannot be read (PosixError of the read is turned into it).
std::string ReadConfigBytes(const std::string& path) {
  std::string bytes;
  osdep::FileContentsResult result;
  try {
    result = osdep::ReadFileContents(path, &bytes);
  } catch (const osdep::OSException&) {
    ZORV_THROW(exception::FileReadFailed());
  }
  // A read that ends without an exception can still have delivered no content; both ways of
  // failing become the same exception.
  if (result != osdep::FileContentsResult::kRead) ZORV_THROW(exception::FileReadFailed());
  return bytes;
}

// Replaces the file by after through save, with the observer's calls
// around it.
template <typename Save>
void ReplaceObserved(ConfigChangeObserver* observer, const std::string& before,
                     const std::string& after, Save save) {
  if (observer == nullptr) {
    save();
    return;
  }
  // Stands outside the try block: when Prepare raises, nothing was saved and Finish is not called.
  observer->Prepare(before, after);
  try {
    save();
  } catch (...) {
    observer->Finish(false);
    throw;
  }
  observer->Finish(true);
}

// The result code of an exception an operation raised; syntaxCode for a
// SyntaxError.
ResultCode FailureCode(std::exception_ptr failure, ResultCode syntaxCode) {
  // Rethrowing lets the handler list sort the failure by type. The handler for the general
  // Exception has to stay last, or it would catch types derived from it before their own handlers
  // are tried.
  try {
    std::rethrow_exception(failure);
  } catch (const exception::FileReadFailed&) {
    return kFileSystemError;
  } catch (const exception::FileWriteFailed&) {
    return kFileSystemError;
  } catch (const osdep::OSException&) {
    return kFileSystemError;
  } catch (const exception::SyntaxError&) {
    return syntaxCode;
  } catch (const exception::Exception&) {
    return kFatalError;
  }
}

}  // namespace

WebServerConfiguration::WebServerConfiguration(std::wstring_view name) {
  if (EqualsNoCase(name, L"System")) {
    instance_ = Instance::kSystem;
  } else if (EqualsNoCase(name, L"Application")) {
    instance_ = Instance::kApplication;
  } else if (EqualsNoCase(name, L"Application64")) {
    instance_ = Instance::kApplication64;
  } else {
    instance_ = Instance::kOther;
  }
  // The marker file is tested before the name, so building an object for any instance touches the
  // file system, though only System can move to the safe-mode directory.
  const bool safeMode =
      osdep::IsRegularFile(osdep::SafeModeMarkerPath().c_str()) && instance_ == Instance::kSystem;
  const std::string directory = safeMode ? osdep::SafeModeAppWebDir() : osdep::AppWebDir();
  std::string_view fileName;
  if (instance_ == Instance::kSystem) {
    fileName = "ZorvSystemWebServer.ini";
  } else if (instance_ != Instance::kOther) {
    fileName = "ZorvWebAppServer.ini";
  }
  // The directory is absolute and never ends in '/'.
  path_.reserve(directory.size() + 1 + fileName.size());
  path_.append(directory).append(1, '/').append(fileName);
}

bool WebServerConfiguration::IsListed() const {
  if (instance_ == Instance::kApplication) return false;
  const zorv::qor::WideString path = Wide(path_);
  return osdep::IsAbsolutePath(path) && osdep::IsRegularFile(path);
}

ResultCode WebServerConfiguration::IsEnabled(bool* answer) const {
  switch (instance_) {
    case Instance::kSystem:
      *answer = true;
      break;
    case Instance::kApplication:
      *answer = osdep::IsNamedMutexHeld(zorv::qor::WideString(L"ZorvApplicationWebServer"));
      break;
    case Instance::kApplication64:
      *answer = osdep::IsNamedMutexHeld(zorv::qor::WideString(L"ZorvApplicationWebServer64"));
      break;
    // *answer stays as the caller set it, so callers have to preset it.
    case Instance::kOther:
      break;
  }
  return kNoError;
}

ResultCode WebServerConfiguration::SetEnabled(bool enabled) const {
  if (instance_ == Instance::kSystem) return kOperationNotPermitted;
  osdep::ExternalApplication tool(osdep::ExternalApplication::SpawnVfork);
  zorv::qor::Vector<zorv::qor::WideString> arguments;
  arguments.PushBack(zorv::qor::WideString(L"--set"));
  // The token carries no instance, so a call for Application sets the same switch as one for
  // Application64, and so does any other name but System.
  arguments.PushBack(
      zorv::qor::WideString(enabled ? L"section=KELRT,token=WebAppServer.Enabled,value=True"
                                    : L"section=KELRT,token=WebAppServer.Enabled,value=False"));
  if (!tool.Start(Wide(osdep::ConfigToolPath()), arguments, true)) return kFatalError;
  if (tool.Wait(-1, false, true) && tool.ExitCode() == 0) return kNoError;
  return kOperationNotPermitted;
}

ResultCode WebServerConfiguration::GetConfigXml(char* buffer, std::uint32_t* size,
                                                std::string* fileBytes) const {
  try {
    std::unique_ptr<ServerConfigFile> loaded;
    if (fileBytes == nullptr) {
      loaded = std::make_unique<ServerConfigFile>(path_);
    } else {
      *fileBytes = ReadConfigBytes(path_);
      // Parses the bytes just read instead of opening the file again, so another process's save
      // cannot slip between the two.
      loaded = std::make_unique<ServerConfigFile>(path_, *fileBytes);
    }
    ServerConfigFile& file = *loaded;
    // Returns the full length needed even when it exceeds *size, so the next line can tell an
    // overrun; a text of exactly *size bytes still fits.
    const std::size_t length = file.RenderXml(buffer, *size);
    if (length > *size) return kBufferOverrun;
    *size = static_cast<std::uint32_t>(length);
    return kNoError;
  } catch (const exception::Exception&) {
    return FailureCode(std::current_exception(), kInvalidConfigurationFile);
  }
}

ResultCode WebServerConfiguration::SetConfigXml(const char* data, std::size_t length,
                                                ConfigChangeObserver* observer) const {
  try {
    // Parsed before the lock and before the name is looked at: a malformed document is refused
    // without holding up others, and yields the parse error even for an unknown name.
    const XmlConfigChanges changes = ParseXmlConfig(data, length);
    // Another name has no file (and gets no lock file beside its directory).
    if (instance_ == Instance::kOther) return kFileSystemError;
    // Held to the end of this block, so the read, the verdict and the save see one state of the
    // file. Taken any later, two posts could load the same bytes and the second save would undo
    // the first.
    const osdep::FileLock lock(LockPath());
    const std::string before = ReadConfigBytes(path_);
    if (observer != nullptr) {
      const ResultCode verdict = observer->Check(before);
      if (verdict != kNoError) return verdict;
    }
    ServerConfigFile file(path_, before);
    // The size is tested twice: here before the changes are applied, so an oversized post can be
    // refused without working it into the document, and below on the changed document.
    if (XmlSizeFloor(file, changes) > kConfigXmlLimit) return kBufferOverrun;
    ApplyXmlConfig(file, changes);
    if (file.XmlSizeBound() > kConfigXmlLimit) return kBufferOverrun;
    if (observer == nullptr) {
      file.Save();
    } else {
      ReplaceObserved(observer, before, file.Text(), [&file] { file.Save(); });
    }
    return kNoError;
  } catch (const exception::Exception&) {
    return FailureCode(std::current_exception(), kConfigurationFileParseError);
  }
}

ResultCode WebServerConfiguration::ReplaceConfig(const std::string& bytes,
                                                 ConfigChangeObserver* observer) const {
  try {
    if (instance_ == Instance::kOther) return kFileSystemError;
    // Has its own handlers because the candidate is built from bytes in memory: a FileReadFailed
    // here speaks of their content, while the outer handler would report it as kFileSystemError.
    try {
      // The bytes must make a configuration a client can read back.
      ServerConfigFile candidate(path_, bytes);
      // Called for the exceptions it raises; the text is not used.
      candidate.RenderXml();
      if (candidate.XmlSizeBound() > kConfigXmlLimit) return kBufferOverrun;
    } catch (const exception::FileReadFailed&) {
      return kInvalidConfigurationFile;
    } catch (const exception::SyntaxError&) {
      return kInvalidConfigurationFile;
    }
    const osdep::FileLock lock(LockPath());
    const std::string before = ReadConfigBytes(path_);
    if (observer != nullptr) {
      const ResultCode verdict = observer->Check(before);
      if (verdict != kNoError) return verdict;
    }
    // Saves the given bytes and not the candidate's own text, so comments and spacing survive.
    ReplaceObserved(observer, before, bytes,
                    [this, &bytes] { ServerConfigFile::SaveBytes(path_, bytes); });
    return kNoError;
  } catch (const exception::Exception&) {
    return FailureCode(std::current_exception(), kInvalidConfigurationFile);
  }
}

}  // namespace ws::runtime::sysAdmin
