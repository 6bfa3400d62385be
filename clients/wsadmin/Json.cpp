/*
 * Reads JSON replies with a small recursive descent parser. ParseFlatJsonObject gives a map of
 * plain values and ParseJson a tree of JsonNode; both check the text's length, then run a Reader,
 * whose methods advance one shared position. Numbers stay as text until JsonInteger or
 * JsonNode::Integer converts them through IntegerText. Malformed text, and a required value that
 * is missing or of the wrong kind, raises JsonError.
 */
#include "clients/wsadmin/Json.h"

#include <cerrno>
#include <cstdlib>

#include "zorv/qor/JsonText.h"
#include "zorv/qor/Utf8.h"

namespace wsadmin {
namespace {

// Serves for one parse: pos_ only moves forward and is not reset. Each method starts at pos_ and
// leaves it just behind what it has read.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  // Accepts one flat object. Value knows no braces or brackets, so a nested object or array is
  // refused as an unexpected value.
  std::map<std::string, JsonValue> Object() {
    std::map<std::string, JsonValue> out;
    Space();
    Expect('{');
    Space();
    if (Peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        Space();
        std::string name = String();
        Space();
        Expect(':');
        Space();
        // A repeated name overwrites the earlier value, which agrees with JsonNode::Find, where
        // the last one wins too.
        out[name] = Value();
        Space();
        if (Peek() == ',') {
          ++pos_;
          // After a comma the loop demands another name, so a trailing comma as in {"a":1,} fails
          // in String.
          continue;
        }
        Expect('}');
        break;
      }
    }
    Space();
    if (pos_ != text_.size()) ZORV_THROW(JsonError("text after the JSON object"));
    return out;
  }

  JsonNode Document() {
    JsonNode n = Node(0);
    Space();
    if (pos_ != text_.size()) ZORV_THROW(JsonError("text after the JSON value"));
    return n;
  }

 private:
  // The '\0' at the end of the text matches no expected character, so truncated input fails in
  // Expect without a separate end test.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void Expect(char c) {
    if (Peek() != c) ZORV_THROW(JsonError(std::string("expected '") + c + "' in the JSON reply"));
    ++pos_;
  }
  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  JsonNode Node(int depth) {
    // Each level of nesting is a level of recursion, so this bound keeps a deeply nested reply
    // from using up the stack. The outermost value has depth 0.
    if (depth > kMaxJsonDepth) ZORV_THROW(JsonError("the JSON reply is nested too deep"));
    Space();
    JsonNode n;
    const char open = Peek();
    if (open != '{' && open != '[') {
      JsonValue v = Value();
      n.kind = v.kind == JsonValue::Kind::kString   ? JsonNode::Kind::kString
               : v.kind == JsonValue::Kind::kNumber ? JsonNode::Kind::kNumber
                                                    : JsonNode::Kind::kLiteral;
      n.text = std::move(v.text);
      return n;
    }
    ++pos_;
    const char close = open == '{' ? '}' : ']';
    n.kind = open == '{' ? JsonNode::Kind::kObject : JsonNode::Kind::kArray;
    Space();
    if (Peek() == close) {
      ++pos_;
      return n;
    }
    for (;;) {
      Space();
      if (open == '{') {
        std::string name = String();
        Space();
        Expect(':');
        // Members stay in the order of the text, duplicates included; Find decides between them.
        n.members.emplace_back(std::move(name), Node(depth + 1));
      } else {
        n.items.push_back(Node(depth + 1));
      }
      Space();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      Expect(close);
      return n;
    }
  }

  JsonValue Value() {
    JsonValue v;
    const char c = Peek();
    if (c == '"') {
      v.kind = JsonValue::Kind::kString;
      v.text = String();
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = JsonValue::Kind::kNumber;
      const std::size_t start = pos_;
      if (Peek() == '-') ++pos_;
      // Only collects the characters a number may have. A fraction such as 1.5 is therefore kept
      // as text and refused only when IntegerText is asked for an integer.
      while (pos_ < text_.size() &&
             std::string("0123456789.eE+-").find(text_[pos_]) != std::string::npos) {
        ++pos_;
      }
      v.text = text_.substr(start, pos_ - start);
      if (v.text == "-") ZORV_THROW(JsonError("bad number in the JSON reply"));
      return v;
    }
    for (const char* word : {"true", "false", "null"}) {
      const std::string w(word);
      // At the end of the text pos_ equals its size, which compare allows, so a missing value
      // reaches the error below.
      if (text_.compare(pos_, w.size(), w) == 0) {
        pos_ += w.size();
        v.kind = JsonValue::Kind::kLiteral;
        v.text = w;
        return v;
      }
    }
    ZORV_THROW(JsonError("unexpected value in the JSON reply"));
  }

  // Each digit shifts the earlier ones up by four bits: 00e9 ends as 14 * 16 + 9 = 233, which is
  // U+00E9. Leaves pos_ behind the fourth digit.
  unsigned Hex4() {
    if (pos_ + 4 > text_.size()) ZORV_THROW(JsonError("short \\u escape in the JSON reply"));
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        ZORV_THROW(JsonError("bad \\u escape in the JSON reply"));
    }
    return v;
  }

  // Relies on a wchar_t of 32 bits, as on Linux, because a code point above 0xFFFF arrives here as
  // a single value.
  static void AppendUtf8(std::string& out, unsigned cp) {
    const wchar_t c = static_cast<wchar_t>(cp);
    out += zorv::qor::EncodeUtf8(&c, 1);
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) ZORV_THROW(JsonError("unterminated string in the JSON reply"));
      const char c = text_[pos_++];
      if (c == '"') return out;
      // The cast lets UTF-8 bytes from 0x80 up pass where char is signed; they are copied
      // unchanged.
      if (static_cast<unsigned char>(c) < 0x20)
        ZORV_THROW(JsonError("control character in a JSON string"));
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) ZORV_THROW(JsonError("unterminated string in the JSON reply"));
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (text_.compare(pos_, 2, "\\u") != 0)
              ZORV_THROW(JsonError("lone surrogate in the JSON reply"));
            pos_ += 2;
            const unsigned low = Hex4();
            if (low < 0xDC00 || low >= 0xE000)
              ZORV_THROW(JsonError("lone surrogate in the JSON reply"));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            ZORV_THROW(JsonError("lone surrogate in the JSON reply"));
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          ZORV_THROW(JsonError("bad escape in the JSON reply"));
      }
    }
  }

  // A reference, not a copy, so the text must outlive the Reader.
  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string JsonQuote(const std::string& text) { return zorv::qor::JsonString(text); }

