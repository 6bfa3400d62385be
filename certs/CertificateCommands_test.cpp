#include "certs/CertificateCommands.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certs/CertificateBundle.h"
#include "certs/Envelope.h"
#include "certs/FileSetCommit.h"
#include "testing/Process.h"
#include "testing/Scoped.h"
#include "testing/TempDir.h"

namespace ws::runtime::sysAdmin {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const Bytes& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}
std::string Hex(const std::string& s) { return Hex(Bytes(s.begin(), s.end())); }

// A request whose "Base64" is hexadecimal text, so that the commands' own
// logic is what the tests see.
class FakeRequest : public CertificateRequest {
 public:
  std::map<std::string, std::string> form;
  const char* user = "admin";
  std::string secret = "admin-secret";
  std::int32_t status = 200;
  std::string reason;
  Bytes body;

  // With unterminated, a value that fits the buffer exactly is copied
  // without a NUL after it, as a runtime is free to do.
  bool unterminated = false;

  std::int32_t ReadFormData(const char* field, char* buffer, std::uint64_t* size) override {
    auto it = form.find(field);
    if (it == form.end()) return -1;
    if (*size == 0) {
      *size = it->second.size() + 1;
      return 0;
    }
    if (unterminated && *size == it->second.size()) {
      std::memcpy(buffer, it->second.data(), it->second.size());
      return 0;
    }
    if (*size < it->second.size() + 1) return -2;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return 0;
  }
  std::int32_t GetAuthDetails(char** userName, unsigned char** secretOut,
                              std::uint64_t* secretLength) override {
    *userName = user != nullptr ? ::strdup(user) : nullptr;
    *secretOut = nullptr;
    *secretLength = 0;
    if (user != nullptr && !secret.empty()) {
      *secretOut = static_cast<unsigned char*>(std::malloc(secret.size()));
      std::memcpy(*secretOut, secret.data(), secret.size());
      *secretLength = secret.size();
    }
    return 0;
  }
  std::int32_t WriteOutput(const void* bytes, std::int32_t length) override {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    body.insert(body.end(), p, p + length);
    return 0;
  }
  void SendResultError(std::int32_t httpStatus, std::int32_t resultCode) override {
    status = httpStatus;
    reason = "Result " + std::to_string(resultCode);
  }
  void SendHttpError(std::int32_t httpStatus, const char* text) override {
    status = httpStatus;
    reason = text;
  }
  MallocBuffer DecodeBase64(const char* begin, const char* end, bool) override {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    if (n == 0 || n % 2 != 0) return MallocBuffer();
    MallocBuffer out = MallocBuffer::Allocate(n / 2);
    for (std::size_t i = 0; i < n / 2; ++i) {
      out.Data()[i] =
          static_cast<std::uint8_t>(std::stoi(std::string(begin + 2 * i, 2), nullptr, 16));
    }
    return out;
  }
  // With inPlace, lower-case hexadecimal text is decoded over itself; any
  // other text is given up on after scribbling over it, as a real codec may.
  bool inPlace = false;
  bool DecodeBase64InPlace(char* text, std::size_t length, bool,
                           std::size_t* decodedLength) override {
    if (!inPlace || length % 2 != 0) return false;
    for (std::size_t i = 0; i < length / 2; ++i) {
      const char pair[3] = {text[2 * i], text[2 * i + 1], 0};
      if (std::strspn(pair, "0123456789abcdef") != 2) {
        std::memset(text, '!', length);
        return false;
      }
      text[i] = static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    *decodedLength = length / 2;
    return true;
  }
};

class Blob final : public AuthDataObject {
 public:
  explicit Blob(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  std::uint64_t Serialize(std::uint8_t*& cursor, std::uint8_t* end) override {
    if (cursor == nullptr && end == nullptr) return bytes_.size();
    std::memcpy(cursor, bytes_.data(), bytes_.size());
    cursor += bytes_.size();
    return bytes_.size();
  }
  int HasContent() override { return bytes_.empty() ? 0 : 1; }
  std::string bytes_;
  std::uint32_t refs = 0;
};

class Record : public UserRecord {
 public:
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  const zorv::qor::NarrowString* GetPasswordHash() override { return &hash; }
  zorv::qor::NarrowString hash;
};

// An authentication library in the test process: one user "admin" whose hash
// salt is the bytes "hash-salt", and three data objects.
class FakeLibrary : public AuthAccessInterface,
                    public UserDirectory,
                    public AuthDataManager,
                    public AuthObjectFactory {
 public:
  FakeLibrary() : users("users"), groups("groups"), permissions("perms") {
    record.hash =
        zorv::qor::NarrowString(("$1$" + Hex(std::string("hash-salt")) + "$tail").c_str());
  }
  // AuthRefCounted is inherited four times; each base's slots are filled here.
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  UserDirectory* GetUserDirectory() override { return this; }
  AuthDataManager* GetDataManager() override { return this; }
  UserRecord* FindUser(const char* name, zorv::qor::StatusChain& status) override {
    if (std::strcmp(name, "admin") == 0) return &record;
    status.code = -1;
    return nullptr;
  }
  void ExportData(AuthDataObject** a, AuthDataObject** b, AuthDataObject** c,
                  zorv::qor::StatusChain& status) override {
    if (failExport) {
      users.AddRef();
      *a = &users;
      status.code = -1;
      return;
    }
    users.AddRef();
    groups.AddRef();
    permissions.AddRef();
    *a = &users;
    *b = &groups;
    *c = &permissions;
  }
  void ImportData(AuthDataObject* a, AuthDataObject* b, AuthDataObject* c,
                  zorv::qor::StatusChain&) override {
    imported.clear();
    for (AuthDataObject* o : {a, b, c}) imported.push_back(o ? static_cast<Blob*>(o)->bytes_ : "-");
  }
  AuthDataObject* DeserializeFirst(const std::uint8_t* b, const std::uint8_t* e) override {
    return Make(b, e);
  }
  AuthDataObject* DeserializeThird(const std::uint8_t* b, const std::uint8_t* e) override {
    return Make(b, e);
  }
  AuthDataObject* DeserializeSecond(const std::uint8_t* b, const std::uint8_t* e) override {
    return Make(b, e);
  }

  AuthLibraryAccess Access() {
    AuthLibraryAccess a;
    a.loaded = true;
    a.access = this;
    a.factory = this;
    return a;
  }

  Record record;
  Blob users, groups, permissions;
  std::vector<std::unique_ptr<Blob>> made;
  std::vector<std::string> imported;
  bool failExport = false;

 private:
  AuthDataObject* Make(const std::uint8_t* b, const std::uint8_t* e) {
    made.push_back(std::make_unique<Blob>(std::string(b, e)));
    return made.back().get();
  }
};

// Staging of a library that keeps one file, "lib.ini" in its own directory,
// with the users object's bytes.
class FakeStaging final : public AuthImportStaging {
 public:
  class Staged final : public AuthStagedImport {
   public:
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override {
      if (--refs == 0) {
        if (kept) files.Abandon();
        delete this;
        return 0;
      }
      return refs;
    }
    std::uint32_t GetFileCount() override { return static_cast<std::uint32_t>(files.Count()); }
    const char* GetStagedPath(std::uint32_t i) override { return files.StagedPath(i).c_str(); }
    const char* GetTargetPath(std::uint32_t i) override { return files.TargetPath(i).c_str(); }
    void Keep() override { kept = true; }
    FileSetCommit files{std::string()};
    std::uint32_t refs = 1;
    bool kept = false;
  };

  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  AuthStagedImport* StageImportData(AuthDataObject* first, AuthDataObject*, AuthDataObject*,
                                    const char* requiredUser,
                                    zorv::qor::StatusChain& status) override {
    required = requiredUser != nullptr ? requiredUser : "<null>";
    if (refuse) {
      status.code = kAuthDataRefused;
      return nullptr;
    }
    auto* staged = new Staged;
    const std::string bytes = first != nullptr ? static_cast<Blob*>(first)->bytes_ : "-";
    try {
      staged->files.Stage(directory, "lib.ini", reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          bytes.size());
    } catch (...) {
      staged->Release();
      status.code = -1;
      return nullptr;
    }
    return staged;
  }
  void RemoveOrphanedStagedFiles(int includeOwnProcess) override {
    RecoverFileSets(directory, {}, includeOwnProcess != 0);
  }

