#include "platform/host/ReceiveTap.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace ws::platform::runtime {
namespace {

// Sockets and sessions share one table: a socket's key is odd, a session's
// (an aligned pointer) even.
std::uintptr_t SocketKey(int fd) { return (static_cast<std::uintptr_t>(fd) << 1) | 1; }
std::uintptr_t SessionKey(void* session) { return reinterpret_cast<std::uintptr_t>(session); }

struct Taps {
  std::shared_mutex mutex;
  std::unordered_map<std::uintptr_t, StreamScreen*> screens;
  std::atomic<std::size_t> count{0};  // lets calls pass without the lock while none is tapped
};

Taps& TheTaps() {
  static Taps* taps = new Taps;  // never destroyed: receives may run during exit
  return *taps;
}

void Tap(std::uintptr_t key, StreamScreen* screen) {
  Taps& taps = TheTaps();
  std::unique_lock<std::shared_mutex> lock(taps.mutex);
  taps.screens[key] = screen;
  taps.count.store(taps.screens.size());
}

void Untap(std::uintptr_t key, const StreamScreen* screen) {
  Taps& taps = TheTaps();
  std::unique_lock<std::shared_mutex> lock(taps.mutex);
  auto it = taps.screens.find(key);
  if (it != taps.screens.end() && it->second == screen) taps.screens.erase(it);
  taps.count.store(taps.screens.size());
}

void Observe(std::uintptr_t key, const void* data, ssize_t size) {
  if (size <= 0) return;
  Taps& taps = TheTaps();
  if (taps.count.load(std::memory_order_relaxed) == 0) return;
  StreamScreen* screen = nullptr;
  {
    std::shared_lock<std::shared_mutex> lock(taps.mutex);
    auto it = taps.screens.find(key);
    if (it == taps.screens.end()) return;
    screen = it->second;
  }
  // Only the connection's own thread receives on it and untaps it.
  screen->Feed(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

template <typename Function>
Function Next(const char* name) {
  void* next = dlsym(RTLD_NEXT, name);
  if (next == nullptr) {
    std::fprintf(stderr, "fatal: %s not found\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(next);
}

}  // namespace

void TapSocket(int fd, StreamScreen* screen) { Tap(SocketKey(fd), screen); }
void UntapSocket(int fd, const StreamScreen* screen) { Untap(SocketKey(fd), screen); }
void TapTlsSession(void* session, StreamScreen* screen) { Tap(SessionKey(session), screen); }
void UntapTlsSession(void* session, const StreamScreen* screen) {
  Untap(SessionKey(session), screen);
}

}  // namespace ws::platform::runtime

using ws::platform::runtime::Next;
using ws::platform::runtime::Observe;
using ws::platform::runtime::SessionKey;
using ws::platform::runtime::SocketKey;

extern "C" {

__attribute__((visibility("default"))) ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  using Recv = ssize_t (*)(int, void*, size_t, int);
  static const Recv next = Next<Recv>("recv");
  const ssize_t got = next(fd, buffer, size, flags);
  if ((flags & MSG_PEEK) == 0) Observe(SocketKey(fd), buffer, got);
  return got;
}

// GnuTLS's own reads of a tapped socket (the encrypted records) come through
// recv() too; they are not fed, since only sessions are tapped for TLS.
__attribute__((visibility("default"))) ssize_t gnutls_record_recv(void* session, void* data,
                                                                  size_t size) {
  using RecordRecv = ssize_t (*)(void*, void*, size_t);
  static const RecordRecv next = Next<RecordRecv>("gnutls_record_recv");
  const ssize_t got = next(session, data, size);
  Observe(SessionKey(session), data, got);
  return got;
}

}  // extern "C"
