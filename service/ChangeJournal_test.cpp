// The change journal on a real directory: records committed, discarded,
// pruned at both bounds, settled after their writer was killed (a child
// process that begins a change and exits), and record files that decode only
// when whole.
#include "service/ChangeJournal.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::testing::TempDir;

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

std::uint64_t Commit(const ChangeJournal& journal, ChangeRecord record) {
  std::unique_ptr<ChangeJournal::Pending> pending = journal.Begin(std::move(record));
  const std::uint64_t seq = pending->Record().seq;
  pending->Commit();
  return seq;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class ChangeJournalTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string history_ = dir_.File("var/sysadmin/history");
  std::atomic<int> resolved_{0};
  bool verdict_ = true;
  ChangeJournal journal_{history_, [this](ChangeRecord&) {
                           ++resolved_;
                           return verdict_;
                         }};
};

TEST_F(ChangeJournalTest, CommittedRecordsReadBackWholeInPrivateFiles) {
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

  const std::vector<JournalEntry> entries = journal_.List();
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
  EXPECT_EQ(back->time.size(), 20u) << back->time;
  EXPECT_FALSE(journal_.Read(3));

  EXPECT_EQ(ModeOf(history_), 0700u);
  for (const char* name : {"index", "lock", "1.rec", "2.rec"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ModeOf(history_ + "/" + name), 0600u);
  }
  EXPECT_EQ(resolved_, 0);
}

TEST_F(ChangeJournalTest, DiscardedRecordsLeaveNothingAndTheirNumberIsNotReused) {
  {
    std::unique_ptr<ChangeJournal::Pending> pending = journal_.Begin(ConfigRecord("x", "y"));
    EXPECT_TRUE(journal_.List().empty()) << "pending records are not listed";
    pending->Discard();
  }
  { journal_.Begin(ConfigRecord("x", "y")); }  // dropped without a word: discarded
  EXPECT_TRUE(journal_.List().empty());
  EXPECT_EQ(Commit(journal_, ConfigRecord("x", "y")), 3u);
  EXPECT_EQ(::access((history_ + "/1.rec").c_str(), F_OK), -1);
  EXPECT_EQ(::access((history_ + "/2.rec").c_str(), F_OK), -1);
  EXPECT_FALSE(journal_.Read(1));
  EXPECT_FALSE(journal_.Read(2));
}

TEST_F(ChangeJournalTest, ControlCharactersInTextFieldsAreStoredAsQuestionMarks) {
  ChangeRecord record = ConfigRecord("a", "b");
  record.user = "ev\nil\tuser";
  record.target = "Sys\rtem";
  record.summary = "line\none";
  const std::uint64_t seq = Commit(journal_, record);
  const std::optional<ChangeRecord> back = journal_.Read(seq);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user, "ev?il?user");
  EXPECT_EQ(back->target, "Sys?tem");
  EXPECT_EQ(back->summary, "line?one");
  ASSERT_EQ(journal_.List().size(), 1u);
  EXPECT_EQ(journal_.List()[0].user, "ev?il?user");
}

TEST_F(ChangeJournalTest, PrunesTheOldestBeyondTheRecordBound) {
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < kJournalMaxRecords + extra; ++i) {
    Commit(journal_, ConfigRecord("b", "a"));
  }
  const std::vector<JournalEntry> entries = journal_.List();
  ASSERT_EQ(entries.size(), kJournalMaxRecords);
  EXPECT_EQ(entries.front().seq, extra + 1);
  EXPECT_EQ(entries.back().seq, kJournalMaxRecords + extra);
  EXPECT_FALSE(journal_.Read(extra));
  EXPECT_TRUE(journal_.Read(extra + 1));
  EXPECT_EQ(::access((history_ + "/1.rec").c_str(), F_OK), -1) << "pruned files are removed";
  EXPECT_EQ(Commit(journal_, ConfigRecord("b", "a")), kJournalMaxRecords + extra + 1);
}

