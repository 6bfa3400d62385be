/*
 * Builds the fixed system paths by putting an optional prefix from ZORVSYSROOT in front of
 * constant absolute paths. RootPrefix reads and tidies the variable, SystemPath joins it to a
 * path, and the named functions below each supply one constant. Nothing is cached, so each call
 * follows the environment as it is then.
 */
#include "zorv/qor/osdep/SystemRoot.h"

#include <cstdlib>
#include <string_view>

namespace zorv::qor::osdep {

namespace {

// The root prefix as SystemRootPrefix describes it, pointing into the
// environment.
std::string_view RootPrefix() {
  const char* root = std::getenv("ZORVSYSROOT");
  if (root == nullptr || root[0] != '/') return std::string_view();
  std::string_view prefix(root);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
  // "/" and "//" both end up here as "/"; keeping it would turn "/etc" into "//etc".
  if (prefix == "/") return std::string_view();
  return prefix;
}

}  // namespace

// Returns a copy, because the view may dangle once the environment changes.
std::string SystemRootPrefix() { return std::string(RootPrefix()); }

std::string SystemPath(const char* absolutePath) {
  const std::string_view prefix = RootPrefix();
  // A null path counts as empty and yields the prefix alone; a string_view must not be built from
  // a null pointer.
  const std::string_view tail = absolutePath == nullptr ? std::string_view() : absolutePath;
  std::string path;
  path.reserve(prefix.size() + tail.size());
  // No separator is inserted, so the tail has to bring its own leading '/'.
  path.append(prefix).append(tail);
  return path;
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
std::string HistoryDir() { return SystemPath("/var/local/pellar/sysadmin/history"); }

}  // namespace zorv::qor::osdep
