#include "platform/auth/DataObject.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::platform::auth {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Tagged(DataKind kind, const std::string& content) {
  const std::string tagged = std::string("ZAD") + static_cast<char>(kind) + content;
  return Bytes(tagged.begin(), tagged.end());
}

// Holds one reference on an object made with count 0 and drops it at the end.
struct Held {
  explicit Held(ws::runtime::sysAdmin::AuthDataObject* o) : object(o) {
    if (object) object->AddRef();
  }
  ~Held() {
    if (object) object->Release();
  }
  ws::runtime::sysAdmin::AuthDataObject* object;
};

class Probe final : public RefCounted<ws::runtime::sysAdmin::AuthDataObject> {
 public:
  Probe() : RefCounted(0) {}
  std::uint64_t Serialize(std::uint8_t*&, std::uint8_t*) override { return 0; }
  int HasContent() override { return 0; }
  int destroyed = 0;

 private:
  void Destroy() override { ++destroyed; }
};

TEST(RefCountedTest, DestroysOnceWhenTheLastReferenceGoes) {
  Probe probe;
  EXPECT_EQ(probe.AddRef(), 1u);
  EXPECT_EQ(probe.AddRef(), 2u);
  EXPECT_EQ(probe.Release(), 1u);
  EXPECT_EQ(probe.destroyed, 0);
  EXPECT_EQ(probe.Release(), 0u);
  EXPECT_EQ(probe.destroyed, 1);
  EXPECT_EQ(probe.Release(), 0u) << "an extra release must not wrap the count";
  EXPECT_EQ(probe.destroyed, 1);
}

TEST(DataObjectTest, SerializesTagAndWholeBytes) {
  const struct {
    const char* reason;
    DataKind kind;
    std::string content;
    int hasContent;
  } kCases[] = {
      {"empty file still has a length", DataKind::kUsers, "", 0},
      {"one byte", DataKind::kGroups, "x", 1},
      {"binary content with NUL", DataKind::kPermissions, std::string("a\0b\xff", 4), 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    DataObject* object = new DataObject(c.kind, c.content, 1);
    EXPECT_EQ(object->HasContent(), c.hasContent);
    std::uint8_t* none = nullptr;
    const std::uint64_t size = object->Serialize(none, nullptr);
    ASSERT_EQ(size, kDataTagSize + c.content.size());

    Bytes buffer(size + 2, 0xEE);
    std::uint8_t* cursor = buffer.data();
    EXPECT_EQ(object->Serialize(cursor, buffer.data() + size), size) << "exactly enough room";
    EXPECT_EQ(cursor, buffer.data() + size);
    Bytes expected = Tagged(c.kind, c.content);
    expected.insert(expected.end(), {0xEE, 0xEE});
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(object->Release(), 0u);
  }
}

TEST(DataObjectTest, SerializeRefusesMisusedCursors) {
  DataObject* object = new DataObject(DataKind::kUsers, "abc", 1);
  Bytes buffer(16, 0xEE);
  const struct {
    const char* reason;
    std::uint8_t* cursor;
    std::uint8_t* end;
  } kCases[] = {
      {"one byte short", buffer.data(), buffer.data() + kDataTagSize + 2},
      {"no room", buffer.data(), buffer.data()},
      {"end before cursor", buffer.data() + 8, buffer.data()},
      {"null end only", buffer.data(), nullptr},
      {"null cursor only", nullptr, buffer.data() + 16},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    std::uint8_t* cursor = c.cursor;
    EXPECT_EQ(object->Serialize(cursor, c.end), 0u);
    EXPECT_EQ(cursor, c.cursor);
    EXPECT_EQ(buffer, Bytes(16, 0xEE));
  }
  object->Release();
}

TEST(DataObjectTest, DeserializeTakesOnlyItsOwnKind) {
  const std::string users = "admin = \"!\"\n";
  const struct {
    const char* reason;
    DataKind kind;
    Bytes bytes;
    bool accepted;
  } kCases[] = {
      {"users", DataKind::kUsers, Tagged(DataKind::kUsers, users), true},
      {"empty users table", DataKind::kUsers, Tagged(DataKind::kUsers, ""), true},
      {"groups, any bytes", DataKind::kGroups, Tagged(DataKind::kGroups, "\x01\x02"), true},
      {"permissions", DataKind::kPermissions, Tagged(DataKind::kPermissions, "p"), true},
      {"groups offered as users", DataKind::kUsers, Tagged(DataKind::kGroups, users), false},
      {"users offered as permissions", DataKind::kPermissions, Tagged(DataKind::kUsers, ""), false},
      {"users table that does not parse", DataKind::kUsers, Tagged(DataKind::kUsers, "no equals\n"),
       false},
      {"tag cut short", DataKind::kGroups, Bytes{'Z', 'A', 'D'}, false},
      {"no bytes", DataKind::kGroups, Bytes{}, false},
      {"wrong tag", DataKind::kGroups, Bytes{'Z', 'A', 'X', 2}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    Held held(DataObject::Deserialize(c.kind, c.bytes.data(), c.bytes.data() + c.bytes.size()));
    ASSERT_EQ(held.object != nullptr, c.accepted);
    if (!held.object) continue;
    std::uint8_t* none = nullptr;
    Bytes again(held.object->Serialize(none, nullptr));
    std::uint8_t* cursor = again.data();
    held.object->Serialize(cursor, again.data() + again.size());
    EXPECT_EQ(again, c.bytes) << "round trip";
  }
  const Bytes ok = Tagged(DataKind::kGroups, "g");
  EXPECT_EQ(DataObject::Deserialize(DataKind::kGroups, nullptr, nullptr), nullptr);
  EXPECT_EQ(DataObject::Deserialize(DataKind::kGroups, ok.data() + 5, ok.data()), nullptr);
}

}  // namespace
}  // namespace zorv::platform::auth