TEST_F(ChangeJournalTest, PrunesTheOldestBeyondTheByteBound) {
  const std::string mebibyte(std::size_t{1} << 20, 'x');
  // Each record holds two mebibytes: seven fit in sixteen with their
  // headers, eight do not.
  for (int i = 0; i < 10; ++i) Commit(journal_, ConfigRecord(mebibyte, mebibyte));
  const std::vector<JournalEntry> entries = journal_.List();
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries.front().seq, 4u);
  std::uint64_t bytes = 0;
  for (const JournalEntry& entry : entries) {
    struct stat info;
    ASSERT_EQ(::stat((history_ + "/" + std::to_string(entry.seq) + ".rec").c_str(), &info), 0);
    bytes += static_cast<std::uint64_t>(info.st_size);
  }
  EXPECT_LE(bytes, kJournalMaxBytes);

  // A record larger than the bound alone is still kept, as the only one.
  const std::string huge(kJournalMaxBytes / 2 + 1, 'y');
  const std::uint64_t last = Commit(journal_, ConfigRecord(huge, huge));
  ASSERT_EQ(journal_.List().size(), 1u);
  EXPECT_EQ(journal_.List()[0].seq, last);
}

// Begins a change in a child process that then exits without a word, as a
// killed writer would.
void BeginInDyingChild(const ChangeJournal& journal, const ChangeRecord& record) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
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
    const std::size_t listed = journal_.List().size();
    BeginInDyingChild(journal_, ConfigRecord("before", "after"));
    const std::vector<JournalEntry> entries = journal_.List();
    EXPECT_EQ(resolved_, 1);
    EXPECT_EQ(entries.size(), listed + (c.happened ? 1 : 0));
    EXPECT_EQ(journal_.Read(expectedSeq).has_value(), c.happened);
    EXPECT_EQ(::access((history_ + "/" + std::to_string(expectedSeq) + ".rec").c_str(), F_OK) == 0,
              c.happened);
    journal_.List();
    EXPECT_EQ(resolved_, 1) << "settled once";
    ++expectedSeq;
  }
}

TEST_F(ChangeJournalTest, ALiveWritersRecordIsLeftAlone) {
  std::unique_ptr<ChangeJournal::Pending> pending = journal_.Begin(ConfigRecord("b", "a"));
  const ChangeJournal other(history_, [this](ChangeRecord&) {
    ++resolved_;
    return true;
  });
  EXPECT_TRUE(other.List().empty());
  other.Recover();
  EXPECT_EQ(resolved_, 0);
  pending->Commit();
  EXPECT_EQ(other.List().size(), 1u);
}

TEST_F(ChangeJournalTest, RecoverSettlesRecordFilesNoIndexLineNamesAndRemovesTemporaries) {
  Commit(journal_, ConfigRecord("b", "a"));
  ChangeRecord orphan = ConfigRecord("b2", "a2");
  orphan.seq = 7;
  orphan.time = "2027-01-01T00:00:00Z";
  dir_.Write("var/sysadmin/history/7.rec", EncodeChangeRecord(orphan));
  dir_.Write("var/sysadmin/history/index.tmp", "half an index");
  dir_.Write("var/sysadmin/history/3.rec.tmp", "half a record");
  journal_.Recover();
  EXPECT_EQ(resolved_, 1);
  ASSERT_EQ(journal_.List().size(), 2u);
  EXPECT_EQ(journal_.List()[1].seq, 7u);
  EXPECT_EQ(::access((history_ + "/index.tmp").c_str(), F_OK), -1);
  EXPECT_EQ(::access((history_ + "/3.rec.tmp").c_str(), F_OK), -1);
  EXPECT_EQ(Commit(journal_, ConfigRecord("b", "a")), 8u);
}

TEST_F(ChangeJournalTest, NoDirectoryListsNothingAndCreatesNothing) {
  EXPECT_TRUE(journal_.List().empty());
  EXPECT_FALSE(journal_.Read(1));
  journal_.Recover();
  EXPECT_EQ(::access(history_.c_str(), F_OK), -1);
}

TEST(ChangeRecordCodec, OnlyAWholeRecordFileDecodes) {
  ChangeRecord record = ConfigRecord(std::string("before\nend\n", 11), "after");
  record.seq = 12;
  record.time = "2027-01-04T12:00:00Z";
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
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      EXPECT_FALSE(DecodeChangeRecord(text.substr(0, cut))) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
