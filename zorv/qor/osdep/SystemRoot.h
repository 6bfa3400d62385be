// The system root: the one unit that spells the fixed absolute system paths
// of the product and of the platform around it.
//
// When the environment variable ZORVSYSROOT holds an absolute path, every
// fixed path is taken under it ("$ZORVSYSROOT/etc/pellar/appweb"); unset,
// empty or relative, the paths are used as they are. The variable is read on
// every call, so a test may set it before it starts the code under test.
// Paths that come from other settings (environment variables naming
// directories, the content of share.dir) are never prefixed.
// Thread safety: every function may be called from several threads, as long
// as nobody changes the environment at the same time.
#pragma once

#include <string>

namespace zorv::qor::osdep {

// The root prefix without a trailing '/': the value of ZORVSYSROOT when it
// is absolute, otherwise "".
std::string SystemRootPrefix();

// absolutePath (which must start with '/') under the system root.
std::string SystemPath(const char* absolutePath);

// The fixed paths, each under the system root.
std::string EtcPellarDir();        // /etc/pellar
std::string AppWebDir();           // /etc/pellar/appweb
std::string SafeModeMarkerPath();  // /etc/pellar/safemode
std::string SafeModeAppWebDir();   // /mnt/userfs/etc/pellar/appweb
std::string ConfigToolPath();      // /usr/local/pellar/bin/zorvrtcfg
std::string LumenIniPath();        // /etc/pellar/lumen.ini
std::string ShareDirFilePath();    // /etc/pellar/share/share.dir
std::string SharedTempDir();       // /var/tmp/pellar/shared
std::string LocalDataDir();        // /var/local/pellar
std::string PellarShareDir();      // /usr/local/pellar/share
std::string RealTimeFlagPath();    // /sys/kernel/realtime

// Fixed paths of the platform stand-ins.
std::string ServicesRegistryPath();  // /var/local/pellar/webservices/registry.ini
std::string ApiKeyStorePath();       // /etc/pellar/ws_apikey
std::string RuntimeKeyPath();        // /etc/pellar/ws_runtime.key
std::string AuthLibraryDir();        // /usr/local/pellar/share/ZorvAuth
std::string ConfigToolIniPath();     // /etc/pellar/zorvrt.ini

// The plug-in's change journal (created on first use, mode 0700).
std::string HistoryDir();  // /var/local/pellar/sysadmin/history

}  // namespace zorv::qor::osdep
