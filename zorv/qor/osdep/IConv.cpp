#include "zorv/qor/osdep/IConv.h"

#include <iconv.h>

#include <cstddef>
#include <cstring>

#include "zorv/qor/Exception.h"

namespace zorv::qor::osdep {

namespace {

// Closes the converter when the conversion leaves.
class ConverterHandle {
 public:
  ConverterHandle(const char* toName, const char* fromName)
      : handle_(iconv_open(toName, fromName)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) ZORV_THROW(exception::InvalidLocale());
  }
  ConverterHandle(const ConverterHandle&) = delete;
  ConverterHandle& operator=(const ConverterHandle&) = delete;
  ~ConverterHandle() { iconv_close(handle_); }
  iconv_t Get() const { return handle_; }

 private:
  iconv_t handle_;
};

template <typename In, typename Out>
Out* ConvertRange(const In* first, const In* last, const char* fromName, Out* out, Out* outLimit,
                  const char* toName) {
  if (first == nullptr || last == nullptr || last < first) first = last = nullptr;
  ConverterHandle converter(toName == nullptr ? "" : toName, fromName == nullptr ? "" : fromName);
  if (out == nullptr || outLimit == nullptr || outLimit <= out) return out;

  char* in = const_cast<char*>(reinterpret_cast<const char*>(first));
  std::size_t inLeft = static_cast<std::size_t>(last - first) * sizeof(In);
  char* outCursor = reinterpret_cast<char*>(out);
  std::size_t outLeft = static_cast<std::size_t>(outLimit - out) * sizeof(Out);

  while (inLeft >= sizeof(In) && outLeft >= sizeof(Out)) {
    std::size_t inBefore = inLeft;
    std::size_t outBefore = outLeft;
    std::size_t result = iconv(converter.Get(), &in, &inLeft, &outCursor, &outLeft);
    if (result != static_cast<std::size_t>(-1)) {
      if (inLeft == inBefore && outLeft == outBefore) break;  // no progress
      continue;
    }
    if (inLeft < sizeof(In) || outLeft < sizeof(Out)) break;
    // Not convertible here: one '?' in the output's width, skip one element.
    const Out question = static_cast<Out>('?');
    std::memcpy(outCursor, &question, sizeof(Out));
    outCursor += sizeof(Out);
    outLeft -= sizeof(Out);
    in += sizeof(In);
    inLeft -= sizeof(In);
  }
  // Output ends on a whole element.
  std::size_t written = static_cast<std::size_t>(outCursor - reinterpret_cast<char*>(out));
  return out + written / sizeof(Out);
}

}  // namespace

wchar_t* IConv::Convert(const char* first, const char* last, const char* fromName, wchar_t* out,
                        wchar_t* outLimit, const char* toName) {
  return ConvertRange(first, last, fromName, out, outLimit, toName);
}

char* IConv::Convert(const wchar_t* first, const wchar_t* last, const char* fromName, char* out,
                     char* outLimit, const char* toName) {
  return ConvertRange(first, last, fromName, out, outLimit, toName);
}

}  // namespace zorv::qor::osdep
