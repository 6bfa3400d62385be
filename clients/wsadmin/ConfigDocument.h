// A web server's configuration as wsadmin sees it: the WebServerConfig XML
// the controller sends (default listener and virtual hosts) read into a
// value, the edits of `vhost` and `listener` with their checks, what posting
// a document would do to a configuration, and the differences between two
// configurations. Pure functions on values; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/wsadmin/Failure.h"

namespace wsadmin {

struct VirtualHostEntry {
  std::string name;
  std::string address;
  std::uint32_t port = 0;
  bool ssl = false;
  std::string certificate;  // only meaningful with ssl
  std::string key;          // only meaningful with ssl
  bool remove = false;      // a posted element with Remove="true"

  bool operator==(const VirtualHostEntry& o) const;
  bool operator!=(const VirtualHostEntry& o) const { return !(*this == o); }
};

struct Listener {
  bool enabled = true;
  std::uint32_t port = 0;
  bool operator==(const Listener& o) const { return enabled == o.enabled && port == o.port; }
  bool operator!=(const Listener& o) const { return !(*this == o); }
};

struct ConfigDocument {
  // The default listener; absent when the document sets none (a posted
  // document without Listen elements, or whose Listen ports are all taken by
  // later virtual hosts).
  std::optional<Listener> listener;
  std::vector<VirtualHostEntry> hosts;  // in document order
};

// A document that cannot be read, or an edit that is refused; what() is the
// message for the user.
class ConfigError : public Error {
 public:
  using Error::Error;
};

// Reads a WebServerConfig document the way the controller reads a posted one:
// Listen elements count only inside GlobalDirectives, and the listener is the
// smallest listed port that no later VirtualHost claims (the first Listen of
// a port gives its enabled state, which is true unless Enabled is "False");
// a VirtualHost takes HostName, HostIP and HostPort, SSL is on only when the
// SSL element says Enabled="True", and the certificate paths come only from
// Certificate and CertificateKey inside SSL; Remove="True" marks a removal.
// Values "True" and "False" compare without regard to case. Raises
// ConfigError for a document that is not well-formed XML (the message names
// the line), a port that is not a decimal number from 0 to 65535, a
// VirtualHost without HostName, or a text longer than kMaxConfigText bytes.
constexpr std::size_t kMaxConfigText = 1 << 20;
ConfigDocument ParseConfig(const std::string& xml);

// The document in the controller's own layout, attribute values escaped as
// the service escapes them (EscapeXmlAttribute). Hosts marked remove are
// written as removals. A document without listener has no GlobalDirectives
// element.
std::string RenderConfig(const ConfigDocument& doc);

// What posting `posted` does to `current`, host by host in posted order: a
// removal drops the host of that name (when there is one); another element
// replaces the host of that name in its place or is appended; the listener
// is replaced when the posted document sets one.
ConfigDocument ApplyPosted(const ConfigDocument& current, const ConfigDocument& posted);

struct HostChange {
  std::string name;
  std::vector<std::string> fields;  // "port 81 -> 82", ...
};

struct ConfigChanges {
  std::vector<VirtualHostEntry> added;
  std::vector<HostChange> changed;
  std::vector<std::string> removed;
  std::optional<Listener> listenerBefore;  // both set when the listener changed
  std::optional<Listener> listenerAfter;

  bool Empty() const {
    return added.empty() && changed.empty() && removed.empty() && !listenerAfter;
  }
};

// The differences from before to after (hosts matched by name).
ConfigChanges DiffConfig(const ConfigDocument& before, const ConfigDocument& after);
// One line per change, "added host NAME (ADDRESS:PORT, SSL)" and the like;
// "no changes" when there are none.
std::string DescribeChanges(const ConfigChanges& changes);
// The changes as one JSON object {"added":[...],"changed":[...],
// "removed":[...],"listener":{...} or null}.
std::string ChangesJson(const ConfigChanges& changes);
// The configuration as a JSON object {"listener":{...},"hosts":[...]}.
std::string ConfigJson(const ConfigDocument& doc);

// The smallest document that turns `before` into `after` when posted:
// changed and new hosts in full, removed ones as removals, the listener only
// when it changed.
std::string RenderDelta(const ConfigDocument& before, const ConfigDocument& after);

// The changes of one `vhost add` or `vhost set`. Absent fields stay as they
// are (add: address "0.0.0.0", no SSL).
struct HostEdit {
  std::optional<std::int64_t> port;
  std::optional<std::string> address;
  std::optional<bool> ssl;
  std::optional<std::string> certificate;
  std::optional<std::string> key;
};

// Each returns the edited copy of doc, or raises ConfigError with the reason:
// a name that is (add) or is not (set, remove) a host of doc; a host that
// breaks the rules of HostRules.h (name, address, port, SSL paths); a port
// that the listener or another host already uses; a path given while SSL
// stays off.
ConfigDocument AddHost(const ConfigDocument& doc, const std::string& name, const HostEdit& edit);
ConfigDocument SetHost(const ConfigDocument& doc, const std::string& name, const HostEdit& edit);
ConfigDocument RemoveHost(const ConfigDocument& doc, const std::string& name);
// The listener set to port (and enabled state, when given). Refused like
// the host edits for a port outside 1 to 65535 or used by a host, and for a
// document without listener.
ConfigDocument SetListener(const ConfigDocument& doc, std::int64_t port,
                           std::optional<bool> enabled);

}  // namespace wsadmin
