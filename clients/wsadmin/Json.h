// JSON for wsadmin: a writer for its --json output, a reader for the
// small flat objects the controller answers with ({"user":..,"salt":..},
// {"ServerTime":..}, {"Status":..,"Result":..}) and one for the nested
// replies of the change history. Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "clients/wsadmin/Failure.h"

namespace wsadmin {

// text as a JSON string literal, quotes included. Bytes below 0x20, '"' and
// '\\' are escaped; other bytes are copied (the text is taken as UTF-8).
std::string JsonQuote(const std::string& text);

// A value of a flat object: a string, a number (kept as its text) or
// true/false/null (kept as that word).
struct JsonValue {
  enum class Kind { kString, kNumber, kLiteral } kind = Kind::kString;
  std::string text;  // the decoded string, the number's text or the literal
};

class JsonError : public Error {
 public:
  using Error::Error;
};

// Reads one JSON object whose values are strings, numbers, true, false or
// null (no nested objects or arrays), with white space allowed between
// tokens. Later duplicate names replace earlier ones. Raises JsonError for
// anything else, for text after the object, for a string escape that is not
// JSON's (\uXXXX escapes are decoded to UTF-8, surrogate pairs included), and
// for a text longer than kMaxJsonText bytes.
constexpr std::size_t kMaxJsonText = 1 << 20;
std::map<std::string, JsonValue> ParseFlatJsonObject(const std::string& text);

// The value of name as a signed 64-bit number. Raises JsonError when it is
// missing, not a number, not an integer or out of range.
std::int64_t JsonInteger(const std::map<std::string, JsonValue>& object, const std::string& name);
// The value of name as a string. Raises JsonError when it is missing or not
// a string.
const std::string& JsonText(const std::map<std::string, JsonValue>& object,
                            const std::string& name);

// Any JSON value. Objects keep their members in the order sent; a later
// duplicate name is found first by Find.
struct JsonNode {
  enum class Kind { kString, kNumber, kLiteral, kArray, kObject } kind = Kind::kLiteral;
  std::string text;                                       // scalars, as in JsonValue
  std::vector<JsonNode> items;                            // kArray
  std::vector<std::pair<std::string, JsonNode>> members;  // kObject

  // The member of that name, nullptr when there is none or this is no object.
  const JsonNode* Find(const std::string& name) const;
  // The member's string (or number) text, fallback when it is missing or
  // another kind.
  std::string TextOr(const std::string& name, const std::string& fallback) const;
  // The member as a signed 64-bit integer. Raises JsonError when it is
  // missing, not a number or out of range.
  std::int64_t Integer(const std::string& name) const;
};

// Reads one JSON document of at most kMaxJsonDocument bytes, nested at most
// kMaxJsonDepth deep. Raises JsonError for anything that is not JSON, for text
// after the value and for either bound.
constexpr std::size_t kMaxJsonDocument = std::size_t{64} << 20;
constexpr int kMaxJsonDepth = 32;
JsonNode ParseJson(const std::string& text);

}  // namespace wsadmin
