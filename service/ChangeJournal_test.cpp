// The change journal on a real directory: records committed, discarded,
// pruned at both bounds, settled after their writer was killed (a child
// process that begins a change and exits), and record files that decode only
// when whole.
#include "service/ChangeJournal.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "testing/FsyncLog.h"
#include "testing/TempDir.h"
#include "zorv/qor/osdep/FileLock.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::testing::TempDir;
namespace fsync_log = zorv::testing::fsync_log;

// Leaves seq and time unset because Begin assigns both; a test that encodes a record by hand has
// to set them itself. The versions "b" and "a" are fixed labels that don't depend on the contents
// passed in.
ChangeRecord ConfigRecord(const std::string& before, const std::string& after) {
  ChangeRecord record;
  record.user = "admin";
  record.command = "SetWebServerResource";
  record.kind = ChangeKind::kConfig;
  record.target = "System";
  record.summary = "Posted configuration of System";
  record.beforeVersion = "b";
  record.afterVersion = "a";
  record.before = before;
  record.after = after;
  return record;
}

// Runs one whole Begin and Commit round. The number is read from the pending record, since Begin
// assigns it and the record passed in carries none that counts.
std::uint64_t Commit(const ChangeJournal& journal, ChangeRecord record) {
  std::unique_ptr<ChangeJournal::Pending> pending = journal.Begin(std::move(record));
  const std::uint64_t seq = pending->Record().seq;
  pending->Commit();
  return seq;
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits. A path that
// cannot be read gives 0, which matches neither 0700 nor 0600, so a missing file fails the mode
// checks too.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class ChangeJournalTest : public ::testing::Test {
 protected:
  // Declared first because history_ is built from it and journal_ from history_: members are
  // initialized in declaration order and destroyed in reverse, so the directory outlives the
  // journal.
  TempDir dir_;
  std::string history_ = dir_.File("var/sysadmin/history");
  std::atomic<int> resolved_{0};
  bool verdict_ = true;
  // The resolver captures the fixture, not values, so a test may change verdict_ after
  // construction and the next settlement sees it. Copies of the journal, such as the one a Pending
  // holds, count into the same resolved_.
  ChangeJournal journal_{history_, [this](ChangeRecord&) {
                           ++resolved_;
                           return verdict_;
                         }};
};

TEST_F(ChangeJournalTest, CommittedRecordsReadBackWholeInPrivateFiles) {
  // The explicit length carries the text past its NUL byte, where construction from a plain C
  // string would stop.
  const std::string before("[Default]\nPort = 80\n\0binary\r\n", 28);
  const std::string after = "no line end";
  const std::uint64_t first = Commit(journal_, ConfigRecord(before, after));
  ChangeRecord key;
  key.kind = ChangeKind::kApiKey;
  key.command = "SetWSAPIKey";
  key.summary = "API key changed";
  const std::uint64_t second = Commit(journal_, key);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);

  // The list is copied out of the shared pointer, so the entries stay valid after the temporary
  // returned by List is gone.
  const std::vector<JournalEntry> entries = *journal_.List();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].seq, 1u);
  EXPECT_EQ(entries[0].afterVersion, "a");
  EXPECT_EQ(entries[1].kind, ChangeKind::kApiKey);
  EXPECT_NE(entries[1].json.find("\"summary\":\"API key changed\""), std::string::npos);
  EXPECT_NE(entries[1].json.find("\"restorable\":false"), std::string::npos);

  const std::optional<ChangeRecord> back = journal_.Read(first);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->before, before);
  EXPECT_EQ(back->after, after);
  EXPECT_EQ(back->user, "admin");
  // A time such as 2027-01-01T00:00:00Z has 20 characters; the value itself depends on the clock,
  // so its length is what can be checked.
  EXPECT_EQ(back->time.size(), 20u) << back->time;
  EXPECT_FALSE(journal_.Read(3));

  EXPECT_EQ(ModeOf(history_), 0700u);
  for (const char* name : {"index", "lock", "records.1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ModeOf(history_ + "/" + name), 0600u);
  }
  // Both writers ended with Commit, so no later operation found a block without its index line and
  // the resolver had nothing to decide.
  EXPECT_EQ(resolved_, 0);
}

TEST_F(ChangeJournalTest, DiscardedRecordsLeaveNothingAndNoGap) {
  {
    std::unique_ptr<ChangeJournal::Pending> pending = journal_.Begin(ConfigRecord("x", "y"));
    EXPECT_EQ(pending->Record().seq, 1u);
    pending->Discard();
  }
  { journal_.Begin(ConfigRecord("x", "y")); }  // dropped without a word: discarded
  // Listing comes before the next commit, to show that neither way of discarding left an index
  // line. The commits below then start at 1, the number both dropped records had held.
  EXPECT_TRUE(journal_.List()->empty());
  EXPECT_EQ(dir_.Read("var/sysadmin/history/records.1"), "") << "the blocks are cut off";
  EXPECT_EQ(Commit(journal_, ConfigRecord("x", "y")), 1u);
  EXPECT_EQ(Commit(journal_, ConfigRecord("x", "y")), 2u);
}

