/*
 * Exercises the certificate export and import commands inside one process, against a request, an
 * authentication library and a staging library that are all simulated here. The fixture points the
 * application data directory at a temporary tree. Tests put files there, call a command and
 * compare the answered status and reason, the log, the directory listing and the library's
 * recorded calls. Bundles travel as they would in a form: container, then envelope, then text,
 * with hexadecimal in the place of Base64. The secret "admin-secret" and the salt "hash-salt" must
 * agree between the simulated user, the simulated library and the helpers that seal and open
 * envelopes, or each round trip fails to decrypt.
 */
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
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "certs/CertificateBundle.h"
#include "certs/Envelope.h"
#include "certs/FileSetCommit.h"
#include "testing/Process.h"
#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/WideToUtf8.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::testing::DirectoryEntries;
using Bytes = std::vector<std::uint8_t>;

// Writes the high half of each byte first, in lower case: 0xAF becomes "af". The lower case
// matters, because DecodeBase64InPlace below accepts no other digits.
std::string Hex(const Bytes& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}
// Goes through Bytes so that characters above 0x7F are indexed as unsigned values; a negative char
// would index outside the digit table.
std::string Hex(const std::string& s) { return Hex(Bytes(s.begin(), s.end())); }

// A request whose "Base64" is hexadecimal text, so that the commands' own
// logic is what the tests see.
class FakeRequest : public CertificateRequest {
 public:
  // A field absent from the map reads as missing (-1), while one mapped to empty text reads as
  // present with size 1. The options tests use both.
  std::map<std::string, std::string> form;
  // Null stands for a request without a login: GetAuthDetails then succeeds but hands back neither
  // a name nor a secret.
  const char* user = "admin";
  // Must equal the secret in ZippedContainer and Unpack; ImportNeedsTheSameCredentials changes it
  // to make decryption fail.
  std::string secret = "admin-secret";
  // Starts at 200 because the commands report only errors through a status call. A test that sees
  // 200 knows that no error reply was sent.
  std::int32_t status = 200;
  std::string reason;
  Bytes body;
  std::vector<std::string> log;

  // With unterminated, a value that fits the buffer exactly is copied
  // without a NUL after it, as a runtime is free to do.
  bool unterminated = false;

