/*
 * Checks the bundle's byte layout, its round trips and its refusal of damaged input. Bundles are
 * built with small helpers and written by the real writers, and the results are copied into byte
 * vectors so that they can be compared or damaged. They then go to the payload reader or one of
 * the container readers. Containers that the writer would not produce are wrapped with zlib
 * directly, which also sets a second implementation against the libdeflate one. Authentication
 * objects and their factory are fakes whose reference counts free nothing, so each must outlive
 * the bundles that refer to it.
 */
#include "certs/CertificateBundle.h"

#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "testing/Process.h"
#include "zorv/qor/Exception.h"

namespace ws::runtime::sysAdmin {
namespace {

using Bytes = std::vector<std::uint8_t>;
using zorv::qor::WideString;
using zorv::qor::exception::DeserializationError;

// A data object holding plain bytes, counting its references.
class FakeObject final : public AuthDataObject {
 public:
  // The default length of all ones is a marker for "report the real size", tested in Serialize.
  // Another value is reported as it stands, so FakeObject(Bytes{1, 2, 3}, 5) claims 5 bytes but
  // holds 3.
  explicit FakeObject(Bytes bytes, std::uint64_t reportedLength = ~0ull)
      : bytes_(std::move(bytes)), reported_(reportedLength) {}
  // The count starts at 0 and an AuthDataRef adds the first reference. Reaching 0 again deletes
  // nothing, so a test can still read refs() on its own object after the bundle is gone.
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override { return --refs_; }
  // Two null pointers ask for the size only. Otherwise the real bytes are copied and the cursor
  // moves by their number, while the result is still the reported length: an object made with 3
  // bytes and a reported 5 moves the cursor by 3 and returns 5. Too little room returns 0 and
  // leaves the cursor where it was.
  std::uint64_t Serialize(std::uint8_t*& cursor, std::uint8_t* end) override {
    const std::uint64_t n = reported_ != ~0ull ? reported_ : bytes_.size();
    if (cursor == nullptr && end == nullptr) return n;
    if (static_cast<std::size_t>(end - cursor) < bytes_.size()) return 0;
    std::memcpy(cursor, bytes_.data(), bytes_.size());
    cursor += bytes_.size();
    return n;
  }
  int HasContent() override { return bytes_.empty() ? 0 : 1; }
  const Bytes& bytes() const { return bytes_; }
  std::uint32_t refs() const { return refs_; }

 private:
  Bytes bytes_;
  std::uint64_t reported_;
  std::uint32_t refs_ = 0;
};

// Rebuilds FakeObjects and records which slot was asked.
class FakeFactory : public AuthObjectFactory {
 public:
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  AuthDataObject* DeserializeFirst(const std::uint8_t* b, const std::uint8_t* e) override {
    return Make('1', b, e);
  }
  AuthDataObject* DeserializeThird(const std::uint8_t* b, const std::uint8_t* e) override {
    return Make('3', b, e);
  }
  AuthDataObject* DeserializeSecond(const std::uint8_t* b, const std::uint8_t* e) override {
    return Make('2', b, e);
  }
  std::string calls;
  bool refuse = false;
  // Owns every object handed out. The bundle gets a plain pointer and only counts references on
  // it, so a factory has to be declared before the bundle that reads through it and be destroyed
  // after it.
  std::vector<std::unique_ptr<FakeObject>> made;