TEST_F(ChangeJournalTest, ControlCharactersInTextFieldsAreStoredAsQuestionMarks) {
  ChangeRecord record = ConfigRecord("a", "b");
  // The index is read by lines, so a raw line end in a text field would split its record's entry.
  // Each control character is replaced by one '?', which keeps the length of the field.
  record.user = "ev\nil\tuser";
  record.target = "Sys\rtem";
  record.summary = "line\none";
  const std::uint64_t seq = Commit(journal_, record);
  const std::optional<ChangeRecord> back = journal_.Read(seq);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user, "ev?il?user");
  EXPECT_EQ(back->target, "Sys?tem");
  EXPECT_EQ(back->summary, "line?one");
  // Read takes the fields from the record's block and List from the index line, so the replacement
  // is checked in both places.
  ASSERT_EQ(journal_.List()->size(), 1u);
  EXPECT_EQ((*journal_.List())[0].user, "ev?il?user");
}

TEST_F(ChangeJournalTest, PrunesTheOldestBeyondTheRecordBound) {
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < kJournalMaxRecords + extra; ++i) {
    Commit(journal_, ConfigRecord("b", "a"));
  }
  // With 205 commits and a bound of 200, records 1 to 5 drop out and 6 to 205 remain. Read(5)
  // therefore finds nothing although compaction has not yet removed its bytes.
  const std::vector<JournalEntry> entries = *journal_.List();
  ASSERT_EQ(entries.size(), kJournalMaxRecords);
  EXPECT_EQ(entries.front().seq, extra + 1);
  EXPECT_EQ(entries.back().seq, kJournalMaxRecords + extra);
  EXPECT_FALSE(journal_.Read(extra));
  EXPECT_TRUE(journal_.Read(extra + 1));
  EXPECT_EQ(Commit(journal_, ConfigRecord("b", "a")), kJournalMaxRecords + extra + 1);

  // Compaction keeps what is listed and drops the rest from the files.
  const std::string before = dir_.Read("var/sysadmin/history/records.1");
  // One more commit has made 206 the newest, so the kept range is now 7 to 206. Compaction writes
  // it to the next generation, records.2, and numbering goes on at 207 instead of restarting.
  journal_.Recover();
  EXPECT_EQ(::access((history_ + "/records.1").c_str(), F_OK), -1);
  const std::string after = dir_.Read("var/sysadmin/history/records.2");
  EXPECT_LT(after.size(), before.size());
  EXPECT_EQ(journal_.List()->size(), kJournalMaxRecords);
  EXPECT_EQ(journal_.List()->front().seq, extra + 2);
  EXPECT_TRUE(journal_.Read(extra + 2));
  EXPECT_EQ(Commit(journal_, ConfigRecord("b", "a")), kJournalMaxRecords + extra + 2);

  // Beyond twice the bound the files are compacted as records are added.
  for (std::size_t i = 0; i < kJournalMaxRecords + 1; ++i) Commit(journal_, ConfigRecord("b", "a"));
  EXPECT_EQ(::access((history_ + "/records.2").c_str(), F_OK), -1);
  EXPECT_EQ(journal_.List()->size(), kJournalMaxRecords);
}

TEST_F(ChangeJournalTest, CompactionFlushesTheNewPairBeforeTheSwitch) {
  // One record more than the bound gives Recover something to drop; without it there would be no
  // need to compact and no records.2 to look for.
  for (std::size_t i = 0; i < kJournalMaxRecords + 1; ++i) Commit(journal_, ConfigRecord("b", "a"));
  // Forgets the flushes made by the commits above, so that those found below come from the
  // compaction.
  fsync_log::Clear();
  journal_.Recover();
  // The empty name yields the path of the directory itself. It needs its own flush because the
  // names of new and replaced files are stored there, not in the files.
  for (const std::string name : {"records.2", "index", ""}) {
    SCOPED_TRACE(name.empty() ? "the directory" : name);
    EXPECT_TRUE(fsync_log::WasFsynced(history_ + "/" + name));
  }
}