  std::string directory;
  std::string required;
  bool refuse = false;
};

class CertificateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path();
    ::setenv("ZORVPUBAPPDATADIR", (root_ + "/").c_str(), 1);
    store_ = root_ + "/certstore/server_certs";
  }
  void TearDown() override { ::unsetenv("ZORVPUBAPPDATADIR"); }
  void PutStoreFile(const std::string& name, const std::string& text) {
    zorv::testing::MakeDirs(store_);
    std::ofstream(store_ + "/" + name, std::ios::binary) << text;
  }
  std::string StoreFile(const std::string& name) {
    std::ifstream in(store_ + "/" + name, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The envelope of a bundle under the user's own secret and hash salt.
  std::string Zipped(const CertificateBundle& bundle) {
    return ZippedContainer(WriteBundleContainer(bundle));
  }
  std::string ZippedContainer(const MallocBuffer& container) {
    zorv::qor::StatusChain status;
    std::uint8_t* out = nullptr;
    std::size_t length = 0;
    const std::string secret = "admin-secret", salt = "hash-salt";
    EncryptEnvelope(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(),
                    reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size(),
                    container.Data(), container.Length(), &out, &length, status);
    MallocBuffer envelope(out, length);
    return Hex(Bytes(out, out + length));
  }
  static BundleFile File(const char* name, const std::string& data) {
    BundleFile f;
    f.name = zorv::qor::WideString(name);
    f.data = MallocBuffer::Allocate(data.size());
    std::memcpy(f.data.Data(), data.data(), data.size());
    return f;
  }
  zorv::testing::TempDir dir_;
  std::string root_, store_;
  FakeLibrary library_;
};

TEST_F(CertificateCommandsTest, RefusesBeforeTouchingAnything) {
  struct Case {
    const char* why;
    bool loaded;
    const char* options;  // null: field missing
    bool user;
    std::int32_t status;
    const char* reason;
  };
  const Case cases[] = {
      {"library not loaded", false, "3", true, 503, "Result 12"},
      {"options missing", true, nullptr, true, 400, "Result 13"},
      {"options 0", true, "0", true, 400, "Result 13"},
      {"options 4", true, "4", true, 400, "Result 13"},
      {"no digits", true, "abc", true, 400, "Result 13"},
      {"negative", true, "-1", true, 400, "Result 13"},
      {"ten characters", true, "0000000001", true, 400, "Result 13"},
      {"empty", true, "", true, 400, "Result 13"},
      {"no user", true, "3", false, 403, "Operation not permitted"},
  };
  for (const Case& c : cases) {
    for (int import = 0; import < 2; ++import) {
      SCOPED_TRACE(std::string(c.why) + (import ? " (import)" : " (export)"));
      FakeRequest request;
      if (c.options != nullptr) request.form["options"] = c.options;
      request.form["zipped"] = "00";
      if (!c.user) request.user = nullptr;
      AuthLibraryAccess auth = library_.Access();
      auth.loaded = c.loaded;
      if (import) {
        ImportCertificates(request, auth);
      } else {
        ExportCertificates(request, auth);
      }
      EXPECT_EQ(request.status, c.status);
      EXPECT_EQ(request.reason, c.reason);
      EXPECT_TRUE(request.body.empty());
    }
  }
}

// A runtime may hand over a buffer of no bytes for a login without a secret:
// refused as a missing secret is, before anything is read or written.
class EmptySecretRequest : public FakeRequest {
 public:
  std::int32_t GetAuthDetails(char** userName, unsigned char** secretOut,
                              std::uint64_t* secretLength) override {
    *userName = ::strdup("admin");
    *secretOut = static_cast<unsigned char*>(std::malloc(1));
    *secretLength = 0;
    return 0;
  }
};

TEST_F(CertificateCommandsTest, AnEmptySecretIsRefused) {
  CertificateBundle bundle;
  bundle.files.push_back(File("a.key", "new"));
  for (int import = 0; import < 2; ++import) {
    SCOPED_TRACE(import ? "import" : "export");
    EmptySecretRequest request;
    request.form["options"] = "3";
    request.form["zipped"] = Zipped(bundle);
    if (import) {
      ImportCertificates(request, library_.Access());
    } else {
      ExportCertificates(request, library_.Access());
    }
    EXPECT_EQ(request.status, 403);
    EXPECT_EQ(request.reason, "Operation not permitted");
    EXPECT_TRUE(request.body.empty());
    EXPECT_EQ(StoreFile("a.key"), "<missing>");
  }
}

TEST_F(CertificateCommandsTest, OptionsTextCountsItsLeadingDigits) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"3", true}, {"2x", true}, {" 1", true}, {"123456789", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    FakeRequest request;
    request.form["options"] = c.first;
    ExportCertificates(request, library_.Access());
    EXPECT_EQ(request.status == 200, c.second) << request.reason;
  }
}

