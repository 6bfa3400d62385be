/*
 * Turns WebServerConfig XML into a ConfigDocument value, edits and compares such values, and
 * writes them back as XML, text or JSON. ParseConfig drives expat, whose callbacks OnStart, OnText
 * and OnEnd share one ParseState and report trouble through Fail, because the parser between them
 * and ParseConfig is C code. The edits copy the document, change the copy through ApplyEdit or
 * directly, and raise ConfigError before a half-changed value can reach the caller. DiffConfig and
 * RenderDelta pair hosts by name through FindHost, so the order of hosts makes no difference to
 * them.
 */
#include "clients/wsadmin/ConfigDocument.h"

#include <expat.h>

#include <algorithm>
#include <map>
#include <memory>

#include "clients/wsadmin/HostRules.h"
#include "clients/wsadmin/Json.h"
#include "zorv/qor/Ascii.h"
#include "zorv/qor/XmlEscape.h"

namespace wsadmin {
namespace {

using zorv::qor::EscapeXmlAttribute;

using zorv::qor::EqualsNoCaseAscii;

// Reads a port from document text; signs, blanks and line breaks are refused, so " 80" fails while
// "00080" gives 80. Zero passes here, unlike an edited port, which goes through CheckPort.
std::uint32_t ParsePort(const std::string& text) {
  // At most five digits get through, so std::stoul sees no more than 99999 and has no reason to
  // throw; "65536" passes this test and is refused by the range test below.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    ZORV_THROW(ConfigError("not a port number: \"" + text + "\""));
  }
  const unsigned long v = std::stoul(text);
  if (v > 65535) ZORV_THROW(ConfigError("not a port number: \"" + text + "\""));
  return static_cast<std::uint32_t>(v);
}

// What the expat callbacks remember between elements. The flags say which elements are open, since
// expat reports each start, text and end separately.
struct ParseState {
  // Borrowed from the unique_ptr in ParseConfig; Fail needs it for the line number and to stop the
  // parse.
  XML_Parser parser = nullptr;
  ConfigDocument doc;
  bool inGlobal = false;
  bool inListen = false;
  bool inHost = false;
  bool inSsl = false;
  bool listenEnabled = true;
  std::string listenText;
  // The VirtualHost being read; empty outside one and also inside a removal, whose child elements
  // are therefore ignored.
  std::optional<VirtualHostEntry> host;
  // Candidate listener ports with their enabled state, sorted by port so that the first entry is
  // the smallest.
  std::map<std::uint32_t, bool> listenPorts;
  std::string error;
};

// Expat passes names and values alternating, ended by a null pointer, hence the step of two. A
// missing attribute and an empty one both give an empty string, so callers cannot tell them apart.
std::string Attribute(const XML_Char** attributes, const char* name) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (std::string(attributes[i]) == name) return attributes[i + 1];
  }
  return std::string();
}

void Fail(ParseState& s, const std::string& message) {
  // Expat may still deliver some callbacks after a stop, such as the end of an empty element, so
  // only the first message is kept.
  if (s.error.empty()) {
    s.error = message + " (line " + std::to_string(XML_GetCurrentLineNumber(s.parser)) + ")";
  }
  XML_StopParser(s.parser, XML_FALSE);
}