TEST_F(ChangeJournalTest, AFailedCompactionKeepsTheOldPair) {
  for (std::size_t i = 0; i < kJournalMaxRecords + 1; ++i) Commit(journal_, ConfigRecord("b", "a"));
  const std::vector<std::string> names = zorv::testing::DirectoryEntries(history_);
  const std::string index = dir_.Read("var/sysadmin/history/index");
  const std::string records = dir_.Read("var/sysadmin/history/records.1");
  {
    // The failure lasts as long as this object, so the block's end restores fsync before the retry
    // at the end of the test.
    const fsync_log::FailingFsync failing(EIO);
    EXPECT_THROW(journal_.Recover(), zorv::qor::osdep::PosixError);
  }
  EXPECT_EQ(zorv::testing::DirectoryEntries(history_), names)
      << "no new records file, no temporary";
  EXPECT_EQ(dir_.Read("var/sysadmin/history/index"), index);
  EXPECT_EQ(dir_.Read("var/sysadmin/history/records.1"), records);
  // The old pair is still usable: its index holds 201 lines, of which the newest 200 are listed.
  EXPECT_EQ(journal_.List()->size(), kJournalMaxRecords);
  journal_.Recover();
  EXPECT_EQ(::access((history_ + "/records.1").c_str(), F_OK), -1) << "the next try compacts";
}

TEST_F(ChangeJournalTest, PrunesTheOldestBeyondTheByteBound) {
  const std::string mebibyte(std::size_t{1} << 20, 'x');
  // Each record holds two mebibytes: seven fit in sixteen with their
  // headers, eight do not.
  for (int i = 0; i < 10; ++i) Commit(journal_, ConfigRecord(mebibyte, mebibyte));
  // Of ten records the newest seven stay, so 1 to 3 are pruned and 4 comes first. The file holds
  // about 20 MiB at this point, below the 32 MiB that would compact it during a commit, so it is
  // Recover that writes records.2.
  const std::vector<JournalEntry> entries = *journal_.List();
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries.front().seq, 4u);
  journal_.Recover();
  EXPECT_LE(dir_.Read("var/sysadmin/history/records.2").size(), kJournalMaxBytes);
  EXPECT_EQ(journal_.List()->size(), 7u);

  // A record larger than the bound alone is still kept, as the only one.
  const std::string huge(kJournalMaxBytes / 2 + 1, 'y');
  // Each side is 8 MiB and one byte, so the two together exceed 16 MiB before any header is
  // counted. Every older record has to go, yet the newest stays.
  const std::uint64_t last = Commit(journal_, ConfigRecord(huge, huge));
  ASSERT_EQ(journal_.List()->size(), 1u);
  EXPECT_EQ((*journal_.List())[0].seq, last);
}

// Begins a change in a child process that then exits without a word, as a
// killed writer would.
void BeginInDyingChild(const ChangeJournal& journal, const ChangeRecord& record) {
  // The child works on its own copy of the fixture's memory, so the parent's resolved_ counts just
  // the settlements made in the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Releasing the pointer keeps the destructor of Pending from running, which would discard the
    // record. The block stays in the file, and the kernel drops the lock when the process ends.
    journal.Begin(record).release();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
}

TEST_F(ChangeJournalTest, AKilledWritersRecordIsSettledByTheResolverOnce) {
  const struct {
    const char* reason;
    bool happened;
  } cases[] = {
      {"the change took place: the record is committed", true},
      {"the change did not take place: the record goes", false},
  };
  std::uint64_t expectedSeq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    verdict_ = c.happened;
    resolved_ = 0;
    const std::size_t listed = journal_.List()->size();
    BeginInDyingChild(journal_, ConfigRecord("before", "after"));
    // This is the first operation after the child's death, so it finds the leftover block and asks
    // the resolver before it answers.
    const std::vector<JournalEntry> entries = *journal_.List();
    EXPECT_EQ(resolved_, 1);
    EXPECT_EQ(entries.size(), listed + (c.happened ? 1 : 0));
    EXPECT_EQ(journal_.Read(expectedSeq).has_value(), c.happened);
    journal_.List();
    EXPECT_EQ(resolved_, 1) << "settled once";
    // A discarded record gives its number back, so the expected number moves on just when the
    // change took place: 1 is committed in the first round, and 2 is tried and dropped in the
    // second.
    if (c.happened) ++expectedSeq;
  }
}

TEST_F(ChangeJournalTest, AChangeInProgressHoldsTheJournalsLockUntilItEnds) {
  const std::string lock = history_ + "/lock";
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "discarded");
    std::unique_ptr<ChangeJournal::Pending> pending = journal_.Begin(ConfigRecord("b", "a"));
    // An flock conflicts between separate opens of a file even within one process, so the test
    // needs no second process to see the lock held.
    EXPECT_FALSE(zorv::qor::osdep::FileLock::TryExisting(lock))
        << "every other operation, in any process, waits";
    if (commit) {
      pending->Commit();
    } else {
      pending->Discard();
    }
    EXPECT_TRUE(zorv::qor::osdep::FileLock::TryExisting(lock));
  }
  EXPECT_EQ(journal_.List()->size(), 1u);
  EXPECT_EQ(resolved_, 0);
}

