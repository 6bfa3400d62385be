/*
 * Exercises single-file replacement, set commits and crash recovery in a temporary directory,
 * judging the outcome by file contents, mode bits and full directory listings, so that a stray
 * staged file or record fails a test just as wrong content does. A fixture supplies the directory
 * and small helpers that write, read and list files by bare name. Crashes are not provoked: the
 * tests write by hand the record and staged files a killed commit would leave, under the process
 * id of a process that is gone, and then run recovery or a new commit over them. Failures come
 * from real causes such as a file size limit, directory permissions or a directory sitting at a
 * target.
 */
#include "certs/FileSetCommit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/FsyncLog.h"
#include "testing/Process.h"
#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::NarrowString;

// gtest builds a new fixture object for each test, so no test sees another's files. tmp_ stays a
// member because dir_ is a mere copy of its path.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.Path();
    // A fatal failure here keeps the test body from running. With an empty dir_, Path("a.key")
    // would be "/a.key" and the tests would write to the root directory.
    ASSERT_FALSE(dir_.empty());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The mode is set by chmod after the write, so the umask of the test run has no influence on it.
  // An existing file is truncated and refilled.
  void Put(const std::string& name, const std::string& text, mode_t mode) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // chmod and before any later read.
    std::ofstream(Path(name), std::ios::binary) << text;
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
  }
  // Follows symbolic links, and gives "" for a file that cannot be opened. An expected ""
  // therefore needs a listing beside it to prove that the file exists.
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // lstat reports a symbolic link as itself, not its target. The result includes the file type
  // bits, which is why permission checks mask it with 07777.
  mode_t Mode(const std::string& name) const {
    struct stat st;
    EXPECT_EQ(::lstat(Path(name).c_str(), &st), 0);
    return st.st_mode;
  }
  // The expected lists are compared element by element, so they are written in byte order, names
  // with a leading dot first.
  std::vector<std::string> Entries() const { return zorv::testing::DirectoryEntries(dir_); }
  // Stages "new" for each name into set.
  void StageNew(FileSetCommit& set, const std::vector<const char*>& names) {
    static const std::string text = "new";
    for (const char* name : names) {
      set.Stage(dir_, name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
  }
  // This path uses no record directory, so it leaves no ".import.lock"; the listings after Replace
  // hold just the targets.
  void Replace(const std::string& name, const std::string& text) {
    ReplaceFileContent(NarrowString(dir_.c_str()), NarrowString(name.c_str()),
                       reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  zorv::testing::TempDir tmp_;
  std::string dir_;
};

TEST_F(ReplaceFileTest, NewFilesGet0600LessTheUmask) {
  // Pairs of umask and resulting mode. 022 and 077 clear no bit of 0600; 0277 also clears the
  // owner's write bit, so 0600 becomes 0400.
  const std::pair<mode_t, mode_t> cases[] = {{022, 0600}, {077, 0600}, {0277, 0400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The umask belongs to the whole process, so it is put back right after the replacement.
    const mode_t old = ::umask(c.first);
    // Each case needs a name of its own, since an existing target would pass on its mode instead.
    // The number is printed in decimal: 022 gives "new18.key".
    const std::string name = "new" + std::to_string(c.first) + ".key";
    Replace(name, "fresh");
    ::umask(old);
    EXPECT_EQ(Mode(name) & 07777, c.second);
    EXPECT_EQ(Get(name), "fresh");
  }
}

TEST_F(ReplaceFileTest, ExistingFileKeepsItsModeAndGetsTheWholeContent) {
  Put("a.cer", std::string(10000, 'o'), 0644);
  const std::string content(70000, 'n');
  Replace("a.cer", content);
  EXPECT_EQ(Mode("a.cer") & 07777, 0644u);
  EXPECT_EQ(Get("a.cer"), content);
  // Zero length is a valid content: the target is replaced by an empty file, not left alone or
  // removed.
  Replace("a.cer", "");
  EXPECT_EQ(Get("a.cer"), "");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.cer"});
}

TEST_F(ReplaceFileTest, SymbolicLinkIsReplacedNotFollowed) {
  Put("elsewhere", "keep me", 0600);
  ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("s.key").c_str()), 0);
  Replace("s.key", "new");
  // Get follows links, so reading "new" would also succeed had the write gone through the link.
  // The type from lstat and the untouched "elsewhere" rule that out.
  EXPECT_TRUE(S_ISREG(Mode("s.key")));
  EXPECT_EQ(Get("s.key"), "new");
  EXPECT_EQ(Get("elsewhere"), "keep me");
}

TEST_F(ReplaceFileTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  Put("b.key", "old key", 0600);
  // A file size limit makes the first write short and the next one fail, the
  // way a full disk does.
  {
    zorv::testing::FileSizeLimit limit(4096);
    EXPECT_THROW(Replace("b.key", std::string(100000, 'x')), zorv::qor::osdep::PosixError);
  }
  EXPECT_EQ(Get("b.key"), "old key");
  EXPECT_EQ(Entries(), std::vector<std::string>{"b.key"});
}

TEST_F(ReplaceFileTest, UnwritableDirectoryRaisesAndChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  Put("c.key", "old", 0600);
  // Mode 0500 forbids creating entries in the directory, while c.key itself stays writable.
  // Rewriting the file in place would succeed here; staging a new file beside it cannot.
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  EXPECT_THROW(Replace("c.key", "new"), zorv::qor::osdep::PosixError);
  ::chmod(dir_.c_str(), 0700);
  EXPECT_EQ(Get("c.key"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"c.key"});
}

TEST_F(ReplaceFileTest, NothingIsReplacedUntilEveryFileIsStaged) {
  Put("a.key", "old a", 0600);
  Put("b.key", "old b", 0600);
  {
    FileSetCommit update{dir_};
    const std::string a = "new a";
    update.Stage(dir_, "a.key", reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
    EXPECT_EQ(Get("a.key"), "old a");
    {
      // The limit starts after a.key is staged, so just the second Stage fails, at 4096 of 10000
      // bytes. The set then still holds a.key's staged file, which its destructor removes.
      zorv::testing::FileSizeLimit limit(4096);
      const std::string b(10000, 'b');
      EXPECT_THROW(
          update.Stage(dir_, "b.key", reinterpret_cast<const std::uint8_t*>(b.data()), b.size()),
          zorv::qor::osdep::PosixError);
    }
    // The update is abandoned without Commit.
  }
  EXPECT_EQ(Get("a.key"), "old a");
  EXPECT_EQ(Get("b.key"), "old b");
  // No lock file appears: staging alone does not create one, Commit does.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.key", "b.key"}));
}

TEST_F(ReplaceFileTest, CommitReplacesInStagingOrder) {
  const int threads = zorv::testing::ThreadCount();
  FileSetCommit update{dir_};
  for (const char* name : {"x.cer", "y.cer"}) {
    // This string dies at the end of each pass, so the final content check also shows that Stage
    // does not keep the caller's pointer for Commit.
    const std::string text = std::string("content of ") + name;
    update.Stage(dir_, name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  EXPECT_EQ(Entries().size(), 2u);  // two staged files, no targets yet
  EXPECT_EQ(zorv::testing::ThreadCount(), threads)
      << "staged files are flushed by Commit, not in the background";
  // Clearing the log after staging makes the checks below count just the flushes done by Commit.
  zorv::testing::fsync_log::Clear();
  update.Commit();
  // The record is gone again; the lock file stays for the next commit.
  EXPECT_EQ(Entries(), (std::vector<std::string>{".import.lock", "x.cer", "y.cer"}));
  // Each file now in place is the staged one, flushed before its rename.
  EXPECT_TRUE(zorv::testing::fsync_log::WasFsynced(Path("x.cer")));
  EXPECT_TRUE(zorv::testing::fsync_log::WasFsynced(Path("y.cer")));
  EXPECT_EQ(Get("y.cer"), "content of y.cer");
}

TEST_F(ReplaceFileTest, NameNearTheLengthLimitIsReplaced) {
  // 255 bytes is the longest name most file systems take; the temporary
  // file beside it must not need a longer one.
  const std::string name = std::string(251, 'n') + ".key";
  Put(name, "old", 0640);
  Replace(name, "new");
  EXPECT_EQ(Get(name), "new");
  EXPECT_EQ(Mode(name) & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

// What a commit leaves when it is killed: a record listing staged -> target
// pairs (complete or torn) beside staged files, some already renamed.
TEST_F(ReplaceFileTest, RecoveryFinishesARecordedSetAndClearsTheRest) {
  // Staged files count as orphans when their writer is dead, so the names need a process id that
  // no live process has.
  const std::string gone = std::to_string(zorv::testing::GonePid());
  const auto staged = [&](const char* name) { return ".stage." + gone + ".1.0000abcd." + name; };
  // One path in the record: its byte count, a space, the bytes and a newline. "/t/a.key" becomes
  // "8 /t/a.key\n".
  const auto field = [](const std::string& text) {
    return std::to_string(text.size()) + " " + text + "\n";
  };
  // Builds the header line and then, for each name, the staged path followed by the target path.
  // The torn form has all pairs intact and lacks just the closing "end" line, so that line alone
  // decides whether the set counts as committed.
  const auto record = [&](const std::vector<const char*>& names, bool whole) {
    std::string text = "zorv-file-set 1\n";
    for (const char* name : names) text += field(Path(staged(name))) + field(Path(name));
    return whole ? text + "end\n" : text;
  };
  struct Case {
    const char* why;
    bool wholeRecord;
    bool firstRenamed;  // the kill came after the first rename
    const char* a;      // a.key and b.cer afterwards
    const char* b;
  };
  // In the second case a.key is already new and its staged file is gone although the record still
  // names it; recovery has to take that pair as done and go on to b.cer.
  const Case cases[] = {
      {"killed before the first rename", true, false, "new a", "new b"},
      {"killed between the renames", true, true, "new a", "new b"},
      {"killed while the record was written", false, false, "old a", "old b"},
  };
  // The cases share one directory, so each pass writes its starting files again. The lock file of
  // the first pass stays throughout.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Put("a.key", c.firstRenamed ? "new a" : "old a", 0600);
    Put("b.cer", "old b", 0600);
    if (!c.firstRenamed) Put(staged("a.key"), "new a", 0600);
    Put(staged("b.cer"), "new b", 0600);
    Put(".import-commit", record({"a.key", "b.cer"}, c.wholeRecord), 0600);
    Put(staged("orphan.key"), "of no record", 0600);
    // Carries this test's own process id and so looks like a file in progress. It survives the
    // first recovery and goes in the second, which includes the own process.
    const std::string own = ".stage." + std::to_string(::getpid()) + ".1.0000abcd.mine.key";
    Put(own, "still being written", 0600);

    // No staging directories are passed: the record directory is swept in any case.
    EXPECT_TRUE(RecoverFileSets(dir_, {}, false));
    EXPECT_EQ(Get("a.key"), c.a);
    EXPECT_EQ(Get("b.cer"), c.b);
    EXPECT_EQ(Entries(), (std::vector<std::string>{".import.lock", own, "a.key", "b.cer"}))
        << "a live writer's staged file stays";
    EXPECT_TRUE(RecoverFileSets(dir_, {}, true));
    EXPECT_EQ(Entries(), (std::vector<std::string>{".import.lock", "a.key", "b.cer"}));
  }
}

// A record a crashed commit left is finished by the next commit first, even
// when no recovery ran: its files land, and then the new set's over them.
TEST_F(ReplaceFileTest, ACommitFinishesARecordLeftBehindFirst) {
  const std::string staged = ".stage." + std::to_string(zorv::testing::GonePid()) + ".1.0000abcd.";
  const auto field = [](const std::string& text) {
    return std::to_string(text.size()) + " " + text + "\n";
  };
  Put("b.cer", "old b", 0600);
  Put("c.cer", "old c", 0600);
  // b.cer is in both the crashed set and the new one, which shows the order of landing; c.cer is
  // in the crashed set alone, which shows that it is not dropped.
  Put(staged + "b.cer", "crashed b", 0600);
  Put(staged + "c.cer", "crashed c", 0600);
  Put(".import-commit",
      "zorv-file-set 1\n" + field(Path(staged + "b.cer")) + field(Path("b.cer")) +
          field(Path(staged + "c.cer")) + field(Path("c.cer")) + "end\n",
      0600);
  const std::string text = "new";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  {
    FileSetCommit set{dir_};
    // The new files are staged while the old record still exists. Commit must finish that record
    // before its own renames, or "crashed b" would end up over "new".
    set.Stage(dir_, "a.key", bytes, text.size());
    set.Stage(dir_, "b.cer", bytes, text.size());
    set.Commit();
  }
  EXPECT_EQ(Get("a.key"), "new");
  EXPECT_EQ(Get("b.cer"), "new") << "the crashed set landed over the new one";
  EXPECT_EQ(Get("c.cer"), "crashed c") << "the crashed set was lost";
  EXPECT_EQ(Entries(), (std::vector<std::string>{".import.lock", "a.key", "b.cer", "c.cer"}));
  // No record is left to replay, so a later recovery must not bring the crashed content back.
  EXPECT_TRUE(RecoverFileSets(dir_, {}, true));
  EXPECT_EQ(Get("b.cer"), "new");
}

// Recovery renames only a staged file beside its target: a record that pairs
// files of different directories was not written by a commit, and changes
// nothing.
TEST_F(ReplaceFileTest, RecoveryRefusesARecordAcrossDirectories) {
  const std::string staged = ".stage." + std::to_string(zorv::testing::GonePid()) + ".1.0000abcd.";
  const auto field = [](const std::string& text) {
    return std::to_string(text.size()) + " " + text + "\n";
  };
  ASSERT_EQ(::mkdir(Path("other").c_str(), 0700), 0);
  Put("a.key", "old a", 0600);
  Put("other/b.cer", "old b", 0600);
  // One side of the pair lies outside the record directory in each case: first the staged file,
  // then the target.
  const struct {
    const char* why;
    std::string staged;
    std::string target;
  } cases[] = {
      {"staged elsewhere", Path("other/" + staged + "a.key"), Path("a.key")},
      {"target elsewhere", Path(staged + "b.cer"), Path("other/b.cer")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Both staged files are present in both cases, so an unchanged target cannot be explained by a
    // missing source.
    Put("other/" + staged + "a.key", "moved a", 0600);
    Put(staged + "b.cer", "moved b", 0600);
    Put(".import-commit", "zorv-file-set 1\n" + field(c.staged) + field(c.target) + "end\n", 0600);
    // The result tells whether the lock was taken, not whether a record was applied, so it is true
    // for a refused record too.
    EXPECT_TRUE(RecoverFileSets(dir_, {}, false));
    EXPECT_EQ(Get("a.key"), "old a");
    EXPECT_EQ(Get("other/b.cer"), "old b");
    EXPECT_EQ(Get("other/" + staged + "a.key"), "moved a");
    EXPECT_NE(::access(Path(".import-commit").c_str(), F_OK), 0) << "the record stays";
  }
}

TEST_F(ReplaceFileTest, CommitOfASetReplacesEveryFileOrNone) {
  const std::string other = dir_ + "/other";
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  Put("a.key", "old a", 0600);
  std::ofstream(other + "/users.ini") << "old users";
  ASSERT_EQ(::mkdir(Path("blocked.cer").c_str(), 0700), 0);
  const std::string text = "new";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  {
    SCOPED_TRACE("a target that is a directory stops the set before the record");
    FileSetCommit set{dir_};
    set.Stage(dir_, "a.key", bytes, text.size());
    set.Stage(other, "users.ini", bytes, text.size());
    // The blocked target is staged last. Were it noticed only at its own rename, a.key and
    // users.ini would already be replaced.
    set.Stage(dir_, "blocked.cer", bytes, text.size());
    EXPECT_THROW(set.Commit(), zorv::qor::osdep::PosixError);
  }
  EXPECT_EQ(Get("a.key"), "old a");
  EXPECT_EQ(Get("other/users.ini"), "old users");
  // The set's destructor has cleaned up in the second directory as well, not just beside the
  // record.
  EXPECT_EQ(zorv::testing::DirectoryEntries(other), std::vector<std::string>{"users.ini"});
  {
    SCOPED_TRACE("a file staged by someone else is committed with the set");
    // This object serves just to stage. It has no record directory and is never committed.
    FileSetCommit library{std::string()};
    library.Stage(other, "users.ini", bytes, text.size());
    FileSetCommit set{dir_};
    set.Stage(dir_, "a.key", bytes, text.size());
    // Adopt comes before Abandon: Abandon empties the list, after which StagedPath(0) would throw.
    // Should Adopt raise, the library object still owns the file and removes it.
    set.Adopt(library.StagedPath(0), library.TargetPath(0));
    library.Abandon();
    // Refused on two counts: "a.key" is not a staged name, and the paths lie in different
    // directories. The failed call adds nothing, so the commit below still works.
    EXPECT_THROW(set.Adopt(Path("a.key"), other + "/x"), zorv::qor::osdep::PosixError);
    set.Commit();
  }
  EXPECT_EQ(Get("a.key"), "new");
  EXPECT_EQ(Get("other/users.ini"), "new");
  EXPECT_EQ(zorv::testing::DirectoryEntries(other), std::vector<std::string>{"users.ini"});
  EXPECT_EQ(Entries(), (std::vector<std::string>{".import.lock", "a.key", "blocked.cer", "other"}));
}

TEST_F(ReplaceFileTest, NamesThatCannotBeAFileAreRefusedBeforeStaging) {
  // 256 bytes is one more than the usual limit for a name. 5000 bytes also exceeds the usual Linux
  // limit for a whole path, and must give the same error.
  const struct {
    std::string name;
    int error;
  } cases[] = {
      {"", EINVAL},
      {".", EINVAL},
      {"..", EINVAL},
      {"sub/x.key", EINVAL},
      {std::string(256, 'n'), ENAMETOOLONG},
      {std::string(5000, 'n'), ENAMETOOLONG},
  };
  const std::string text = "new";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    FileSetCommit set{dir_};
    // Caught by hand rather than with EXPECT_THROW, because the error number matters as well as
    // the type.
    try {
      set.Stage(dir_, c.name, bytes, text.size());
      ADD_FAILURE() << "staged";
    } catch (const zorv::qor::osdep::PosixError& e) {
      EXPECT_EQ(e.GetOSError(), c.error);
    }
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
  FileSetCommit library{std::string()};
  library.Stage(dir_, "x.key", bytes, text.size());
  FileSetCommit set{dir_};
  // The staged path is a real one, so the overlong target name is the sole ground for refusal. The
  // file stays with the library object, whose destructor removes it.
  EXPECT_THROW(set.Adopt(library.StagedPath(0), Path(std::string(256, 'n'))),
               zorv::qor::osdep::PosixError);
}

TEST_F(ReplaceFileTest, CheckBeforeTheRecordCanStopTheSet) {
  Put("a.key", "old a", 0600);
  {
    FileSetCommit set{dir_};
    StageNew(set, {"a.key", "b.cer"});
    bool ran = false;
    EXPECT_THROW(set.Commit([&]() {
      ran = true;
      // The lock is held while the check runs: another open file of it
      // cannot take it.
      const int fd = ::open(Path(".import.lock").c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      // An flock lock belongs to the open file description, so a second open conflicts even within
      // one process. LOCK_NB makes the attempt fail at once; without it the test would wait for a
      // lock its own Commit holds.
      EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
      ::close(fd);
      throw std::runtime_error("refused");
    }),
                 std::runtime_error);
    EXPECT_TRUE(ran);
    EXPECT_EQ(Get("a.key"), "old a");
    EXPECT_EQ(set.Count(), 2u) << "the staged files are still the set's";
  }
  // The staged files were still there after the throw and went with the set's destructor. The lock
  // file stays.
  EXPECT_EQ(Entries(), (std::vector<std::string>{".import.lock", "a.key"}));
}

TEST_F(ReplaceFileTest, RenameFailingAfterTheRecordLeavesNoStagedFile) {
  Put("a.key", "old a", 0600);
  FileSetCommit set{dir_};
  StageNew(set, {"a.key", "b.cer"});
  // A target that becomes a directory after the checks cannot be renamed
  // over.
  try {
    // The callback runs after the check for directories and before the record is written, so this
    // directory passes unnoticed until b.cer's rename fails.
    set.Commit([&]() { ASSERT_EQ(::mkdir(Path("b.cer").c_str(), 0700), 0); });
    ADD_FAILURE() << "committed";
  } catch (const zorv::qor::osdep::PosixError& e) {
    EXPECT_EQ(e.GetOSError(), EISDIR);
  }
  EXPECT_EQ(Get("a.key"), "new") << "the set was decided; the rest of it landed";
  // The set is still alive at this point, so the cleanup seen here was done by Commit itself and
  // not by the destructor.
  EXPECT_EQ(Entries(), (std::vector<std::string>{".import.lock", "a.key", "b.cer"}))
      << "no staged file and no record stay";
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