 private:
  AuthDataObject* Make(char slot, const std::uint8_t* b, const std::uint8_t* e) {
    // The slot is noted before the refusal, so calls also shows a request that was answered with
    // null.
    calls += slot;
    if (refuse) return nullptr;
    made.push_back(std::make_unique<FakeObject>(Bytes(b, e)));
    return made.back().get();
  }
};

Bytes Payload(const CertificateBundle& bundle) {
  MallocBuffer p = SerializeBundlePayload(bundle);
  return Bytes(p.Data(), p.Data() + p.Length());
}

Bytes Container(const CertificateBundle& bundle) {
  MallocBuffer c = WriteBundleContainer(bundle);
  return Bytes(c.Data(), c.Data() + c.Length());
}

// A container with the given stated room around the payload bytes.
Bytes MakeContainer(const Bytes& payload, std::uint32_t room) {
  // length goes in as the room behind the 4-byte head and comes back from compress2 as the bytes
  // really used, hence the second resize. The stated room is written independently of the
  // payload's size, which lets a test claim too little, too much or 0.
  uLongf length = compressBound(payload.size());
  Bytes out(4 + length);
  // An ASSERT macro returns without a value and cannot stand in a function that returns Bytes, so
  // a failure here is recorded and the function goes on.
  EXPECT_EQ(
      compress2(out.data() + 4, &length, payload.data(), payload.size(), Z_DEFAULT_COMPRESSION),
      Z_OK);
  out.resize(4 + length);
  std::memcpy(out.data(), &room, 4);
  return out;
}

BundleFile File(const wchar_t* name, const std::string& data,
                zorv::qor::Timestamp modified = zorv::qor::Timestamp(3000000000, 5)) {
  BundleFile f;
  f.name = WideString(name);
  f.modified = modified;
  // Empty content gets no buffer at all, as the reader leaves a file of length 0, so written and
  // read files look alike in this respect.
  if (!data.empty()) {
    f.data = MallocBuffer::Allocate(data.size());
    std::memcpy(f.data.Data(), data.data(), data.size());
  }
  return f;
}

std::string Data(const BundleFile& f) {
  return std::string(reinterpret_cast<const char*>(f.data.Data()), f.data.Length());
}

// The payload is a 2-byte version and a 4-byte count. 256 is stored low byte first as 00 01. The
// stated room is the compressor's bound and not the payload size: 6 + 6/4096 + 6/16384 + 11 = 17
// in whole numbers.
TEST(CertificateBundle, EmptyBundleIsSixBytesWithRoomSeventeen) {
  CertificateBundle bundle;
  EXPECT_EQ(GetSerializedSize(bundle), 6u);
  EXPECT_EQ(Payload(bundle), (Bytes{0x00, 0x01, 0, 0, 0, 0}));
  const Bytes container = Container(bundle);
  ASSERT_GE(container.size(), 4u);
  EXPECT_EQ(Bytes(container.begin(), container.begin() + 4), (Bytes{17, 0, 0, 0}));
}

// Spells out the format byte by byte, so a change to the order or width of a field fails here even
// if writer and reader change together. The name length counts UTF-8 bytes and not characters: two
// characters make 3 bytes. In all 6 + (4 + 3 + 20 + 3) + (4 + 0 + 20 + 0) = 60 bytes.
TEST(CertificateBundle, FileEntryLayout) {
  CertificateBundle bundle;
  bundle.files.push_back(File(L"A\u00e9", "xyz", zorv::qor::Timestamp(-2, 0x0102030405060708)));
  bundle.files.push_back(File(L"", "", zorv::qor::Timestamp::NoTime()));
  const Bytes expected = {
      0x00, 0x01, 2,    0,    0,    0,                 // version 256, two files
      3,    0,    0,    0,    'A',  0xC3, 0xA9,        // name
      8,    7,    6,    5,    4,    3,    2,    1,     // fraction
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // seconds -2
      3,    0,    0,    0,    'x',  'y',  'z',         // data
      0,    0,    0,    0,                             // empty name
      0,    0,    0,    0,    0,    0,    0,    0,     // no-time: fraction 0,
      0,    0,    0,    0,    0,    0,    0,    0x80,  // seconds -2^63
      0,    0,    0,    0,                             // no data
  };
  EXPECT_EQ(GetSerializedSize(bundle), expected.size());
  EXPECT_EQ(Payload(bundle), expected);

  CertificateBundle back;
  // A null factory is enough because nothing follows the files; the reader asks for a factory only
  // once it meets an object block.
  DeserializeBundlePayload(expected.data(), expected.size(), nullptr, back);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.version, 256u);
  EXPECT_TRUE(back.files[0].name == WideString(L"A\u00e9"));
  EXPECT_EQ(back.files[0].modified, zorv::qor::Timestamp(-2, 0x0102030405060708));
  EXPECT_EQ(Data(back.files[0]), "xyz");
  EXPECT_TRUE(back.files[1].name.IsEmpty());
  EXPECT_TRUE(back.files[1].modified.IsNoTime());
  EXPECT_EQ(back.files[1].data.Data(), nullptr);
}

// The readers take bytes from wherever the buffer starts: a container or a
// payload at every offset from a word boundary reads the same (typed loads
// of unaligned data would fault on some ARM cores and fail UBSan's
// alignment check).
TEST(CertificateBundle, ReadsAtEveryAlignment) {
  CertificateBundle bundle;
  bundle.files.push_back(File(L"server.cer", "certificate bytes", zorv::qor::Timestamp(-7, 3)));
  bundle.files.push_back(File(L"k", "key"));
  const Bytes container = Container(bundle);
  const Bytes payload = Payload(bundle);
  for (std::size_t offset = 1; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    for (const bool whole : {true, false}) {
      const Bytes& source = whole ? container : payload;
      // The vector of 64-bit words gives an aligned start, so adding offset really misaligns the
      // data. Two extra words cover the rounding down of the division and the largest offset: 17
      // bytes get 4 words, or 32 bytes, where 7 + 17 = 24 are needed.
      std::vector<std::uint64_t> words(source.size() / 8 + 2);
      auto* at = reinterpret_cast<std::uint8_t*>(words.data()) + offset;
      std::memcpy(at, source.data(), source.size());
      CertificateBundle back;
      if (whole) {
        ReadBundleContainer(at, source.size(), nullptr, back);
      } else {
        DeserializeBundlePayload(at, source.size(), nullptr, back);
      }
      ASSERT_EQ(back.files.size(), 2u);
      EXPECT_EQ(back.files[0].modified, zorv::qor::Timestamp(-7, 3));
      EXPECT_EQ(Data(back.files[0]), "certificate bytes");
      EXPECT_EQ(Data(back.files[1]), "key");
    }
  }
}

// Each block is an 8-byte length followed by the object's bytes, so the tail compared below has 10
// + 9 + 11 = 30 bytes. The inner scope ends the writing bundle, after which the count must be back
// at 0: neither serializing nor compressing may keep a reference.
TEST(CertificateBundle, ObjectsRoundTripInOrderAndHoldReferences) {
  FakeObject first(Bytes{1, 1}), second(Bytes{2}), third(Bytes{3, 3, 3});
  FakeFactory factory;
  Bytes container;
  {
    CertificateBundle bundle;
    bundle.files.push_back(File(L"a.key", "KEY"));
    bundle.first = AuthDataRef(&first);
    bundle.second = AuthDataRef(&second);
    bundle.third = AuthDataRef(&third);
    EXPECT_EQ(first.refs(), 1u);
    const Bytes payload = Payload(bundle);
    const Bytes tail = {2, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0,
                        0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3};
    ASSERT_GE(payload.size(), tail.size());
    EXPECT_EQ(Bytes(payload.end() - tail.size(), payload.end()), tail);
    container = Container(bundle);
  }
  EXPECT_EQ(first.refs(), 0u);

  CertificateBundle back;
  ReadBundleContainer(container.data(), container.size(), &factory, back);
  EXPECT_EQ(factory.calls, "123");
  ASSERT_TRUE(back.first && back.second && back.third);
  EXPECT_EQ(static_cast<FakeObject*>(back.first.Get())->bytes(), (Bytes{1, 1}));
  EXPECT_EQ(static_cast<FakeObject*>(back.second.Get())->bytes(), (Bytes{2}));
  EXPECT_EQ(static_cast<FakeObject*>(back.third.Get())->bytes(), (Bytes{3, 3, 3}));
  // The factory hands its object out with a count of 0, so the 1 seen here is the reference taken
  // by the bundle alone.
  EXPECT_EQ(static_cast<FakeObject*>(back.first.Get())->refs(), 1u);
  ASSERT_EQ(back.files.size(), 1u);
  EXPECT_EQ(Data(back.files[0]), "KEY");
}

TEST(CertificateBundle, FilesReadFromAContainerOutliveTheBundleAndTheClear) {
  // The files of a read bundle share the decompressed payload; one taken out
  // of the bundle must keep its bytes after the bundle is cleared and gone,
  // whichever container reader made it.
  CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", "first file"));
  bundle.files.push_back(File(L"b.cer", ""));
  bundle.files.push_back(File(L"c.cer", std::string(70000, 'c')));
  const Bytes container = Container(bundle);
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "container handed over" : "container borrowed");
    std::vector<BundleFile> kept;
    {
      CertificateBundle back;
      if (owned) {
        MallocBuffer copy = MallocBuffer::Allocate(container.size());
        std::memcpy(copy.Data(), container.data(), container.size());
        ReadBundleContainer(std::move(copy), nullptr, back);
      } else {
        ReadBundleContainer(container.data(), container.size(), nullptr, back);
      }
      ASSERT_EQ(back.files.size(), 3u);
      EXPECT_EQ(back.files[1].data.Data(), nullptr);
      // The reader's own hold on the payload ended when it returned, so the files are what keeps
      // it alive. The moved file carries its share along, and the copied one adds a share. After
      // Clear() these two are the last holders, and the payload goes when both are gone.
      kept.push_back(std::move(back.files[2]));
      kept.push_back(back.files[0]);  // a copy shares the same bytes
      back.Clear();
    }
    EXPECT_EQ(Data(kept[0]), std::string(70000, 'c'));
    EXPECT_EQ(Data(kept[1]), "first file");
  }
}

