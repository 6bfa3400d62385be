/*
 * Seals small bundles built in memory, opens them with InspectBundle, and checks the listing, the
 * errors and the extraction. File makes one entry, Container serializes the bundle,
 * SealedContainer encrypts it, and Sealed and Sample chain these steps. Keeping Container apart
 * lets one test change the stated room between serializing and encrypting, while the bytes are
 * still plain.
 */
#include "clients/wsadmin/BundleContents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "certs/CertificateBundle.h"
#include "certs/Envelope.h"
#include "testing/TempDir.h"
#include "zorv/qor/Timestamp.h"

namespace wsadmin {
namespace {

namespace sa = ws::runtime::sysAdmin;
using Bytes = std::vector<std::uint8_t>;

sa::BundleFile File(const wchar_t* name, const std::string& data) {
  sa::BundleFile f;
  f.name = zorv::qor::WideString(name);
  // 2082844800 is the number of seconds from the timestamp's own epoch to the Unix one.
  // InspectBundle takes it off again, so the listing test expects 1700000000.
  f.modified = zorv::qor::Timestamp::FromSeconds(std::int64_t{1700000000} + 2082844800);
  // Empty data leaves f.data as constructed, so the tests also cover a file that was never given a
  // buffer.
  if (!data.empty()) {
    sa::MallocBuffer b = sa::MallocBuffer::Allocate(data.size());
    std::memcpy(b.Data(), data.data(), data.size());
    f.data = std::move(b);
  }
  return f;
}

// The bundle's container; with room, its stated decompression room (the
// first four bytes, little-endian) replaced.
Bytes Container(const sa::CertificateBundle& bundle, std::optional<std::uint32_t> room = {}) {
  const sa::MallocBuffer container = sa::WriteBundleContainer(bundle);
  Bytes out(container.Data(), container.Data() + container.Length());
  // Without a room the condition is false at once and the bytes stay as written. A room of
  // 10485761, or 0x00A00001, is stored as 01 00 A0 00.
  for (int i = 0; room && i < 4; ++i) out[i] = static_cast<std::uint8_t>(*room >> (8 * i));
  return out;
}

Bytes SealedContainer(const Bytes& container, const std::string& password, const Bytes& salt) {
  std::uint8_t* out = nullptr;
  std::size_t length = 0;
  zorv::qor::StatusChain status;
  sa::EncryptEnvelope(reinterpret_cast<const std::uint8_t*>(password.data()), password.size(),
                      salt.data(), salt.size(), container.data(), container.size(), &out, &length,
                      status);
  const sa::MallocBuffer owned(out, length);
  return Bytes(owned.Data(), owned.Data() + owned.Length());
}

Bytes Sealed(const sa::CertificateBundle& bundle, const std::string& password, const Bytes& salt) {
  return SealedContainer(Container(bundle), password, salt);
}

Bytes Sample(const std::string& password, const Bytes& salt) {
  sa::CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", "KEY"));
  bundle.files.push_back(File(L"b.cer", ""));
  bundle.files.push_back(File(L"c.txt", "text"));
  // The upper-case ending matters: this entry is listed but is not a store file, while "a.key" is
  // one.
  bundle.files.push_back(File(L"y.KEY", "upper"));
  return Sealed(bundle, password, salt);
}

TEST(BundleContents, ListsFilesWithSizeTimeAndHash) {
  const Bytes salt = {1, 2, 3};
  const Inspection i = InspectBundle(Sample("pw", salt), "pw", salt);
  EXPECT_EQ(i.version, 256u);
  ASSERT_EQ(i.files.size(), 4u);
  EXPECT_EQ(i.files[0].name, "a.key");
  EXPECT_EQ(i.files[0].size, 3u);
  EXPECT_EQ(i.files[0].mtime, 1700000000);
  // SHA-256 of "KEY" and of nothing.
  EXPECT_EQ(i.files[0].sha256, "5ca24005b740717ba4f3f6bc48a230700e68c2a4b11ecedb96f169f4efaf1f21");
  EXPECT_EQ(i.files[1].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(i.files[0].storeFile);
  EXPECT_TRUE(i.files[1].storeFile);
  EXPECT_FALSE(i.files[2].storeFile);
  EXPECT_FALSE(i.files[3].storeFile);
  EXPECT_TRUE(i.authObjects.empty());
  EXPECT_NE(DescribeInspection(i).find("auth data: none"), std::string::npos);
  EXPECT_NE(InspectionJson(i).find("\"auth_data\":false"), std::string::npos);
}

TEST(BundleContents, AWrongKeyOrNoBundleIsOneError) {
  const Bytes salt = {1, 2, 3};
  const Bytes sealed = Sample("pw", salt);
  // A changed salt spoils the key just as a changed password does. The 48 zero bytes have an
  // envelope's size without being one, and an empty envelope must fail instead of giving an empty
  // listing.
  EXPECT_THROW(InspectBundle(sealed, "other", salt), InspectError);
  EXPECT_THROW(InspectBundle(sealed, "pw", Bytes{1, 2}), InspectError);
  EXPECT_THROW(InspectBundle(Bytes(48, 0), "pw", salt), InspectError);
  EXPECT_THROW(InspectBundle(Bytes(), "pw", salt), InspectError);
}

TEST(BundleContents, ARoomPastTheImportsLimitIsUnrestorable) {
  const Bytes salt = {4, 5, 6};
  sa::CertificateBundle bundle;
  bundle.files.push_back(File(L"a.cer", "CERT"));
  // The room is an upper bound: a small bundle stating the limit itself
  // still opens; one byte more is what the import refuses.
  const Inspection atLimit = InspectBundle(
      SealedContainer(Container(bundle, sa::kMaxContainerRoom), "pw", salt), "pw", salt);
  ASSERT_EQ(atLimit.files.size(), 1u);
  EXPECT_EQ(atLimit.files[0].name, "a.cer");
  // Only the stated room differs from the bundle that opened above, so the refusal rests on that
  // number and not on the real size of the data.
  const Bytes past = SealedContainer(Container(bundle, sa::kMaxContainerRoom + 1), "pw", salt);
  try {
    InspectBundle(past, "pw", salt);
    ADD_FAILURE() << "a room past the limit opened";
  } catch (const UnrestorableError& e) {
    const std::string message = e.what();
    // The message gives the room asked for in bytes and the limit shifted right by 20 bits:
    // 10485760 >> 20 is 10.
    EXPECT_NE(message.find("10485761 bytes"), std::string::npos) << message;
    EXPECT_NE(message.find("10 MiB"), std::string::npos) << message;
  }
}

using zorv::testing::TempDir;

TEST(BundleContents, ExtractWritesOnlyStoreFilesAndReplacesNothing) {
  const Bytes salt = {9};
  sa::CertificateBundle bundle;
  bundle.files.push_back(File(L"x.key", "X"));
  // Joined to the output directory, this name would land beside it, at the z.cer looked for below.
  // The .cer ending alone does not make it a store file.
  bundle.files.push_back(File(L"../z.cer", "Z"));
  bundle.files.push_back(File(L"y.KEY", "Y"));
  bundle.files.push_back(File(L"w.cer", "W"));
  const Inspection i = InspectBundle(Sealed(bundle, "pw", salt), "pw", salt);
  TempDir tmp;
  const std::string dir = tmp.Path() + "/out";
  EXPECT_EQ(ExtractStoreFiles(i, dir), (std::vector<std::string>{"x.key", "w.cer"}));
  std::ifstream in(dir + "/x.key");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "X");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/x.key").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(::access((tmp.Path() + "/z.cer").c_str(), F_OK), 0);
  EXPECT_NE(::access((dir + "/y.KEY").c_str(), F_OK), 0);
  // A second extraction into the same place refuses to overwrite.
  EXPECT_THROW(ExtractStoreFiles(i, dir), InspectError);
}

}  // namespace
}  // namespace wsadmin