TEST_F(ChangeJournalTest, RecoverSettlesABlockPastTheCommittedOnesAndRemovesLeftovers) {
  Commit(journal_, ConfigRecord("b", "a"));
  ChangeRecord next = ConfigRecord("b2", "a2");
  next.seq = 2;
  next.time = "2027-01-01T00:00:00Z";
  const std::string records = dir_.Read("var/sysadmin/history/records.1");
  // Appends a complete block without an index line, the state a writer leaves when it is killed
  // between Begin and Commit. The resolver's default verdict is true, so Recover commits it as
  // record 2.
  dir_.Write("var/sysadmin/history/records.1", records + EncodeChangeRecord(next));
  dir_.Write("var/sysadmin/history/records.9", "a records file no index names");
  dir_.Write("var/sysadmin/history/index.tmp", "half an index");
  dir_.Write("var/sysadmin/history/.index.TMP1-abcdef", "half an index of a killed writer");
  journal_.Recover();
  EXPECT_EQ(resolved_, 1);
  ASSERT_EQ(journal_.List()->size(), 2u);
  EXPECT_EQ((*journal_.List())[1].seq, 2u);
  ASSERT_TRUE(journal_.Read(2));
  EXPECT_EQ(journal_.Read(2)->after, "a2");
  for (const char* gone : {"records.9", "index.tmp", ".index.TMP1-abcdef"}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(::access((history_ + "/" + gone).c_str(), F_OK), -1);
  }
  EXPECT_EQ(Commit(journal_, ConfigRecord("b", "a")), 3u);

  // A block cut short is no record: it goes, and its number is the next.
  const std::string whole = dir_.Read("var/sysadmin/history/records.1");
  ChangeRecord cut = ConfigRecord("b", "a");
  cut.seq = 4;
  const std::string block = EncodeChangeRecord(cut);
  // One missing byte keeps the block from decoding, so the resolver is not asked. The call to List
  // below cuts the file back to its committed length, which shows that reading may also change the
  // files.
  dir_.Write("var/sysadmin/history/records.1", whole + block.substr(0, block.size() - 1));
  resolved_ = 0;
  EXPECT_EQ(journal_.List()->size(), 3u);
  EXPECT_EQ(resolved_, 0);
  EXPECT_EQ(dir_.Read("var/sysadmin/history/records.1"), whole);
  EXPECT_EQ(Commit(journal_, ConfigRecord("b", "a")), 4u);
}

TEST_F(ChangeJournalTest, NoDirectoryListsNothingAndCreatesNothing) {
  EXPECT_TRUE(journal_.List()->empty());
  // Neither building the journal nor reading or recovering it creates the directory; that is left
  // to the first operation that has something to write.
  EXPECT_FALSE(journal_.Read(1));
  journal_.Recover();
  EXPECT_EQ(::access(history_.c_str(), F_OK), -1);
}

TEST(ChangeRecordCodec, OnlyAWholeRecordFileDecodes) {
  ChangeRecord record = ConfigRecord(std::string("before\nend\n", 11), "after");
  record.seq = 12;
  record.time = "2027-01-04T12:00:00Z";
  // The two files cover opposite cases: the first has just its before side filled, the second just
  // its after side. The space in the first name must survive encoding as well.
  ChangeRecord import;
  import.seq = 13;
  import.kind = ChangeKind::kImport;
  import.files = {{"server_certs/a cer.cer", {true, 3, "abc"}, {}},
                  { "server_certs/b.key",
                    {},
                    { true,
                      4,
                      "def" } }};
  for (const ChangeRecord* original : {&record, &import}) {
    const std::string text = EncodeChangeRecord(*original);
    const std::optional<ChangeRecord> back = DecodeChangeRecord(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seq, original->seq);
    EXPECT_EQ(back->before, original->before);
    EXPECT_EQ(back->after, original->after);
    ASSERT_EQ(back->files.size(), original->files.size());
    for (std::size_t i = 0; i < back->files.size(); ++i) {
      EXPECT_EQ(back->files[i].name, original->files[i].name);
      EXPECT_TRUE(back->files[i].before == original->files[i].before);
      EXPECT_TRUE(back->files[i].after == original->files[i].after);
    }
    // Tries every proper prefix, from the empty text to one byte short of the whole. Settling
    // relies on this: a block that decodes was written completely, and one cut off at any point is
    // recognized as no record.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      EXPECT_FALSE(DecodeChangeRecord(text.substr(0, cut))) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
