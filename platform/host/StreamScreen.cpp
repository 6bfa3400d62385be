/*
 * Runs a state machine over the raw bytes of one connection and stops at the first request that
 * must be refused. Feed drives it: body data is skipped by count, plain stretches of a request
 * line, name or value go to PlainRun, and other bytes go to Byte, which picks a handler by state.
 * Framing headers collect in framing_ until EndHead has them checked and chooses how the body is
 * delimited; EndRequest then moves on to the next request. Progress lives in members, so the
 * stream may be split between calls at any byte.
 */
#include "platform/host/StreamScreen.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "zorv/qor/Ascii.h"

namespace ws::platform::runtime {
namespace {

// Longer names are none of the framing headers; longer values are invalid
// for Content-Length (19 digits) and Transfer-Encoding ("chunked").
constexpr std::size_t kMaxKept = 64;

// 16 hex digits fill the 64 bits of a chunk size.
constexpr unsigned kMaxChunkDigits = 16;

// The bytes that end a run of a value (kValueStop) and of a word of the
// request line (kWordStop as well).
constexpr unsigned char kValueStop = 1;
constexpr unsigned char kWordStop = 2;
// Each byte value maps to a set of bits, so one lookup and a mask serve both kinds of run. A space
// carries only kWordStop: it ends a word of the request line but stays inside a value.
struct StopTable {
  unsigned char of[256] = {};
  constexpr StopTable() {
    for (unsigned char c : {'\r', '\n', '\0'}) of[c] = kValueStop | kWordStop;
    of[static_cast<unsigned char>(' ')] = kWordStop;
  }
};
constexpr StopTable kStops;

constexpr const char* kBareCr = "Carriage return without line feed in the request head";
constexpr const char* kBareLf = "Line feed without carriage return in the request head";
constexpr const char* kNul = "NUL in the request head";
constexpr const char* kBadChunk = "Invalid chunked body";

}  // namespace

void StreamScreen::Feed(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && state_ != State::kDone) {
    if (state_ == State::kBody || state_ == State::kChunkData) {
      // Body data is skipped whole, not looked at byte by byte.
      const std::uint64_t take = std::min<std::uint64_t>(bodyLeft_, size - i);
      i += static_cast<std::size_t>(take);
      bodyLeft_ -= take;
      if (bodyLeft_ == 0) {
        if (state_ == State::kBody) {
          EndRequest();
        } else {
          state_ = State::kChunkDataCr;
        }
      }
      continue;
    }
    if (state_ == State::kValue || state_ == State::kRequestLine || state_ == State::kName) {
      // The plain bytes of a value, a field name or the request line, taken
      // as a run.
      i += PlainRun(data + i, size - i);
      // Otherwise data[i] is the byte that ended the run, and Byte decides what it means, such as
      // the colon after a name.
      if (i == size || state_ == State::kDone) continue;
    }
    Byte(data[i++]);
  }
}

std::size_t StreamScreen::PlainRun(const char* data, std::size_t size) {
  const bool requestLine = state_ == State::kRequestLine;
  const bool name = state_ == State::kName;
  std::string& kept = requestLine ? version_ : name ? name_ : value_;
  std::size_t n = 0;
  if (name) {
    while (n < size && IsTokenChar(data[n])) ++n;
  } else {
    const unsigned char stop = requestLine ? kWordStop : kValueStop;
    while (n < size && (kStops.of[static_cast<unsigned char>(data[n])] & stop) == 0) ++n;
  }
  // Byte by byte, the first byte past the limit is the one refused.
  const std::size_t room = kMaxHeadBytes - std::min(headBytes_, kMaxHeadBytes);
  // With 3070 bytes counted and a run of 5, room is 2: two bytes are taken, headBytes_ becomes
  // 3072 and the head is refused. A run that just fills the room passes, and ByteOfHead refuses
  // the head's next byte.
  const bool over = n > room;
  if (over) n = room;
  headBytes_ += n;
  const std::size_t keep = std::min(n, kMaxKept - std::min(kept.size(), kMaxKept));
  if (name) {
    for (std::size_t k = 0; k < keep; ++k) kept += zorv::qor::ToLowerAscii(data[k]);
  } else {
    kept.append(data, keep);
    if (!requestLine && keep < n) valueCut_ = true;
  }
  if (over) Refuse(kHeadTooLarge, 431);
  return n;
}