TEST(CertificateBundle, ContainerWrittenIntoAnEnvelopeBufferIsTheSameContainer) {
  // The export's writer: the same bytes at an offset, room behind them for
  // the padding, the files let go and the bundle cleared.
  FakeObject object(Bytes{1, 2, 3});
  // Each call builds an equal bundle from scratch, because the writer under test empties the one
  // it is given. The content stays below a mebibyte, so the payload is compressed in one go and
  // the bytes can be compared with those of WriteBundleContainer.
  const auto make = [&object]() {
    CertificateBundle bundle;
    bundle.files.push_back(File(L"a.key", "first file"));
    bundle.files.push_back(File(L"empty.cer", ""));
    bundle.files.push_back(File(L"c.cer", std::string(300000, 'c')));
    bundle.first = AuthDataRef(&object);
    return bundle;
  };
  const Bytes expected = Container(make());
  for (std::size_t front : {0u, 16u}) {
    SCOPED_TRACE(front);
    CertificateBundle bundle = make();
    MallocBuffer buffer = WriteBundleContainerInto(bundle, front, 16);
    ASSERT_EQ(buffer.Length(), front + expected.size());
    EXPECT_EQ(Bytes(buffer.Data() + front, buffer.Data() + buffer.Length()), expected);
    // Writes to the 16 bytes after Length(), which the back argument has reserved in the
    // allocation. Length() itself does not count them; a memory checker would report this write if
    // the allocation ended earlier.
    std::memset(buffer.Data() + buffer.Length(), 0, 16);  // the room is there
    EXPECT_TRUE(bundle.files.empty());
    EXPECT_FALSE(bundle.first);
  }
  EXPECT_EQ(object.refs(), 0u);

  // An object that reports 0 bytes counts as one that cannot be serialized, so the write must fail
  // and not leave out the block without a word.
  FakeObject unwritable(Bytes{}, 0);
  CertificateBundle bundle = make();
  bundle.second = AuthDataRef(&unwritable);
  EXPECT_THROW(WriteBundleContainerInto(bundle, 16, 16), BundleFormatError);
}