void EndListenText(ParseState& s) {
  const std::uint32_t port = ParsePort(s.listenText);
  // emplace leaves an existing entry alone, so the first Listen of a port decides its enabled
  // state.
  s.listenPorts.emplace(port, s.listenEnabled);
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& s = *static_cast<ParseState*>(data);
  const std::string element(name);
  // A ConfigError must not unwind through expat's C frames; it is caught here and kept in the
  // state, and ParseConfig raises it again.
  try {
    if (element == "GlobalDirectives") {
      s.inGlobal = true;
    } else if (element == "Listen" && s.inGlobal) {
      s.inListen = true;
      s.listenText.clear();
      s.listenEnabled = !EqualsNoCaseAscii(Attribute(attributes, "Enabled"), "False");
    } else if (element == "VirtualHost") {
      s.inHost = true;
      VirtualHostEntry h;
      h.name = Attribute(attributes, "HostName");
      if (h.name.empty()) ZORV_THROW(ConfigError("a VirtualHost without HostName"));
      if (EqualsNoCaseAscii(Attribute(attributes, "Remove"), "True")) {
        h.remove = true;
        s.doc.hosts.push_back(h);
        // With no open host, OnEnd does not add this removal a second time. The early return also
        // means that a removal takes no port away from the listener candidates.
        s.host.reset();
        return;
      }
      h.address = Attribute(attributes, "HostIP");
      h.port = ParsePort(Attribute(attributes, "HostPort"));
      // Affects only Listen elements already read. With Listen 80 and 81 followed by a host on 80,
      // 81 remains and becomes the listener.
      s.listenPorts.erase(h.port);
      s.host = h;
    } else if (element == "SSL" && s.inHost) {
      s.inSsl = true;
      const std::string enabled = Attribute(attributes, "Enabled");
      if (s.host && !enabled.empty()) s.host->ssl = EqualsNoCaseAscii(enabled, "True");
    } else if ((element == "Certificate" || element == "CertificateKey") && s.inHost && s.inSsl &&
               s.host) {
      const std::string path = Attribute(attributes, "Path");
      if (!path.empty()) (element == "Certificate" ? s.host->certificate : s.host->key) = path;
    }
  } catch (const ConfigError& e) {
    Fail(s, e.what());
  }
}

void XMLCALL OnEnd(void* data, const XML_Char* name) {
  auto& s = *static_cast<ParseState*>(data);
  const std::string element(name);
  try {
    if (element == "VirtualHost") {
      if (s.host) {
        // Paths are collected whether or not SSL is on and dropped here if it is off, so leftover
        // paths do not make two hosts compare as different.
        if (!s.host->ssl) {
          s.host->certificate.clear();
          s.host->key.clear();
        }
        s.doc.hosts.push_back(*s.host);
        s.host.reset();
      }
      s.inHost = false;
    } else if (element == "SSL") {
      s.inSsl = false;
    } else if (element == "GlobalDirectives") {
      s.inGlobal = false;
    } else if (element == "Listen" && s.inListen) {
      EndListenText(s);
      s.inListen = false;
    } else if (element == "WebServerConfig" && !s.listenPorts.empty()) {
      const auto first = s.listenPorts.begin();
      s.doc.listener = Listener{first->second, first->first};
    }
  } catch (const ConfigError& e) {
    Fail(s, e.what());
  }
}

// Expat may deliver one run of text in several pieces, "80" as "8" and "0" for example, so the
// pieces are joined and read as a port only at the end of Listen.
void XMLCALL OnText(void* data, const XML_Char* text, int length) {
  auto& s = *static_cast<ParseState*>(data);
  if (s.inListen) s.listenText.append(text, static_cast<std::size_t>(length));
}

std::string RenderHost(const VirtualHostEntry& h) {
  if (h.remove) {
    return "<VirtualHost HostName=\"" + EscapeXmlAttribute(h.name) +
           "\" Remove=\"true\">\n</VirtualHost>\n";
  }
  std::string out = "<VirtualHost HostIP=\"" + EscapeXmlAttribute(h.address) + "\" HostPort=\"" +
                    std::to_string(h.port) + "\" HostName=\"" + EscapeXmlAttribute(h.name) +
                    "\">\n";
  out += h.ssl ? "<SSL Enabled=\"true\">\n" : "<SSL Enabled=\"false\">\n";
  if (h.ssl) {
    out += "<Certificate Path=\"" + EscapeXmlAttribute(h.certificate) + "\"/>\n";
    out += "<CertificateKey Path=\"" + EscapeXmlAttribute(h.key) + "\"/>\n";
  }
  out += "</SSL>\n</VirtualHost>\n";
  return out;
}

std::string ListenerXml(const Listener& l) {
  return std::string("<GlobalDirectives>\n<Ports>\n<Listen Enabled=\"") +
         (l.enabled ? "true" : "false") + "\">" + std::to_string(l.port) +
         "</Listen>\n</Ports>\n</GlobalDirectives>\n";
}

const char kHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<WebServerConfig>\n";
const char kTail[] = "</WebServerConfig>\n";

// Matches the name exactly, case included, and passes over removals. The pointer refers into doc
// and holds only while its hosts are not altered.
const VirtualHostEntry* FindHost(const ConfigDocument& doc, const std::string& name) {
  for (const VirtualHostEntry& h : doc.hosts) {
    if (h.name == name && !h.remove) return &h;
  }
  return nullptr;
}