  // Follows the two-step protocol of the interface: size 0 asks for the length, a second call
  // copies. For "abc" the first call sets *size to 4, which is the buffer the second call needs.
  std::int32_t ReadFormData(const char* field, char* buffer, std::uint64_t* size) override {
    auto it = form.find(field);
    if (it == form.end()) return -1;
    if (*size == 0) {
      *size = it->second.size() + 1;
      return 0;
    }
    // Checked before the size test below, which would refuse this exact fit: a 10-character text
    // in a 10-byte buffer is copied whole and leaves no room for a NUL.
    if (unterminated && *size == it->second.size()) {
      std::memcpy(buffer, it->second.data(), it->second.size());
      return 0;
    }
    // The copy includes the NUL, so a buffer as long as the text alone is too small. The -2
    // differs from the missing field's -1, though both count as failure.
    if (*size < it->second.size() + 1) return -2;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return 0;
  }
  // Both results come from malloc, as strdup does, because the caller releases them with free. It
  // returns 0 even without a user, so the commands have to notice the null pointers themselves.
  std::int32_t GetAuthDetails(char** userName, unsigned char** secretOut,
                              std::uint64_t* secretLength) override {
    *userName = user != nullptr ? ::strdup(user) : nullptr;
    *secretOut = nullptr;
    *secretLength = 0;
    // An empty secret is handed over as a null pointer here; EmptySecretRequest covers the other
    // form, a non-null buffer of length 0.
    if (user != nullptr && !secret.empty()) {
      *secretOut = static_cast<unsigned char*>(std::malloc(secret.size()));
      std::memcpy(*secretOut, secret.data(), secret.size());
      *secretLength = secret.size();
    }
    return 0;
  }
  // Appends rather than replaces, so body holds the full reply even when a command writes it in
  // several pieces.
  std::int32_t WriteOutput(const void* bytes, std::int32_t length) override {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    body.insert(body.end(), p, p + length);
    return 0;
  }
  // Keeps only the numeric code, which lets tests compare "Result 11" without depending on the
  // message text that goes with a code.
  void SendResultError(std::int32_t httpStatus, ResultCode resultCode) override {
    status = httpStatus;
    reason = "Result " + std::to_string(resultCode);
  }
  void SendHttpError(std::int32_t httpStatus, const char* text) override {
    status = httpStatus;
    reason = text;
  }
  void LogNotice(const std::string& line) override { log.push_back(line); }
  // Takes two digits per byte, in either letter case: "0a" and "0A" both give 10. Odd or empty
  // text gives an empty buffer, matching the interface's rule for invalid length. Text that is not
  // hexadecimal makes std::stoi throw, so tests supply only digits here.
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
  // Decoding over the source works because byte i is written after the pair at 2i and 2i + 1 was
  // copied out, so no digit still to be read is overwritten. For "6b65", 'k' lands on index 0 and
  // 'e' on index 1, and the length becomes 2.
  bool DecodeBase64InPlace(char* text, std::size_t length, bool,
                           std::size_t* decodedLength) override {
    if (!inPlace || length % 2 != 0) return false;
    for (std::size_t i = 0; i < length / 2; ++i) {
      const char pair[3] = {text[2 * i], text[2 * i + 1], 0};
      // strspn counts the leading characters found in the set, so only 2 means that both are
      // valid. The third element of pair is the NUL that strspn and std::stoi rely on.
      if (std::strspn(pair, "0123456789abcdef") != 2) {
        // Spoils the whole text, including bytes already decoded. A caller that went on with this
        // buffer instead of reading the field again would decode rubbish and fail the fallback
        // test.
        std::memset(text, '!', length);
        return false;
      }
      text[i] = static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    *decodedLength = length / 2;
    return true;
  }
};

// A data object whose serialized form is simply its bytes. Its count never deletes it: the object
// belongs to FakeLibrary, as a member or through made. That keeps refs readable after the commands
// are done, so a test can check that it returned to 0.
class Blob final : public AuthDataObject {
 public:
  explicit Blob(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  // Called twice by design: with both pointers null it only measures, then with a buffer it copies
  // and moves cursor past the bytes, so that objects can be written one after another. An object
  // without bytes measures 0, which one test uses as a serialization failure.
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

// Lives as a member of FakeLibrary, so its reference counting is a constant and releasing it frees
// nothing.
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
  // Builds "$1$686173682d73616c74$tail": the salt part is "hash-salt" in hexadecimal, the encoding
  // that FakeRequest decodes. ZippedContainer and Unpack use the same salt as plain bytes.
  FakeLibrary() : users("users"), groups("groups"), permissions("perms") {
    record.hash =
        zorv::qor::NarrowString(("$1$" + Hex(std::string("hash-salt")) + "$tail").c_str());
  }
  // AuthRefCounted is inherited four times; each base's slots are filled here.
  std::uint32_t AddRef() override { return 1; }
  // Returns a constant because the fixture owns the library; a Release from the commands must not
  // destroy it.
  std::uint32_t Release() override { return 1; }
  UserDirectory* GetUserDirectory() override { return this; }
  AuthDataManager* GetDataManager() override { return this; }
  // Reports an unknown name in both ways, a null result and a negative status. A test logs in as
  // "nobody" to reach this path.
  UserRecord* FindUser(const char* name, zorv::qor::StatusChain& status) override {
    if (std::strcmp(name, "admin") == 0) return &record;
    status.code = -1;
    return nullptr;
  }
  // Adds one reference to each object for the caller, who has to release all three. Tests read
  // users.refs afterwards to see that this happened.
  void ExportData(AuthDataObject** a, AuthDataObject** b, AuthDataObject** c,
                  zorv::qor::StatusChain& status) override {
    // Fails only after handing out the first object, so that the test also covers releasing a
    // partial result when status is negative.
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
  // Records the bytes of each object, or "-" for one that is null. Since a call leaves three
  // entries, an empty imported vector means that no import reached the library.
  void ImportData(AuthDataObject* a, AuthDataObject* b, AuthDataObject* c,
                  zorv::qor::StatusChain&) override {
    imported.clear();
    for (AuthDataObject* o : {a, b, c}) imported.push_back(o ? static_cast<Blob*>(o)->bytes_ : "-");
  }
  // This and the two functions below behave alike; which part of the bundle an object came from
  // shows only in the order of ImportData's arguments.
  AuthDataObject* DeserializeFirst(const std::uint8_t* b, const std::uint8_t* e) override {
    return Make(b, e);
  }
  AuthDataObject* DeserializeThird(const std::uint8_t* b, const std::uint8_t* e) override {
    return Make(b, e);
  }
  AuthDataObject* DeserializeSecond(const std::uint8_t* b, const std::uint8_t* e) override {
    return Make(b, e);
  }

  // Leaves staging null, so an import with these interfaces delivers library data through
  // ImportData. The test of the common commit sets staging itself.
  AuthLibraryAccess Access() {
    AuthLibraryAccess a;
    a.loaded = true;
    a.access = this;
    a.factory = this;
    return a;
  }

  Record record;
  Blob users, groups, permissions;
  // Owns the objects that deserialization creates. They are kept until the library goes, because
  // Release only lowers a counter and ImportData still reads them.
  std::vector<std::unique_ptr<Blob>> made;
  std::vector<std::string> imported;
  // Set for a single call and reset by the test, since the fixture's library serves the blocks
  // that follow too.
  bool failExport = false;

 private:
  // Copies the range from b up to but not including e, so the object stays valid after the bundle
  // buffer it was read from is freed.
  AuthDataObject* Make(const std::uint8_t* b, const std::uint8_t* e) {
    made.push_back(std::make_unique<Blob>(std::string(b, e)));
    return made.back().get();
  }
};

// Staging of a library that keeps one file, "lib.ini" in its own directory,
// with the users object's bytes.
class FakeStaging final : public AuthImportStaging {
 public:
  // Owns the staged file set for as long as references remain. Keep only sets a flag; the last
  // Release acts on it, calling Abandon on the set before destroying it.
  class Staged final : public AuthStagedImport {
   public:
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override {
      if (--refs == 0) {
        if (kept) files.Abandon();
        delete this;
        // Returns a literal because refs is part of the object that was just deleted.
        return 0;
      }
      return refs;
    }
    std::uint32_t GetFileCount() override { return static_cast<std::uint32_t>(files.Count()); }
    const char* GetStagedPath(std::uint32_t i) override { return files.StagedPath(i).c_str(); }
    const char* GetTargetPath(std::uint32_t i) override { return files.TargetPath(i).c_str(); }
    void Keep() override { kept = true; }
    FileSetCommit files{std::string()};
    // Starts at 1, the reference that StageImportData hands to its caller, so one Release is
    // enough to destroy an object nobody else holds.
    std::uint32_t refs = 1;
    bool kept = false;
  };

  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  AuthStagedImport* StageImportData(AuthDataObject* first, AuthDataObject*, AuthDataObject*,
                                    const char* requiredUser,
                                    zorv::qor::StatusChain& status) override {
    // Noted before the refusal check, so that a refused import can still be tested for the user
    // name it passed. "<null>" keeps a missing name apart from an empty one.
    required = requiredUser != nullptr ? requiredUser : "<null>";
    // Returns the dedicated code instead of -1; the import answers it with Result 12, where a
    // plain staging failure gives Result 11.
    if (refuse) {
      status.code = kAuthDataRefused;
      return nullptr;
    }
    // Created on the heap because it deletes itself on its last Release; both the error path below
    // and the caller rely on that.
    auto* staged = new Staged;
    const std::string bytes = first != nullptr ? static_cast<Blob*>(first)->bytes_ : "-";
    try {
      staged->files.Stage(directory, "lib.ini", reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          bytes.size());
    } catch (...) {
      // Drops the only reference, which destroys the set, and turns the exception into a status,
      // the way this interface reports failure.
      staged->Release();
      status.code = -1;
      return nullptr;
    }
    return staged;
  }
  void RemoveOrphanedStagedFiles(int includeOwnProcess) override {
    RecoverFileSets(directory, {}, includeOwnProcess != 0);
  }

  // Where "lib.ini" is staged. A test points it at a name of 300 characters to make Stage throw.
  std::string directory;
  std::string required;
  bool refuse = false;
};

// Gives each test its own temporary directory and its own library, so neither files nor recorded
// calls carry over. The store directory is not created in advance: a test that calls no
// PutStoreFile also checks that an import can create it.
class CertificateCommandsTest : public ::testing::Test {
 protected:
  // store_ has to name the same directory that the commands derive from the environment variable;
  // otherwise tests would inspect a place that nothing writes to.
  void SetUp() override {
    root_ = dir_.Path();
    ::setenv("ZORVPUBAPPDATADIR", (root_ + "/").c_str(), 1);
    store_ = root_ + "/certstore/server_certs";
  }
  // The variable belongs to the whole process, so it is removed to keep a later test from
  // inheriting this one's directory.
  void TearDown() override { ::unsetenv("ZORVPUBAPPDATADIR"); }
  // Creates the directories on each call, so it also works directly after a test has removed the
  // whole tree. An existing file is truncated and replaced.
  void PutStoreFile(const std::string& name, const std::string& text) {
    zorv::testing::MakeDirs(store_);
    std::ofstream(store_ + "/" + name, std::ios::binary) << text;
  }
  // Answers "<missing>" for a file that cannot be opened, so that an absent file and an empty one
  // compare differently.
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
  // Takes a finished container rather than a bundle, so that a test can seal a damaged container
  // in a valid envelope and reach the checks behind decryption.
  std::string ZippedContainer(const MallocBuffer& container) {
    zorv::qor::StatusChain status;
    std::uint8_t* out = nullptr;
    std::size_t length = 0;
    const std::string secret = "admin-secret", salt = "hash-salt";
    EncryptEnvelope(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(),
                    reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size(),
                    container.Data(), container.Length(), &out, &length, status);
    // Takes over the buffer that EncryptEnvelope allocated, so it is freed on return, after the
    // hexadecimal text has been built from it.
    MallocBuffer envelope(out, length);
    return Hex(Bytes(out, out + length));
  }
  // The names and contents of an exported bundle's files.
  std::vector<std::pair<std::string, std::string>> Unpack(const Bytes& envelope) {
    zorv::qor::StatusChain status;
    std::uint8_t* plain = nullptr;
    std::size_t length = 0;
    const std::string secret = "admin-secret", salt = "hash-salt";
    DecryptEnvelope(envelope.data(), envelope.size(),
                    reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(),
                    reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size(), &plain,
                    &length, status);
    EXPECT_EQ(status.code, 0);
    // Owns the decrypted bytes from here on; the bundle is read out of this buffer, so it stays in
    // scope until the names and contents are copied.
    MallocBuffer container(plain, length);
    CertificateBundle bundle;
    ReadBundleContainer(container.Data(), container.Length(), &library_, bundle);
    std::vector<std::pair<std::string, std::string>> files;
    for (const BundleFile& f : bundle.files) {
      const zorv::qor::NarrowString name(f.name);
      // Uses the explicit length, so a name or content holding a NUL byte is compared in full
      // rather than cut at that byte.
      files.emplace_back(
          std::string(name.CStr(), name.Length()),
          std::string(reinterpret_cast<const char*>(f.data.Data()), f.data.Length()));
    }
    return files;
  }
  // An import of bundle with options 1; the request as answered.
  FakeRequest Import(const CertificateBundle& bundle) {
    // Uses the library without staging and the default user, so the outcome depends on the bundle
    // and on what the store already holds.
    FakeRequest request;
    request.form["options"] = "1";
    request.form["zipped"] = Zipped(bundle);
    ImportCertificates(request, library_.Access());
    return request;
  }
  // A bundle of count empty files named <prefix><i>.cer.
  static CertificateBundle Numbered(const std::string& prefix, int count) {
    // The files are empty, which leaves the file count as the only limit that a large bundle of
    // this kind can meet.
    CertificateBundle bundle;
    for (int i = 0; i < count; ++i)
      bundle.files.push_back(File((prefix + std::to_string(i) + ".cer").c_str(), ""));
    return bundle;
  }
  // The name is given as narrow text. Tests that need a NUL or a letter beyond ASCII pass "" here
  // and assign the wide name afterwards.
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

// Runs each refusal against both commands, since they share these preconditions. "4" sets neither
// known bit, and "0000000001" would be the valid value 1 were it not for its tenth character. A
// refusal must also leave the body empty.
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
      // Gives the import a non-empty "zipped" field, so that the expected answers cannot come from
      // that field being missing.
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
  // The pointer is non-null and the length 0, so a check of the pointer alone would let this login
  // through. One byte is allocated because malloc(0) may return null.
  std::int32_t GetAuthDetails(char** userName, unsigned char** secretOut,
                              std::uint64_t* secretLength) override {
    *userName = ::strdup("admin");
    *secretOut = static_cast<unsigned char*>(std::malloc(1));
    *secretLength = 0;
    return 0;
  }
};

TEST_F(CertificateCommandsTest, AnEmptySecretIsRefused) {
  // The bundle is properly sealed, so the empty secret is the only reason for refusal. The 403
  // also shows that the import stops there: trying to decrypt with an empty password would end in
  // a 500.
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

// "2x" reads as 2 and " 1" as 1. "123456789" is short enough to be read, and its lowest bit is
// even set (it is 1 modulo 4), yet it is refused: unknown bits are not masked away, the number
// itself must be in range.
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

// Both texts have ten characters and would parse as the valid options 1 and 3. Ten bytes without a
// NUL cannot be read as a C string without running past the buffer, so the request has to be
// refused on length.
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

// A request that names "k" must not fall back to the user's own secret and hash salt when "s" is
// absent; with that fallback, this export would answer 200.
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
  // Upper-case digits are refused by the in-place decoder but accepted by DecodeBase64. The third
  // case therefore succeeds only if the import reads the field afresh after the failed attempt.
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
    // Clears the store for each case; otherwise the file exported at the start, or restored by the
    // previous case, would satisfy the check.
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

// Covers the full round trip with options 3, certificates and library data together. "c.txt" is in
// the store beforehand and missing afterwards, which shows that it never entered the bundle.
TEST_F(CertificateCommandsTest, ExportThenImportRestoresFilesAndData) {
  PutStoreFile("a.key", "KEY-A");
  PutStoreFile("b.cer", "CER-B");
  PutStoreFile("c.txt", "not exported");
  FakeRequest exportRequest;
  exportRequest.form["options"] = "3";
  ExportCertificates(exportRequest, library_.Access());
  ASSERT_EQ(exportRequest.status, 200) << exportRequest.reason;
  EXPECT_EQ(library_.users.refs, 0u);  // every reference handed back

  // Without this removal the old files would still be there, and the checks below would pass even
  // if the import wrote nothing.
  zorv::testing::RemoveTree(root_ + "/certstore");
  FakeRequest importRequest;
  importRequest.form["options"] = "3";
  importRequest.form["zipped"] = Hex(exportRequest.body);
  ImportCertificates(importRequest, library_.Access());
  EXPECT_EQ(importRequest.status, 200) << importRequest.reason;
  EXPECT_EQ(StoreFile("a.key"), "KEY-A");
  EXPECT_EQ(StoreFile("b.cer"), "CER-B");
  EXPECT_EQ(StoreFile("c.txt"), "<missing>");
  // The order shows that first, second and third object each come back in their own position.
  EXPECT_EQ(library_.imported, (std::vector<std::string>{"users", "groups", "perms"}));
}

// Puts accepted and refused names into one bundle and expects status 200: a refused name is
// skipped and does not fail the import. IsStoreFileName is checked against the same table, so the
// rule offered to clients and the import's behaviour cannot drift apart.
TEST_F(CertificateCommandsTest, ImportWritesOnlyPlainStoreNames) {
  struct Case {
    const wchar_t* name;
    std::size_t length;  // of name, which may hold a NUL
    bool written;
    const char* why;
  };
  const Case cases[] = {
      {L"x.key", 5, true, "a plain key file"},
      {L"u.cer", 5, true, "a plain certificate"},
      {L".hidden.key", 11, true, "a leading dot alone is no prefix of the store's own"},
      {L"y.KEY", 5, false, "the ending's letter case counts"},
      {L"v.cer.txt", 9, false, "not a store ending"},
      {L"../z.cer", 8, false, "a path, not a name"},
      {L"sub/w.cer", 9, false, "a path, not a name"},
      {L"n\0ul.key", 8, false, "a NUL would cut the name short"},
      {L"..\\..\\evil.cer", 14, false, "a backslash is a separator to other systems"},
      {L"line\nfeed.cer", 13, false, "a line feed forges lines wherever the name is shown"},
      {L"tab\t.key", 8, false, "a control character"},
      {L"esc\x1b[0m.key", 12, false, "a terminal escape"},
      {L"del\x7f.cer", 8, false, "DEL is a control character"},
      {L"nel\x85.cer", 8, false, "C1 control characters count too"},
      {L".stage.99999.1.0000abcd.x.key", 29, false, "looks like a staged file"},
      {L".stage..key", 11, false, "begins with the staging prefix"},
      {L".import.lock.key", 16, false, "begins with the lock file's name"},
      {L".import-commit.cer", 18, false, "begins with the commit record's name"},
  };
  CertificateBundle bundle;
  for (const Case& c : cases) {
    bundle.files.push_back(File("", std::string("data of ") + c.why));
    // Built with an explicit length because one name contains a NUL, at which a plain string
    // constructor would stop.
    bundle.files.back().name = zorv::qor::WideString(c.name, static_cast<std::uint32_t>(c.length));
  }
  const FakeRequest request = Import(bundle);
  EXPECT_EQ(request.status, 200) << request.reason;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const zorv::qor::WideString name(c.name, static_cast<std::uint32_t>(c.length));
    EXPECT_EQ(IsStoreFileName(name), c.written);
    if (c.written) expected.push_back(zorv::qor::WideToUtf8String(name).CStr());
  }
  EXPECT_TRUE(IsStoreFileName(zorv::qor::WideString(L"\u00e9t\u00e9.key")))
      << "letters beyond ASCII are no control characters";
  // Sorted because the listing is compared as a sequence, while the table is arranged by reason.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DirectoryEntries(store_), expected) << "only the plain names, and nothing staged";
  EXPECT_EQ(StoreFile("x.key"), "data of a plain key file");
  EXPECT_EQ(zorv::testing::DirectoryEntries(root_ + "/certstore"),
            (std::vector<std::string>{".import.lock", "server_certs"}))
      << "nothing beside the store either";
  EXPECT_TRUE(library_.imported.empty());  // options 1: no library data
}

TEST_F(CertificateCommandsTest, FailureAfterStagingRemovesWhatItStaged) {
  // A name the file system cannot take is only found out once the files
  // before it are staged; they go again, and the reply changes nothing.
  struct Case {
    std::size_t nameLength;
    std::int32_t status;
  };
  // 255 bytes is the longest name common Linux file systems accept, so 255 and 256 mark the two
  // sides of the limit. The length 5000 is far beyond it.
  const Case cases[] = {{255, 200}, {256, 500}, {5000, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLength);
    zorv::testing::RemoveTree(root_ + "/certstore");
    PutStoreFile("a.key", "old");
    // The four characters of ".cer" count towards the length: for 255 this makes 251 times 'n'
    // plus the ending.
    const std::string longName = std::string(c.nameLength - 4, 'n') + ".cer";
    CertificateBundle bundle;
    // The long name sits between two ordinary files, so when it fails "a.key" comes before it in
    // the bundle and "b.cer" still follows.
    bundle.files.push_back(File("a.key", "new"));
    bundle.files.push_back(File(longName.c_str(), "long"));
    bundle.files.push_back(File("b.cer", "after"));
    const FakeRequest request = Import(bundle);
    EXPECT_EQ(request.status, c.status) << request.reason;
    if (c.status == 200) {
      EXPECT_EQ(DirectoryEntries(store_), (std::vector<std::string>{"a.key", "b.cer", longName}));
      continue;
    }
    EXPECT_EQ(request.reason, "Result 11");
    EXPECT_EQ(StoreFile("a.key"), "old");
    EXPECT_EQ(DirectoryEntries(store_), std::vector<std::string>{"a.key"})
        << "a staged file was left behind";
    EXPECT_EQ(zorv::testing::DirectoryEntries(root_ + "/certstore"),
              (std::vector<std::string>{".import.lock", "server_certs"}))
        << "no commit record";
    // The next import is not held up by anything the failed one left.
    CertificateBundle next;
    next.files.push_back(File("a.key", "next"));
    EXPECT_EQ(Import(next).status, 200);
    EXPECT_EQ(StoreFile("a.key"), "next");
  }
}

TEST_F(CertificateCommandsTest, BadBundlesWriteNothing) {
  PutStoreFile("a.key", "old");
  CertificateBundle good;
  good.files.push_back(File("a.key", "new"));
  std::string flipped = Zipped(good);
  // Changes one hexadecimal digit and thereby the high half of byte 20 (40 / 2). The text stays
  // valid hexadecimal, so the fault is found by the envelope's checks and not by the decoder.
  flipped[40] = flipped[40] == '0' ? '1' : '0';
  struct Case {
    const char* why;
    const char* zipped;  // null: field missing
    std::string text;
    std::int32_t status;
    const char* reason;
  };
  // Splits the answers by where the fault is found: a field that is missing or yields no bytes
  // gives 400, while bytes that are no intact envelope give 500. The truncation to 64 digits
  // leaves 32 bytes.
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
  // Large enough that the first file can be staged well before the reader reaches the faulty
  // second entry.
  bundle.files.push_back(File("a.key", std::string(400000, 'n')));
  bundle.files.push_back(File("b.cer", "new b"));
  MallocBuffer full = SerializeBundlePayload(bundle);
  struct Case {
    const char* why;
    std::size_t payloadLength;  // of the full payload's bytes
    std::uint32_t count;
  };
  // The first case drops the last two bytes, which belong to the content of "b.cer". The second
  // keeps all bytes but announces three entries, so the reader runs out of data looking for the
  // third.
  const Case cases[] = {
      {"second entry cut short", full.Length() - 2, 2},
      {"one entry more than there are", full.Length(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes payload(full.Data(), full.Data() + c.payloadLength);
    // Overwrites the entry count, four bytes at offset 2 of the payload. In the first case it
    // rewrites the true value 2.
    std::memcpy(payload.data() + 2, &c.count, 4);
    uLongf compressed = compressBound(payload.size());
    MallocBuffer container = MallocBuffer::Allocate(4 + compressed);
    // The container begins with a four-byte size for the decompressed data. It is set 100 bytes
    // above the real size, so that the decompression itself succeeds and the fault lies in the
    // entries alone.
    const std::uint32_t room = static_cast<std::uint32_t>(payload.size() + 100);
    std::memcpy(container.Data(), &room, 4);
    ASSERT_EQ(compress2(container.Data() + 4, &compressed, payload.data(), payload.size(),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    // The buffer was sized for the worst case of compression; this cuts it to the size prefix plus
    // what compress2 really wrote.
    container.SetLength(4 + compressed);
    FakeRequest request;
    request.form["options"] = "1";
    request.form["zipped"] = ZippedContainer(container);
    ImportCertificates(request, library_.Access());
    EXPECT_EQ(request.status, 500);
    EXPECT_EQ(request.reason, "Result 11");
    EXPECT_EQ(StoreFile("a.key"), "old");
    EXPECT_EQ(StoreFile("b.cer"), "<missing>");
    // One entry means that only the old "a.key" remains, with neither the new "b.cer" nor a staged
    // copy beside it.
    EXPECT_EQ(zorv::testing::DirectoryEntries(store_).size(), 1u)
        << "a temporary file was left behind";
  }
}

// The limit of 65536 bytes lets the 9 bytes of "first.cer" be written in full and stops the 200000
// bytes of "big.key". The old "first.cer" must survive all the same, since no file is replaced
// until the whole set is ready.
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
    // Limited to this block so that it covers the import alone; the bundle was prepared before it,
    // and the checks run after it is lifted.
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
  // The bundle was sealed under "admin-secret" regardless of this field, so the import now tries a
  // different password and cannot open the envelope.
  request.secret = "another-secret";
  ImportCertificates(request, library_.Access());
  EXPECT_EQ(request.status, 500);
  EXPECT_EQ(StoreFile("a.key"), "<missing>");
}

// Calls GetBundleCredentials directly and compares the bytes, as the commands' replies would not
// show which password and salt were used.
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
  // Continues with the status chain from the encryption, so a failure while preparing "k" would
  // surface in the assertion below as well.
  GetBundleCredentials(request, library_.Access(), &credentials, status);
  ASSERT_EQ(status.code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(credentials.password.Data()),
                        credentials.password.Length()),
            bundlePassword);
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(credentials.salt.Data()), credentials.salt.Length()),
      "bundle-salt");
}

// Each block provokes one failure and undoes its change to the library before checking, so that
// the blocks do not influence each other.
TEST_F(CertificateCommandsTest, LibraryAndStoreFailuresAnswerTheirRows) {
  {
    SCOPED_TRACE("user unknown to the library");
    FakeRequest request;
    request.form["options"] = "1";
    // The request does carry a login, so this is not the 403 of a missing user: the library's
    // lookup fails, and that counts as an internal error.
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
    // An object that reports a size of 0 is taken as one that could not be serialized. The content
    // is put back right after the call because the library is shared by the blocks.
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

// Checks that the store's file and the library's file change together or not at all. The two
// failing cases run first, while both files still hold their old content; the successful one comes
// last because it replaces them.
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
  // Must precede Zipped, which serializes the object's current bytes into the bundle.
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
    // Restored before the checks, because libraryFile and the directory listing below use this
    // path. It has to name the real library directory even after the case that redirected it.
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
    // With staging available the data arrives through the staged file only. A call to ImportData
    // on top would fill this vector.
    EXPECT_TRUE(library_.imported.empty()) << "staged data is not imported a second time";
  }
}

// Imports the same bundle under two character types. Under "C" the whole import fails, so even the
// plain "a.key" keeps its old content; under UTF-8 the letter U+00E9 becomes the bytes c3 a9 in
// the file name.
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
    // Copied into a string because the next setlocale call may overwrite the text this pointer
    // refers to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, c.locale) == nullptr) GTEST_SKIP() << "no locale " << c.locale;
    FakeRequest request;
    request.form["options"] = "1";
    request.form["zipped"] = zipped;
    ImportCertificates(request, library_.Access());
    // Restored before the checks, so that a failing expectation cannot leave a foreign locale to
    // the tests that follow.
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(request.status, c.status) << request.reason;
    EXPECT_EQ(StoreFile("a.key"), c.status == 200 ? "A" : "old");
    EXPECT_EQ(DirectoryEntries(store_), c.entries);
  }
}

