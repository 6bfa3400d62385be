#include "zorv/qor/osdep/SystemRoot.h"

#include <cstdlib>

namespace zorv::qor::osdep {

std::string SystemRootPrefix() {
  const char* root = std::getenv("ZORVSYSROOT");
  if (root == nullptr || root[0] != '/') return std::string();
  std::string prefix(root);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix == "/") return std::string();
  return prefix;
}

std::string SystemPath(const char* absolutePath) {
  return SystemRootPrefix() + (absolutePath == nullptr ? "" : absolutePath);
}

std::string EtcPellarDir() { return SystemPath("/etc/pellar"); }
std::string AppWebDir() { return SystemPath("/etc/pellar/appweb"); }
std::string SafeModeMarkerPath() { return SystemPath("/etc/pellar/safemode"); }
std::string SafeModeAppWebDir() { return SystemPath("/mnt/userfs/etc/pellar/appweb"); }
std::string ConfigToolPath() { return SystemPath("/usr/local/pellar/bin/zorvrtcfg"); }
std::string LumenIniPath() { return SystemPath("/etc/pellar/lumen.ini"); }
std::string ShareDirFilePath() { return SystemPath("/etc/pellar/share/share.dir"); }
std::string SharedTempDir() { return SystemPath("/var/tmp/pellar/shared"); }
std::string LocalDataDir() { return SystemPath("/var/local/pellar"); }
std::string PellarShareDir() { return SystemPath("/usr/local/pellar/share"); }
std::string RealTimeFlagPath() { return SystemPath("/sys/kernel/realtime"); }

std::string ServicesRegistryPath() {
  return SystemPath("/var/local/pellar/webservices/registry.ini");
}
std::string ApiKeyStorePath() { return SystemPath("/etc/pellar/ws_apikey"); }
std::string RuntimeKeyPath() { return SystemPath("/etc/pellar/ws_runtime.key"); }
std::string AuthLibraryDir() { return SystemPath("/usr/local/pellar/share/ZorvAuth"); }
std::string ConfigToolIniPath() { return SystemPath("/etc/pellar/zorvrt.ini"); }

}  // namespace zorv::qor::osdep