std::string Endpoint(const VirtualHostEntry& h) {
  return h.address + ":" + std::to_string(h.port) + (h.ssl ? ", SSL" : "");
}

std::string HostJson(const VirtualHostEntry& h) {
  return "{\"name\":" + JsonQuote(h.name) + ",\"address\":" + JsonQuote(h.address) +
         ",\"port\":" + std::to_string(h.port) + ",\"ssl\":" + (h.ssl ? "true" : "false") +
         ",\"certificate\":" + (h.ssl ? JsonQuote(h.certificate) : "null") +
         ",\"key\":" + (h.ssl ? JsonQuote(h.key) : "null") + "}";
}

std::string ListenerJson(const std::optional<Listener>& l) {
  if (!l) return "null";
  return std::string("{\"port\":") + std::to_string(l->port) +
         ",\"enabled\":" + (l->enabled ? "true" : "false") + "}";
}

// Checks the full 64-bit value before narrowing it; otherwise 4294967376 would turn into port 80.
std::uint32_t CheckPort(std::int64_t port) {
  const std::string problem = PortProblem(port);
  if (!problem.empty()) ZORV_THROW(ConfigError(problem));
  return static_cast<std::uint32_t>(port);
}

// Merges the given fields into h first and then checks the result, so a host that has both paths
// can take a new certificate alone. It may throw with h partly changed, so callers pass a copy.
void ApplyEdit(VirtualHostEntry& h, const HostEdit& edit) {
  if (edit.port) h.port = CheckPort(*edit.port);
  if (edit.address) h.address = *edit.address;
  if (edit.ssl) h.ssl = *edit.ssl;
  if (edit.certificate) h.certificate = *edit.certificate;
  if (edit.key) h.key = *edit.key;
  // Judged by the merged SSL state: a path is accepted when the host already has SSL or the same
  // edit turns it on.
  if (!h.ssl && (edit.certificate || edit.key)) {
    ZORV_THROW(ConfigError("--cert and --key need SSL (--ssl)"));
  }
  if (h.ssl && (h.certificate.empty() || h.key.empty())) {
    ZORV_THROW(ConfigError("SSL needs both a certificate path (--cert) and a key path (--key)"));
  }
  // Turning SSL off drops the old paths, so turning it on again needs both to be given anew.
  if (!h.ssl) {
    h.certificate.clear();
    h.key.clear();
  }
  CheckHost(h);
}

}  // namespace

bool VirtualHostEntry::operator==(const VirtualHostEntry& o) const {
  return name == o.name && address == o.address && port == o.port && ssl == o.ssl &&
         certificate == o.certificate && key == o.key && remove == o.remove;
}

ConfigDocument ParseConfig(const std::string& xml) {
  // This limit also keeps the size within the int that XML_Parse takes.
  if (xml.size() > kMaxConfigText) ZORV_THROW(ConfigError("configuration document too long"));
  ParseState s;
  // Frees the parser on each way out, including the throws below. Naming UTF-8 here overrides the
  // encoding the document declares.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  s.parser = parser.get();
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, &OnStart, &OnEnd);
  XML_SetCharacterDataHandler(s.parser, &OnText);
  // The whole text goes in as the final piece, so a document that ends too early is reported as an
  // error.
  const XML_Status status = XML_Parse(s.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // Comes before the status test because a parse stopped by Fail also returns an error status, and
  // expat's text would then hide the real reason.
  if (!s.error.empty()) ZORV_THROW(ConfigError(s.error));
  if (status != XML_STATUS_OK) {
    ZORV_THROW(ConfigError(std::string("not well-formed XML: ") +
                           XML_ErrorString(XML_GetErrorCode(s.parser)) + " (line " +
                           std::to_string(XML_GetCurrentLineNumber(s.parser)) + ")"));
  }
  return s.doc;
}

std::string RenderConfig(const ConfigDocument& doc) {
  std::string out = kHead;
  if (doc.listener) out += ListenerXml(*doc.listener);
  for (const VirtualHostEntry& h : doc.hosts) out += RenderHost(h);
  out += kTail;
  return out;
}