TEST(CertificateBundle, LargeContainerWrittenInPiecesIsOneZlibStreamOfThePayload) {
  // Above a mebibyte the export's writer compresses the payload in two
  // pieces joined into one stream; whatever the bytes are (how the first
  // piece's last block ends varies with them), zlib must read back exactly
  // the payload, and the bundle reader the same files.
  struct Case {
    const char* why;
    std::vector<std::size_t> sizes;
    bool random;
  };
  const Case cases[] = {
      {"random, even files", {300000, 300000, 300000, 300000}, true},
      {"random, odd sizes", {262144, 262147, 262149, 262151, 262153}, true},
      {"random, one large and small ones", {20000, 900000, 1000, 3}, true},
      {"compressible", {400000, 400000, 400000}, false},
      {"mixed", {500000, 1, 700000}, true},
  };
  std::uint32_t seed = 12345;
  for (const Case& c : cases) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(c.why) + " round " + std::to_string(round));
      FakeObject object(Bytes(1000 + round, 7));
      const auto make = [&]() {
        // Every call starts again from seed, so all calls within one round give the same bundle.
        // The payload, the joined container, the one-go container and the final comparison each
        // use their own copy and agree only because of this. seed may therefore change only at the
        // end of a round.
        std::uint32_t state = seed;
        CertificateBundle bundle;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
          // round makes every file 0 to 3 bytes longer, which moves the places where the pieces
          // and blocks end. The random text draws on 64 byte values and so shrinks only a little,
          // while the other text has four letters and shrinks a lot.
          std::string data(c.sizes[i] + round, 'a');
          for (char& ch : data) {
            state = state * 1103515245u + 12345u;
            ch =
                c.random ? static_cast<char>('A' + (state >> 16) % 64) : "abc\n"[(state >> 16) % 4];
          }
          bundle.files.push_back(File((L"f" + std::to_wstring(i) + L".cer").c_str(), data));
        }
        // Odd rounds end the payload with an object block and even rounds with the last file, so
        // the second piece is tried with both endings.
        if (round % 2 == 1) bundle.first = AuthDataRef(&object);
        return bundle;
      };
      const Bytes payload = Payload(make());
      CertificateBundle bundle = make();
      MallocBuffer buffer = WriteBundleContainerInto(bundle, 16, 16);
      std::memset(buffer.Data() + buffer.Length(), 0, 16);  // the room is there
      const Bytes container(buffer.Data() + 16, buffer.Data() + buffer.Length());
      const Bytes oneGo = Container(make());
      EXPECT_EQ(Bytes(container.begin(), container.begin() + 4),
                Bytes(oneGo.begin(), oneGo.begin() + 4))
          << "the same stated room";
      // The spare byte lets a stream that yields one byte too many decompress, so it shows up as a
      // difference in the comparison below. zlib does the decompression here, and it also checks
      // the Adler-32 value that has to cover both pieces.
      Bytes back(payload.size() + 1);
      uLongf backLength = back.size();
      ASSERT_EQ(uncompress(back.data(), &backLength, container.data() + 4, container.size() - 4),
                Z_OK);
      back.resize(backLength);
      EXPECT_TRUE(back == payload);
      FakeFactory factory;
      CertificateBundle read;
      ReadBundleContainer(container.data(), container.size(), &factory, read);
      ASSERT_EQ(read.files.size(), c.sizes.size());
      EXPECT_EQ(Data(read.files.back()), Data(make().files.back()));
      seed += 77;
    }
  }
}

// The payload has no mark for which object a block belongs to; the reader assigns blocks by
// position. A bundle with only the second object writes one block, which comes back through
// DeserializeFirst as the first object. Callers that need the second one must therefore store the
// first as well.
TEST(CertificateBundle, BlocksHaveNoTagSoAMissingFirstShiftsTheSecond) {
  FakeObject second(Bytes{2, 2});
  CertificateBundle bundle;
  bundle.second = AuthDataRef(&second);
  const Bytes container = Container(bundle);
  FakeFactory factory;
  CertificateBundle back;
  ReadBundleContainer(container.data(), container.size(), &factory, back);
  EXPECT_EQ(factory.calls, "1");
  EXPECT_TRUE(back.first);
  EXPECT_FALSE(back.second);
}

TEST(CertificateBundle, FilesOnlyContainerReadsBackWithoutObjects) {
  CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", "key bytes"));
  bundle.files.push_back(File(L"b.cer", std::string(5000, 'c')));
  const Bytes container = Container(bundle);
  std::uint32_t room;
  std::memcpy(&room, container.data(), 4);
  // The room is the compressor's bound for the payload and so exceeds it by at least 11. Here the
  // payload has 6 + 38 + 5029 = 5073 bytes, and the room is 5073 + 1 + 0 + 11 = 5085.
  EXPECT_GT(room, GetSerializedSize(bundle));
  FakeFactory factory;
  CertificateBundle back;
  ReadBundleContainer(container.data(), container.size(), &factory, back);
  EXPECT_EQ(factory.calls, "");
  EXPECT_FALSE(back.first || back.second || back.third);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(Data(back.files[1]), std::string(5000, 'c'));
}

TEST(CertificateBundle, StatedRoomIsLimitedToTenMebibytes) {
  CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", "k"));
  const Bytes payload = Payload(bundle);
  CertificateBundle back;
  const Bytes atLimit = MakeContainer(payload, kMaxContainerRoom);
  EXPECT_NO_THROW(ReadBundleContainer(atLimit.data(), atLimit.size(), nullptr, back));
  EXPECT_EQ(back.files.size(), 1u);
  // One more is refused before decompressing: the stream here is garbage.
  Bytes over = {0x01, 0x00, 0xA0, 0x00, 0xDE, 0xAD};
  // The stated room is 0x00A00001, or 10485761, one above the limit. The error type shows the
  // order of the checks: had the garbage reached the decompressor, the result would be
  // BundleFormatError.
  EXPECT_THROW(ReadBundleContainer(over.data(), over.size(), nullptr, back), BadUncompressSize);
}

// The limit on the room belongs to the reader; the writer does not apply it. The file alone is as
// large as the limit, and with header, name and entry fields the payload has 10485797 bytes. The
// room stated for it is 10489008, which the reader refuses.
TEST(CertificateBundle, LargeBundleWritesButDoesNotReadBack) {
  CertificateBundle bundle;
  bundle.files.push_back(File(L"big.cer", std::string(kMaxContainerRoom, 'z')));
  const Bytes container = Container(bundle);
  CertificateBundle back;
  EXPECT_THROW(ReadBundleContainer(container.data(), container.size(), nullptr, back),
               BadUncompressSize);
}