TEST_F(CertificateCommandsTest, ExportLeavesOutEntriesThatAreNoFiles) {
  PutStoreFile("a.key", "A");
  ASSERT_EQ(::mkdir((store_ + "/x.key").c_str(), 0700), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so an export that opened it
  // that way would hang here instead of leaving it out.
  ASSERT_EQ(::mkfifo((store_ + "/p.cer").c_str(), 0600), 0);
  // A link is no file of the store either, wherever it points.
  const std::string outside = root_ + "/outside";
  std::ofstream(outside) << "SECRET OUTSIDE THE STORE";
  ASSERT_EQ(::symlink(outside.c_str(), (store_ + "/leak.cer").c_str()), 0);
  // Points at a file that is itself exported, which shows that links are refused as such and not
  // because their target lies outside the store.
  ASSERT_EQ(::symlink("a.key", (store_ + "/alias.key").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (store_ + "/dangling.cer").c_str()), 0);
  // The line feed would split the log entry in two; the expected text shows it escaped as \x0a.
  ASSERT_EQ(::symlink(outside.c_str(), (store_ + "/bad\nname.cer").c_str()), 0);
  FakeRequest request;
  request.form["options"] = "1";
  ExportCertificates(request, library_.Access());
  ASSERT_EQ(request.status, 200) << request.reason;
  EXPECT_EQ(Unpack(request.body),
            (std::vector<std::pair<std::string, std::string>>{{"a.key", "A"}}));
  // One line per entry left out, in listing order, each naming it safely.
  const char* const tail = ", not a file of the store";
  // The expected order is the "*.key" entries first and then the "*.cer" entries, each group
  // sorted by name.
  EXPECT_EQ(request.log,
            (std::vector<std::string>{
                std::string("GetZorvWebCer left out \"alias.key\": a symbolic link") + tail,
                std::string("GetZorvWebCer left out \"x.key\": a directory") + tail,
                std::string("GetZorvWebCer left out \"bad\\x0aname.cer\": a symbolic link") + tail,
                std::string("GetZorvWebCer left out \"dangling.cer\": a symbolic link") + tail,
                std::string("GetZorvWebCer left out \"leak.cer\": a symbolic link") + tail,
                std::string("GetZorvWebCer left out \"p.cer\": not a regular file") + tail,
            }));

  std::system(("rm -rf '" + store_ + "'").c_str());
  // Imports the bundle into an emptied store, which shows that leaving entries out still yields a
  // complete, readable bundle.
  FakeRequest back;
  back.form["options"] = "1";
  back.form["zipped"] = Hex(request.body);
  ImportCertificates(back, library_.Access());
  EXPECT_EQ(back.status, 200) << back.reason;
  EXPECT_EQ(DirectoryEntries(store_), std::vector<std::string>{"a.key"});
}

// The store's files are what the export carries, so an import may not leave
// more of them than one bundle holds or a bundle too big for the reply.
TEST_F(CertificateCommandsTest, ImportThatAnExportCouldNotCarryIsRefused) {
  // With a limit of 4096 files this is 4087. One more file makes 9 + 4088 = 4097, the number
  // expected in the log line.
  const int room = static_cast<int>(kMaxBundleFiles) - 9;  // beside the store's 9
  // Adds the store's own nine names, so the bundle carries 4096 files but the store also ends at
  // 4096: a replaced file must be counted once, not as old and new.
  const auto withStoreNames = [](CertificateBundle bundle) {
    for (int i = 0; i < 9; ++i)
      bundle.files.push_back(File(("s" + std::to_string(i) + ".key").c_str(), "new"));
    return bundle;
  };
  // Names with a leading dot are valid for an import, but the export's "*.cer" pattern does not
  // match them. The directory ends up with 4105 files, of which 4096 count.
  const auto withHidden = [](CertificateBundle bundle) {
    for (int i = 0; i < 9; ++i)
      bundle.files.push_back(File((".h" + std::to_string(i) + ".cer").c_str(), ""));
    return bundle;
  };
  struct Case {
    const char* why;
    CertificateBundle bundle;
    std::int32_t status;
  };
  Case cases[] = {
      {"up to the limit", Numbered("n", room), 200},
      {"one file more than the limit", Numbered("n", room + 1), 500},
      {"the store's 9 replaced, the rest up to the limit", withStoreNames(Numbered("n", room)),
       200},
      {"hidden names are not exported and do not count", withHidden(Numbered("n", room)), 200},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.why);
    zorv::testing::RemoveTree(root_ + "/certstore");
    // Each case starts from the same nine files, because the previous one may have filled the
    // store up to the limit.
    for (int i = 0; i < 9; ++i) PutStoreFile("s" + std::to_string(i) + ".key", "old");
    const std::vector<std::string> before = DirectoryEntries(store_);
    const FakeRequest request = Import(c.bundle);
    EXPECT_EQ(request.status, c.status) << request.reason;
    if (c.status != 200) {
      EXPECT_EQ(request.reason, "Result 11");
      EXPECT_EQ(DirectoryEntries(store_), before) << "nothing written, nothing left staged";
      ASSERT_EQ(request.log.size(), 1u);
      EXPECT_NE(request.log[0].find("would then hold 4097 files"), std::string::npos)
          << request.log[0];
      continue;
    }
    // Confirms the purpose of the limit: a store left behind by an accepted import can really be
    // exported again.
    FakeRequest exportRequest;
    exportRequest.form["options"] = "1";
    ExportCertificates(exportRequest, library_.Access());
    EXPECT_EQ(exportRequest.status, 200) << "the store still exports: " << exportRequest.reason;
  }
}

