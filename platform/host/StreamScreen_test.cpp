/*
 * Feeds byte streams to StreamScreen and checks which request, if any, is refused and for what
 * reason. Rows of Case go through Check, which sends each stream both whole and in single bytes,
 * so that runs and the state carried between calls must lead to the same verdict. The tables cover
 * streams that pass, heads and chunks that do not, and both sides of the size limits, with HeadOf
 * building heads of an exact size. The 431 status and the silence after a refusal are tested on
 * separate screens, as a Case expresses neither.
 */
#include "platform/host/StreamScreen.h"

#include <string>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

constexpr const char* kGet = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";

// A null reason leaves the refusal's text unchecked, so a row can pin down the request number
// alone.
struct Case {
  const char* why;
  std::string stream;
  int request;  // the first refused request; -1: none
  const char* reason = nullptr;
};

// Fed whole and one byte at a time, the stream gives the same verdict.
void Check(const Case& c) {
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(std::string(c.why) + (bytewise ? " (one byte at a time)" : ""));
    StreamScreen screen;
    if (bytewise) {
      for (char ch : c.stream) screen.Feed(&ch, 1);
    } else {
      screen.Feed(c.stream.data(), c.stream.size());
    }
    const auto& refused = screen.Refused();
    // A mismatch leaves Check at once, so the reason is compared only when the request number is
    // right. The trace above tells which row and which way of feeding failed.
    ASSERT_EQ(refused ? static_cast<int>(refused->request) : -1, c.request);
    if (refused && c.reason != nullptr) {
      EXPECT_EQ(refused->reason, c.reason);
    }
  }
}

TEST(StreamScreen, SoundStreamsPass) {
  // In the chunked row, size 3 covers a, CR and b, since data is not inspected, and the hex size A
  // covers the ten digits. The long name has 14 + 60 = 74 characters; its kept 64 still differ
  // from content-length, so the body is one byte.
  const Case cases[] = {
      {"one GET", kGet, -1},
      {"pipelined GETs", std::string(kGet) + kGet + kGet, -1},
      {"empty lines between requests", std::string(kGet) + "\r\n\r\n" + kGet, -1},
      {"a body by length hides nothing",
       std::string("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n") + "a\0b\rc\n :x" +
           kGet,
       -1},
      {"value with white space and obs-text",
       "GET / HTTP/1.1\r\nHost:  h \t\r\nX: a \xff b\r\n\r\n", -1},
      {"length zero", std::string("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n") + kGet,
       -1},
      {"chunked with extension and trailer",
       std::string("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
                   "3;x=y\r\na\rb\r\nA\r\n0123456789\r\n0\r\nT: v\r\n\r\n") +
           kGet,
       -1},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", -1},
      {"names that only begin like a framing header frame nothing",
       std::string("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Lengths: 2\r\n"
                   "CONTENT-LENGTH") +
           std::string(60, 'x') + ": 3\r\n\r\nA" + kGet,
       -1},
      {"an unfinished head is no fault", "GET / HTTP/1.1\r\nHost: h\r\nX-Lon", -1},
  };
  for (const Case& c : cases) Check(c);
}

