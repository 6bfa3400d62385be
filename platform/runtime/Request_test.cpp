#include "platform/runtime/Request.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "service/host/RequestRuntime.h"

namespace ws::platform::runtime {
namespace {

using zorv::qor::WideString;

WideString W(const wchar_t* text) { return WideString(text); }

ServiceDescriptor Descriptor() {
  return ServiceDescriptor::Parse("[Inputs]\nCommand = int32\n[Outputs]\nResult = int32\n");
}

class RequestTest : public ::testing::Test {
 protected:
  ServiceDescriptor descriptor_ = Descriptor();
};

TEST_F(RequestTest, IntegerInputsAcceptOnlyDecimal32BitNumbers) {
  struct Case {
    const char* text;
    bool filled;
    std::int32_t value;
  } cases[] = {
      {"13", true, 13},
      {"-1", true, -1},
      {"+7", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"0x10", false, 0},
      {"-", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Request r(descriptor_, "M", {{"Command", c.text}}, std::nullopt, "");
    std::int32_t value = 12345;
    r.ReadInputValue(W(L"Command"), &value);
    EXPECT_EQ(value, c.filled ? c.value : 12345);
  }
}

TEST_F(RequestTest, InputsComeFromQueryThenFormAndDecodeUtf8) {
  Request r(descriptor_, "M", {{"A", "query"}, {"T", "caf\xC3\xA9"}},
            FormFields{{"A", "form"}, {"B", "form-b"}}, "");
  WideString a, b, t, missing = W(L"unchanged");
  r.ReadInputValue(W(L"A"), &a);
  r.ReadInputValue(W(L"B"), &b);
  r.ReadInputValue(W(L"T"), &t);
  EXPECT_EQ(r.ReadInputValue(W(L"Nope"), &missing), -1);
  EXPECT_TRUE(a == W(L"query"));
  EXPECT_TRUE(b == W(L"form-b"));
  EXPECT_TRUE(t == W(L"caf\u00E9"));
  EXPECT_TRUE(missing == W(L"unchanged"));
  EXPECT_TRUE(*r.GetMethodName() == W(L"M"));
}

TEST_F(RequestTest, ReplyRules) {
  {
    SCOPED_TRACE("outputs become JSON in the order set, a repeated name keeps its place");
    Request r(descriptor_, "M", {}, std::nullopt, "");
    std::int32_t result = 0;
    WideString status = W(L"Run\"ning\u00E9\n");
    r.SetOutputValue(W(L"Result"), &result);
    r.SetOutputValue(W(L"Status"), &status);
    result = -1;
    r.SetOutputValue(W(L"Result"), &result);
    Reply reply = r.TakeReply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json");
    EXPECT_EQ(reply.body, "{\"Result\":-1,\"Status\":\"Run\\\"ning\xC3\xA9\\n\"}");
  }
  {
    SCOPED_TRACE("a written body wins over outputs; default MIME type");
    Request r(descriptor_, "M", {}, std::nullopt, "");
    std::int32_t result = 0;
    r.SetOutputValue(W(L"Result"), &result);
    ConnectionScope scope(r);
    EXPECT_EQ(WriteOutput_C_REST_ZORV_KELWS_(scope.Id(), "ab", 2), 0);
    EXPECT_EQ(WriteOutput_C_REST_ZORV_KELWS_(scope.Id(), "\0c", 2), 0);
    EXPECT_NE(WriteOutput_C_REST_ZORV_KELWS_(scope.Id(), "x", -1), 0);
    SetHTTPResponseCode_ZORV_KELWS_(scope.Id(), 400);
    SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(scope.Id(), "Reason-Phrase", "Bad");
    Reply reply = r.TakeReply();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.contentType, "application/octet-stream");
    EXPECT_EQ(reply.body, std::string("ab\0c", 4));
    ASSERT_EQ(reply.headers.size(), 1u);
    EXPECT_EQ(reply.headers[0].second, "Bad");
  }
  {
    SCOPED_TRACE("nothing written: empty body, MIME type as set");
    Request r(descriptor_, "M", {}, std::nullopt, "");
    ConnectionScope scope(r);
    SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(scope.Id(), "text/plain");
    Reply reply = r.TakeReply();
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.contentType, "text/plain");
  }
}

TEST_F(RequestTest, ReadPostDataSizes) {
  const std::string body("a\0bc", 4);
  Request r(descriptor_, "M", {}, std::nullopt, body);
  ConnectionScope scope(r);
  std::uint64_t size = 0;
  EXPECT_NE(ReadPostData_C_REST_ZORV_KELWS_(scope.Id(), nullptr, &size), 0);
  EXPECT_EQ(size, 5u);
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  size = 4;  // one byte short of the terminator
  EXPECT_NE(ReadPostData_C_REST_ZORV_KELWS_(scope.Id(), buffer, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buffer[0], '#') << "buffer untouched";
  size = 5;
  EXPECT_EQ(ReadPostData_C_REST_ZORV_KELWS_(scope.Id(), buffer, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(buffer, 5), std::string("a\0bc\0", 5));
  EXPECT_EQ(buffer[5], '#');
}

TEST_F(RequestTest, ReadFormDataProtocol) {
  Request r(descriptor_, "M", {{"q", "query-only"}}, FormFields{{"k", "abc"}}, "k=abc");
  ConnectionScope scope(r);
  std::uint64_t size = 0;
  EXPECT_EQ(ReadFormData_C_REST_ZORV_KELWS_(scope.Id(), "k", nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  char buffer[4];
  size = 3;
  EXPECT_LT(ReadFormData_C_REST_ZORV_KELWS_(scope.Id(), "k", buffer, &size), 0);
  size = 4;
  EXPECT_EQ(ReadFormData_C_REST_ZORV_KELWS_(scope.Id(), "k", buffer, &size), 0);
  EXPECT_STREQ(buffer, "abc");
  size = 0;
  EXPECT_LT(ReadFormData_C_REST_ZORV_KELWS_(scope.Id(), "q", nullptr, &size), 0)
      << "query variables are not form fields";

  Request noForm(descriptor_, "M", {}, std::nullopt, "k=abc");
  ConnectionScope other(noForm);
  size = 0;
  EXPECT_LT(ReadFormData_C_REST_ZORV_KELWS_(other.Id(), "k", nullptr, &size), 0);
}

// A URL-encoded body is decoded field by field as the plug-in reads it; what
// it reads must be what the fully decoded form held.
TEST_F(RequestTest, UrlEncodedBodyFieldsDecodeWhenRead) {
  const std::string body = "k=a+b%2Fc%3d&dup=first&&dup=second&n%61me=x&flag&Command=%2D12&e=";
  Request r(descriptor_, "M", {{"q", "query"}, {"dup", "from-query"}}, UrlEncodedBody{}, body);
  ConnectionScope scope(r);
  struct Case {
    const char* field;
    const char* value;  // null: no such field
  } cases[] = {
      {"k", "a b/c="},    {"dup", "first"},    {"name", "x"},  {"flag", ""},   {"e", ""},
      {"Command", "-12"}, {"n%61me", nullptr}, {"q", nullptr}, {"K", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    for (int round = 0; round < 2; ++round) {  // a field read twice reads the same
      std::uint64_t size = 0;
      const std::int32_t rc = ReadFormData_C_REST_ZORV_KELWS_(scope.Id(), c.field, nullptr, &size);
      if (c.value == nullptr) {
        EXPECT_LT(rc, 0);
        continue;
      }
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(size, std::strlen(c.value) + 1);
      std::string buffer(static_cast<std::size_t>(size) + 1, '#');
      if (*c.value != '\0') {  // for an empty value a size of 0 is the length query
        size = buffer.size() - 2;
        EXPECT_EQ(ReadFormData_C_REST_ZORV_KELWS_(scope.Id(), c.field, &buffer[0], &size), -2);
        EXPECT_EQ(buffer[0], '#') << "short buffer untouched";
      }
      size = buffer.size() - 1;
      ASSERT_EQ(ReadFormData_C_REST_ZORV_KELWS_(scope.Id(), c.field, &buffer[0], &size), 0);
      EXPECT_STREQ(buffer.c_str(), c.value);
      EXPECT_EQ(buffer.back(), '#') << "wrote past the terminator";
    }
  }

  std::int32_t command = 0;
  EXPECT_EQ(r.ReadInputValue(W(L"Command"), &command), 0);
  EXPECT_EQ(command, -12) << "int32 input decoded from the form";
  WideString k, dup;
  EXPECT_EQ(r.ReadInputValue(W(L"k"), &k), 0);
  EXPECT_TRUE(k == W(L"a b/c="));
  EXPECT_EQ(r.ReadInputValue(W(L"dup"), &dup), 0);
  EXPECT_TRUE(dup == W(L"from-query")) << "query variables come first";

  std::string raw(body.size() + 1, '#');
  std::uint64_t size = raw.size();
  ASSERT_EQ(ReadPostData_C_REST_ZORV_KELWS_(scope.Id(), &raw[0], &size), 0);
  EXPECT_EQ(raw.substr(0, body.size()), body) << "the raw body stays as it came";
}

TEST_F(RequestTest, ReadRequestVariableProtocol) {
  Request r(descriptor_, "M", {{"_d", "xyz"}}, FormFields{{"f", "1"}}, "");
  ConnectionScope scope(r);
  std::uint64_t size = 99;
  EXPECT_NE(ReadRequestVariable_C_REST_ZORV_KELWS_(scope.Id(), "_d", nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  char buffer[4];
  EXPECT_EQ(ReadRequestVariable_C_REST_ZORV_KELWS_(scope.Id(), "_d", buffer, &size), 0);
  EXPECT_STREQ(buffer, "xyz");
  size = 3;
  EXPECT_NE(ReadRequestVariable_C_REST_ZORV_KELWS_(scope.Id(), "_d", buffer, &size), 0);
  size = 99;
  EXPECT_NE(ReadRequestVariable_C_REST_ZORV_KELWS_(scope.Id(), "f", nullptr, &size), 0);
  EXPECT_EQ(size, 0u) << "form fields are not request variables";
}

TEST_F(RequestTest, AuthDetailsWithAndWithoutUser) {
  Request anonymous(descriptor_, "M", {}, std::nullopt, "");
  ConnectionScope a(anonymous);
  char* user = reinterpret_cast<char*>(1);
  unsigned char* secret = reinterpret_cast<unsigned char*>(1);
  std::uint64_t length = 7;
  EXPECT_EQ(GetAuthDetails_C_REST_ZORV_KELWS_(a.Id(), &user, nullptr, nullptr, nullptr, nullptr,
                                              &secret, &length),
            0);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(secret, nullptr);
  EXPECT_EQ(length, 0u);

  Request known(descriptor_, "M", {}, std::nullopt, "");
  known.SetUser("admin", std::string("pa:ss\0w", 7));
  ConnectionScope k(known);
  EXPECT_EQ(GetAuthDetails_C_REST_ZORV_KELWS_(k.Id(), &user, nullptr, nullptr, nullptr, nullptr,
                                              &secret, &length),
            0);
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user, "admin");
  ASSERT_EQ(length, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(secret), 7), std::string("pa:ss\0w", 7));
  std::free(user);
  std::free(secret);
}

TEST_F(RequestTest, CipherRoundTripAndFailures) {
  const unsigned char runtimeKey[32] = {1, 2, 3};
  SetRuntimeKey(runtimeKey, sizeof runtimeKey);
  Request r(descriptor_, "M", {}, std::nullopt, "");
  ConnectionScope scope(r);
  unsigned char* key = nullptr;
  std::uint64_t keyLength = 0;
  ASSERT_EQ(GetEncryptKey_C_REST_ZORV_KELWS_(scope.Id(), &key, &keyLength), 0);
  ASSERT_EQ(keyLength, 32u);
  EXPECT_EQ(std::memcmp(key, runtimeKey, 32), 0);

  const unsigned char plain[] = "A1:B2:7";
  unsigned char* sealed = nullptr;
  std::uint64_t sealedLength = 0;
  ASSERT_EQ(Encrypt_C_REST_ZORV_KELWS_(scope.Id(), key, 32, plain, 7, &sealed, &sealedLength), 0);
  EXPECT_EQ(sealedLength, 7u + 16 + 12 + 16);

  unsigned char* opened = nullptr;
  std::uint64_t openedLength = 0;
  ASSERT_EQ(
      Decrypt_C_REST_ZORV_KELWS_(scope.Id(), key, 32, sealed,
                                 static_cast<std::int32_t>(sealedLength), &opened, &openedLength),
      0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), openedLength), "A1:B2:7");
  std::free(opened);

  sealed[sealedLength - 1] ^= 1;
  EXPECT_NE(
      Decrypt_C_REST_ZORV_KELWS_(scope.Id(), key, 32, sealed,
                                 static_cast<std::int32_t>(sealedLength), &opened, &openedLength),
      0);
  EXPECT_EQ(opened, nullptr);
  EXPECT_NE(Decrypt_C_REST_ZORV_KELWS_(scope.Id(), key, 32, sealed, 43, &opened, &openedLength), 0)
      << "shorter than salt, nonce and tag";
  std::free(sealed);
  std::free(key);
}

TEST_F(RequestTest, HandlesAreUniqueAndDieWithTheirScope) {
  Request a(descriptor_, "A", {}, std::nullopt, "");
  Request b(descriptor_, "B", {}, std::nullopt, "");
  ws::runtime::connection stale;
  {
    ConnectionScope sa(a);
    ConnectionScope sb(b);
    EXPECT_NE(sa.Id(), 0u);
    EXPECT_NE(sa.Id(), sb.Id());
    EXPECT_EQ(SetHTTPResponseCode_ZORV_KELWS_(sa.Id(), 201), 0);
    EXPECT_EQ(SetHTTPResponseCode_ZORV_KELWS_(sb.Id(), 202), 0);
    stale = sa.Id();
  }
  EXPECT_NE(SetHTTPResponseCode_ZORV_KELWS_(stale, 500), 0);
  // Slots are reused; a handle of an earlier use of the slot finds nothing.
  ws::runtime::connection previous = stale;
  for (int i = 0; i < 3000; ++i) {
    ConnectionScope again(b);
    ASSERT_NE(again.Id(), previous);
    ASSERT_NE(SetHTTPResponseCode_ZORV_KELWS_(previous, 500), 0);
    ASSERT_NE(SetHTTPResponseCode_ZORV_KELWS_(stale, 500), 0);
    previous = again.Id();
  }
  EXPECT_EQ(a.TakeReply().status, 201);
  EXPECT_EQ(b.TakeReply().status, 202);
}

TEST_F(RequestTest, UnknownConnectionFailsEverywhere) {
  const ws::runtime::connection none = 0;
  std::uint64_t size = 0;
  char* user = nullptr;
  unsigned char* bytes = nullptr;
  EXPECT_NE(SetHTTPResponseCode_ZORV_KELWS_(none, 200), 0);
  EXPECT_NE(SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(none, "text/plain"), 0);
  EXPECT_NE(SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(none, "a", "b"), 0);
  EXPECT_NE(WriteOutput_C_REST_ZORV_KELWS_(none, "x", 1), 0);
  EXPECT_NE(ReadPostData_C_REST_ZORV_KELWS_(none, nullptr, &size), 0);
  EXPECT_NE(ReadFormData_C_REST_ZORV_KELWS_(none, "a", nullptr, &size), 0);
  EXPECT_NE(ReadRequestVariable_C_REST_ZORV_KELWS_(none, "a", nullptr, &size), 0);
  EXPECT_NE(GetAuthDetails_C_REST_ZORV_KELWS_(none, &user, nullptr, nullptr, nullptr, nullptr,
                                              &bytes, &size),
            0);
  EXPECT_NE(GetEncryptKey_C_REST_ZORV_KELWS_(none, &bytes, &size), 0);
  EXPECT_NE(FlushOutput_ZORV_KELWS_(none), 0);
}

}  // namespace
}  // namespace ws::platform::runtime