TEST_F(CertificateCommandsTest, ImportThatWouldMakeTheExportTooBigIsRefused) {
  // A sparse file near the reply's 2 GiB limit: sized, never read or written.
  PutStoreFile("big.cer", "");
  // 2^31 - 2^23 is 2139095040 bytes, a size that an export can still carry on its own. The 2^23
  // bytes of "more.cer" bring the sum to exactly 2^31, which it cannot.
  const off_t big = (off_t{1} << 31) - (off_t{1} << 23);
  ASSERT_EQ(::truncate((store_ + "/big.cer").c_str(), big), 0);
  CertificateBundle more;
  more.files.push_back(File("more.cer", std::string(1 << 23, 'm')));
  FakeRequest refused = Import(more);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.reason, "Result 11");
  EXPECT_EQ(DirectoryEntries(store_), std::vector<std::string>{"big.cer"});
  ASSERT_EQ(refused.log.size(), 1u);
  EXPECT_NE(refused.log[0].find("remove store files or import fewer"), std::string::npos);
  // The same bytes in place of the big file make a store that exports.
  more.files.push_back(File("big.cer", "small now"));
  // Now the bundle brings its own "big.cer" of 9 bytes. Its size has to replace the old one in the
  // sum, which falls to little more than 8 MiB.
  EXPECT_EQ(Import(more).status, 200);
  EXPECT_EQ(StoreFile("big.cer"), "small now");
}

