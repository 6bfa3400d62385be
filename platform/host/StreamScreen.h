// Screens the bytes a client sends on one connection, as they arrive and
// before libmicrohttpd parses them, for request heads that two parsers could
// frame differently: a folded header line (obs-fold), white space between a
// field name and its colon, a NUL, a CR without LF or an LF without CR
// anywhere in a head, or framing headers that CheckFraming refuses. It
// follows each request's body (Content-Length bytes, or chunked) to find the
// next head, so that every request of a kept-alive connection is screened.
// A head (or a chunked body's trailers) longer than kMaxHeadBytes or with
// more than kMaxHeadLines header lines is refused with 431: libmicrohttpd
// keeps a head in the connection's fixed memory (kConnectionMemory), with
// room for each field's record and the reply's head beside it.
// One object per connection; not for use from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/RequestScreen.h"

namespace ws::platform::runtime {

class StreamScreen {
 public:
  // From the first byte of the request line to the end of the blank line.
  static constexpr std::size_t kMaxHeadBytes = 3072;
  static constexpr std::size_t kMaxHeadLines = 32;
  static constexpr const char* kHeadTooLarge = "Request header fields too large";

  struct Refusal {
    std::uint64_t request;  // 0-based number of the request on the connection
    int status;             // 400, or what CheckFraming answers
    std::string reason;     // the Reason-Phrase text
  };

  // Takes the next bytes of the stream. After the first refusal the rest is
  // not looked at: the connection closes with that request's answer.
  void Feed(const char* data, std::size_t size);

  // The first request (0-based, in order on the connection) that must not
  // run, and why; nothing while all is sound. A fault in a chunked body
  // refuses the request the body belongs to.
  const std::optional<Refusal>& Refused() const { return refused_; }

  // The request whose head or body the stream is in (0-based); after a
  // refusal, the refused one.
  std::uint64_t Request() const { return request_; }

 private:
  enum class State {
    kBetween,      // before a request line (empty lines are skipped)
    kBetweenCr,    // a CR seen there
    kRequestLine,  // inside the request line
    kLineStart,    // at the start of a header line
    kName,         // inside a field name
    kValue,        // after the colon
    kLineCr,       // a CR seen at the end of a line (header or request line)
    kEndCr,        // a CR seen at the start of a line: the head may end
    kBody,         // bodyLeft_ bytes of a Content-Length body
    kChunkSize,    // the hex digits of a chunk size
    kChunkExt,     // after ';' in a chunk-size line
    kChunkSizeCr,  // the CR of a chunk-size line
    kChunkData,    // chunk data, bodyLeft_ bytes left
    kChunkDataCr,  // the CR after chunk data
    kChunkDataLf,  // the LF after chunk data
    kDone,         // refused; nothing more is looked at
  };

  void Refuse(const char* reason, int status = 400);
  // Takes the bytes of data up to the first that ends or matters to the
  // value, field name or request line under way (kValue, kName,
  // kRequestLine), as Byte would one by one; gives their number.
  std::size_t PlainRun(const char* data, std::size_t size);
  // One byte outside a body's data.
  void Byte(char c);
  void ByteBetween(char c);
  void ByteOfHead(char c);
  void ByteOfChunkFraming(char c);
  // A header or trailer line is complete.
  void EndLine();
  // The head (or the trailers) is complete: checks the framing and sets up
  // the body.
  void EndHead();
  void EndRequest();

  State state_ = State::kBetween;
  std::optional<Refusal> refused_;
  std::uint64_t request_ = 0;  // the request whose head or body is under way
  bool trailers_ = false;      // the header lines under way are a chunked body's trailers
  bool requestLine_ = false;   // the line ending at kLineCr is the request line
  std::size_t headBytes_ = 0;  // of the head (or the trailers) under way
  std::size_t headLines_ = 0;
  std::uint64_t bodyLeft_ = 0;
  unsigned chunkDigits_ = 0;
  std::string version_;    // the request line's last word
  std::string name_;       // the field name under way, lower case (its start only)
  std::string value_;      // its value (its start only)
  bool valueCut_ = false;  // value_ holds only the start of a longer value
  HeadFraming framing_;
};

}  // namespace ws::platform::runtime