// The reason is copied into a std::string, so the caller's text may end with its scope, as in
// EndHead. No caller may set state_ afterwards, because kDone is what stops Feed.
void StreamScreen::Refuse(const char* reason, int status) {
  refused_ = Refusal{request_, status, reason};
  state_ = State::kDone;
}

void StreamScreen::Byte(char c) {
  switch (state_) {
    case State::kBetween:
    case State::kBetweenCr:
      ByteBetween(c);
      return;
    case State::kChunkSize:
    case State::kChunkExt:
    case State::kChunkSizeCr:
    case State::kChunkDataCr:
    case State::kChunkDataLf:
      ByteOfChunkFraming(c);
      return;
    case State::kBody:
    case State::kChunkData:
    case State::kDone:
      return;  // Feed handles these
    default:
      ByteOfHead(c);
  }
}

void StreamScreen::ByteBetween(char c) {
  // Empty lines before a request line are skipped (a client may send one
  // after a body).
  if (state_ == State::kBetweenCr) {
    if (c != '\n') return Refuse(kBareCr);
    state_ = State::kBetween;
    return;
  }
  if (c == '\r') {
    state_ = State::kBetweenCr;
    return;
  }
  // The previous request's framing values are dropped here, so a stale Content-Length cannot frame
  // this request. The byte in hand already belongs to the request line and is passed on below, to
  // be checked and counted as the first.
  framing_ = HeadFraming{};
  version_.clear();
  headBytes_ = 0;
  headLines_ = 0;
  state_ = State::kRequestLine;
  ByteOfHead(c);
}

void StreamScreen::ByteOfHead(char c) {
  if (c == '\0') return Refuse(kNul);
  if (++headBytes_ > kMaxHeadBytes) return Refuse(kHeadTooLarge, 431);
  switch (state_) {
    case State::kRequestLine:
      if (c == '\r') {
        requestLine_ = true;
        state_ = State::kLineCr;
      } else if (c == '\n') {
        Refuse(kBareLf);
      } else if (c == ' ') {
        // Each space starts the word over, so at the CR version_ holds the last one: GET, then /a,
        // then HTTP/1.1.
        version_.clear();
      } else if (version_.size() < kMaxKept) {
        version_ += c;
      }
      return;
    case State::kLineCr:
      if (c != '\n') return Refuse(kBareCr);
      if (requestLine_) {
        requestLine_ = false;
        framing_.version = version_;
      } else {
        // EndLine must not refuse, as the state set below would replace kDone.
        EndLine();
      }
      state_ = State::kLineStart;
      return;
    case State::kLineStart:
      if (c == '\r') {
        state_ = State::kEndCr;
      } else if (c == ' ' || c == '\t') {
        Refuse("Folded header line");
      } else if (c == '\n') {
        Refuse(kBareLf);
      } else if (!IsTokenChar(c)) {
        Refuse("Invalid header name");
      } else if (++headLines_ > kMaxHeadLines) {
        Refuse(kHeadTooLarge, 431);
      } else {
        name_.assign(1, zorv::qor::ToLowerAscii(c));
        state_ = State::kName;
      }
      return;
    case State::kName:
      if (c == ':') {
        value_.clear();
        valueCut_ = false;
        state_ = State::kValue;
      } else if (c == ' ' || c == '\t') {
        Refuse("White space between a header name and its colon");
      } else if (c == '\r' || c == '\n') {
        Refuse("Header line without a colon");
      } else if (!IsTokenChar(c)) {
        Refuse("Invalid header name");
      } else if (name_.size() < kMaxKept) {
        name_ += zorv::qor::ToLowerAscii(c);
      }
      return;
    case State::kValue:
      if (c == '\r') {
        state_ = State::kLineCr;
      } else if (c == '\n') {
        Refuse(kBareLf);
      } else if (value_.size() < kMaxKept) {
        value_ += c;
      } else {
        valueCut_ = true;
      }
      return;
    case State::kEndCr:
      if (c != '\n') return Refuse(kBareCr);
      EndHead();
      return;
    default:
      return;
  }
}

