// ReadFile and WriteFile against a real file system, including the failures
// of a directory the process may not write and of a full file system.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ini/IniText.h"
#include "testing/FsyncLog.h"
#include "testing/TempDir.h"

namespace zorv::ini {
namespace {

// Runs WriteFile and ReadFile on real paths and compares result codes, file bytes, modes and
// directory listings with what is expected. The fixture gives each test a directory of its own,
// and listing that directory shows whether a temporary file was left behind. Documents are built
// in memory, written, then read back either as plain bytes or through the library. Tests that need
// other privileges or a private mount do that work in a forked child, which sends its findings
// back as one string for the parent to check. A reader that cannot open its file reports
// "<missing>", so absence can be compared like content.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

using ::zorv::testing::DirectoryEntries;

// An empty list gives "", so an empty directory can be compared with a plain string like any other
// listing.
std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// Runs body in a forked child and returns the text it produced; "<child
// failed>" if it did not finish normally.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "<pipe failed>";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string report = body();
    // The report travels as raw bytes without a length; the parent takes the closing of the pipe
    // as its end.
    ssize_t ignored = write(fds[1], report.data(), report.size());
    (void)ignored;
    // _exit skips destructors and exit handlers, so the child does not clean up the fixture's
    // directory or flush inherited output buffers while the parent still uses them.
    _exit(0);
  }
  // The parent must drop its own write end first; while it stays open, the read loop below would
  // never see end of file.
  close(fds[1]);
  std::string report;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    report.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // The child is waited for only after the pipe has been drained, so a report larger than the
  // pipe's capacity cannot leave both processes waiting for each other.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return report;
}

// Gives up root in a child so that permissions apply. False if that is not
// possible.
bool BecomeNobody() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  // The order matters: supplementary groups and the group id go first, because once setuid has
  // given up root the process may no longer change them. The last test makes sure that the user
  // found is not itself root.
  return setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0 &&
         geteuid() != 0;
}

class IniTextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.Path();
    ASSERT_FALSE(dir_.empty());
    // Traversable by the unprivileged child of the permission tests.
    chmod(dir_.c_str(), 0755);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Builds the document whose written form is kSampleText. It covers a flag, a number and a text
  // value, of which just the text is written in quotes.
  static IniTextPtr SampleDocument() {
    IniTextPtr doc(CreateIniText());
    SetFlag(doc.get(), "Default", "Enabled", true);
    SetUnsigned(doc.get(), "Default", "Port", 80);
    SetText(doc.get(), "Hosts", "Host1", "www.example.org");
    return doc;
  }
  // The exact bytes expected with spaced separators: a blank line follows each section, the last
  // one included.
  static constexpr const char* kSampleText =
      "[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nHost1 = \"www.example.org\"\n\n";

  ::zorv::testing::TempDir tmp_;
  std::string dir_;
};

TEST_F(IniTextFile, WritesAndReadsBack) {
  IniTextPtr doc = SampleDocument();
  ASSERT_EQ(SetWriteOptions(doc.get(), kIniNoLineLimit, 0, kIniWriteDefault), 1);
  const std::string path = Path("config.ini");
  ASSERT_EQ(WriteFile(doc.get(), path.c_str()), 0);
  EXPECT_EQ(ReadAll(path), kSampleText);
  // One entry in the listing shows that the temporary file was renamed to the target and not
  // copied.
  EXPECT_EQ(Joined(DirectoryEntries(dir_)), "config.ini");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // There was no old file to take a mode from, so WriteFile sets 0644 itself with fchmod, which
  // the umask does not reduce. Without that step the file would keep the 0600 that mkostemp gives.
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  IniTextPtr back(CreateIniText());
  ASSERT_EQ(ReadFile(back.get(), path.c_str()), 0);
  const char* text = nullptr;
  ASSERT_EQ(GetText(back.get(), "Hosts", "Host1", &text), 1);
  EXPECT_STREQ(text, "www.example.org");
}

TEST_F(IniTextFile, ReplacementKeepsModeAndOwner) {
  // 04755 carries a set-user-id bit, which a change of owner may clear. It survives only if
  // WriteFile changes the owner before the mode.
  const mode_t modes[] = {0600, 0640, 0664, 0700, 04755};
  const bool root = geteuid() == 0;
  for (mode_t mode : modes) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    const std::string path = Path("old.ini");
    WriteAll(path, "[Old]\nx=1\n");
    // Giving a file to another owner needs root; an ordinary user checks the mode alone.
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    }
    // The mode is set after chown for the same reason as in WriteFile: the other order could lose
    // the set-user-id bit before the test begins.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    IniTextPtr doc = SampleDocument();
    ASSERT_EQ(WriteFile(doc.get(), path.c_str()), 0);
    EXPECT_EQ(ReadAll(path), kSampleText);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(info.st_uid, 4321u);
      EXPECT_EQ(info.st_gid, 8765u);
    }
    EXPECT_EQ(Joined(DirectoryEntries(dir_)), "old.ini");
  }
}

