// WebServerConfiguration: one web server instance ("System", "Application",
// "Application64"; names match case-insensitively) during one request: where
// its INI file lies, whether it is listed and enabled, and the resource
// operations of the web server commands. Holds no state beyond the instance and
// path; every operation reads the file anew.
// Thread safety: an object belongs to one thread. SetConfigXml and
// ReplaceConfig serialise load-change-save per file between threads and
// processes (an advisory lock on "<INI file>.lock"), so concurrent posts to
// the same file all take effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/ResultCode.h"

namespace ws::runtime::sysAdmin {

// The operations answer codes of the result-code table (ResultCode.h).

// The most XML text a client can read back (the buffer of the resource
// command); SetConfigXml saves nothing that would not render within it.
inline constexpr std::uint32_t kConfigXmlLimit = 4096;

// Watches one change of a configuration file, called by SetConfigXml and
// ReplaceConfig while they hold the file's lock (the change journal and the
// version check live behind it). Each call may raise; the change then stops
// with nothing saved and the exception passes to the caller.
class ConfigChangeObserver {
 public:
  virtual ~ConfigChangeObserver() = default;
  // The file's bytes before anything is done. Returns kNoError to go on, or
  // a code to stop with (nothing saved, nothing else called).
  virtual ResultCode Check(const std::string& before) = 0;
  // The bytes that will replace before, just before the file is replaced.
  virtual void Prepare(const std::string& before, const std::string& after) = 0;
  // After the replacement (true) or after it failed (false, the file as it
  // was). Must not raise.
  virtual void Finish(bool replaced) noexcept = 0;
};

class WebServerConfiguration {
 public:
  // Computes the INI path: System uses <appweb>/ZorvSystemWebServer.ini, or
  // the safe-mode appweb directory while the regular file
  // /etc/pellar/safemode exists; Application and Application64 share
  // <appweb>/ZorvWebAppServer.ini; any other name gets the appweb directory
  // itself with a trailing "/" (which no INI operation can read). All under
  // the system root.
  // Exceptions of the safe-mode file test pass to the caller.
  explicit WebServerConfiguration(std::wstring_view name);
  WebServerConfiguration(const WebServerConfiguration&) = delete;
  WebServerConfiguration& operator=(const WebServerConfiguration&) = delete;
  virtual ~WebServerConfiguration() = default;

  const std::string& Path() const { return path_; }

  // False for "Application"; otherwise whether the path names an existing
  // regular file. Exceptions of the file test pass to the caller.
  bool IsListed() const;

  // Whether a client may toggle between 32- and 64-bit application servers
  // (never on this platform; the listing marks every listed name with "+").
  bool IsToggleable() const { return false; }

  // Always kNoError. *answer: true for System; for Application and
  // Application64 whether the named mutex "ZorvApplicationWebServer" /
  // "ZorvApplicationWebServer64" is held (the server runs); unchanged for
  // other names. Exceptions of the mutex probe pass to the caller.
  ResultCode IsEnabled(bool* answer) const;

  // Runs the configuration tool with "--set"
  // "section=KELRT,token=WebAppServer.Enabled,value=True|False" and waits.
  // kOperationNotPermitted for System (tool not run) and when the tool
  // is missing or exits non-zero; kFatalError when no child process
  // can be created; kNoError otherwise.
  ResultCode SetEnabled(bool enabled) const;

  // Renders the configuration as WebServerConfig XML into buffer. *size is
  // the capacity on entry; on kNoError it is the text length (no
  // terminator written). kBufferOverrun when the text does not fit
  // (buffer and *size untouched), kFileSystemError when the file
  // cannot be read, kInvalidConfigurationFile for a malformed file,
  // kFatalError for any other failure.
  // With fileBytes, the rendered text and *fileBytes come from one reading
  // of the file (so a version taken of them belongs to that text).
  ResultCode GetConfigXml(char* buffer, std::uint32_t* size,
                          std::string* fileBytes = nullptr) const;

  // Applies a posted WebServerConfig document and saves the file. The
  // document is read first; the file's process-wide lock is held only while
  // the file is loaded, changed and saved. kFileSystemError when the
  // file cannot be read or written, kConfigurationFileParseError for a
  // malformed file or a document that is not well-formed XML (empty
  // included), or when the resulting configuration could not be rendered
  // (ServerConfigFile::RenderXml's checks), kBufferOverrun when it
  // would not render within kConfigXmlLimit bytes
  // (ServerConfigFile::XmlSizeBound), kFatalError for other failures
  // (a bad port, ...). Nothing is saved unless the whole document applied
  // and the result can be read back.
  // With observer, it sees the change as ConfigChangeObserver says; a code
  // its Check returns is returned as it is.
  ResultCode SetConfigXml(const char* data, std::size_t length,
                          ConfigChangeObserver* observer = nullptr) const;

  // Replaces the file by exactly bytes, under the same lock and with the
  // same observer calls as SetConfigXml, once bytes proved to be a
  // configuration: kInvalidConfigurationFile when they do not load or render
  // (ServerConfigFile::RenderXml's checks), kBufferOverrun when their
  // document passes kConfigXmlLimit, kFileSystemError when the file cannot
  // be read or written, kFatalError for other failures.
  ResultCode ReplaceConfig(const std::string& bytes,
                           ConfigChangeObserver* observer = nullptr) const;

  // The lock file of the configuration file: "<Path()>.lock".
  std::string LockPath() const { return path_ + ".lock"; }

  // Switching between 32- and 64-bit servers is not available: always
  // kOperationNotPermitted.
  static ResultCode ToggleAppServers() { return kOperationNotPermitted; }

 private:
  enum class Instance { kSystem, kApplication, kApplication64, kOther };

  Instance instance_;
  std::string path_;
};

}  // namespace ws::runtime::sysAdmin