// Leaves 8 MiB and then 64 KiB below 2^31. Incompressible data grows when deflated, by zlib's own
// bound about 640 KiB for 2 GiB, so the first margin suffices and the second does not. The largest
// 64-bit value checks that adding such an allowance cannot wrap round to a small number.
TEST_F(CertificateCommandsTest, ExportCapacityBoundaries) {
  const std::uint64_t gib2 = std::uint64_t{1} << 31;
  const struct {
    std::uint64_t files, payload;
    bool carried;
  } cases[] = {
      {kMaxBundleFiles, 1000, true},
      {kMaxBundleFiles + 1, 1000, false},
      {1, gib2 - (1 << 23), true},   // room for the compressor's worst case
      {1, gib2 - (1 << 16), false},  // not
      {1, gib2, false},
      {1, ~std::uint64_t{0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.payload) + " bytes");
    EXPECT_EQ(ExportCanCarry(c.files, c.payload), c.carried);
  }
}

TEST_F(CertificateCommandsTest, TwoImportsCannotPassTheLimitTogether) {
  // Each fits alone; the second to commit would pass the limit. The check
  // and the commit share the commit lock, so whatever the timing exactly
  // one lands.
  const int half = static_cast<int>(kMaxBundleFiles) / 2 + 1;
  const std::string first = Zipped(Numbered("a", half)), second = Zipped(Numbered("b", half));
  zorv::testing::MakeDirs(store_);
  FakeRequest requests[2];
  // Both requests are filled before the thread starts, and each thread then works on its own one;
  // the library is the object they share.
  requests[0].form = {{"options", "1"}, {"zipped", first}};
  requests[1].form = {{"options", "1"}, {"zipped", second}};
  std::thread other([&]() { ImportCertificates(requests[1], library_.Access()); });
  ImportCertificates(requests[0], library_.Access());
  // The second request may be read only after the join, since the other thread writes its status
  // until then.
  other.join();
  // Adds two comparisons as 0 or 1, so the check accepts either winner but neither a double
  // success nor a double failure.
  EXPECT_EQ((requests[0].status == 200) + (requests[1].status == 200), 1)
      << requests[0].status << " " << requests[1].status;
  // Exactly 2049 entries means that the refused import's staged files are gone as well, whichever
  // of the two it was.
  EXPECT_EQ(DirectoryEntries(store_).size(), static_cast<std::size_t>(half));
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
