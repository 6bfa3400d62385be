/*
 * Turns three kinds of controller text into structures: a line list, an XML list and a
 * colon-separated key. The line list is split by hand and accepts whatever it is given. The XML
 * goes through expat, which calls OnService for each start tag to fill the result vector. The key
 * parser is the strict one and is also used to check a key before it is sent.
 */
#include "clients/wsadmin/Replies.h"

#include <expat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace wsadmin {
namespace {

// expat passes attributes as alternating names and values ended by a null pointer, hence the step
// of 2, with entities already decoded. data is the vector that ParseServices registered. An
// attribute that is absent leaves its field empty, and the entry is still added.
void XMLCALL OnService(void* data, const XML_Char* name, const XML_Char** attributes) {
  if (std::string(name) != "Service") return;
  ServiceEntry entry;
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    const std::string a(attributes[i]);
    if (a == "Name") entry.name = attributes[i + 1];
    if (a == "Status") entry.status = attributes[i + 1];
  }
  static_cast<std::vector<ServiceEntry>*>(data)->push_back(entry);
}

}  // namespace

std::vector<WebServerEntry> ParseWebServers(const std::string& body) {
  std::vector<WebServerEntry> out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(pos, end - pos);
    // For a last line without a line end, end is body.size(), so pos passes the size and the loop
    // stops.
    pos = end + 1;
    // The CR has to go first, or the '+' of "Application64+\r" would not be the last character and
    // the mark would be missed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    WebServerEntry e;
    if (line.back() == '+') {
      e.switchable = true;
      line.pop_back();
    }
    e.name = line;
    out.push_back(e);
  }
  return out;
}

std::vector<ServiceEntry> ParseServices(const std::string& xml) {
  std::vector<ServiceEntry> out;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  XML_SetUserData(parser.get(), &out);
  XML_SetStartElementHandler(parser.get(), &OnService);
  // XML_TRUE marks this as the final piece, so a document cut off in the middle is an error.
  // Entries gathered before an error are discarded with out.
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    ZORV_THROW(ReplyError(std::string("the services list is not well-formed XML: ") +
                          XML_ErrorString(XML_GetErrorCode(parser.get()))));
  }
  return out;
}

ApiKeyParts ParseApiKey(const std::string& text) {
  const char kForm[] = "an API key has the form FIRST:SECOND:NUMBER";
  const std::size_t a = text.find(':');
  // Without a first colon b takes npos as well, so the test below covers both. In "A1:B2:-7", a is
  // 2 and b is 5.
  const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (a == std::string::npos || b == std::string::npos || a == 0 || b == a + 1 ||
      text.find(':', b + 1) != std::string::npos) {
    ZORV_THROW(ReplyError(kForm));
  }
  ApiKeyParts parts;
  parts.first = text.substr(0, a);
  parts.second = text.substr(a + 1, b - a - 1);
  const std::string number = text.substr(b + 1);
  // The digits are counted without a leading '-': "-7" gives 1 and the search below starts behind
  // the sign. A '+' is not skipped, so "+1" is refused.
  const std::size_t digits = number.size() - (number.rfind('-', 0) == 0 ? 1 : 0);
  if (digits == 0 || digits > 10 ||
      number.find_first_not_of("0123456789", number.size() - digits) != std::string::npos) {
    ZORV_THROW(ReplyError(std::string(kForm) + " (NUMBER a 32-bit decimal number)"));
  }
  // Ten digits at most always fit a long long, so the range test decides: 2147483648 is read
  // correctly and then refused.
  errno = 0;
  const long long v = std::strtoll(number.c_str(), nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) {
    ZORV_THROW(ReplyError(std::string(kForm) + " (NUMBER a 32-bit decimal number)"));
  }
  parts.number = static_cast<std::int32_t>(v);
  return parts;
}

}  // namespace wsadmin
