/*
 * Checks replies without a daemon or a socket. The table runs BuildReply on hand-made replies and
 * reads the headers back from the libmicrohttpd response; of the body it compares the size. The
 * second test takes the text of ConnectionRefusal apart at the blank line and holds its head
 * against its body.
 */
#include "platform/host/HostReply.h"

#include <microhttpd.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/HttpDate.h"

namespace ws::platform::runtime {
namespace {

// A header of the built response; "(none)" when it is missing.
std::string HeaderOf(const BuiltReply& built, const char* name) {
  // The pointer belongs to the response, so the value is returned as a copy.
  const char* value = MHD_get_response_header(built.response.get(), name);
  return value != nullptr ? value : "(none)";
}

TEST(BuildReply, Table) {
  struct Case {
    const char* why;
    Reply reply;
    bool close;
    int status;
    // Empty when the reply carried no Reason-Phrase header, even where the body then holds the
    // standard phrase.
    const char* reason;
    const char* contentType;
    // Counts the added line end: "No such thing" has 13 characters and gives 14, "Not Found" has 9
    // and gives 10.
    std::size_t bodySize;
    // "(none)" here asserts that a header was dropped or never added.
    std::vector<std::pair<const char*, const char*>> headers;  // as sent
  } cases[] = {
      {"a plug-in's reply passes",
       {200, {{"X-Count", "3"}}, "application/json", "{}"},
       false,
       200,
       "",
       "application/json",
       2,
       {{"X-Count", "3"}, {"Connection", "(none)"}}},
      {"a status outside 100-599 becomes 500",
       {42, {{"X-Count", "3"}}, "", "body"},
       false,
       500,
       "Internal server error",
       "text/plain; charset=utf-8",
       22,
       {{"X-Count", "(none)"}}},
      {"a bare error says its reason",
       {404, {{"Reason-Phrase", "No such thing"}}, "", ""},
       false,
       404,
       "No such thing",
       "text/plain; charset=utf-8",
       14,
       {}},
      {"a bare error without a reason gets the standard phrase",
       {404, {}, "", ""},
       false,
       404,
       "",
       "text/plain; charset=utf-8",
       10,
       {}},
      {"line breaks in values, reason and type become spaces",
       {400,
        {{"X-A", "one\r\nSet-Cookie: x"}, {"Reason-Phrase", "bad\nline"}},
        "text/plain\r\nX-B: y",
        "text"},
       false,
       400,
       "bad line",
       "text/plain  X-B: y",
       4,
       {{"X-A", "one  Set-Cookie: x"}, {"Reason-Phrase", "bad line"}, {"Set-Cookie", "(none)"}}},
      {"headers the host writes and names that are no token are dropped",
       {200, {{"content-length", "9"}, {"Date", "then"}, {"Bad Name", "v"}, {"", "v"}}, "", ""},
       false,
       200,
       "",
       "(none)",
       0,
       {{"Content-Length", "(none)"}, {"Bad Name", "(none)"}}},
      {"close asks for the connection's end",
       {204, {}, "", ""},
       true,
       204,
       "",
       "(none)",
       0,
       {{"Connection", "close"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The second may turn while the reply is built, so its Date may match the clock read before or
    // the one after.
    const std::string before = FormatHttpDate(std::time(nullptr));
    const BuiltReply built = BuildReply(std::move(c.reply), "/path", c.close);
    const std::string after = FormatHttpDate(std::time(nullptr));
    // Stops the test here, as HeaderOf needs a response to read from.
    ASSERT_TRUE(built.response);
    const std::string date = HeaderOf(built, MHD_HTTP_HEADER_DATE);
    EXPECT_TRUE(date == before || date == after) << "the host's Date, not " << date;
    EXPECT_EQ(built.status, c.status);
    EXPECT_EQ(built.reason, c.reason);
    EXPECT_EQ(built.bodySize, c.bodySize);
    EXPECT_EQ(HeaderOf(built, MHD_HTTP_HEADER_CONTENT_TYPE), c.contentType);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(HeaderOf(built, name), value) << name;
  }
}

TEST(ConnectionRefusal, IsOneWholeAnswer) {
  for (bool total : {true, false}) {
    SCOPED_TRACE(total ? "total limit" : "per-address limit");
    const std::string text = ConnectionRefusal(total);
    const std::size_t end = text.find("\r\n\r\n");
    // Without this stop, npos + 4 would wrap to 3 and the body would be cut from the status line.
    ASSERT_NE(end, std::string::npos);
    const std::string body = text.substr(end + 4);
    EXPECT_EQ(text.rfind("HTTP/1.1 503 ", 0), 0u);
    // The line break after the number keeps a shorter count from passing as the prefix of a longer
    // one.
    EXPECT_NE(text.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(body.back(), '\n');
  }
}

}  // namespace
}  // namespace ws::platform::runtime
