// A private system root for the web server fuzz drivers, made once per
// process (ZORVSYSROOT), with the System instance's INI path and helpers to
// write, read and check files and XML.
#ifndef FUZZ_WEBSERVER_FUZZSYSTEMROOT_H
#define FUZZ_WEBSERVER_FUZZSYSTEMROOT_H

#include <expat.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "protocol/ResultCode.h"
#include "webserver/WebServerConfiguration.h"

namespace fuzzwebserver {

// The System instance's INI file inside a fresh system root.
inline const std::string& SystemIni() {
  static const std::string path = [] {
    char pattern[] = "/tmp/ws-webserver-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    setenv("ZORVSYSROOT", pattern, 1);
    const std::string command = std::string("mkdir -p '") + pattern + "/etc/pellar/appweb' '" +
                                pattern + "/mnt/userfs/etc/pellar/appweb' '" + pattern +
                                "/var/tmp/pellar/shared/mutex'";
    if (std::system(command.c_str()) != 0) std::abort();
    static std::string root = pattern;
    std::atexit([] { std::system(("rm -rf '" + root + "'").c_str()); });
    return ws::runtime::sysAdmin::WebServerConfiguration(L"System").Path();
  }();
  return path;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) std::abort();
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when expat reads text as one well-formed document.
inline bool IsWellFormed(const std::string& text) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) std::abort();
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// Renders the System instance: kNoError with well-formed XML, or
// kInvalidConfigurationFile, or kFileSystemError for a file the
// INI reader refuses to read (a UTF-16 or UTF-32 byte-order mark); anything
// else stops the process.
inline std::int32_t RenderChecked() {
  static std::string buffer(1 << 20, '\0');
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  const std::int32_t rc =
      ws::runtime::sysAdmin::WebServerConfiguration(L"System").GetConfigXml(&buffer[0], &size);
  if (rc == ws::runtime::sysAdmin::kInvalidConfigurationFile) return rc;
  if (rc == ws::runtime::sysAdmin::kFileSystemError) {
    const std::string text = ReadText(SystemIni());
    if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0 ||
        text.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0) {
      return rc;
    }
  }
  if (rc != ws::runtime::sysAdmin::kNoError) std::abort();
  if (!IsWellFormed(buffer.substr(0, size))) std::abort();
  return rc;
}

}  // namespace fuzzwebserver

#endif  // FUZZ_WEBSERVER_FUZZSYSTEMROOT_H
