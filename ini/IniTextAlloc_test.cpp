// Out-of-memory behaviour: every allocation of an operation is made to fail
// in turn; the operation must report -12 (or succeed) and leave a consistent
// document, a removed new section, an intact file and no temporary file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ini/IniText.h"
#include "testing/FailingAllocator.h"
#include "testing/TempDir.h"

namespace zorv::ini {
namespace {

using ::zorv::testing::alloc_failure::FailingAllocation;

// EmitLines hands over each line without its LF, so the sink adds one itself. Returning 0 lets the
// emission go on; a negative value would end it and become the result of EmitLines.
int Collect(void* context, const char* line, std::size_t length) {
  static_cast<std::string*>(context)->append(line, length).push_back('\n');
  return 0;
}

// Changes the document's write options as a side effect. Without a line limit no value is split
// into numbered pieces, so a long name cannot end in kIniNoRoomForValue. Callers stay outside the
// failing scope, because anything but 0 counts as a test failure here.
std::string Text(IniText* doc) {
  SetWriteOptions(doc, kIniNoLineLimit, 0, kIniWriteDefault);
  std::string text;
  EXPECT_EQ(EmitLines(doc, Collect, &text), 0);
  return text;
}

// Every section and item reachable by position is found by name too.
void ExpectConsistent(IniText* doc) {
  // Positions start at 1. A failed ASSERT leaves only this helper, so the calling test still runs
  // its remaining checks.
  for (std::uint32_t s = 1; s <= static_cast<std::uint32_t>(CountSections(doc)); ++s) {
    const char* section = nullptr;
    ASSERT_EQ(SectionNameAt(doc, s, &section), 1);
    ASSERT_EQ(FindSection(doc, section), 1) << section;
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(CountItems(doc, section)); ++i) {
      const char* item = nullptr;
      ASSERT_EQ(ItemNameAt(doc, section, i, &item), 1);
      ASSERT_EQ(HasItem(doc, section, item), 1) << section << "/" << item;
    }
  }
}

std::string SampleText() {
  std::string text = "[A]\nx=1\n";
  // Value lengths run from 0 for k0 to 117 for k39, so empty, short and longer values are all
  // read.
  for (int i = 0; i < 40; ++i)
    text += "k" + std::to_string(i) + "=\"" + std::string(i * 3, 'v') + "\"\n";
  for (int i = 0; i < 30; ++i) text += "[S" + std::to_string(i) + "]\nName Line1=a\nName Line2=b\n";
  // This header differs from the first one only in case and repeats item x; the 3000-character
  // name makes one very long line.
  text += "[a]\nx=2\n" + std::string(3000, 'z') + "=long\n";
  return text;
}

TEST(IniTextOutOfMemory, Reading) {
  const std::string text = SampleText();
  // There is no upper bound: n moves the failure one allocation further each round, and the loop
  // ends with the first round in which none was hit.
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    // A fresh document each round keeps the partial result of the previous failure out of this
    // one.
    IniTextPtr doc(CreateIniText());
    ASSERT_TRUE(doc);
    std::string copy = text;
    // The stream is opened before the failing scope, so its own allocations neither fail nor use
    // up a step of n.
    std::FILE* stream = fmemopen(&copy[0], copy.size(), "rb");
    int rc;
    bool failed;
    {
      // The inner block ends the failures before the checks, which allocate themselves. Happened()
      // has to be read while the object still exists.
      FailingAllocation failing(n);
      rc = ReadStream(doc.get(), stream);
      failed = failing.Happened();
    }
    std::fclose(stream);
    ExpectConsistent(doc.get());
    // Called only for its own check that a partly read document can still be emitted.
    Text(doc.get());
    if (!failed) {
      ASSERT_EQ(rc, 0);
      // One for A plus S0 to S29 gives 31, as [a] is expected to join [A] instead of adding a
      // section.
      EXPECT_EQ(CountSections(doc.get()), 31);
      break;
    }
    // A round with a failed allocation may still return 0 here; the file test below accepts
    // nothing but kIniNoMemory.
    ASSERT_TRUE(rc == kIniNoMemory || rc == 0) << rc;
  }
}