TEST_F(CertificateCommandsTest, OptionsFillingTheBufferWithoutTerminatorAreRefused) {
  for (const char* options : {"0000000001", "0000000003"}) {
    SCOPED_TRACE(options);
    FakeRequest request;
    request.unterminated = true;
    request.form["options"] = options;
    ExportCertificates(request, library_.Access());
    EXPECT_EQ(request.status, 400);
    EXPECT_EQ(request.reason, "Result 13");
  }
}

TEST_F(CertificateCommandsTest, ExportWithKeyButNoSaltFails) {
  FakeRequest request;
  request.form["options"] = "1";
  request.form["k"] = Hex(std::string(32, 'k'));
  ExportCertificates(request, library_.Access());
  EXPECT_EQ(request.status, 500);
  EXPECT_EQ(request.reason, "Result 11");
  EXPECT_TRUE(request.body.empty());
}

TEST_F(CertificateCommandsTest, ImportDecodesTheFieldInPlaceOrFallsBackToTheCodec) {
  PutStoreFile("a.key", std::string(5000, 'k'));
  FakeRequest exportRequest;
  exportRequest.form["options"] = "1";
  ExportCertificates(exportRequest, library_.Access());
  ASSERT_EQ(exportRequest.status, 200) << exportRequest.reason;
  std::string upper = Hex(exportRequest.body);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* why;
    bool inPlace;
    std::string zipped;
  } cases[] = {
      {"codec only", false, Hex(exportRequest.body)},
      {"decoded in place", true, Hex(exportRequest.body)},
      {"in-place attempt spoils the text, read again for the codec", true, upper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    zorv::testing::RemoveTree(root_ + "/certstore");
    FakeRequest importRequest;
    importRequest.inPlace = c.inPlace;
    importRequest.form["options"] = "1";
    importRequest.form["zipped"] = c.zipped;
    ImportCertificates(importRequest, library_.Access());
    EXPECT_EQ(importRequest.status, 200) << importRequest.reason;
    EXPECT_EQ(StoreFile("a.key"), std::string(5000, 'k'));
  }
}

