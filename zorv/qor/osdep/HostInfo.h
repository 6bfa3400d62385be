// HostInfo: the host's network adapters with a hardware address, each MAC
// text kept beside the adapter's IP addresses, re-read at most once per
// cache period (default 10 s; "LocalAdapterCacheTimeoutSeconds" in section
// "Shared" of /etc/pellar/lumen.ini under the system root, read once at
// construction). One process-wide instance is reached through GetHostInfo.
// Thread safety: every access to the process-wide instance goes through the
// recursive host-info mutex (GetHostInfo and GetMacAddresses take it). A
// HostInfo built by hand is used by one thread at a time.
#pragma once

#include <memory>

#include "zorv/qor/StringBase.h"
#include "zorv/qor/Timestamp.h"
#include "zorv/qor/Vector.h"
#include "zorv/qor/osdep/HostLookup.h"
#include "zorv/qor/osdep/IPAddress.h"
#include "zorv/qor/osdep/Mutex.h"
#include "zorv/qor/osdep/SocketInit.h"

namespace zorv::qor::osdep {

class HostInfo {
 public:
  // Reads the cache period. When enabled, also resolves the host's own name
  // (any family, canonical name): its addresses that are neither loopback
  // nor unspecified stand (with the all-zero MAC) until the first refresh;
  // a failed lookup keeps a fallback entry {host name, 127.0.0.1} instead.
  // Never raises for a missing or bad setting or a failed lookup.
  explicit HostInfo(bool enabled);
  virtual ~HostInfo();
  HostInfo(const HostInfo&) = delete;
  HostInfo& operator=(const HostInfo&) = delete;

  // Re-reads the adapters when the wall clock has moved (either way) by more
  // than the cache period since the last refresh; the first call always
  // reads. Nothing when not enabled. getifaddrs or socket failures keep the
  // old lists and refresh time; a failed SIOCGIFHWADDR leaves that adapter
  // without a MAC (and so without rows). Afterwards the lists hold one row
  // per address of every adapter with a MAC (adapters in name order, letter
  // case ignored), then the two loopback rows (all-zero MAC, 127.0.0.1 and
  // ::1).
  void RefreshAdapters();

  bool IsEnabled() const { return enabled_; }
  // Whole seconds.
  const Timestamp& CachePeriod() const { return cachePeriod_; }
  // Timestamp::NoTime() before the first refresh.
  const Timestamp& LastRefresh() const { return lastRefresh_; }
  // Parallel lists: MacList()[i] is the MAC text of the adapter owning
  // Addresses()[i].
  const Vector<IPAddress>& Addresses() const { return addresses_; }
  const Vector<WideString>& MacList() const { return macs_; }
  // "localhost", the host name and the canonical names, each once.
  const Vector<WideString>& HostNames() const { return hostNames_; }

 private:
  struct HostEntry {
    WideString name;
    IPAddress address;
  };
  void ResolveHostName(const WideString& name, const IPAddress& fallback);
  void AddHostName(const WideString& name);

  Vector<IPAddress> addresses_;
  Vector<WideString> macs_;
  Vector<WideString> hostNames_;
  std::unique_ptr<HostLookup> lookup_;
  std::unique_ptr<HostEntry> fallback_;
  bool enabled_;
  std::unique_ptr<SocketInit> socketInit_;  // only when enabled
  Timestamp lastRefresh_;
  Timestamp cachePeriod_;
};

// The recursive mutex that guards the process-wide HostInfo.
Mutex& HostInfoMutex();

// The process-wide HostInfo, created by the first call with that call's
// enabled flag (later flags are ignored). Lives until the library is
// unloaded.
HostInfo& GetHostInfo(bool enabled);

// Under the host-info mutex: refreshes hostInfo when due, then returns its
// MAC texts that are not "00:00:00:00:00:00", each once, in list order. May
// be empty (no adapter with a hardware address, or not enabled).
Vector<WideString> GetMacAddresses(HostInfo& hostInfo);

// gethostname(2) as wide text, or "localhost" when it fails.
WideString GetHostName();

}  // namespace zorv::qor::osdep