// Enough sections and items that the document's arena grows through several
// chunks and one item list moves from the arena to the heap.
std::string LargeText() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "[S" + std::to_string(i) + "]\nx=1\ny=\"2\"\n";
  text += "[Big]\n";
  for (int i = 0; i < 300; ++i) text += "i" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  return text;
}

TEST(IniTextOutOfMemory, ReadingAFileThatOutgrowsTheArenaChunks) {
  const ::zorv::testing::TempDir tmp;
  // Written once for all rounds, since reading leaves the file as it is.
  const std::string path = tmp.Write("large.ini", LargeText());
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    IniTextPtr doc(CreateIniText());
    ASSERT_TRUE(doc);
    int rc;
    bool failed;
    {
      FailingAllocation failing(n);
      rc = ReadFile(doc.get(), path.c_str());
      failed = failing.Happened();
    }
    ExpectConsistent(doc.get());
    if (!failed) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(CountSections(doc.get()), 401);
      EXPECT_EQ(CountItems(doc.get(), "Big"), 300);
      break;
    }
    ASSERT_EQ(rc, kIniNoMemory);
  }
}

// Setters that add sections and items while the document's pool grows: a
// failed call leaves nothing behind, every call that succeeded is kept.
TEST(IniTextOutOfMemory, SettersWhileThePoolGrows) {
  std::vector<std::pair<std::string, std::string>> calls;
  for (int i = 0; i < 150; ++i) calls.emplace_back("S" + std::to_string(i), "x");
  for (int i = 0; i < 250; ++i) calls.emplace_back("Big", "i" + std::to_string(i));
  // Sized up front so that storing a result inside the failing scope allocates nothing; otherwise
  // the test's own vector could take the failure meant for a setter.
  std::vector<int> results(calls.size());
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    IniTextPtr doc(CreateIniText());
    bool failed;
    {
      FailingAllocation failing(n);
      for (std::size_t c = 0; c < calls.size(); ++c)
        results[c] = SetUnsigned(doc.get(), calls[c].first.c_str(), calls[c].second.c_str(), 7);
      failed = failing.Happened();
    }
    ExpectConsistent(doc.get());
    bool refused = false;
    for (std::size_t c = 0; c < calls.size(); ++c) {
      const char* section = calls[c].first.c_str();
      const char* item = calls[c].second.c_str();
      SCOPED_TRACE(calls[c].first + "/" + calls[c].second);
      ASSERT_TRUE(results[c] == 1 || results[c] == kIniNoMemory) << results[c];
      EXPECT_EQ(HasItem(doc.get(), section, item), results[c] == 1 ? 1 : 0);
      // Big is left out because other calls share it: one refused item there does not mean that
      // the section is absent. Each S section has a single call, so a refusal must leave no trace
      // of it.
      if (results[c] == kIniNoMemory && calls[c].first != "Big") {
        EXPECT_EQ(FindSection(doc.get(), section), 0);
      }
      refused = refused || results[c] == kIniNoMemory;
    }
    // Checked both ways: a failed allocation must show up in some result, and no call may be
    // refused without one.
    EXPECT_EQ(refused, failed);
    if (!failed) break;
  }
}