TEST_F(CertificateCommandsTest, ExportThenImportRestoresFilesAndData) {
  PutStoreFile("a.key", "KEY-A");
  PutStoreFile("b.cer", "CER-B");
  PutStoreFile("c.txt", "not exported");
  FakeRequest exportRequest;
  exportRequest.form["options"] = "3";
  ExportCertificates(exportRequest, library_.Access());
  ASSERT_EQ(exportRequest.status, 200) << exportRequest.reason;
  EXPECT_EQ(library_.users.refs, 0u);  // every reference handed back

  zorv::testing::RemoveTree(root_ + "/certstore");
  FakeRequest importRequest;
  importRequest.form["options"] = "3";
  importRequest.form["zipped"] = Hex(exportRequest.body);
  ImportCertificates(importRequest, library_.Access());
  EXPECT_EQ(importRequest.status, 200) << importRequest.reason;
  EXPECT_EQ(StoreFile("a.key"), "KEY-A");
  EXPECT_EQ(StoreFile("b.cer"), "CER-B");
  EXPECT_EQ(StoreFile("c.txt"), "<missing>");
  EXPECT_EQ(library_.imported, (std::vector<std::string>{"users", "groups", "perms"}));
}

TEST_F(CertificateCommandsTest, ImportWritesOnlyPlainStoreNames) {
  CertificateBundle bundle;
  for (const char* name : {"x.key", "y.KEY", "../z.cer", "sub/w.cer", "v.cer.txt", "u.cer"}) {
    bundle.files.push_back(File(name, std::string("data of ") + name));
  }
  bundle.files.push_back(File("", ""));
  bundle.files.back().name = zorv::qor::WideString(L"n\0ul.key", 8);
  FakeRequest request;
  request.form["options"] = "1";
  request.form["zipped"] = Zipped(bundle);
  ImportCertificates(request, library_.Access());
  EXPECT_EQ(request.status, 200) << request.reason;
  EXPECT_EQ(StoreFile("x.key"), "data of x.key");
  EXPECT_EQ(StoreFile("u.cer"), "data of u.cer");
  for (const char* absent : {"y.KEY", "v.cer.txt", "n"}) EXPECT_EQ(StoreFile(absent), "<missing>");
  EXPECT_EQ(StoreFile("../z.cer"), "<missing>");
  EXPECT_TRUE(library_.imported.empty());  // options 1: no library data
}