ConfigDocument ApplyPosted(const ConfigDocument& current, const ConfigDocument& posted) {
  ConfigDocument out = current;
  // The host is looked up afresh for each posted element, since erasing or appending invalidates
  // iterators and later elements must see the effect of earlier ones. Removing a and then posting
  // a again moves it to the end of the list.
  for (const VirtualHostEntry& p : posted.hosts) {
    auto it = std::find_if(out.hosts.begin(), out.hosts.end(),
                           [&](const VirtualHostEntry& h) { return h.name == p.name; });
    if (p.remove) {
      if (it != out.hosts.end()) out.hosts.erase(it);
    } else if (it != out.hosts.end()) {
      *it = p;
    } else {
      out.hosts.push_back(p);
    }
  }
  if (posted.listener) out.listener = posted.listener;
  return out;
}

ConfigChanges DiffConfig(const ConfigDocument& before, const ConfigDocument& after) {
  ConfigChanges c;
  for (const VirtualHostEntry& a : after.hosts) {
    if (a.remove) continue;
    const VirtualHostEntry* b = FindHost(before, a.name);
    if (b == nullptr) {
      c.added.push_back(a);
      continue;
    }
    HostChange change{a.name, {}};
    if (b->address != a.address)
      change.fields.push_back("address " + b->address + " -> " + a.address);
    if (b->port != a.port) {
      change.fields.push_back("port " + std::to_string(b->port) + " -> " + std::to_string(a.port));
    }
    if (b->ssl != a.ssl) change.fields.push_back(a.ssl ? "SSL off -> on" : "SSL on -> off");
    // Paths are compared only when SSL is on afterwards; switching it off is reported as "SSL on
    // -> off" alone, switching it on also shows "none -> PATH".
    if (a.ssl && b->certificate != a.certificate) {
      change.fields.push_back("certificate " + (b->certificate.empty() ? "none" : b->certificate) +
                              " -> " + a.certificate);
    }
    if (a.ssl && b->key != a.key) {
      change.fields.push_back("key " + (b->key.empty() ? "none" : b->key) + " -> " + a.key);
    }
    if (!change.fields.empty()) c.changed.push_back(change);
  }
  for (const VirtualHostEntry& b : before.hosts) {
    if (!b.remove && FindHost(after, b.name) == nullptr) c.removed.push_back(b.name);
  }
  if (before.listener != after.listener) {
    c.listenerBefore = before.listener;
    c.listenerAfter = after.listener;
  }
  return c;
}

std::string DescribeChanges(const ConfigChanges& c) {
  if (c.Empty()) return "no changes\n";
  std::string out;
  for (const VirtualHostEntry& h : c.added)
    out += "added host " + h.name + " (" + Endpoint(h) + ")\n";
  for (const HostChange& h : c.changed) {
    out += "changed host " + h.name + ":";
    for (std::size_t i = 0; i < h.fields.size(); ++i) out += (i == 0 ? " " : ", ") + h.fields[i];
    out += "\n";
  }
  for (const std::string& name : c.removed) out += "removed host " + name + "\n";
  if (c.listenerAfter) {
    const auto show = [](const std::optional<Listener>& l) {
      return l ? std::to_string(l->port) + (l->enabled ? " enabled" : " disabled")
               : std::string("none");
    };
    out += "listener: " + show(c.listenerBefore) + " -> " + show(c.listenerAfter) + "\n";
  }
  return out;
}

std::string ChangesJson(const ConfigChanges& c) {
  std::string out = "{\"added\":[";
  for (std::size_t i = 0; i < c.added.size(); ++i) out += (i ? "," : "") + HostJson(c.added[i]);
  out += "],\"changed\":[";
  for (std::size_t i = 0; i < c.changed.size(); ++i) {
    // The std::string is needed because two character pointers cannot be added.
    out +=
        std::string(i ? "," : "") + "{\"name\":" + JsonQuote(c.changed[i].name) + ",\"fields\":[";
    for (std::size_t j = 0; j < c.changed[i].fields.size(); ++j) {
      out += (j ? "," : "") + JsonQuote(c.changed[i].fields[j]);
    }
    out += "]}";
  }
  out += "],\"removed\":[";
  for (std::size_t i = 0; i < c.removed.size(); ++i)
    out += (i ? "," : "") + JsonQuote(c.removed[i]);
  out += "],\"listener\":";
  out += c.listenerAfter ? "{\"before\":" + ListenerJson(c.listenerBefore) +
                               ",\"after\":" + ListenerJson(c.listenerAfter) + "}"
                         : std::string("null");
  out += "}";
  return out;
}