TEST(CertificateBundle, RefusesBadContainers) {
  // Gives one byte more than the room at its largest allowed value. The reader allocates the room
  // plus one byte, so this stream still fits the buffer and is refused by comparing the bytes
  // produced with the room.
  const Bytes bomb = MakeContainer(Bytes(kMaxContainerRoom + 1, 0), kMaxContainerRoom);
  Bytes damaged = MakeContainer(Bytes(100, 'a'), 200);
  damaged[damaged.size() - 2] ^= 0x40;  // inside the Adler-32 trailer
  Bytes halved = MakeContainer(Bytes(100, 'a'), 200);
  halved.resize(4 + (halved.size() - 4) / 2);
  Bytes noTrailer = MakeContainer(Bytes(100, 'a'), 200);
  noTrailer.resize(noTrailer.size() - 3);
  struct Case {
    const char* why;
    Bytes container;
  };
  const Case cases[] = {
      {"empty", Bytes()},
      {"three bytes", Bytes{6, 0, 0}},
      {"room but no stream", Bytes{17, 0, 0, 0}},
      {"not zlib", Bytes{17, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}},
      {"damaged checksum", damaged},
      {"stream cut in half", halved},
      {"stream cut inside its checksum", noTrailer},
      {"inflates past its stated room", bomb},
      {"room smaller than the payload", MakeContainer(Bytes(100, 'a'), 99)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CertificateBundle back;
    // The cases fail at different checks and with different types: the two shortest ones before
    // the room is read, the others in or just after decompression. This test asks only that each
    // is refused; the exact types are checked elsewhere.
    EXPECT_THROW(ReadBundleContainer(c.container.data(), c.container.size(), nullptr, back),
                 std::exception);
  }
}

// The stated room bounds the payload as zlib's uncompress into that room
// does: a payload that fills it reads, one byte more is damage, and a room
// of 0 takes a stream of up to one byte as an empty payload (too short for
// its header). Both readers agree.
TEST(CertificateBundle, StatedRoomBoundsThePayload) {
  // The payload has 6 + 4 + 5 + 20 + 1 = 36 bytes. With a room of 36 it reads. With a room of 35
  // the 36 bytes still fit the buffer of room + 1 but exceed the room. With a room of 0 the buffer
  // has one byte: a one-byte stream fits and is cut to an empty payload, which then lacks its
  // version, while two bytes do not fit and count as damage.
  CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", "k"));
  const Bytes payload = Payload(bundle);
  const auto room = static_cast<std::uint32_t>(payload.size());
  enum Outcome { kReads, kTooShort, kDamaged };
  struct Case {
    const char* why;
    Bytes container;
    Outcome outcome;
  };
  const Case cases[] = {
      {"payload fills the room", MakeContainer(payload, room), kReads},
      {"payload one byte past the room", MakeContainer(payload, room - 1), kDamaged},
      {"room 0, empty stream", MakeContainer(Bytes(), 0), kTooShort},
      {"room 0, one byte", MakeContainer(Bytes{'x'}, 0), kTooShort},
      {"room 0, two bytes", MakeContainer(Bytes{'x', 'y'}, 0), kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto fromPointer = [&](CertificateBundle& back) {
      ReadBundleContainer(c.container.data(), c.container.size(), nullptr, back);
    };
    const auto fromBuffer = [&](CertificateBundle& back) {
      MallocBuffer owned = MallocBuffer::Allocate(c.container.size());
      std::memcpy(owned.Data(), c.container.data(), c.container.size());
      ReadBundleContainer(std::move(owned), nullptr, back);
    };
    // The two lambdas have different types, so each is wrapped in the same std::function type to
    // be looped over together.
    for (const auto& read : {std::function<void(CertificateBundle&)>(fromPointer),
                             std::function<void(CertificateBundle&)>(fromBuffer)}) {
      CertificateBundle back;
      switch (c.outcome) {
        case kReads:
          EXPECT_NO_THROW(read(back));
          EXPECT_EQ(back.files.size(), 1u);
          break;
        case kTooShort:
          EXPECT_THROW(read(back), zorv::qor::exception::DeserializationError);
          break;
        case kDamaged:
          EXPECT_THROW(read(back), BundleFormatError);
          break;
      }
    }
  }
}

TEST(CertificateBundle, RefusesHostilePayloads) {
  struct Case {
    const char* why;
    Bytes payload;
  };
  // The cases follow the reader's order of checks: version, count, count against the bytes left,
  // name, time stamp. 0x03E8 is 1000 files with 8 bytes left, and each file needs at least 24
  // bytes, so such a count is refused before any entry is read. A count of 2^32-1 already fails
  // the file limit.
  const Case cases[] = {
      {"one byte", Bytes{0}},
      {"no count", Bytes{0, 1}},
      {"count short", Bytes{0, 1, 1, 0}},
      {"count 1000 with few bytes", Bytes{0, 1, 0xE8, 0x03, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"count 2^32-1", Bytes{0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"name longer than the rest", Bytes{0, 1, 1, 0, 0, 0, 9, 0, 0, 0, 'a', 'b'}},
      {"entry without time stamp", Bytes{0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CertificateBundle back;
    EXPECT_THROW(DeserializeBundlePayload(c.payload.data(), c.payload.size(), nullptr, back),
                 DeserializationError);
  }
}

TEST(CertificateBundle, HoldsAtMostTheFileLimit) {
  for (const std::uint32_t count : {kMaxBundleFiles, kMaxBundleFiles + 1}) {
    SCOPED_TRACE(count);
    CertificateBundle bundle;
    for (std::uint32_t i = 0; i < count; ++i) bundle.files.push_back(File(L"f.cer", ""));
    if (count > kMaxBundleFiles) {
      EXPECT_THROW(Container(bundle), zorv::qor::exception::BufferOverflow);
      // A writer elsewhere may state more; the reader refuses them too.
      bundle.files.pop_back();
      Bytes payload = Payload(bundle);
      const Bytes entry = {5, 0, 0, 0, 'f', '.', 'c', 'e', 'r', 0, 0, 0, 0, 0, 0,
                           0, 0, 0, 0, 0,   0,   0,   0,   0,   0, 0, 0, 0, 0};
      // Puts a well-formed 29-byte entry (4 + 5 for the name, 20 zero bytes) right behind the
      // 6-byte header, so the payload really holds 4097 entries. Only the file limit can then
      // refuse it. 4097 is 0x1001, so the count bytes become 01 10 and the upper two stay 0.
      payload.insert(payload.begin() + 6, entry.begin(), entry.end());
      payload[2] = static_cast<std::uint8_t>(count);
      payload[3] = static_cast<std::uint8_t>(count >> 8);
      CertificateBundle back;
      EXPECT_THROW(DeserializeBundlePayload(payload.data(), payload.size(), nullptr, back),
                   DeserializationError);
    } else {
      const Bytes container = Container(bundle);
      CertificateBundle back;
      ReadBundleContainer(container.data(), container.size(), nullptr, back);
      EXPECT_EQ(back.files.size(), count);
    }
  }
}

TEST(CertificateBundle, RefusesNamesThatAreNotUtf8) {
  for (const Bytes& name :
       {Bytes{0xC0, 0x80}, Bytes{0xFF}, Bytes{0xC3, 0x41}, Bytes{0xE0, 0x80, 0x80}}) {
    Bytes payload = {0, 1, 1, 0, 0, 0, static_cast<std::uint8_t>(name.size()), 0, 0, 0};
    payload.insert(payload.end(), name.begin(), name.end());
    // Twenty zero bytes complete the entry: 16 for the time stamp and 4 for a data length of 0.
    // With the rest in order, the name is the one thing that can fail. The names are overlong
    // forms, a byte that UTF-8 does not use, and a lead byte without its continuation.
    payload.insert(payload.end(), 20, 0);
    CertificateBundle back;
    EXPECT_THROW(DeserializeBundlePayload(payload.data(), payload.size(), nullptr, back),
                 zorv::qor::exception::Exception);
  }
}

TEST(CertificateBundle, EveryTruncationIsRefusedExceptAtTheObjectBoundary) {
  FakeObject first(Bytes{9, 9, 9, 9});
  CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", "0123456789"));
  bundle.files.push_back(File(L"b.cer", "abc"));
  bundle.first = AuthDataRef(&first);
  const Bytes payload = Payload(bundle);
  // The object block takes 8 + 4 = 12 bytes. Files and header end at 6 + 39 + 32 = 77 of 89 bytes,
  // and a payload cut there is a complete bundle without objects; the format cannot tell it from
  // one that lost its block. Cuts at 78 to 84 break the length field, those at 85 to 88 the
  // block's bytes.
  const std::size_t filesEnd = payload.size() - 12;
  for (std::size_t n = 0; n < payload.size(); ++n) {
    SCOPED_TRACE(n);
    FakeFactory factory;
    CertificateBundle back;
    if (n == filesEnd) {
      EXPECT_NO_THROW(DeserializeBundlePayload(payload.data(), n, &factory, back));
      EXPECT_FALSE(back.first);
    } else {
      EXPECT_THROW(DeserializeBundlePayload(payload.data(), n, &factory, back),
                   DeserializationError);
      // The block's length is compared with the bytes left before the factory is called, so the
      // factory must not see a part of a block.
      EXPECT_EQ(factory.calls, "");
    }
  }
}

TEST(CertificateBundle, ObjectBlocksAreCheckedBeforeTheFactorySeesThem) {
  const Bytes base = {0, 1, 0, 0, 0, 0};
  struct Case {
    const char* why;
    Bytes tail;
    const char* calls;
    bool ok;
  };
  // The huge length is compared as a 64-bit number before it is narrowed, so it cannot wrap into a
  // small one. In the fourth case the first block is intact and reaches the factory; only the
  // second, claiming 9 bytes with none left, fails. Blocks of length 0 still go to the factory,
  // and reading stops after three, which leaves the last byte unread.
  const Case cases[] = {
      {"length past the end", Bytes{5, 0, 0, 0, 0, 0, 0, 0, 1, 2}, "", false},
      {"huge length", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1}, "", false},
      {"short length field", Bytes{1, 0, 0}, "", false},
      {"second block past the end", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 7, 9, 0, 0, 0, 0, 0, 0, 0}, "1",
       false},
      {"bytes after the third block are ignored",
       Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}, "123",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes payload = base;
    payload.insert(payload.end(), c.tail.begin(), c.tail.end());
    FakeFactory factory;
    CertificateBundle back;
    if (c.ok) {
      EXPECT_NO_THROW(DeserializeBundlePayload(payload.data(), payload.size(), &factory, back));
    } else {
      EXPECT_THROW(DeserializeBundlePayload(payload.data(), payload.size(), &factory, back),
                   DeserializationError);
    }
    EXPECT_EQ(factory.calls, c.calls);
  }
}

TEST(CertificateBundle, FactoryRefusalAndMissingFactoryFailTheRead) {
  const Bytes payload = {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'x'};
  FakeFactory refusing;
  refusing.refuse = true;
  CertificateBundle back;
  EXPECT_THROW(DeserializeBundlePayload(payload.data(), payload.size(), &refusing, back),
               BundleFormatError);
  // The same bundle can be used again after the failure above because each read clears it first.
  EXPECT_THROW(DeserializeBundlePayload(payload.data(), payload.size(), nullptr, back),
               BundleFormatError);
}

TEST(CertificateBundle, ObjectsThatMisreportTheirSizeCannotBeWritten) {
  FakeObject zero(Bytes{});
  FakeObject liar(Bytes{1, 2, 3}, 5);  // measures 5, writes 3
  {
    // The size is taken in a measuring pass before anything is written. An object measuring 0 is
    // refused there, and one that then writes 3 bytes where it measured 5 would leave a block
    // whose length field is wrong. The counts checked at the end show that a failed write keeps no
    // reference.
    CertificateBundle bundle;
    bundle.first = AuthDataRef(&zero);
    EXPECT_THROW(WriteBundleContainer(bundle), BundleFormatError);
  }
  {
    CertificateBundle bundle;
    bundle.first = AuthDataRef(&liar);
    EXPECT_THROW(WriteBundleContainer(bundle), zorv::qor::exception::BufferOverflow);
  }
  EXPECT_EQ(zero.refs(), 0u);
  EXPECT_EQ(liar.refs(), 0u);
}

// What a read gives: the files and objects, or the type of the error.
std::string Outcome(const std::function<void(CertificateBundle&)>& read) {
  CertificateBundle back;
  try {
    read(back);
  } catch (const std::exception& e) {
    // Through a reference to a polymorphic type, typeid gives the type actually thrown. Two reads
    // thus compare equal only if they raise the same class, whatever the text of their messages.
    return std::string("error ") + typeid(e).name();
  }
  std::string text = "ok";
  for (const BundleFile& f : back.files) {
    text += std::string(" [") + zorv::qor::NarrowString(f.name).CStr() + "=" + Data(f) + "]";
  }
  for (const AuthDataRef* o : {&back.first, &back.second, &back.third}) text += *o ? " obj" : " -";
  return text;
}

// Reading while decompressing must end exactly as reading the finished
// payload: the same bundle, or an error of the same type, whatever the
// damage and whichever check finds it first.
TEST(CertificateBundle, ReadingWhileDecompressingEndsAsReadingAfterwards) {
  FakeObject first(Bytes{1, 1}), second(Bytes{2});
  CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", std::string(300000, 'a')));  // spans several steps
  bundle.files.push_back(File(L"b.cer", "bee"));
  bundle.files.push_back(File(L"c.cer", ""));
  bundle.first = AuthDataRef(&first);
  bundle.second = AuthDataRef(&second);
  const Bytes payload = Payload(bundle);
  const Bytes good = Container(bundle);
  std::uint32_t stated = 0;
  // The room the writer stated is reused for the damaged payloads below. They are no longer than
  // the original, so the room does not refuse them and the fault is found in the payload itself.
  std::memcpy(&stated, good.data(), 4);

  struct Case {
    std::string why;
    Bytes container;
    // Files handed out before the fault is found (checked when not null,
    // only for a failing read): the whole stream, its check value
    // included, is checked before any file goes out.
    const char* seenBeforeFailure = nullptr;
  };
  std::vector<Case> cases = {
      {"written by this system", good},
      {"stated room exactly the payload",
       MakeContainer(payload, static_cast<std::uint32_t>(payload.size()))},
      {"stated room one short",
       MakeContainer(payload, static_cast<std::uint32_t>(payload.size() - 1))},
      {"stated room zero", MakeContainer(payload, 0)},
      {"stated room zero, payload of one byte", MakeContainer(Bytes{0}, 0)},
      {"stated room zero, payload empty", MakeContainer(Bytes{}, 0)},
      {"stated room over the limit", MakeContainer(payload, kMaxContainerRoom + 1)},
      {"three bytes", Bytes(good.begin(), good.begin() + 3)},
      {"only the stated room", Bytes(good.begin(), good.begin() + 4)},
      {"stream cut in the middle", Bytes(good.begin(), good.begin() + good.size() / 2), ""},
      {"stream cut before its check value", Bytes(good.begin(), good.end() - 2), ""},
      {"bytes after the stream",
       [&] {
         Bytes b = good;
         b.push_back(7);
         return b;
       }()},
      // Found by the container fuzz target: the stream breaks off after a
      // file count above the limit; the damaged stream is the error.
      {"file count over the limit in a cut stream",
       Bytes{0x59, 0x00, 0x00, 0x00, 0x78, 0x9c, 0x63, 0x60, 0x53, 0x74, 0x6f, 0x63, 0x48}},
  };
  const auto damaged = [&](const std::string& why, Bytes p) {
    cases.push_back({why, MakeContainer(p, stated)});
  };
  // Payload damage behind an intact stream.
  Bytes p = payload;
  // Bytes 2 to 5 hold the count, so 3 becomes 0x10000003. Bytes 6 to 9 hold the first name's
  // length and byte 10 starts the name, which the cases below change in turn.
  p[5] = 0x10;  // count far beyond the bytes
  damaged("count beyond the payload", p);
  p = payload;
  // The reader takes the object blocks for a fourth entry. They have 10 + 9 = 19 bytes, fewer than
  // the 24 that even an empty entry needs, so the read must fail.
  p[2] = 4;  // one more file than there are
  damaged("one file too many", p);
  p = payload;
  p[9] = 0x7F;  // first name length far too large
  damaged("name running past the end", p);
  p = payload;
  p[10] = 0xC3;  // first name byte: a lead byte followed by ASCII
  damaged("name not UTF-8", p);
  p = payload;
  p[5] = 0x10;
  p[10] = 0xC3;
  // Two faults at once: both readers must report the one met first, which is the count, as it is
  // checked before any name is read.
  damaged("bad name and a count too large", p);
  damaged("payload cut inside the big file", Bytes(payload.begin(), payload.begin() + 150000));
  damaged("payload cut inside an object block", Bytes(payload.begin(), payload.end() - 3));
  damaged("payload of five bytes", Bytes(payload.begin(), payload.begin() + 5));
  // A zlib stream damaged far behind the files.
  Bytes flipped = good;
  // The last four bytes are the Adler-32 value, so the compressed data before it is intact. No
  // file may have been handed out all the same.
  flipped[flipped.size() - 3] ^= 0x55;
  cases.push_back({"check value damaged", flipped, ""});

  FakeFactory factory;
  // The stream is decompressed on the calling thread: nothing else runs
  // while a file is handed out.
  const int threads = zorv::testing::ThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string afterwards = Outcome([&](CertificateBundle& back) {
      ReadBundleContainer(c.container.data(), c.container.size(), &factory, back);
    });
    std::string seen;
    const std::string whileDecompressing = Outcome([&](CertificateBundle& back) {
      MallocBuffer owned = MallocBuffer::Allocate(c.container.size());
      if (!c.container.empty()) std::memcpy(owned.Data(), c.container.data(), c.container.size());
      ReadBundleContainer(std::move(owned), &factory, back, [&](const BundleFile& f) {
        seen += zorv::qor::NarrowString(f.name).CStr();
        EXPECT_EQ(zorv::testing::ThreadCount(), threads);
      });
    });
    EXPECT_EQ(whileDecompressing, afterwards);
    // Starting with "ok" means the read succeeded. The successful cases all carry the original
    // payload, so the callback must have seen its three names in bundle order, the empty file
    // included.
    if (afterwards.rfind("ok", 0) == 0) {
      EXPECT_EQ(seen, "a.keyb.cerc.cer");
    } else if (c.seenBeforeFailure != nullptr) {
      EXPECT_EQ(seen, c.seenBeforeFailure);
    }
  }
}

// A container is decompressed over itself. A stream whose end takes far
// more bytes than it yields (each byte of the last file in a block of its
// own, flushed) would have the payload run into the unread stream; it must
// still read whole.
TEST(CertificateBundle, AStreamLongerAtItsEndThanItsOutputReadsWhole) {
  CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", std::string(400000, 'a')));
  std::string tail(30000, '\0');
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>('A' + i % 53);
  bundle.files.push_back(File(L"b.cer", tail));
  const Bytes payload = Payload(bundle);

  // Each flushed byte costs its own block plus an empty stored block, far more than compressBound
  // allows for, hence 8 extra bytes for each byte of the tail.
  Bytes container(4 + compressBound(payload.size()) + 8 * tail.size());
  const auto stated = static_cast<std::uint32_t>(payload.size());
  std::memcpy(container.data(), &stated, 4);
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  z.next_out = container.data() + 4;
  z.avail_out = static_cast<uInt>(container.size() - 4);
  // There are no object blocks, so the last file's content ends the payload. The head is all that
  // comes before it: the header, the first file and the second entry's name, time stamp and
  // length.
  const std::size_t head = payload.size() - tail.size();
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(head);
  ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
  for (std::size_t i = head; i < payload.size(); ++i) {
    // deflate moves next_in on by itself, so only the count of available bytes is set again. The
    // sync flush closes the block after each byte and adds an empty stored block whose length
    // fields alone take 4 bytes; 30000 bytes thus make more than 120000, as asserted below.
    z.avail_in = 1;
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  }
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  container.resize(4 + z.total_out);
  deflateEnd(&z);
  ASSERT_GT(z.total_out, 4 * tail.size());  // the end of the stream outweighs its output

  const std::string afterwards = Outcome([&](CertificateBundle& back) {
    ReadBundleContainer(container.data(), container.size(), nullptr, back);
  });
  const std::string inPlace = Outcome([&](CertificateBundle& back) {
    MallocBuffer owned = MallocBuffer::Allocate(container.size());
    std::memcpy(owned.Data(), container.data(), container.size());
    ReadBundleContainer(std::move(owned), nullptr, back);
  });
  // Without this line two equal errors would pass the comparison that follows.
  EXPECT_EQ(afterwards.rfind("ok [a.key=aaa", 0), 0u);
  EXPECT_EQ(inPlace, afterwards);
}

// Long names make the payload's inflate steps end inside names: each name
// must be inflated whole before it is read.
TEST(CertificateBundle, NamesAcrossInflateStepsReadWhileDecompressing) {
  CertificateBundle bundle;
  for (int i = 0; i < 400; ++i) {
    // The names have about a thousand characters and vary in length with i: for 0 it is 1 + 997 +
    // 4 = 1002, for 399 it is 3 + 997 + 4 = 1004. With data of 1 to 3 bytes, the payload of some
    // 400 KB is nearly all names, and entries start at irregular offsets.
    const std::wstring name = std::to_wstring(i) + std::wstring(997 + i % 7, L'n') + L".cer";
    bundle.files.push_back(File(name.c_str(), std::string(1 + i % 3, 'd')));
  }
  const Bytes good = Container(bundle);
  MallocBuffer owned = MallocBuffer::Allocate(good.size());
  std::memcpy(owned.Data(), good.data(), good.size());
  CertificateBundle back;
  std::size_t seen = 0;
  ReadBundleContainer(std::move(owned), nullptr, back, [&](const BundleFile& f) {
    // seen is both the count and the index of the file expected next, so this checks the order of
    // the callbacks as well as each name at the time it is handed out.
    EXPECT_TRUE(f.name == bundle.files[seen].name) << seen;
    ++seen;
  });
  EXPECT_EQ(seen, bundle.files.size());
  ASSERT_EQ(back.files.size(), bundle.files.size());
  EXPECT_TRUE(back.files[399].name == bundle.files[399].name);
}

TEST(CertificateBundle, WhatTheFileCallbackRaisesEndsTheRead) {
  CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", std::string(600000, 'a')));
  bundle.files.push_back(File(L"b.cer", "bee"));
  const Bytes good = Container(bundle);
  MallocBuffer owned = MallocBuffer::Allocate(good.size());
  std::memcpy(owned.Data(), good.data(), good.size());
  CertificateBundle back;
  int calls = 0;
  // The read does not catch or translate what the callback raises, so the very type must arrive
  // here. The single call shows that the second file is not handed out after the first one's
  // callback has failed. By then the first file is already in the bundle, which the caller has to
  // discard.
  EXPECT_THROW(ReadBundleContainer(std::move(owned), nullptr, back,
                                   [&](const BundleFile&) {
                                     ++calls;
                                     ZORV_THROW(zorv::qor::exception::OutOfRange());
                                   }),
               zorv::qor::exception::OutOfRange);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