TEST_F(IniTextFile, FixedTemporaryNames) {
  ASSERT_EQ(mkdir(Path("d.x").c_str(), 0755), 0);
  // The temporary name replaces what follows the last dot, so "a.b.c" gives "a.b.TMP". "a.TMP"
  // would map to itself and gets a second ".TMP" instead. In "d.x/noext" the dot belongs to the
  // directory, so the suffix is appended to the file name.
  const struct {
    const char* target;
    const char* temporary;
  } cases[] = {
      {"a.ini", "a.TMP"},   {"a.TMP", "a.TMP.TMP"},         {"noext", "noext.TMP"},
      {"a.b.c", "a.b.TMP"}, {"d.x/noext", "d.x/noext.TMP"}, {"dot.", "dot.TMP"},
  };
  IniTextPtr doc = SampleDocument();
  // kIniWriteUniqueTemporary is left out, which makes WriteFile use the predictable name that this
  // test blocks.
  ASSERT_EQ(SetWriteOptions(doc.get(), kIniNoLineLimit, 0,
                            kIniWriteViaTemporary | kIniWriteSpacedSeparator | kIniWriteSync),
            1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string target = Path(c.target);
    WriteAll(target, "previous");
    // A directory in the temporary file's place makes the write fail.
    ASSERT_EQ(mkdir(Path(c.temporary).c_str(), 0755), 0);
    // The failure proves which name was tried, since fopen cannot open a directory for writing.
    // The target is untouched because nothing is renamed until the temporary file is complete.
    EXPECT_EQ(WriteFile(doc.get(), target.c_str()), kIniOpenForWriteFailed);
    EXPECT_EQ(ReadAll(target), "previous");
    ASSERT_EQ(rmdir(Path(c.temporary).c_str()), 0);
    // With the obstacle gone the same call succeeds, so the directory was the sole cause of the
    // failure.
    EXPECT_EQ(WriteFile(doc.get(), target.c_str()), 0);
    EXPECT_EQ(ReadAll(target), kSampleText);
    EXPECT_EQ(ReadAll(Path(c.temporary)), "<missing>");
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
}

TEST_F(IniTextFile, WriteOptionsAndPaths) {
  IniTextPtr doc(CreateIniText());
  SetUnsigned(doc.get(), "S", "n", 1);
  // The flags act independently: without kIniWriteSpacedSeparator the item is written as "n=1",
  // and the byte order mark is three bytes in front of the first header.
  const struct {
    const char* reason;
    unsigned flags;
    std::string content;
  } cases[] = {
      {"direct write", kIniWriteSpacedSeparator, "[S]\nn = 1\n\n"},
      {"direct write with sync and mark", kIniWriteByteOrderMark | kIniWriteSync,
       "\xEF\xBB\xBF[S]\nn=1\n\n"},
      {"unique temporary without sync", kIniWriteViaTemporary | kIniWriteUniqueTemporary,
       "[S]\nn=1\n\n"},
      {"unique temporary with sync", kIniWriteDefault, "[S]\nn = 1\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string path = Path("out.ini");
    // The old content is longer than the new, so a direct write that failed to truncate would
    // leave a visible tail.
    WriteAll(path, "previous content that is longer than the new one");
    ASSERT_EQ(SetWriteOptions(doc.get(), 80, 0, c.flags), 1);
    // The log is cleared for each case; otherwise a flush from an earlier case could satisfy the
    // check for this one.
    zorv::testing::fsync_log::Clear();
    EXPECT_EQ(WriteFile(doc.get(), path.c_str()), 0);
    // The file that ends up at the path is the one flushed, with the flag.
    EXPECT_EQ(zorv::testing::fsync_log::WasFsynced(path), (c.flags & kIniWriteSync) != 0);
    EXPECT_EQ(ReadAll(path), c.content);
    EXPECT_EQ(Joined(DirectoryEntries(dir_)), "out.ini");
  }
  EXPECT_EQ(WriteFile(doc.get(), nullptr), kIniNoPath);
  EXPECT_EQ(WriteFile(doc.get(), ""), kIniNoPath);

  ASSERT_EQ(SetWriteOptions(doc.get(), 80, 0, kIniWriteDefault), 1);
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  // The directory exists, so the target check tries to open it for reading and writing, which the
  // system refuses. For the path below "missing" the probe file cannot be created. Both end before
  // a temporary file is made.
  EXPECT_EQ(WriteFile(doc.get(), Path("sub").c_str()), kIniNotWritable);
  EXPECT_EQ(WriteFile(doc.get(), Path("missing/x.ini").c_str()), kIniNotWritable);
  EXPECT_EQ(Joined(DirectoryEntries(Path("sub"))), "");

  // A bare file name goes to the working directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(Path("sub").c_str()), 0);
  // The result is kept and checked only after the old working directory is restored, so a failed
  // write does not leave later tests running inside "sub".
  const int rc = WriteFile(doc.get(), "bare.ini");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Joined(DirectoryEntries(Path("sub"))), "bare.ini");
}

TEST_F(IniTextFile, ReadFileResults) {
  WriteAll(Path("good.ini"), "[A]\nx=1\n");
  // The length is given explicitly because the content holds NUL bytes, at which a plain C string
  // would end.
  WriteAll(Path("wide.ini"), std::string("\xFF\xFE[\0A\0]\0", 8));
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  // A path that leads to no file gives kIniNoPath, whether it is null, empty, missing or runs
  // through a regular file. A directory can be opened for reading, but reading from it fails,
  // hence kIniReadFailed.
  const struct {
    const char* reason;
    std::string path;
    // A std::string cannot hold a null pointer, so this flag asks for one.
    bool nullPath;
    int result;
  } cases[] = {
      {"good file", Path("good.ini"), false, 0},
      {"null path", "", true, kIniNoPath},
      {"empty path", "", false, kIniNoPath},
      {"missing file", Path("missing.ini"), false, kIniNoPath},
      {"below a file", Path("good.ini") + "/x", false, kIniNoPath},
      {"a directory", Path("dir"), false, kIniReadFailed},
      {"wide encoding", Path("wide.ini"), false, kIniUnsupportedEncoding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    IniTextPtr doc(CreateIniText());
    EXPECT_EQ(ReadFile(doc.get(), c.nullPath ? nullptr : c.path.c_str()), c.result);
  }
}

int CollectLine(void* context, const char* line, std::size_t length) {
  // The newline keeps line boundaries visible, so two documents that split the same text
  // differently do not compare equal.
  static_cast<std::string*>(context)->append(line, length).push_back('\n');
  return 0;
}

// The lines a document gives back, or the read's result when it failed.
std::string ReadBack(const std::function<int(IniText*)>& read) {
  IniTextPtr doc(CreateIniText());
  const int rc = read(doc.get());
  // A failure becomes text too, so two reads agree only if they fail with the same code.
  if (rc != 0) return "result " + std::to_string(rc);
  std::string lines;
  EmitLines(doc.get(), CollectLine, &lines);
  return lines;
}

// ReadFile reads a file through a buffer of its own, ReadStream through the
// C stream: both give the same document, whatever the size of the file,
// where its lines fall against the buffers and whether it has a mark.
TEST_F(IniTextFile, ReadFileAndReadStreamAgree) {
  std::string big;
  // The value length cycles from 0 to 96, which moves the line ends to ever different offsets.
  // 70000 bytes exceed both the 2084-byte block and the 16384-byte file buffer, so many lines are
  // cut by a block's end.
  for (int i = 0; big.size() < 70000; ++i) {
    big += "[Section" + std::to_string(i) + "]\nName = \"" + std::string(i % 97, 'v') + "\"\n";
  }
  // The short contents test the four-byte look at the start: "[A" ends before four bytes are
  // there, and a lone UTF-8 mark leaves nothing to step back over. The last case has no final line
  // end, so "z=2" is delivered only when the reader finishes.
  const struct {
    const char* reason;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"two bytes", "[A"},
      {"UTF-8 mark only", "\xEF\xBB\xBF"},
      {"UTF-8 mark and a section", "\xEF\xBB\xBF[A]\nx=1\n"},
      {"wide mark", std::string("\xFE\xFF\0[", 4)},
      {"larger than the buffers", big},
      {"larger than the buffers, after a mark", "\xEF\xBB\xBF" + big},
      {"a line across the buffers", "[A]\nx=" + std::string(40000, 'y') + "\nz=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string path = Path("agree.ini");
    WriteAll(path, c.content);
    const std::string fromFile =
        ReadBack([&](IniText* doc) { return ReadFile(doc, path.c_str()); });
    const std::string fromStream = ReadBack([&](IniText* doc) {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      const int rc = ReadStream(doc, f);
      // The stream is opened here and closed here, after ReadStream has returned.
      std::fclose(f);
      return rc;
    });
    EXPECT_EQ(fromFile, fromStream);
  }
}

// Permission failures, checked as an unprivileged user: as root the test
// drops its privileges in a child, since root may write anywhere.
TEST_F(IniTextFile, NoPermission) {
  const std::string locked = Path("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  WriteAll(locked + "/writable.ini", "[Old]\nx=1\n");
  ASSERT_EQ(chmod((locked + "/writable.ini").c_str(), 0666), 0);
  const std::string open = Path("open");
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, for example from 0777 to 0755 under 022, so the wide
  // mode is set again explicitly.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  WriteAll(open + "/readonly.ini", "[Old]\nx=1\n");
  ASSERT_EQ(chmod((open + "/readonly.ini").c_str(), 0444), 0);
  WriteAll(open + "/secret.ini", "[Old]\nx=1\n");
  ASSERT_EQ(chmod((open + "/secret.ini").c_str(), 0), 0);
  const bool root = geteuid() == 0;
  if (!root) {
    // A user who is not root owns this directory and could write to it with 0755, so the write bit
    // is taken away. For root's child, which is another user, 0755 already refuses writing.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  }

  auto body = [&]() -> std::string {
    if (root && !BecomeNobody()) return "<no unprivileged user>";
    // The temporary directory may lie below one only root may enter.
    if (access(open.c_str(), W_OK | X_OK) != 0) return "<unreachable>";
    std::ostringstream report;
    IniTextPtr doc(CreateIniText());
    SetUnsigned(doc.get(), "New", "n", 2);
    // The three writes fail at different points: the probe for the new file cannot be created, the
    // writable file passes the check but no temporary file can be made beside it, and the
    // read-only file does not open for writing.
    report << WriteFile(doc.get(), (locked + "/new.ini").c_str()) << " ";
    report << WriteFile(doc.get(), (locked + "/writable.ini").c_str()) << " ";
    report << WriteFile(doc.get(), (open + "/readonly.ini").c_str()) << " ";
    IniTextPtr reader(CreateIniText());
    report << ReadFile(reader.get(), (open + "/secret.ini").c_str()) << " ";
    report << Joined(DirectoryEntries(locked)) << " " << Joined(DirectoryEntries(open)) << " ";
    report << ReadAll(locked + "/writable.ini") << ReadAll(open + "/readonly.ini");
    return report.str();
  };
  const std::string report = root ? InChild(body) : body();
  if (report == "<no unprivileged user>") GTEST_SKIP() << "no user to drop privileges to";
  if (report == "<unreachable>") GTEST_SKIP() << "the temporary directory is closed to other users";
  // -13 is the failed target check, seen for the new and the read-only file; -5003 is the
  // temporary file that could not be created; -5001 is the read of a file with mode 0. The
  // listings and old contents show that no attempt left a trace.
  EXPECT_EQ(report,
            "-13 -5003 -13 -5001 writable.ini readonly.ini,secret.ini [Old]\nx=1\n[Old]\nx=1\n");
  // The owner gets the write bit back, without which the entries in this directory could not be
  // removed.
  if (!root) chmod(locked.c_str(), 0755);
}

// A full file system: the previous file stays byte for byte and no
// temporary file is left; a direct write removes its target.
TEST_F(IniTextFile, FullFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string mountPoint = Path("small");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  const struct {
    const char* reason;
    unsigned flags;
    const char* files;
    const char* content;
  } cases[] = {
      {"defaults", kIniWriteDefault, "target.ini", "[Old]\nx=1\n"},
      {"unique temporary without sync", kIniWriteViaTemporary | kIniWriteUniqueTemporary,
       "target.ini", "[Old]\nx=1\n"},
      {"fixed temporary name", kIniWriteViaTemporary | kIniWriteSync, "target.ini", "[Old]\nx=1\n"},
      {"direct write", kIniWriteSync, "", "<missing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each case gets its own child and mount namespace. The private propagation keeps the small
    // file system out of the parent's view, and it disappears with the child, so each case starts
    // with an empty one.
    const std::string report = InChild([&]() -> std::string {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        return "<no mount>";
      }
      const std::string target = mountPoint + "/target.ini";
      WriteAll(target, "[Old]\nx=1\n");
      IniTextPtr doc(CreateIniText());
      const std::string big(1000, 'v');
      // 400 values of 1000 bytes make about 400,000 bytes, far more than the 64k mounted above, so
      // writing must run out of space.
      for (int i = 0; i < 400; ++i)
        SetText(doc.get(), "Big", ("Item" + std::to_string(i)).c_str(), big.c_str());
      SetWriteOptions(doc.get(), kIniNoLineLimit, 0, c.flags);
      std::ostringstream out;
      out << WriteFile(doc.get(), target.c_str()) << "|" << Joined(DirectoryEntries(mountPoint))
          << "|" << ReadAll(target);
      return out.str();
    });
    if (report == "<no mount>") GTEST_SKIP() << "cannot mount a tmpfs here";
    // When writing fails, WriteFile removes the file it was writing to. Through a temporary file
    // that leaves the old target as it was; a direct write had already truncated the target, and
    // removing it leaves an empty listing.
    EXPECT_EQ(report, std::string("-28|") + c.files + "|" + c.content);
  }
}

}  // namespace
}  // namespace zorv::ini