std::string ConfigJson(const ConfigDocument& doc) {
  std::string out = "{\"listener\":" + ListenerJson(doc.listener) + ",\"hosts\":[";
  // A flag instead of an index, because skipped removals would otherwise leave a stray comma at
  // the front.
  bool first = true;
  for (const VirtualHostEntry& h : doc.hosts) {
    if (h.remove) continue;
    out += (first ? "" : ",") + HostJson(h);
    first = false;
  }
  return out + "]}";
}

std::string RenderDelta(const ConfigDocument& before, const ConfigDocument& after) {
  std::string out = kHead;
  // An unchanged listener can be left out because ApplyPosted keeps the current one when the
  // posted document sets none.
  if (after.listener && before.listener != after.listener) out += ListenerXml(*after.listener);
  for (const VirtualHostEntry& a : after.hosts) {
    if (a.remove) continue;
    const VirtualHostEntry* b = FindHost(before, a.name);
    // From hosts a:81 and b:82 to a:81 and c:83, this writes c in full, the loop below writes the
    // removal of b, and a is not mentioned.
    if (b == nullptr || *b != a) out += RenderHost(a);
  }
  for (const VirtualHostEntry& b : before.hosts) {
    if (b.remove || FindHost(after, b.name) != nullptr) continue;
    VirtualHostEntry removal;
    removal.name = b.name;
    removal.remove = true;
    out += RenderHost(removal);
  }
  out += kTail;
  return out;
}

ConfigDocument AddHost(const ConfigDocument& doc, const std::string& name, const HostEdit& edit) {
  const std::string problem = HostNameProblem(name);
  if (!problem.empty()) ZORV_THROW(ConfigError(problem));
  if (FindHost(doc, name) != nullptr) ZORV_THROW(ConfigError("host " + name + " exists already"));
  if (!edit.port) ZORV_THROW(ConfigError("a new host needs a port (--port)"));
  VirtualHostEntry h;
  h.name = name;
  // Set before ApplyEdit so that an address in the edit replaces it.
  h.address = "0.0.0.0";
  ApplyEdit(h, edit);
  CheckPortFree(doc, h);
  ConfigDocument out = doc;
  out.hosts.push_back(h);
  return out;
}

ConfigDocument SetHost(const ConfigDocument& doc, const std::string& name, const HostEdit& edit) {
  if (FindHost(doc, name) == nullptr) ZORV_THROW(ConfigError("there is no host " + name));
  ConfigDocument out = doc;
  for (VirtualHostEntry& h : out.hosts) {
    if (h.name != name || h.remove) continue;
    const std::uint32_t oldPort = h.port;
    ApplyEdit(h, edit);
    // Checked only when the port moves, so changing the address or paths is not refused over a
    // port the host already had.
    if (h.port != oldPort) CheckPortFree(doc, h);
  }
  return out;
}

ConfigDocument RemoveHost(const ConfigDocument& doc, const std::string& name) {
  if (FindHost(doc, name) == nullptr) ZORV_THROW(ConfigError("there is no host " + name));
  ConfigDocument out = doc;
  // Drops each entry of that name, whereas a posted removal in ApplyPosted drops the first it
  // finds.
  out.hosts.erase(std::remove_if(out.hosts.begin(), out.hosts.end(),
                                 [&](const VirtualHostEntry& h) { return h.name == name; }),
                  out.hosts.end());
  return out;
}

ConfigDocument SetListener(const ConfigDocument& doc, std::int64_t port,
                           std::optional<bool> enabled) {
  if (!doc.listener) ZORV_THROW(ConfigError("the configuration has no default listener"));
  const std::uint32_t p = CheckPort(port);
  ConfigDocument out = doc;
  // Keeping the same port skips the host check, so a call that only switches the enabled state is
  // not refused over a port conflict.
  if (p != doc.listener->port) {
    for (const VirtualHostEntry& h : doc.hosts) {
      if (!h.remove && h.port == p) {
        ZORV_THROW(ConfigError("port " + std::to_string(p) + " is used by host " + h.name));
      }
    }
  }
  out.listener->port = p;
  if (enabled) out.listener->enabled = *enabled;
  return out;
}

}  // namespace wsadmin
