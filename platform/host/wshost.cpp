// wshost: the web-server process. Loads the plug-ins, serves HTTP, and stops
// in order on SIGINT or SIGTERM; SIGHUP calls the plug-ins' Init again.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/RuntimeKey.h"
#include "platform/host/HostOptions.h"
#include "platform/host/HostServer.h"
#include "platform/runtime/PlatformError.h"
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
    ZORV_THROW(PlatformError("cannot resolve " + path + ": " + std::strerror(errno)));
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
    if (!out) ZORV_THROW(PlatformError("cannot write port file " + tmp));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    ZORV_THROW(PlatformError("cannot write port file " + path + ": " + std::strerror(errno)));
  }
}

// Signals reach the control thread through a pipe: the handler only writes
// the signal's number. Nothing is blocked in any thread, so the processes a
// plug-in starts begin with an empty signal mask (exec resets the handlers).
int g_signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  ssize_t ignored = write(g_signalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

extern "C" void IgnoreSignal(int) {}

void InstallSignalHandlers() {
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ZORV_THROW(
        PlatformError(std::string("cannot create the signal pipe: ") + std::strerror(errno)));
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = &OnSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // A peer that goes away gives EPIPE instead of ending the process; a
  // handler rather than SIG_IGN so that started tools get the default back.
  action.sa_handler = &IgnoreSignal;
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

// The next signal taken from the pipe (SIGINT, SIGTERM or SIGHUP).
int WaitForSignal() {
  for (;;) {
    pollfd p{g_signalPipe[0], POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return SIGTERM;
    unsigned char byte = 0;
    if (read(g_signalPipe[0], &byte, 1) == 1) return byte;
  }
}

// What the plug-ins lack when a part of the platform is missing.
void ReportMissingPlatformParts() {
  std::string library = zorv::qor::osdep::AuthLibraryDir() + "/libzorvauth.so";
  if (access(library.c_str(), R_OK) != 0) {
    LogLine("warning: the authentication library " + library +
            " is missing: GetZorvWebCer and SetZorvWebCer will answer 503");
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
    options = ParseHostOptions(argc, argv, ExecutableDir() + "/../lib/libws_sysadmin.so",
                               ExecutableDir() + "/../share/sysadmin/console");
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
      ZORV_THROW(PlatformError("--sysroot: " + root + " is not a directory"));
    }
    setenv("ZORVSYSROOT", root.c_str(), 1);
  }

  InstallSignalHandlers();

  LoadRuntimeKey();
  ReportUsers(options.allowAnonymous);
  ReportMissingPlatformParts();

  // The console's files are read while the plug-ins load.
  std::future<ConsoleFiles> console =
      std::async(std::launch::async, ReadConsoleFiles, options.consoleDir);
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
  server.Start(std::move(console));
  if (options.portFile) WritePortFile(*options.portFile, server.Port());
  std::string shown = options.address.find(':') != std::string::npos ? "[" + options.address + "]"
                                                                     : options.address;
  std::printf("listening on %s://%s:%u\n", server.Scheme(), shown.c_str(),
              static_cast<unsigned>(server.Port()));
  std::fflush(stdout);

  for (;;) {
    int sig = WaitForSignal();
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
    std::fprintf(stderr,
                 "wshost: warning: no C.UTF-8 locale; non-ASCII file names do not convert\n");
  }
  try {
    return RunHost(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wshost: %s\n", e.what());
    return 1;
  }
}
