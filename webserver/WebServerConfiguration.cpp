#include "webserver/WebServerConfiguration.h"

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "webserver/ServerConfigFile.h"
#include "webserver/XmlConfigReader.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/osdep/ExternalApplication.h"
#include "zorv/qor/osdep/NamedMutex.h"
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

// One lock per configuration file path, so that load-change-save sequences
// on the same file inside this process never interleave. Entries live for
// the process; there are only a few distinct paths.
std::mutex& FileLock(const std::string& path) {
  static std::mutex registryLock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> guard(registryLock);
  std::unique_ptr<std::mutex>& lock = locks[path];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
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

std::int32_t WebServerConfiguration::IsEnabled(bool* answer) const {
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
    case Instance::kOther:
      break;
  }
  return kNoError;
}

std::int32_t WebServerConfiguration::SetEnabled(bool enabled) const {
  if (instance_ == Instance::kSystem) return kOperationNotPermitted;
  osdep::ExternalApplication tool(osdep::ExternalApplication::SpawnVfork);
  zorv::qor::Vector<zorv::qor::WideString> arguments;
  arguments.PushBack(zorv::qor::WideString(L"--set"));
  arguments.PushBack(
      zorv::qor::WideString(enabled ? L"section=KELRT,token=WebAppServer.Enabled,value=True"
                                    : L"section=KELRT,token=WebAppServer.Enabled,value=False"));
  if (!tool.Start(Wide(osdep::ConfigToolPath()), arguments, true)) return kFatalError;
  if (tool.Wait(-1, false, true) && tool.ExitCode() == 0) return kNoError;
  return kOperationNotPermitted;
}

std::int32_t WebServerConfiguration::GetConfigXml(char* buffer, std::uint32_t* size) const {
  try {
    ServerConfigFile file(path_);
    const std::size_t length = file.RenderXml(buffer, *size);
    if (length > *size) return kBufferOverrun;
    *size = static_cast<std::uint32_t>(length);
    return kNoError;
  } catch (const exception::FileReadFailed&) {
    return kFileSystemError;
  } catch (const exception::SyntaxError&) {
    return kInvalidConfigurationFile;
  } catch (const exception::Exception&) {
    return kFatalError;
  }
}

std::int32_t WebServerConfiguration::SetConfigXml(const char* data, std::size_t length) const {
  try {
    const XmlConfigChanges changes = ParseXmlConfig(data, length);
    std::lock_guard<std::mutex> guard(FileLock(path_));
    ServerConfigFile file(path_);
    if (XmlSizeFloor(file, changes) > kConfigXmlLimit) return kBufferOverrun;
    ApplyXmlConfig(file, changes);
    if (file.XmlSizeBound() > kConfigXmlLimit) return kBufferOverrun;
    file.Save();
    return kNoError;
  } catch (const exception::FileReadFailed&) {
    return kFileSystemError;
  } catch (const exception::FileWriteFailed&) {
    return kFileSystemError;
  } catch (const exception::SyntaxError&) {
    return kConfigurationFileParseError;
  } catch (const exception::Exception&) {
    return kFatalError;
  }
}

}  // namespace ws::runtime::sysAdmin