TEST(StreamScreen, AmbiguousHeadsAreRefused) {
  const std::string second = std::string(kGet);
  // The NUL rows pass explicit lengths, 35 and 30, since a plain literal would end at the NUL. The
  // padded length exceeds the 64 characters kept of a value; trimmed, that start would read as a
  // sound 1, so the cut itself must cause the refusal. In the row after a body, the POST is
  // request 0, the plain GET 1 and the folded one 2.
  const Case cases[] = {
      {"folded line (RFC 9112 5.2)", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n 4\r\n\r\n",
       0, "Folded header line"},
      {"folded with a tab", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n\tb\r\n\r\n", 0},
      {"folded first line", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", 0},
      {"space before the colon (RFC 9112 5.1)",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length : 4\r\n\r\n", 0,
       "White space between a header name and its colon"},
      {"tab before the colon", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding\t: chunked\r\n\r\n",
       0},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n", 35), 0,
       "NUL in the request head"},
      {"NUL in the target", std::string("GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n", 30), 0},
      {"bare CR in a value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", 0,
       "Carriage return without line feed in the request head"},
      {"bare CR in the target", "GET /a\rb HTTP/1.1\r\nHost: h\r\n\r\n", 0},
      {"bare CR ends the head", "GET / HTTP/1.1\r\nHost: h\r\n\rX", 0},
      {"bare LF", "GET / HTTP/1.1\nHost: h\n\n", 0,
       "Line feed without carriage return in the request head"},
      {"name that is no token", "GET / HTTP/1.1\r\nHost: h\r\nX\"Y: a\r\n\r\n", 0,
       "Invalid header name"},
      {"line without colon", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length 4\r\n\r\n", 0},
      {"the second request of a connection", second + "GET / HTTP/1.1\r\nHost: h\r\nX : y\r\n\r\n",
       1},
      {"after a body by length",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc" + second +
           "GET / HTTP/1.1\r\nHost: h\r\nX:\r\n y\r\n\r\n",
       2},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-length: 2\r\n\r\n", 0,
       "Several Content-Length headers"},
      {"length padded past what is kept",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1" + std::string(80, ' ') + "\r\n\r\n", 0,
       "Invalid Content-Length"},
      {"coding padded past what is kept",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked" + std::string(80, ' ') +
           "x\r\n\r\n",
       0},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(StreamScreen, BrokenChunksRefuseTheirRequest) {
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The 17-digit size is 2^64, which would wrap to 0 and look like the last chunk. Where the data
  // is too long, d stands where a CR is due. A folded trailer counts against request 0, because a
  // request ends only after its trailers.
  const Case cases[] = {
      {"size with white space", head + "3 \r\nabc\r\n0\r\n\r\n", 0, "Invalid chunked body"},
      {"no size", head + "\r\nabc\r\n0\r\n\r\n", 0},
      {"17 hex digits", head + "10000000000000000\r\n", 0},
      {"data longer than its size", head + "3\r\nabcd\r\n0\r\n\r\n", 0},
      {"bare LF after the size", head + "3\nabc\r\n0\r\n\r\n", 0},
      {"folded trailer", head + "0\r\nT: a\r\n b\r\n\r\n", 0},
      {"a later request's chunks", std::string(kGet) + head + "x\r\n", 1},
  };
  for (const Case& c : cases) Check(c);
}

// A head of size bytes in all (request line to blank line) with lines
// header lines, the last one padded to make up the size.
std::string HeadOf(std::size_t size, std::size_t lines) {
  // Host and Pad are two of the header lines and the loop adds the rest, so lines must be at least
  // 2. For 3072 bytes and 2 lines, Pad gets 3072 - 25 - 5 - 4 = 3038 letters. Too small a size
  // would wrap the unsigned subtraction.
  std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
  for (std::size_t i = 2; i < lines; ++i) head += "X" + std::to_string(i) + ": v\r\n";
  const std::string last = "Pad: ";
  head += last + std::string(size - head.size() - last.size() - 4, 'a') + "\r\n\r\n";
  return head;
}

// Heads (and trailers) are bounded in bytes and in lines; the bound counts
// each request's head afresh, so a long kept-alive connection never adds up.
TEST(StreamScreen, HeadsPastTheLimitsAreRefusedWith431) {
  constexpr std::size_t kMax = StreamScreen::kMaxHeadBytes;
  constexpr std::size_t kLines = StreamScreen::kMaxHeadLines;
  const std::string chunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Trailers are counted from after the 0 line: kMax - 4 characters and two line ends make exactly
  // kMax. The replace turns the second and third T into a colon and a space, leaving the length
  // unchanged.
  const Case sound[] = {
      {"a head at the limit", HeadOf(kMax, kLines), -1},
      {"heads at the limit, one after the other",
       HeadOf(kMax, kLines) + HeadOf(kMax, kLines) + HeadOf(kMax, 2), -1},
      {"empty lines before a head are not counted", "\r\n\r\n" + HeadOf(kMax, 2), -1},
      {"trailers at the limit",
       chunked + "0\r\n" + std::string(kMax - 4, 'T').replace(1, 2, ": ") + "\r\n\r\n", -1},
  };
  for (const Case& c : sound) Check(c);
  // The row with one line too many stays at kMax bytes, so only its 33rd line can be the cause.
  // Some rows never finish their line, because the limit must act while bytes arrive.
  const Case refused[] = {
      {"one byte over", HeadOf(kMax + 1, 2), 0, StreamScreen::kHeadTooLarge},
      {"one line over", HeadOf(kMax, kLines + 1), 0, StreamScreen::kHeadTooLarge},
      {"a request line over the limit", "GET /" + std::string(kMax, 'a'), 0,
       StreamScreen::kHeadTooLarge},
      {"a field name over the limit", "GET / HTTP/1.1\r\nHost: h\r\n" + std::string(kMax, 'N'), 0,
       StreamScreen::kHeadTooLarge},
      {"a head without end", std::string(kGet) + "GET / HTTP/1.1\r\nX: " + std::string(kMax, 'a'),
       1, StreamScreen::kHeadTooLarge},
      {"trailers over the limit",
       chunked + "0\r\n" + std::string(kMax - 3, 'T').replace(1, 2, ": ") + "\r\n\r\n", 0,
       StreamScreen::kHeadTooLarge},
  };
  for (const Case& c : refused) Check(c);
  StreamScreen screen;
  const std::string over = HeadOf(kMax + 1, 2);
  screen.Feed(over.data(), over.size());
  ASSERT_TRUE(screen.Refused());
  EXPECT_EQ(screen.Refused()->status, 431);
}

TEST(StreamScreen, NothingIsLookedAtAfterARefusal) {
  StreamScreen screen;
  const std::string bad = "GET / HTTP/1.1\r\nHost : h\r\n\r\n";
  screen.Feed(bad.data(), bad.size());
  // This stream has a folded line of its own, which would replace the recorded refusal if Feed
  // still read on.
  const std::string more = std::string(kGet) + "GET / HTTP/1.1\r\nX:\r\n y\r\n\r\n";
  screen.Feed(more.data(), more.size());
  ASSERT_TRUE(screen.Refused());
  EXPECT_EQ(screen.Refused()->request, 0u);
  EXPECT_EQ(screen.Refused()->status, 400);
}

}  // namespace
}  // namespace ws::platform::runtime
