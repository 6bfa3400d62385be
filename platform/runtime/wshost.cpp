// wshost: the web-server process. Loads the plug-ins, serves HTTP, and stops
// in order on SIGINT or SIGTERM; SIGHUP calls the plug-ins' Init again.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/RuntimeKey.h"
#include "platform/runtime/HostOptions.h"
#include "platform/runtime/HostServer.h"
#include "platform/runtime/Request.h"
#include "platform/users/UserTable.h"
#include "service/host/SysAdminManager.h"
#include "zorv/qor/osdep/SystemRoot.h"

using namespace ws::platform::runtime;

namespace {

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string path(buf);
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string AbsolutePath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) {
    throw std::runtime_error("cannot resolve " + path + ": " + std::strerror(errno));
  }
  return buf;
}

// Written to a temporary file first so that a reader never sees half a number.
void WritePortFile(const std::string& path, std::uint16_t port) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    out.flush();
    if (!out) throw std::runtime_error("cannot write port file " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    throw std::runtime_error("cannot write port file " + path + ": " + std::strerror(errno));
  }
}

void LoadRuntimeKey() {
  std::string path = zorv::qor::osdep::RuntimeKeyPath();
  try {
    CryptoPP::SecByteBlock key = zorv::platform::crypto::LoadOrCreateRuntimeKey(path);
    SetRuntimeKey(key.data(), key.size());
  } catch (const std::exception& e) {
    LogLine(std::string("warning: no runtime key (") + e.what() +
            "); requests without a user cannot encrypt");
  }
}

void ReportUsers(bool allowAnonymous) {
  if (allowAnonymous) {
    LogLine("warning: --allow-anonymous: requests without credentials reach the services");
  }
  try {
    auto table =
        zorv::platform::users::UserTable::Load(zorv::qor::osdep::AuthLibraryDir() + "/data");
    if (table.Names().empty()) {
      LogLine("warning: the user table is empty; every login will be refused");
    }
  } catch (const std::exception& e) {
    LogLine(std::string("warning: user table: ") + e.what());
  }
}

int RunHost(int argc, char** argv) {
  HostOptions options;
  try {
    options = ParseHostOptions(argc, argv, ExecutableDir() + "/../lib/libws_sysadmin.so");
  } catch (const UsageError& e) {
    std::fprintf(stderr, "wshost: %s\n%s", e.what(), Usage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (options.sysroot) {
    std::string root = AbsolutePath(*options.sysroot);
    struct stat st;
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      throw std::runtime_error("--sysroot: " + root + " is not a directory");
    }
    setenv("ZORVSYSROOT", root.c_str(), 1);
  }

  // Signals are taken by the control thread only; every thread started from
  // here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  LoadRuntimeKey();
  ReportUsers(options.allowAnonymous);

  std::vector<MountedService> services;
  for (const ServiceMount& mount : options.services) {
    MountedService s;
    s.name = mount.name;
    s.descriptor = ServiceDescriptor::Load(ServiceDescriptor::PathFor(mount.path));
    s.plugin = std::make_unique<Plugin>(mount.path);
    services.push_back(std::move(s));
  }

  ws::zorvws::SysAdminManager manager;
  HostServer server(options, std::move(services), manager);
  server.Start();
  if (options.portFile) WritePortFile(*options.portFile, server.Port());
  std::string shown = options.address.find(':') != std::string::npos
                          ? "[" + options.address + "]"
                          : options.address;
  std::printf("listening on http://%s:%u\n", shown.c_str(), static_cast<unsigned>(server.Port()));
  std::fflush(stdout);

  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig == SIGHUP) {
      server.Reinit();
      continue;
    }
    LogLine(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // File names are UTF-8: the plug-ins convert them between narrow and wide
  // text through the character type, which the C locale limits to ASCII.
  // Only the character type changes; numbers and messages stay as in "C".
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    std::fprintf(stderr, "wshost: warning: no C.UTF-8 locale; non-ASCII file names do not convert\n");
  }
  try {
    return RunHost(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wshost: %s\n", e.what());
    return 1;
  }
}