// Repeated headers are kept as separate values, so CheckFraming sees both of two Content-Length
// lines and not just the last.
void StreamScreen::EndLine() {
  // A trailer never frames anything.
  if (trailers_) return;
  std::vector<std::string>* values = nullptr;
  if (name_ == "content-length") {
    values = &framing_.contentLength;
  } else if (name_ == "transfer-encoding") {
    values = &framing_.transferEncoding;
  } else if (name_ == "host") {
    values = &framing_.host;
  } else {
    return;
  }
  // A cut value stands for one that CheckFraming refuses.
  values->push_back(valueCut_ ? std::string("(too long)")
                              : std::string(zorv::qor::TrimAscii(value_, " \t")));
}

void StreamScreen::EndHead() {
  if (trailers_) return EndRequest();
  if (std::optional<FramingRefusal> refusal = CheckFraming(framing_)) {
    return Refuse(refusal->reason.c_str(), refusal->status);
  }
  if (!framing_.transferEncoding.empty()) {
    chunkDigits_ = 0;
    bodyLeft_ = 0;
    state_ = State::kChunkSize;
    return;
  }
  // CheckFraming admitted at most 19 digits: the value fits.
  bodyLeft_ = framing_.contentLength.empty()
                  ? 0
                  : std::strtoull(framing_.contentLength[0].c_str(), nullptr, 10);
  // A body of length zero is over at once, so Request() moves on without waiting for a further
  // byte.
  if (bodyLeft_ == 0) return EndRequest();
  state_ = State::kBody;
}

// The number rises before the next request has sent a byte, so a stray CR among the empty lines in
// between counts against that next request.
void StreamScreen::EndRequest() {
  ++request_;
  trailers_ = false;
  state_ = State::kBetween;
}

void StreamScreen::ByteOfChunkFraming(char c) {
  switch (state_) {
    case State::kChunkSize: {
      const int digit = zorv::qor::HexValue(c);
      if (digit >= 0) {
        // The count guards the arithmetic below: 1 followed by sixteen zeros is 2^64, which would
        // wrap to 0 and pass for the last chunk. Leading zeros count as digits too.
        if (++chunkDigits_ > kMaxChunkDigits) return Refuse(kBadChunk);
        // For 1A this gives 1, then 1 * 16 + 10 = 26.
        bodyLeft_ = bodyLeft_ * 16 + static_cast<std::uint64_t>(digit);
      } else if (chunkDigits_ > 0 && c == ';') {
        state_ = State::kChunkExt;
      } else if (chunkDigits_ > 0 && c == '\r') {
        state_ = State::kChunkSizeCr;
      } else {
        Refuse(kBadChunk);
      }
      return;
    }
    case State::kChunkExt:
      if (c == '\r') {
        state_ = State::kChunkSizeCr;
      } else if (c == '\n' || c == '\0') {
        Refuse(kBadChunk);
      }
      return;
    case State::kChunkSizeCr:
      if (c != '\n') return Refuse(kBadChunk);
      if (bodyLeft_ > 0) {
        state_ = State::kChunkData;
      } else {
        // The last chunk; trailer lines follow, in the grammar of a head.
        trailers_ = true;
        // Trailers get a fresh allowance of bytes and lines. If an empty line follows at once,
        // kEndCr leads to EndHead, which ends the request because trailers_ is set.
        headBytes_ = 0;
        headLines_ = 0;
        state_ = State::kLineStart;
      }
      return;
    case State::kChunkDataCr:
      if (c != '\r') return Refuse(kBadChunk);
      state_ = State::kChunkDataLf;
      return;
    case State::kChunkDataLf:
      if (c != '\n') return Refuse(kBadChunk);
      // kChunkSize builds on both values, so each chunk has to start from zero.
      chunkDigits_ = 0;
      bodyLeft_ = 0;
      state_ = State::kChunkSize;
      return;
    default:
      return;
  }
}

}  // namespace ws::platform::runtime
