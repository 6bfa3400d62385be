#include "platform/host/ReceiveTap.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace ws::platform::runtime {
namespace {

// Sockets and sessions share one table: a socket's key is odd, a session's
// (an aligned pointer) even.
std::uintptr_t SocketKey(int fd) { return (static_cast<std::uintptr_t>(fd) << 1) | 1; }
std::uintptr_t SessionKey(void* session) { return reinterpret_cast<std::uintptr_t>(session); }

// Sockets below this number are also found without the lock, in slots by
// descriptor that are made a block at a time when first needed.
constexpr std::size_t kSlotBlock = 1024;
constexpr std::size_t kSlotBlocks = 1024;

struct Taps {
  std::shared_mutex mutex;
  std::unordered_map<std::uintptr_t, StreamScreen*> screens;
  // Each socket's entry in screens, mirrored: written under the lock, read
  // by the receives without it.
  std::array<std::atomic<std::atomic<StreamScreen*>*>, kSlotBlocks> slots{};
  std::atomic<std::size_t> count{0};  // lets calls pass without the lock while none is tapped
  // Taps whose oversized head waits for the answer to a request before it;
  // only while there is one does a receive that brought nothing look.
  std::unordered_set<std::uintptr_t> waiting;
  std::atomic<std::size_t> waitingCount{0};
};

Taps& TheTaps() {
  static Taps* taps = new Taps;  // never destroyed: receives may run during exit
  return *taps;
}

// The mirror slot of a socket's key, or nullptr (a session's key, a
// descriptor past the slots, or a block not made and make false).
bool Mirrored(std::uintptr_t key) {
  return (key & 1) != 0 && (key >> 1) < kSlotBlock * kSlotBlocks;
}

std::atomic<StreamScreen*>* Slot(Taps& taps, std::uintptr_t key, bool make) {
  if (!Mirrored(key)) return nullptr;
  const std::size_t fd = key >> 1;
  std::atomic<std::atomic<StreamScreen*>*>& block = taps.slots[fd / kSlotBlock];
  std::atomic<StreamScreen*>* slots = block.load(std::memory_order_acquire);
  if (slots == nullptr && make) {
    slots = new std::atomic<StreamScreen*>[kSlotBlock]();  // kept for good, as the table
    block.store(slots, std::memory_order_release);
  }
  return slots != nullptr ? &slots[fd % kSlotBlock] : nullptr;
}

void Tap(std::uintptr_t key, StreamScreen* screen) {
  Taps& taps = TheTaps();
  std::unique_lock<std::shared_mutex> lock(taps.mutex);
  taps.screens[key] = screen;
  if (std::atomic<StreamScreen*>* slot = Slot(taps, key, true)) {
    slot->store(screen, std::memory_order_release);
  }
  taps.count.store(taps.screens.size());
}

void Untap(std::uintptr_t key, const StreamScreen* screen) {
  Taps& taps = TheTaps();
  std::unique_lock<std::shared_mutex> lock(taps.mutex);
  auto it = taps.screens.find(key);
  if (it != taps.screens.end() && it->second == screen) {
    taps.screens.erase(it);
    if (std::atomic<StreamScreen*>* slot = Slot(taps, key, false)) {
      slot->store(nullptr, std::memory_order_release);
    }
    taps.waiting.erase(key);
    taps.waitingCount.store(taps.waiting.size());
  }
  taps.count.store(taps.screens.size());
}

void SetWaiting(std::uintptr_t key, bool waiting) {
  Taps& taps = TheTaps();
  std::unique_lock<std::shared_mutex> lock(taps.mutex);
  if (waiting) {
    taps.waiting.insert(key);
  } else {
    taps.waiting.erase(key);
  }
  taps.waitingCount.store(taps.waiting.size());
}

// The host's reply to a head over the screen's limits.
std::string HeadTooLargeReply() {
  const std::string body = std::string(StreamScreen::kHeadTooLarge) + "\n";
  char date[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) != nullptr) {
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  }
  return std::string("HTTP/1.1 431 Request Header Fields Too Large\r\nDate: ") + date +
         "\r\nConnection: close\r\nReason-Phrase: " + StreamScreen::kHeadTooLarge +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Feeds what a receive brought (size bytes; none when size <= 0) to the
// screen tapped on key. True when the receive must be reported as the end
// of the stream: the screen refused the head under way as too large and
// every request before it is answered, so its 431 goes out now (send).
template <typename Send>
bool Observe(std::uintptr_t key, const void* data, ssize_t size, Send send) {
  Taps& taps = TheTaps();
  if (taps.count.load(std::memory_order_relaxed) == 0) return false;
  if (size <= 0 && taps.waitingCount.load(std::memory_order_relaxed) == 0) return false;
  StreamScreen* screen = nullptr;
  if (Mirrored(key)) {
    std::atomic<StreamScreen*>* slot = Slot(taps, key, false);
    if (slot != nullptr) screen = slot->load(std::memory_order_acquire);
  } else {
    std::shared_lock<std::shared_mutex> lock(taps.mutex);
    auto it = taps.screens.find(key);
    if (it != taps.screens.end()) screen = it->second;
  }
  if (screen == nullptr) return false;
  // Only the connection's own thread receives on it and untaps it.
  // libmicrohttpd receives the next request's bytes only once it has
  // answered the one before, unless they came with that one's last bytes:
  // a head refused in a receive that began in an earlier request waits.
  const std::uint64_t began = screen->Request();
  if (size > 0) screen->Feed(static_cast<const char*>(data), static_cast<std::size_t>(size));
  const auto& refused = screen->Refused();
  if (!refused || refused->status != 431) return false;
  if (refused->request != began) {
    SetWaiting(key, true);
    return false;
  }
  if (taps.waitingCount.load(std::memory_order_relaxed) != 0) SetWaiting(key, false);
  const std::string reply = HeadTooLargeReply();
  send(reply);
  return true;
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
  if ((flags & MSG_PEEK) != 0) return got;
  const bool ended = Observe(SocketKey(fd), buffer, got, [fd](const std::string& reply) {
    // The reply is small and the socket's send buffer idle while a head is
    // read; what the client sent past the limit is read and dropped first
    // (a bounded amount), so that the close does not reset the reply away.
    char drop[4096];
    for (int i = 0; i < 16 && next(fd, drop, sizeof drop, MSG_DONTWAIT) > 0; ++i) {
    }
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  });
  return ended ? 0 : got;
}

// GnuTLS's own reads of a tapped socket (the encrypted records) come through
// recv() too; they are not fed, since only sessions are tapped for TLS.
__attribute__((visibility("default"))) ssize_t gnutls_record_recv(void* session, void* data,
                                                                  size_t size) {
  using RecordRecv = ssize_t (*)(void*, void*, size_t);
  static const RecordRecv next = Next<RecordRecv>("gnutls_record_recv");
  const ssize_t got = next(session, data, size);
  const bool ended = Observe(SessionKey(session), data, got, [session](const std::string& reply) {
    using RecordSend = ssize_t (*)(void*, const void*, size_t);
    static const RecordSend send = Next<RecordSend>("gnutls_record_send");
    (void)send(session, reply.data(), reply.size());
  });
  return ended ? 0 : got;
}

}  // extern "C"