std::map<std::string, JsonValue> ParseFlatJsonObject(const std::string& text) {
  if (text.size() > kMaxJsonText) ZORV_THROW(JsonError("JSON reply too long"));
  Reader reader(text);
  return reader.Object();
}

namespace {

std::int64_t IntegerText(const std::string& t, const std::string& name) {
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure. The test of end refuses "1.5" and "1e3", where reading stops at the point or
  // the e.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || end == t.c_str() || *end != '\0') {
    ZORV_THROW(JsonError("the reply's \"" + name + "\" is not an integer"));
  }
  return v;
}

}  // namespace

std::int64_t JsonInteger(const std::map<std::string, JsonValue>& object, const std::string& name) {
  auto it = object.find(name);
  // A number in quotes is a string here and is refused, even if its digits would convert.
  if (it == object.end() || it->second.kind != JsonValue::Kind::kNumber) {
    ZORV_THROW(JsonError("the reply has no number \"" + name + "\""));
  }
  return IntegerText(it->second.text, name);
}

JsonNode ParseJson(const std::string& text) {
  if (text.size() > kMaxJsonDocument) ZORV_THROW(JsonError("JSON reply too long"));
  Reader reader(text);
  return reader.Document();
}

// Searches from the back so that the last of several equal names wins. The pointer leads into this
// node and is valid only as long as the node is unchanged. A node that is no object has no members
// and gives nullptr.
const JsonNode* JsonNode::Find(const std::string& name) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

std::string JsonNode::TextOr(const std::string& name, const std::string& fallback) const {
  const JsonNode* n = Find(name);
  // A member that is true, false, null, an object or an array gives the fallback, just like a
  // missing one. A number comes back as it was written.
  if (n == nullptr || (n->kind != Kind::kString && n->kind != Kind::kNumber)) return fallback;
  return n->text;
}

std::int64_t JsonNode::Integer(const std::string& name) const {
  const JsonNode* n = Find(name);
  if (n == nullptr || n->kind != Kind::kNumber) {
    ZORV_THROW(JsonError("the reply has no number \"" + name + "\""));
  }
  return IntegerText(n->text, name);
}

// Returns a reference into object, so the map must outlive its use. Unlike TextOr, it accepts only
// strings and raises when there is none.
const std::string& JsonText(const std::map<std::string, JsonValue>& object,
                            const std::string& name) {
  auto it = object.find(name);
  if (it == object.end() || it->second.kind != JsonValue::Kind::kString) {
    ZORV_THROW(JsonError("the reply has no text \"" + name + "\""));
  }
  return it->second.text;
}

}  // namespace wsadmin