TEST_F(CertificateCommandsTest, BadBundlesWriteNothing) {
  PutStoreFile("a.key", "old");
  CertificateBundle good;
  good.files.push_back(File("a.key", "new"));
  std::string flipped = Zipped(good);
  flipped[40] = flipped[40] == '0' ? '1' : '0';
  struct Case {
    const char* why;
    const char* zipped;  // null: field missing
    std::string text;
    std::int32_t status;
    const char* reason;
  };
  const Case cases[] = {
      {"no zipped field", nullptr, "", 400, "Result 15"},
      {"zipped of invalid length", "abc", "", 400, "Result 15"},
      {"not an envelope", "00112233", "", 500, "Result 11"},
      {"bit flipped", "", flipped, 500, "Result 11"},
      {"truncated", "", Zipped(good).substr(0, 64), 500, "Result 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeRequest request;
    request.form["options"] = "3";
    if (c.zipped != nullptr) request.form["zipped"] = c.zipped;
    if (!c.text.empty()) request.form["zipped"] = c.text;
    ImportCertificates(request, library_.Access());
    EXPECT_EQ(request.status, c.status);
    EXPECT_EQ(request.reason, c.reason);
    EXPECT_EQ(StoreFile("a.key"), "old");
    EXPECT_TRUE(library_.imported.empty());
  }
}

TEST_F(CertificateCommandsTest, FaultFoundAfterFilesWereStagedWritesNothing) {
  // Files are staged while the container is still being read; a fault
  // further on must take them all back.
  PutStoreFile("a.key", "old");
  CertificateBundle bundle;
  bundle.files.push_back(File("a.key", std::string(400000, 'n')));
  bundle.files.push_back(File("b.cer", "new b"));
  MallocBuffer full = SerializeBundlePayload(bundle);
  struct Case {
    const char* why;
    std::size_t payloadLength;  // of the full payload's bytes
    std::uint32_t count;
  };
  const Case cases[] = {
      {"second entry cut short", full.Length() - 2, 2},
      {"one entry more than there are", full.Length(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes payload(full.Data(), full.Data() + c.payloadLength);
    std::memcpy(payload.data() + 2, &c.count, 4);
    uLongf compressed = compressBound(payload.size());
    MallocBuffer container = MallocBuffer::Allocate(4 + compressed);
    const std::uint32_t room = static_cast<std::uint32_t>(payload.size() + 100);
    std::memcpy(container.Data(), &room, 4);
    ASSERT_EQ(compress2(container.Data() + 4, &compressed, payload.data(), payload.size(),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    container.SetLength(4 + compressed);
    FakeRequest request;
    request.form["options"] = "1";
    request.form["zipped"] = ZippedContainer(container);
    ImportCertificates(request, library_.Access());
    EXPECT_EQ(request.status, 500);
    EXPECT_EQ(request.reason, "Result 11");
    EXPECT_EQ(StoreFile("a.key"), "old");
    EXPECT_EQ(StoreFile("b.cer"), "<missing>");
    EXPECT_EQ(zorv::testing::DirectoryEntries(store_).size(), 1u)
        << "a temporary file was left behind";
  }
}

TEST_F(CertificateCommandsTest, FailedFileWriteAnswers500AndKeepsTheOldFile) {
  PutStoreFile("big.key", "old key");
  PutStoreFile("first.cer", "old first");
  CertificateBundle bundle;
  bundle.files.push_back(File("first.cer", "new first"));
  bundle.files.push_back(File("big.key", std::string(200000, 'K')));
  bundle.files.push_back(File("later.cer", "never written"));
  FakeRequest request;
  request.form["options"] = "3";
  request.form["zipped"] = Zipped(bundle);

  {
    zorv::testing::FileSizeLimit limit(65536);
    ImportCertificates(request, library_.Access());
  }

  EXPECT_EQ(request.status, 500);
  EXPECT_EQ(request.reason, "Result 11");
  EXPECT_EQ(StoreFile("big.key"), "old key");
  EXPECT_EQ(StoreFile("first.cer"), "old first");  // staged in full, but not put in place
  EXPECT_EQ(StoreFile("later.cer"), "<missing>");
  EXPECT_TRUE(library_.imported.empty());
}

TEST_F(CertificateCommandsTest, ImportNeedsTheSameCredentials) {
  CertificateBundle bundle;
  bundle.files.push_back(File("a.key", "new"));
  FakeRequest request;
  request.form["options"] = "1";
  request.form["zipped"] = Zipped(bundle);
  request.secret = "another-secret";
  ImportCertificates(request, library_.Access());
  EXPECT_EQ(request.status, 500);
  EXPECT_EQ(StoreFile("a.key"), "<missing>");
}

TEST_F(CertificateCommandsTest, BundlePasswordFromKAndS) {
  // "k" holds the bundle password in an envelope under the user's secret and
  // hash salt; "s" is the bundle salt.
  const std::string secret = "admin-secret", hashSalt = "hash-salt", bundlePassword = "bundle-pw";
  zorv::qor::StatusChain status;
  std::uint8_t* k = nullptr;
  std::size_t kLength = 0;
  EncryptEnvelope(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(),
                  reinterpret_cast<const std::uint8_t*>(hashSalt.data()), hashSalt.size(),
                  reinterpret_cast<const std::uint8_t*>(bundlePassword.data()),
                  bundlePassword.size(), &k, &kLength, status);
  MallocBuffer kBuffer(k, kLength);
  FakeRequest request;
  request.form["options"] = "1";
  request.form["k"] = Hex(Bytes(k, k + kLength));
  request.form["s"] = Hex(std::string("bundle-salt"));
  BundleCredentials credentials;
  GetBundleCredentials(request, library_.Access(), &credentials, status);
  ASSERT_EQ(status.code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(credentials.password.Data()),
                        credentials.password.Length()),
            bundlePassword);
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(credentials.salt.Data()), credentials.salt.Length()),
      "bundle-salt");
}

TEST_F(CertificateCommandsTest, LibraryAndStoreFailuresAnswerTheirRows) {
  {
    SCOPED_TRACE("user unknown to the library");
    FakeRequest request;
    request.form["options"] = "1";
    request.user = "nobody";
    ExportCertificates(request, library_.Access());
    EXPECT_EQ(request.status, 500);
    EXPECT_EQ(request.reason, "Result 11");
  }
  {
    SCOPED_TRACE("export of the library data fails");
    library_.failExport = true;
    FakeRequest request;
    request.form["options"] = "2";
    ExportCertificates(request, library_.Access());
    library_.failExport = false;
    EXPECT_EQ(request.status, 503);
    EXPECT_EQ(request.reason, "Result 12");
    EXPECT_EQ(library_.users.refs, 0u);  // the object handed out before the failure is released
  }
  {
    SCOPED_TRACE("an object that cannot be serialized");
    library_.groups.bytes_.clear();  // measures 0 bytes
    FakeRequest request;
    request.form["options"] = "2";
    ExportCertificates(request, library_.Access());
    library_.groups.bytes_ = "groups";
    EXPECT_EQ(request.status, 500);
    EXPECT_EQ(request.reason, "Result 14");
    EXPECT_TRUE(request.body.empty());
  }
  {
    SCOPED_TRACE("store directory cannot be created");
    CertificateBundle bundle;
    bundle.files.push_back(File("a.key", "A"));
    const std::string zipped = Zipped(bundle);
    // A path component longer than any file name makes mkdir fail with
    // something other than "exists".
    ::setenv("ZORVPUBAPPDATADIR", (root_ + "/" + std::string(300, 'd') + "/").c_str(), 1);
    FakeRequest request;
    request.form["options"] = "1";
    request.form["zipped"] = zipped;
    ImportCertificates(request, library_.Access());
    EXPECT_EQ(request.status, 503);
    EXPECT_EQ(request.reason, "Result 11");
  }
}

using zorv::testing::DirectoryEntries;

TEST_F(CertificateCommandsTest, LibraryDataLandsInTheCommitOfTheStore) {
  FakeStaging staging;
  staging.directory = root_ + "/library";
  ASSERT_EQ(::mkdir(staging.directory.c_str(), 0700), 0);
  std::ofstream(staging.directory + "/lib.ini") << "old users";
  PutStoreFile("a.key", "old key");
  AuthLibraryAccess access = library_.Access();
  access.staging = &staging;
  CertificateBundle bundle;
  bundle.files.push_back(File("a.key", "new key"));
  bundle.first = AuthDataRef(&library_.users);
  library_.users.bytes_ = "new users";
  const std::string zipped = Zipped(bundle);
  bundle.Clear();
  const auto libraryFile = [&]() {
    std::ifstream in(staging.directory + "/lib.ini");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };

  struct Case {
    const char* why;
    bool refuse;
    bool unwritableLibrary;
    std::int32_t status;
    const char* reason;
  };
  const Case cases[] = {
      {"refused by the library", true, false, 500, "Result 12"},
      {"staging fails", false, true, 500, "Result 11"},
      {"both land", false, false, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    staging.refuse = c.refuse;
    // A name too long for the file system makes staging fail.
    staging.directory =
        c.unwritableLibrary ? root_ + "/" + std::string(300, 'x') : root_ + "/library";
    FakeRequest request;
    request.form["options"] = "3";
    request.form["zipped"] = zipped;
    ImportCertificates(request, access);
    staging.directory = root_ + "/library";
    EXPECT_EQ(request.status, c.status);
    EXPECT_EQ(request.reason, c.reason);
    EXPECT_EQ(staging.required, "admin") << "the requesting user must stay in the table";
    const bool landed = c.status == 200;
    EXPECT_EQ(StoreFile("a.key"), landed ? "new key" : "old key");
    EXPECT_EQ(libraryFile(), landed ? "new users" : "old users");
    EXPECT_EQ(DirectoryEntries(store_), std::vector<std::string>{"a.key"})
        << "no staged file is left";
    // The lock of the library's own clean-up stays.
    EXPECT_EQ(DirectoryEntries(staging.directory),
              (std::vector<std::string>{".import.lock", "lib.ini"}));
    EXPECT_TRUE(library_.imported.empty()) << "staged data is not imported a second time";
  }
}

TEST_F(CertificateCommandsTest, StoreNamesFollowTheCharacterType) {
  // "\u00e9t\u00e9.key" has no ASCII form: under the C locale it would be
  // written as "?t?.key", where another name may meet it.
  CertificateBundle bundle;
  bundle.files.push_back(File("a.key", "A"));
  bundle.files.push_back(File("", "summer"));
  bundle.files.back().name = zorv::qor::WideString(L"\u00e9t\u00e9.key");
  const std::string zipped = Zipped(bundle);
  PutStoreFile("a.key", "old");
  struct Case {
    const char* locale;
    std::int32_t status;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"C", 500, {"a.key"}},
      {"C.UTF-8", 200, {"a.key", "\xc3\xa9t\xc3\xa9.key"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, c.locale) == nullptr) GTEST_SKIP() << "no locale " << c.locale;
    FakeRequest request;
    request.form["options"] = "1";
    request.form["zipped"] = zipped;
    ImportCertificates(request, library_.Access());
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(request.status, c.status) << request.reason;
    EXPECT_EQ(StoreFile("a.key"), c.status == 200 ? "A" : "old");
    EXPECT_EQ(DirectoryEntries(store_), c.entries);
  }
}

TEST_F(CertificateCommandsTest, ExportLeavesOutEntriesThatAreNoFiles) {
  PutStoreFile("a.key", "A");
  ASSERT_EQ(::mkdir((store_ + "/x.key").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((store_ + "/p.cer").c_str(), 0600), 0);
  FakeRequest request;
  request.form["options"] = "1";
  ExportCertificates(request, library_.Access());
  ASSERT_EQ(request.status, 200) << request.reason;

  std::system(("rm -rf '" + store_ + "'").c_str());
  FakeRequest back;
  back.form["options"] = "1";
  back.form["zipped"] = Hex(request.body);
  ImportCertificates(back, library_.Access());
  EXPECT_EQ(back.status, 200) << back.reason;
  EXPECT_EQ(DirectoryEntries(store_), std::vector<std::string>{"a.key"});
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
