// The text form of the web-services API key, "first:second:number", and its
// parsing from decrypted bytes. Pure functions; safe on any thread. The
// texts are secrets: callers wipe the strings they get (SecretWipe).
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

// Appends first, ":", second, ":" and number in decimal (a negative number
// with a leading "-") to text. Room for the whole result is made before
// anything is copied, so text grows at most once and no freed block keeps a
// piece of the key.
void AppendApiKeyText(const zorv::qor::NarrowString& first, const zorv::qor::NarrowString& second,
                      std::int32_t number, zorv::qor::NarrowString& text);

enum class ApiKeyParse {
  kOk,
  kTooFewFields,  // fewer than three non-empty fields
  kBadNumber,     // the third field overflows a signed 32-bit number
};

// Splits the length bytes at text on ':' (runs of ':' count as one, leading
// ones are skipped) and takes the first three fields; later fields are
// ignored. The third is read leniently as a signed decimal number: leading
// spaces and one sign are skipped, then leading digits are taken and the
// rest is ignored (no digits give 0); a value outside the signed 32-bit
// range, a lone sign or "-0" is kBadNumber. first, second and number are
// written only on kOk. The result is that of zorv::qor::Tokenizer on ":"
// without empty tokens and of the lenient base-10
// zorv::qor::osdep::StringToInteger<std::int32_t>; it is done here on the
// caller's bytes because those units keep copies of the text that nobody
// wipes.
ApiKeyParse ParseApiKeyText(const char* text, std::uint32_t length, zorv::qor::NarrowString& first,
                            zorv::qor::NarrowString& second, std::int32_t& number);

}  // namespace ws::runtime::sysAdmin
