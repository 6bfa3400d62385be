// Benchmark of the INI engine: reading a large file beside inih building an
// equivalent document, writing it back beside a plain file copy, lookups, and
// allocations of GetText on a hot item. Prints one line per figure.
#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ini/PlainIni.h"
#include "ini/IniText.h"
#include "testing/FailingAllocator.h"

namespace {

using namespace zorv::ini;
using zorv::bench::PlainDocument;
using zorv::bench::PlainHandler;
using Clock = std::chrono::steady_clock;

// The label of the reading report spells this count out, so the two change together. Section names
// have six digits, which keeps them of equal width up to 999999.
constexpr int kSections = 200000;
// Odd, so that the middle of the sorted runs, index 3 of 7, is a true median.
constexpr int kRounds = 7;

// Has to produce the names WriteHostsFile puts into the file, such as Host000042 for 42, because a
// lookup that finds nothing aborts the benchmark.
std::string SectionName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "Host%06d", i);
  return name;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds of each run of one contender. Best and Median need at least one run, since both
// dereference an element without checking for an empty vector.
struct Timing {
  std::vector<double> runs;
  double Best() const { return *std::min_element(runs.begin(), runs.end()); }
  double Median() const {
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// Whatever work creates locally is also destroyed inside the measured span, so the reading figures
// include releasing the document.
double TimeOnce(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return Seconds(Clock::now() - start);
}

// A rename reaches the disk for certain only once its directory is synced, which an fsync of the
// file alone does not promise.
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  fsync(fd);
  close(fd);
}

// Copies in 64 KiB pieces through a static buffer, so two copies must not run at the same time. A
// short write aborts, as a truncated copy would make the peer look faster than it is.
void CopyFile(const std::string& from, const std::string& to, bool sync) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  static char buffer[1 << 16];
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, static_cast<std::size_t>(n)) != n) std::abort();
  }
  if (sync) fsync(out);
  close(in);
  close(out);
}