TEST(IniTextOutOfMemory, SettersDiscardANewSection) {
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    IniTextPtr doc(CreateIniText());
    ASSERT_EQ(SetText(doc.get(), "Old", "x", "1"), 1);
    for (int i = 0; i < 20; ++i)
      SetUnsigned(doc.get(), "Big", ("i" + std::to_string(i)).c_str(), 1);
    // Taken through Text, as is the later copy, so both are laid out with the same write options.
    const std::string before = Text(doc.get());
    int created;
    int replaced;
    int appended;
    bool failed;
    {
      FailingAllocation failing(n);
      // The three calls take plain literals, so the test adds no allocations of its own to those
      // being failed.
      created = SetText(doc.get(), "New", "item", "a value longer than short strings");
      replaced = SetText(doc.get(), "Old", "x", "a replacement value that is long");
      appended = SetText(doc.get(), "Big", "more", "v");
      failed = failing.Happened();
    }
    ExpectConsistent(doc.get());
    if (created == kIniNoMemory) {
      EXPECT_EQ(FindSection(doc.get(), "New"), 0);
      // Old and Big remain from the setup.
      EXPECT_EQ(CountSections(doc.get()), 2);
    } else {
      ASSERT_EQ(created, 1);
    }
    ASSERT_TRUE(replaced == 1 || replaced == kIniNoMemory);
    ASSERT_TRUE(appended == 1 || appended == kIniNoMemory);
    // The whole text can be compared only when all three calls were refused, since any success
    // changes it.
    if (created == kIniNoMemory && replaced == kIniNoMemory && appended == kIniNoMemory) {
      EXPECT_EQ(Text(doc.get()), before);
    }
    // Must hold whether or not the replacement went through: a refused one may not drop the
    // existing item.
    EXPECT_EQ(HasItem(doc.get(), "Old", "x"), 1);
    if (!failed) break;
  }
}

TEST(IniTextOutOfMemory, GetTextKeepsItsBuffer) {
  IniTextPtr doc(CreateIniText());
  ASSERT_EQ(SetText(doc.get(), "S", "big", std::string(4000, 'b').c_str()), 1);
  ASSERT_EQ(SetText(doc.get(), "S", "small", "small"), 1);
  const char* text = "untouched";
  {
    // With 0 the very first allocation fails, so no loop is needed.
    FailingAllocation failing(0);
    EXPECT_EQ(GetText(doc.get(), "S", "big", &text), kIniNoMemory);
  }
  // On failure the caller's pointer must keep its earlier value.
  EXPECT_STREQ(text, "untouched");
  // The same document has to keep working for later calls once memory is available again.
  ASSERT_EQ(GetText(doc.get(), "S", "small", &text), 1);
  EXPECT_STREQ(text, "small");
}

TEST(IniTextOutOfMemory, CreatingADocument) {
  // Creation must report the failure as a null pointer, not let an exception out.
  FailingAllocation failing(0);
  EXPECT_EQ(CreateIniText(), nullptr);
}

TEST(IniTextOutOfMemory, WriteFileLeavesTheOldFile) {
  const ::zorv::testing::TempDir tmp;
  const std::string dir = tmp.Path();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/target.ini";
  IniTextPtr doc(CreateIniText());
  for (int i = 0; i < 3000; ++i)
    SetText(doc.get(), "S", ("item" + std::to_string(i)).c_str(), "some value");
  // The target is reset to "old" every round, so leftovers of an earlier round cannot pass for
  // this round's outcome.
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    { std::ofstream(path, std::ios::trunc) << "old"; }
    int rc;
    bool failed;
    {
      FailingAllocation failing(n);
      rc = WriteFile(doc.get(), path.c_str());
      failed = failing.Happened();
    }
    // Holds for success and failure alike: the target must be the only entry, with no temporary
    // file beside it.
    EXPECT_EQ(::zorv::testing::DirectoryEntries(dir), std::vector<std::string>{"target.ini"});
    const std::string content = ::zorv::testing::ReadText(path);
    if (rc == kIniNoMemory) {
      EXPECT_EQ(content, "old");
    } else {
      // A round that hit a failed allocation may still return 0, but then the old content must
      // have been replaced.
      ASSERT_EQ(rc, 0);
      EXPECT_NE(content, "old");
    }
    if (!failed) break;
  }
}

}  // namespace
}  // namespace zorv::ini
