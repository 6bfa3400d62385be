#include "zorv/qor/osdep/HostInfo.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ini/IniText.h"
#include "zorv/qor/osdep/AdapterTable.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace zorv::qor::osdep {
namespace {

constexpr int64_t kDefaultCacheSeconds = 10;

Timestamp ReadCachePeriod() {
  ::zorv::ini::IniTextPtr document(::zorv::ini::CreateIniText());
  if (!document) return Timestamp::FromSeconds(kDefaultCacheSeconds);
  uint32_t seconds = 0;
  if (::zorv::ini::ReadFile(document.get(), LumenIniPath().c_str()) == 0 &&
      ::zorv::ini::GetUnsigned(document.get(), "Shared", "LocalAdapterCacheTimeoutSeconds",
                               &seconds) == 1) {
    return Timestamp::FromSeconds(seconds);
  }
  return Timestamp::FromSeconds(kDefaultCacheSeconds);
}

// Whether |a - b| <= period, on the 128-bit values as unsigned numbers,
// wrapping like the time stamp arithmetic (no __int128 on 32-bit targets).
bool WithinPeriod(const Timestamp& a, const Timestamp& b, const Timestamp& period) {
  Timestamp difference = a - b;
  if (difference.IsNegative()) difference = -difference;
  const uint64_t high = static_cast<uint64_t>(difference.High());
  const uint64_t periodHigh = static_cast<uint64_t>(period.High());
  return high < periodHigh || (high == periodHigh && difference.Low() <= period.Low());
}

struct InterfaceList {
  ifaddrs* list = nullptr;
  ~InterfaceList() {
    if (list != nullptr) freeifaddrs(list);
  }
};

struct Socket {
  int fd = -1;
  ~Socket() {
    // close is not repeated on EINTR: the descriptor is released anyway.
    if (fd != -1) close(fd);
  }
};

// Created when the library is loaded, destroyed when it is unloaded (the
// instance first, under the mutex).
struct HostInfoStatics {
  Mutex mutex;
  std::unique_ptr<HostInfo> instance;
  ~HostInfoStatics() {
    MutexLock guard(mutex);
    instance.reset();
  }
};
HostInfoStatics gStatics;

}  // namespace

HostInfo::HostInfo(bool enabled)
    : enabled_(enabled),
      lastRefresh_(Timestamp::NoTime()),
      cachePeriod_(Timestamp::FromSeconds(kDefaultCacheSeconds)) {
  cachePeriod_ = ReadCachePeriod();
  if (!enabled_) return;
  socketInit_.reset(new SocketInit());
  const uint8_t localhost[4] = {127, 0, 0, 1};
  ResolveHostName(GetHostName(), IPAddress::FromBytes(IPAddress::FamilyIPv4, localhost, 4));
  AddHostName(WideString(L"localhost"));
  char name[256];
  if (gethostname(name, sizeof name) == 0) {
    name[sizeof name - 1] = '\0';
    AddHostName(WideString(name));
  }
  addresses_.Reserve(5);
  macs_.Reserve(5);
}

HostInfo::~HostInfo() = default;

void HostInfo::AddHostName(const WideString& name) {
  for (const WideString& known : hostNames_) {
    if (known.EqualsNoCase(name)) return;
  }
  hostNames_.PushBack(name);
}

void HostInfo::ResolveHostName(const WideString& name, const IPAddress& fallback) {
  try {
    lookup_.reset(new HostLookup(name, 1 | HostLookup::RequestCanonicalName));
  } catch (const NotResolvedException&) {
    fallback_.reset(new HostEntry{name, fallback});
    return;
  }
  for (const IPAddress& address : lookup_->GetAddresses()) {
    if (address.GetFamily() == IPAddress::FamilyNone) continue;
    if (address.IsUnspecified() || address.IsLoopback()) continue;
    bool known = false;
    for (const IPAddress& existing : addresses_) known = known || existing == address;
    if (known) continue;
    addresses_.PushBack(address);
    macs_.PushBack(WideString(kNoMacAddress));
  }
  for (const WideString& canonical : lookup_->GetCanonicalNames()) AddHostName(canonical);
}

void HostInfo::RefreshAdapters() {
  if (!enabled_) return;
  const Timestamp now = CurrentTime();
  if (WithinPeriod(now, lastRefresh_, cachePeriod_)) return;

  InterfaceList interfaces;
  int result;
  do result = getifaddrs(&interfaces.list);
  while (result != 0 && errno == EINTR);
  if (result != 0) return;

  Socket probe;
  do probe.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  while (probe.fd == -1 && errno == EINTR);
  if (probe.fd == -1) return;

  AdapterTable table;
  for (const ifaddrs* entry = interfaces.list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr) continue;
    const NarrowString name(entry->ifa_name);
    switch (entry->ifa_addr->sa_family) {
      case AF_INET:
        table.AddAddress(name, IPAddress::FromSocketAddress(entry->ifa_addr, sizeof(sockaddr_in)));
        break;
      case AF_INET6:
        table.AddAddress(name, IPAddress::FromSocketAddress(entry->ifa_addr, sizeof(sockaddr_in6)));
        break;
      case AF_PACKET: {
        ifreq request;
        std::memset(&request, 0, sizeof request);
        std::strncpy(request.ifr_name, entry->ifa_name, IFNAMSIZ - 1);
        int answer;
        do answer = ioctl(probe.fd, SIOCGIFHWADDR, &request);
        while (answer != 0 && errno == EINTR);
        if (answer != 0) break;
        table.SetMacAddress(
            name, FormatMacAddress(reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data)));
        break;
      }
      default:
        break;
    }
  }

  Vector<WideString> macs;
  Vector<IPAddress> addresses;
  table.AppendRows(macs, addresses);
  macs.PushBack(WideString(kNoMacAddress));
  addresses.PushBack(IPAddress::Parse(NarrowString("127.0.0.1")));
  macs.PushBack(WideString(kNoMacAddress));
  addresses.PushBack(IPAddress::Parse(NarrowString("::1")));

  lastRefresh_ = now;
  macs_ = std::move(macs);
  addresses_ = std::move(addresses);
}

Mutex& HostInfoMutex() { return gStatics.mutex; }

HostInfo& GetHostInfo(bool enabled) {
  MutexLock guard(gStatics.mutex);
  if (!gStatics.instance) gStatics.instance.reset(new HostInfo(enabled));
  return *gStatics.instance;
}

Vector<WideString> GetMacAddresses(HostInfo& hostInfo) {
  MutexLock guard(gStatics.mutex);
  hostInfo.RefreshAdapters();
  return DistinctMacAddresses(hostInfo.MacList());
}

WideString GetHostName() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return WideString(L"localhost");
  name[sizeof name - 1] = '\0';
  return WideString(name);
}

}  // namespace zorv::qor::osdep
