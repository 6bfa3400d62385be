// The controller's reply bodies that wsadmin reads besides configuration
// documents and JSON: the web server list, the services list, and the text
// form of the API key. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/wsadmin/Failure.h"

namespace wsadmin {

class ReplyError : public Error {
 public:
  using Error::Error;
};

struct WebServerEntry {
  std::string name;
  bool switchable = false;  // listed with "+": it can be enabled and disabled
};

// "System\r\nApplication64+\r\n": one name a line (CR LF or LF), a trailing
// "+" marking a server that can be switched. Empty lines are skipped.
std::vector<WebServerEntry> ParseWebServers(const std::string& body);

struct ServiceEntry {
  std::string name;
  std::string status;
};

// <Services> with one <Service Name=".." Status=".."/> per service. Raises
// ReplyError for text that is not well-formed XML.
std::vector<ServiceEntry> ParseServices(const std::string& xml);

struct ApiKeyParts {
  std::string first;
  std::string second;
  std::int32_t number = 0;
};

// "FIRST:SECOND:NUMBER" exactly: two non-empty fields without ':' and a
// signed 32-bit decimal number (an optional '-' then digits). Raises
// ReplyError (without the key in its message) for anything else.
ApiKeyParts ParseApiKey(const std::string& text);

}  // namespace wsadmin