// The ratio divides the best times, not the medians: 30 ms of ours against 60 ms of theirs prints
// 0.50, so below 1 means ours is faster.
void Report(const char* what, const Timing& ours, const Timing& theirs, const char* theirName) {
  std::printf("%-34s ours %8.1f ms (median %8.1f)   %-10s %8.1f ms (median %8.1f)   ratio %.2f\n",
              what, ours.Best() * 1e3, ours.Median() * 1e3, theirName, theirs.Best() * 1e3,
              theirs.Median() * 1e3, ours.Best() / theirs.Best());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "";
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/inibench.XXXXXX";
    // mkdtemp replaces the X characters in place and therefore needs the string's own writable
    // storage.
    if (mkdtemp(&pattern[0]) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = pattern;
  }
  const std::string input = dir + "/input.ini";
  const std::string output = dir + "/output.ini";
  const std::string copy = dir + "/copy.ini";
  zorv::bench::WriteHostsFile(input, kSections);
  struct stat info;
  stat(input.c_str(), &info);
  std::printf("input: %s, %d sections, %.1f MB\n", input.c_str(), kSections, info.st_size / 1e6);
  CopyFile(input, copy, false);  // warms the page cache

  // Reading, alternating so both see the same machine state.
  Timing ourRead, inihRead;
  // Each round resets these before counting, so after the loop they hold the count of the last
  // round and not a total over all rounds.
  std::size_t ourItems = 0, inihItems = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Counting the items is part of the timed work on both sides. Sections are numbered from 1, so
    // the loop includes the count itself.
    ourRead.runs.push_back(TimeOnce([&]() {
      IniTextPtr doc(CreateIniText());
      if (ReadFile(doc.get(), input.c_str()) != 0) std::abort();
      ourItems = 0;
      for (int s = 1; s <= CountSections(doc.get()); ++s) {
        const char* name = nullptr;
        SectionNameAt(doc.get(), static_cast<std::uint32_t>(s), &name);
        ourItems += static_cast<std::size_t>(CountItems(doc.get(), name));
      }
    }));
    inihRead.runs.push_back(TimeOnce([&]() {
      PlainDocument doc;
      if (ini_parse(input.c_str(), PlainHandler, &doc) != 0) std::abort();
      inihItems = 0;
      for (const auto& s : doc.sections) inihItems += s.items.size();
    }));
  }
  // The times compare only if both readers found the same content: four items in each of 200,000
  // sections, 800,000 in all.
  if (ourItems != inihItems) {
    std::printf("documents differ: %zu items against %zu\n", ourItems, inihItems);
    return 1;
  }
  Report("read 200,000 sections", ourRead, inihRead, "inih");

  IniTextPtr doc(CreateIniText());
  if (ReadFile(doc.get(), input.c_str()) != 0) return 1;

  // Writing the document back, beside copying the same bytes.
  Timing ourStream, plainCopy, ourFile, syncedCopy;
  // The options belong to the document and are set once before both kinds of write, so the stream
  // and the file rounds run under the same ones.
  SetWriteOptions(doc.get(), kIniNoLineLimit, 0, kIniWriteDefault);
  for (int round = 0; round < kRounds; ++round) {
    ourStream.runs.push_back(TimeOnce([&]() {
      // Closing the stream stays inside the timed work because it flushes what stdio still
      // buffers.
      std::FILE* f = std::fopen(output.c_str(), "wb");
      if (WriteStream(doc.get(), f) != 0) std::abort();
      std::fclose(f);
    }));
    plainCopy.runs.push_back(TimeOnce([&]() { CopyFile(input, copy, false); }));
  }
  // Durable writes, each starting without dirty pages of the other one: a
  // file system may write back every dirty file on a journal commit.
  for (int round = 0; round < kRounds; ++round) {
    sync();
    ourFile.runs.push_back(TimeOnce([&]() {
      if (WriteFile(doc.get(), output.c_str()) != 0) std::abort();
    }));
    sync();
    // The peer takes the full durable route: write a new file, sync it, rename it over the old
    // one, then sync the directory. Without the last step the rename itself could be lost in a
    // crash.
    syncedCopy.runs.push_back(TimeOnce([&]() {
      CopyFile(input, copy + ".new", true);
      std::rename((copy + ".new").c_str(), copy.c_str());
      SyncDirectory(dir);
    }));
  }
  stat(output.c_str(), &info);
  std::printf("output: %.1f MB\n", info.st_size / 1e6);
  Report("write stream (no sync)", ourStream, plainCopy, "copy");
  Report("WriteFile defaults (durable)", ourFile, syncedCopy, "durable cp");

  // Lookups by name over all sections, in a scattered order and another case.
  std::vector<std::string> names;
  // The names are built before the clock starts, so the figure covers lookups alone. 7919 shares
  // no factor with 200,000, so the products modulo the count visit each section exactly once: 0,
  // 7919, 15838 and so on, with step 26 wrapping to 5894. Another section count must keep that
  // property.
  names.reserve(kSections);
  for (int i = 0; i < kSections; ++i) {
    std::string name =
        SectionName(static_cast<int>((static_cast<long long>(i) * 7919) % kSections));
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  // Uses every result, so the lookups cannot be dropped as dead code. The ports add up to
  // 5,804,700,000, which wraps in 32 bits to 1,509,732,704, the same in each run.
  std::uint32_t sum = 0;
  const double lookups = TimeOnce([&]() {
    for (const std::string& name : names) {
      std::uint32_t port = 0;
      if (GetUnsigned(doc.get(), name.c_str(), "port", &port) != 1) std::abort();
      sum += port;
    }
  });
  std::printf("GetUnsigned on %d scattered sections: %.1f ns per lookup (checksum %u)\n", kSections,
              lookups * 1e9 / kSections, sum);

  // GetText on one hot item: no allocation once the buffer fits.
  const char* text = nullptr;
  // This call comes before the allocation count is taken, so growing the buffer for the first time
  // is not charged to the loop.
  GetText(doc.get(), "Host000042", "Certificate", &text);
  const unsigned long long before = zorv::testing::alloc_failure::AllocationCount();
  const int kHot = 1000000;
  const double hot = TimeOnce([&]() {
    for (int i = 0; i < kHot; ++i) {
      if (GetText(doc.get(), "Host000042", "Certificate", &text) != 1) std::abort();
    }
  });
  std::printf("GetText hot item: %.1f ns per call, %llu allocations in %d calls\n",
              hot * 1e9 / kHot, zorv::testing::alloc_failure::AllocationCount() - before, kHot);

  // A directory named by the caller keeps its files. The temporary one must be emptied first, as
  // rmdir refuses a directory with entries; the ".new" copy is already gone through its rename.
  if (argc <= 1) {
    unlink(input.c_str());
    unlink(output.c_str());
    unlink(copy.c_str());
    rmdir(dir.c_str());
  }
  return 0;
}
