/*
 * Drives ini documents from end to end: text goes through a memory stream into a document, is
 * looked up, changed or deleted there, and comes out again through a line sink or a stream. Parse
 * builds a document from a string under chosen read options. Dump folds a document into one string
 * and checks on the way that positions, lookups by name and written lines agree, so one string
 * comparison covers reading, lookup and writing. The long sequences of changes keep a plain model
 * in vectors beside the document and compare the two. Dump also sets the write options, so a
 * layout chosen before it is lost.
 */
#include "ini/IniText.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ini/IniTextParts.h"

namespace zorv::ini {
namespace {

// A document read from text through a memory stream.
IniTextPtr Parse(const std::string& text, unsigned options = kIniReadDefault,
                 int* result = nullptr) {
  IniTextPtr doc(CreateIniText());
  // The options steer the reader, so they have to be in place before ReadStream runs. They also
  // stay with the document afterwards: the setters look at the lenient flag when they decide
  // whether the "(null)" section can take an item.
  SetReadOptions(doc.get(), options);
  std::string copy = text;
  std::FILE* stream = fmemopen(copy.empty() ? nullptr : &copy[0], copy.size(), "rb");
  // The "w+" mode starts the stream with length zero, so the one-byte buffer gives end of file on
  // the first read and the reader sees an empty input.
  if (copy.empty()) stream = fmemopen(nullptr, 1, "w+b");
  const int rc = ReadStream(doc.get(), stream);
  // The stream is closed and the text copy dies on return, while the document lives on in the
  // caller. Whatever the document keeps must therefore be its own bytes and not point into the
  // copy.
  std::fclose(stream);
  if (result != nullptr) *result = rc;
  return doc;
}

// Line sink for EmitLines. The strlen check shows that a line comes with a terminating NUL and has
// none inside, so both ways of measuring it agree. A return of 0 lets the output go on;
// StopAtSecond shows what another value does.
int CollectLine(void* context, const char* line, std::size_t length) {
  auto* lines = static_cast<std::vector<std::string>*>(context);
  EXPECT_EQ(std::strlen(line), length);
  lines->emplace_back(line, length);
  return 0;
}

// Gives back the lines delivered before an error as well, so a caller that passes result can check
// both how far the output came and why it stopped.
std::vector<std::string> Lines(const IniText* doc, int* result = nullptr) {
  std::vector<std::string> lines;
  const int rc = EmitLines(doc, CollectLine, &lines);
  if (result != nullptr) *result = rc;
  return lines;
}

// The document in a compact form: "[S];name=raw;" per item, with "^" and the
// quote mark after items that have one, and "|" closing each section.
std::string Dump(IniText* doc) {
  // Without a line limit an item takes exactly one line, and with flags 0 that line is "name=raw"
  // with no blanks around the separator. The comparison with plain and the stepping of the line
  // position below depend on both.
  SetWriteOptions(doc, kIniNoLineLimit, 0, 0);
  const std::vector<std::string> lines = Lines(doc);
  // Puts fixed values in place, not the ones found on entry. A test that wants another width or
  // other flags has to set them after its last Dump.
  SetWriteOptions(doc, 80, 0, kIniWriteDefault);
  std::string out;
  // Position in the written lines. It moves in step with the walk over sections and items, so a
  // line too many or too few shows up as a wrong text, a failed at() or the final size check.
  std::size_t at = 0;
  for (std::uint32_t s = 1; s <= static_cast<std::uint32_t>(CountSections(doc)); ++s) {
    const char* section = nullptr;
    EXPECT_EQ(SectionNameAt(doc, s, &section), 1);
    // A section named exactly "(null)" is written without a header, so no line is taken for it
    // here and its items or its closing blank line come next.
    if (std::strcmp(section, "(null)") != 0) out += lines.at(at++) + ";";
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(CountItems(doc, section)); ++i) {
      const char* name = nullptr;
      const char* raw = nullptr;
      EXPECT_EQ(ItemNameAt(doc, section, i, &name), 1);
      // The value is fetched by name although the position is known. This ties lookup and position
      // together, but with two items of one name it gives the first one's value for both, so such
      // a document must not be checked through Dump.
      EXPECT_EQ(GetRawValue(doc, section, name, &raw), 1);
      const std::string plain = std::string(name) + "=" + raw;
      const std::string& written = lines.at(at++);
      out += plain;
      // The index is that of the first byte after "name=", which is where an opening quote mark
      // stands. For x="a b" plain is "x=a b" with 5 bytes and raw has 3, so index 2 of the written
      // line is the mark and the result is x=a b^".
      if (written != plain) out += std::string("^") + written.at(plain.size() - std::strlen(raw));
      out += ";";
    }
    // With flags 0 a blank line closes each section, also one without items, and the step past it
    // keeps the walk aligned for the next header.
    EXPECT_EQ(lines.at(at++), "");
    out += "|";
  }
  EXPECT_EQ(at, lines.size());
  return out;
}

// The input is a std::string and not a C string because some rows hold NUL bytes, which would cut
// a literal short.
struct ReadCase {
  const char* reason;
  std::string input;
  unsigned options;
  const char* expected;  // Dump of the document
};

TEST(IniTextRead, LineRules) {
  // Blanks around a value go before quotes are looked at, so y= " c " keeps the blanks inside its
  // quotes. In strict reading "y:=2" splits at "=" and the name is "y:". In lenient reading ":="
  // is one separator and gives y and 2, but in "z : = 3" the blank parts the two characters, so
  // the colon alone separates and the value is "= 3".
  const ReadCase cases[] = {
      {"empty input", "", kIniReadStripDoubleQuotes, ""},
      {"basic section and items", "[S]\na=1\nb = two words \n", kIniReadStripDoubleQuotes,
       "[S];a=1;b=two words;|"},
      {"comment lines, also indented", "[S]\n; a=1\n   ;b=2\nc=3 ; not a comment\n",
       kIniReadStripDoubleQuotes, "[S];c=3 ; not a comment;|"},
      {"hash has no meaning", "[S]\n#x=1\n# comment\n", kIniReadStripDoubleQuotes, "[S];#x=1;|"},
      {"header with blanks and trailing text", "[  Hosts \t] ; remark\na=1",
       kIniReadStripDoubleQuotes, "[Hosts];a=1;|"},
      {"header without ] is ignored", "[A]\n[B\nx=1", kIniReadStripDoubleQuotes, "[A];x=1;|"},
      {"header with only blanks is ignored", "[A]\n[   ]\nx=1", kIniReadStripDoubleQuotes,
       "[A];x=1;|"},
      {"name runs to the first ]", "[a]b]\nx=1", kIniReadStripDoubleQuotes, "[a];x=1;|"},
      {"indented header", "   [A]\nx=1", kIniReadStripDoubleQuotes, "[A];x=1;|"},
      {"items before the first header are ignored", "x=1\n[A]\ny=2", kIniReadStripDoubleQuotes,
       "[A];y=2;|"},
      {"empty value ignored by default", "[A]\nx=\ny=   \nz=1", kIniReadStripDoubleQuotes,
       "[A];z=1;|"},
      {"empty value kept with kIniReadKeepEmptyValues", "[A]\nx=\ny=   \n",
       kIniReadKeepEmptyValues | kIniReadStripDoubleQuotes, "[A];x=;y=;|"},
      {"no separator is ignored", "[A]\njust text\nx=1", kIniReadStripDoubleQuotes, "[A];x=1;|"},
      {"empty name is ignored", "[A]\n = 1\n\t=2\nx=3", kIniReadStripDoubleQuotes, "[A];x=3;|"},
      {"first = separates", "[A]\nx = a=b", kIniReadStripDoubleQuotes, "[A];x=a=b;|"},
      {"colon is text when strict", "[A]\nx:1\ny:=2\nz=a:b", kIniReadStripDoubleQuotes,
       "[A];y:=2;z=a:b;|"},
      {"lenient colon", "[A]\nx:1\ny:=2\nz : = 3", kIniReadLenient, "[A];x=1;y=2;z== 3;|"},
      {"lenient takes the first of = and :", "[A]\nx:a=b\ny=a:b", kIniReadLenient,
       "[A];x=a=b;y=a:b;|"},
      {"lenient items before a header", "x=1\ny:2\n[A]\nz=3", kIniReadLenient,
       "x=1;y=2;|[A];z=3;|"},
      {"double quotes stripped", "[A]\nx=\"a b\"\ny= \" c \" ", kIniReadStripDoubleQuotes,
       "[A];x=a b^\";y= c ^\";|"},
      {"quotes kept without kIniReadStripDoubleQuotes", "[A]\nx=\"a\"", 0, "[A];x=\"a\";|"},
      {"single double quote stays", "[A]\nx=\"", kIniReadStripDoubleQuotes, "[A];x=\";|"},
      {"inner double quotes stay", "[A]\nx=\"a\"b\"", kIniReadStripDoubleQuotes, "[A];x=a\"b^\";|"},
      {"two quotes give an empty quoted value", "[A]\nx=\"\"", kIniReadStripDoubleQuotes,
       "[A];x=^\";|"},
      {"single quotes need kIniReadStripSingleQuotes", "[A]\nx='a'", kIniReadStripDoubleQuotes,
       "[A];x='a';|"},
      {"single quotes with kIniReadStripSingleQuotes", "[A]\nx='a'", kIniReadStripSingleQuotes,
       "[A];x=a^';|"},
      {"double tried before single", "[A]\nx=\"'a'\"\ny='\"b\"'",
       kIniReadStripDoubleQuotes | kIniReadStripSingleQuotes, "[A];x='a'^\";y=\"b\"^';|"},
      {"unbalanced quotes stay", "[A]\nx=\"a'\ny='b\"",
       kIniReadStripDoubleQuotes | kIniReadStripSingleQuotes, "[A];x=\"a';y='b\";|"},
      {"repeated section merges", "[A]\nx=1\n[B]\ny=2\n[a ]\nz=3", kIniReadStripDoubleQuotes,
       "[A];x=1;z=3;|[B];y=2;|"},
      {"repeated item keeps position, takes value", "[A]\nx=1\ny=2\nX = 3",
       kIniReadStripDoubleQuotes, "[A];x=3;y=2;|"},
      {"repeated item takes the new quote mark", "[A]\nx=\"1\"\nx=2", kIniReadStripDoubleQuotes,
       "[A];x=2;|"},
      {"names with inner blanks differ", "[A]\na b=1\nab=2", kIniReadStripDoubleQuotes,
       "[A];a b=1;ab=2;|"},
      {"high bytes are plain bytes", "[\xC3\xA4]\n\xC3\xA4=\xFF\xFE", kIniReadStripDoubleQuotes,
       "[\xC3\xA4];\xC3\xA4=\xFF\xFE;|"},
      {"vertical tab and form feed are blanks", "[A]\n\v\fx\v=\f1\v", kIniReadStripDoubleQuotes,
       "[A];x=1;|"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.reason);
    int rc = -1;
    IniTextPtr doc = Parse(c.input, c.options, &rc);
    // Lines that follow no rule are dropped without an error, so even a row whose expected
    // document is empty reads with result 0.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Dump(doc.get()), c.expected);
  }
}

TEST(IniTextRead, LineEndsAndEncoding) {
  // Built by count, since a literal "\0" would convert to an empty string and the rows would lose
  // the byte they are about.
  const std::string nul(1, '\0');
  // Two different end characters in a row make one line end, two equal ones make two. Blank lines
  // hold no data, so these results cannot tell a miscounted pair; the test of origin lines does
  // that. With two UTF-8 marks the second belongs to the first line, which then does not start
  // with "[". It is no header, x=1 has no section to join, and the document stays empty.
  const ReadCase cases[] = {
      {"CR LF", "[A]\r\nx=1\r\ny=2\r\n", kIniReadStripDoubleQuotes, "[A];x=1;y=2;|"},
      {"LF CR", "[A]\n\rx=1\n\ry=2", kIniReadStripDoubleQuotes, "[A];x=1;y=2;|"},
      {"CR alone", "[A]\rx=1\ry=2", kIniReadStripDoubleQuotes, "[A];x=1;y=2;|"},
      {"NUL ends a line", "[A]" + nul + "x=1" + nul + "y=2", kIniReadStripDoubleQuotes,
       "[A];x=1;y=2;|"},
      {"NUL inside a value cuts it", "[A]\nx=ab" + nul + "cd=3\n", kIniReadStripDoubleQuotes,
       "[A];x=ab;cd=3;|"},
      {"doubled ends give empty lines", "[A]\r\r\n\n\rx=1\n\n", kIniReadStripDoubleQuotes,
       "[A];x=1;|"},
      {"last line without end", "[A]\nx=1", kIniReadStripDoubleQuotes, "[A];x=1;|"},
      {"last line is a header", "x=1\n[A]", kIniReadStripDoubleQuotes, "[A];|"},
      {"UTF-8 mark skipped", "\xEF\xBB\xBF[A]\nx=1", kIniReadStripDoubleQuotes, "[A];x=1;|"},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", kIniReadStripDoubleQuotes, ""},
      {"a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\nx=1", kIniReadStripDoubleQuotes, ""},
      {"short input", "[", kIniReadStripDoubleQuotes, ""},
      {"mark-like bytes inside the text", "[A]\nx=\xFF\xFE", kIniReadStripDoubleQuotes,
       "[A];x=\xFF\xFE;|"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.reason);
    int rc = -1;
    IniTextPtr doc = Parse(c.input, c.options, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Dump(doc.get()), c.expected);
  }
}

TEST(IniTextRead, WideEncodingsAreRefusedAndLeaveTheDocument) {
  // The lengths are given because the bytes contain NULs. The rows start with the UTF-16 and
  // UTF-32 marks in both byte orders, and one row is a mark with nothing after it. In the first
  // row plain one-byte text follows the mark, so the mark alone is enough for the refusal.
  const std::string marks[] = {
      std::string("\xFF\xFE[A]\n", 6),   std::string("\xFE\xFF\0[\0A\0]", 8),
      std::string("\xFF\xFE\0\0[A]", 7), std::string("\0\0\xFE\xFF[A]", 7),
      std::string("\xFF\xFE", 2),
  };
  for (const std::string& input : marks) {
    SCOPED_TRACE(testing::PrintToString(input));
    IniTextPtr doc = Parse("[Old]\nx=1\n");
    std::string copy = input;
    std::FILE* stream = fmemopen(&copy[0], copy.size(), "rb");
    EXPECT_EQ(ReadStream(doc.get(), stream), kIniUnsupportedEncoding);
    std::fclose(stream);
    // The refusal has to come before the old content is dropped: a caller that gets this error
    // still holds the document it had.
    EXPECT_EQ(Dump(doc.get()), "[Old];x=1;|");
  }
}

TEST(IniTextRead, ReadReplacesTheDocument) {
  IniTextPtr doc = Parse("[Old]\nx=1\n");
  // This lookup finds Old just before the document is read anew. A section remembered from it must
  // not survive the read, or the same lookup further down would still answer 1.
  ASSERT_EQ(FindSection(doc.get(), "Old"), 1);
  std::string text = "[New]\ny=2\n";
  std::FILE* stream = fmemopen(&text[0], text.size(), "rb");
  EXPECT_EQ(ReadStream(doc.get(), stream), 0);
  std::fclose(stream);
  EXPECT_EQ(FindSection(doc.get(), "Old"), 0);
  EXPECT_EQ(Dump(doc.get()), "[New];y=2;|");
}

// Content placed at every offset around the reader's block boundaries parses
// the same, whatever line end straddles them.
TEST(IniTextRead, BlockBoundaries) {
  const char* ends[] = {"\n", "\r\n", "\n\r", "\r"};
  for (const char* end : ends) {
    // The comment line pushes everything after it one byte further per round, so the header, the
    // key line, the quotes and the line ends take turns at the block boundary. The 5000-byte value
    // is longer than the whole text before it.
    for (std::size_t pad = 2060; pad < 2110; ++pad) {
      SCOPED_TRACE(testing::Message() << "pad " << pad << " end " << testing::PrintToString(end));
      std::string text = ";" + std::string(pad, 'c') + end;
      text += std::string("[Section Name]") + end + "key=\"value\"" + end;
      text += "long=" + std::string(5000, 'v') + end + "last=1";
      // Read with the default options, which strip double quotes; hence the mark after the value
      // of key in the expected string.
      IniTextPtr doc = Parse(text);
      EXPECT_EQ(Dump(doc.get()),
                "[Section Name];key=value^\";long=" + std::string(5000, 'v') + ";last=1;|");
    }
  }
}

// The origin line of each section and item counts a pair of different line
// ends as one line end also where the pair straddles a block boundary, NUL
// included (a NUL ending the last byte of a block is still pending).
TEST(IniTextRead, OriginLinesAcrossBlockBoundaries) {
  // Strings with explicit lengths, because a NUL is the first or only byte in several of them.
  // Pairs of two different end characters stand beside single ones, and all of them have to count
  // as one line end.
  const std::string ends[] = {std::string("\0\n", 2),
                              std::string("\0\r", 2),
                              std::string("\n\0", 2),
                              std::string("\r\0", 2),
                              "\r\n",
                              "\n\r",
                              std::string("\0", 1),
                              "\n"};
  for (const std::string& end : ends) {
    // The first line end falls on each byte around the end of the first block.
    for (std::size_t pad = 2078; pad < 2090; ++pad) {
      SCOPED_TRACE(testing::Message() << "pad " << pad << " end " << testing::PrintToString(end));
      IniTextPtr doc = Parse(";" + std::string(pad, 'c') + end + "[s]" + end + "k=v" + end);
      const detail::Section* section = detail::FindByName(doc.get(), "s");
      const detail::Item* item = detail::FindItem(doc.get(), "s", "k");
      ASSERT_NE(section, nullptr);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(section->line, 2u);
      EXPECT_EQ(item->line, 3u);
    }
  }
}

TEST(IniTextRead, LinesOfAnyLength) {
  // Sizes just below, at and above 256 and 2084, then far beyond both, so that a fixed buffer or a
  // block end inside a name or value would show.
  const std::size_t sizes[] = {255, 256, 257, 2083, 2084, 2085, 100000, 1000000};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name(size, 'n');
    const std::string value(size, 'v');
    // Header name, item name and value all have the full size. The item line is thus 2 * size + 1
    // bytes, 2000001 in the last round.
    IniTextPtr doc = Parse("[" + name + "]\n" + name + "=" + value);
    const char* raw = nullptr;
    ASSERT_EQ(GetRawValue(doc.get(), name.c_str(), name.c_str(), &raw), 1);
    EXPECT_EQ(raw, value);
  }
}

// A stream that delivers `good` bytes and then fails.
struct FailingSource {
  // The cookie behind a custom stream. The test owns it on its stack, and it has to outlive the
  // stream that points to it.
  std::string data;
  std::size_t at = 0;
};

// Hands out what is left, at most size bytes, and then reports EIO with -1. A return of 0 would
// mean end of file, and the reader could not tell the failure from a normal end.
ssize_t FailingRead(void* cookie, char* buffer, std::size_t size) {
  auto* source = static_cast<FailingSource*>(cookie);
  if (source->at >= source->data.size()) {
    errno = EIO;
    return -1;
  }
  const std::size_t n = std::min(size, source->data.size() - source->at);
  std::memcpy(buffer, source->data.data() + source->at, n);
  source->at += n;
  return static_cast<ssize_t>(n);
}

// The reader moves back after its look for a byte-order mark, so the stream needs a seek. By the
// fopencookie contract the new position goes back through offset and the return value is 0. A
// position beyond the data is accepted, and the next read there fails like one at the end.
int SourceSeek(void* cookie, off64_t* offset, int whence) {
  auto* source = static_cast<FailingSource*>(cookie);
  const off64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(source->at)
                                            : static_cast<off64_t>(source->data.size());
  const off64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  source->at = static_cast<std::size_t>(target);
  *offset = target;
  return 0;
}

TEST(IniTextRead, ReadErrorKeepsWhatWasRead) {
  FailingSource source;
  source.data = "[A]\nx=1\n";
  // The 9000 line feeds put the second section far behind the first, in a later block, so the
  // check for B shows that the blocks read before the failure are all parsed.
  source.data += std::string(9000, '\n');
  source.data += "[B]\ny=2\n";
  // The zeroed structure leaves write and close unset. Closing the stream then does nothing to the
  // source, which the test goes on using.
  cookie_io_functions_t io{};
  io.read = FailingRead;
  io.seek = SourceSeek;
  std::FILE* stream = fopencookie(&source, "r", io);
  IniTextPtr doc(CreateIniText());
  EXPECT_EQ(ReadStream(doc.get(), stream), kIniReadFailed);
  std::fclose(stream);
  EXPECT_EQ(HasItem(doc.get(), "A", "x"), 1);
  // The last line was delivered in full before the error, so it counts as read: the error code
  // comes together with a usable document, not in place of one.
  EXPECT_EQ(HasItem(doc.get(), "B", "y"), 1);

  // Here the first read fails, during the look for a mark, and the result is the same error code
  // as for a failure late in the text.
  FailingSource empty;
  stream = fopencookie(&empty, "r", io);
  EXPECT_EQ(ReadStream(doc.get(), stream), kIniReadFailed);
  std::fclose(stream);
}

// The bytes inspected for a byte-order mark are read again after moving
// back; a stream that cannot move back is refused and the document kept.
TEST(IniTextRead, NonSeekableStream) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "\xEF\xBB\xBF[A]\nx=1\n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // With the write end closed the reader would meet end of file after the text. Left open, a read
  // past the text would block, as nothing else writes to the pipe.
  close(fds[1]);
  // The stream takes over the read descriptor, so fclose below closes it and no separate close is
  // needed.
  std::FILE* stream = fdopen(fds[0], "rb");
  IniTextPtr doc = Parse("[Old]\nx=1\n");
  EXPECT_EQ(ReadStream(doc.get(), stream), kIniSeekFailed);
  std::fclose(stream);
  EXPECT_EQ(Dump(doc.get()), "[Old];x=1;|");
}

// Reading starts where the caller left the stream, after a mark found there,
// whatever the number of bytes the mark check could inspect.
TEST(IniTextRead, StartsAtTheStreamPosition) {
  // The rows run from nothing up to a full text, because the look for a mark may get fewer bytes
  // than it asks for. The single "x" has no separator and is dropped as a line, so its document is
  // empty like that of an empty rest.
  const struct {
    const char* reason;
    std::string text;
    const char* expected;
  } cases[] = {
      {"plain text", "[A]\nx=1\n", "[A];x=1;|"},
      {"after a mark", "\xEF\xBB\xBF[A]\nx=1\n", "[A];x=1;|"},
      {"three bytes only", "[A]", "[A];|"},
      {"a mark only", "\xEF\xBB\xBF", ""},
      {"one byte", "x", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::string file = "[Skipped]\nskipped=1\n" + c.text;
    std::FILE* stream = fmemopen(&file[0], file.size(), "rb");
    ASSERT_NE(stream, nullptr);
    // 20 is the length of the two skipped lines, 10 bytes each with their line feeds. A reader
    // that went back to the start of the file and not to this position would bring in the section
    // Skipped.
    ASSERT_EQ(std::fseek(stream, 20, SEEK_SET), 0);
    IniTextPtr doc = Parse("[Old]\nx=1\n");
    // A stream that already stands at its end is a good read of an empty document: the result is 0
    // and the old content is gone.
    EXPECT_EQ(ReadStream(doc.get(), stream), 0);
    std::fclose(stream);
    EXPECT_EQ(Dump(doc.get()), c.expected);
  }
}

// Arbitrary bytes never fail and never break the document.
TEST(IniTextRead, ArbitraryBytes) {
  // A fixed start value makes the sequence the same in every run, so a failing round can be
  // repeated from its number.
  std::uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, so the upper half is used.
    return state >> 16;
  };
  // The NUL in the middle is part of the alphabet; sizeof - 1 takes off just the terminator that
  // the literal adds. strlen would stop at the inner NUL and lose the letters after it.
  const char alphabet[] = "[]=:;\"' \t\r\n\0abAB\\\xFF";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t size = next() % 3000;
    for (std::size_t i = 0; i < size; ++i) {
      // Even rounds draw from characters that mean something to the reader and so build many
      // headers, items and quotes. Odd rounds draw from all byte values.
      text.push_back(round % 2 == 0 ? alphabet[next() % (sizeof(alphabet) - 1)]
                                    : static_cast<char>(next() & 0xFF));
    }
    SCOPED_TRACE(round);
    int rc = -1;
    // The round also serves as the option word, running through the values 0 to 15, so the reader
    // meets many mixes of its flags.
    IniTextPtr doc = Parse(text, round % 16, &rc);
    // A random start can be a wide byte-order mark; anything else reads.
    if (rc != kIniUnsupportedEncoding) {
      EXPECT_EQ(rc, 0);
    }
    // No line limit, since a long random name would leave no room for its value and the output
    // would rightly stop with an error.
    SetWriteOptions(doc.get(), kIniNoLineLimit, 0, kIniWriteDefault);
    int emitted = -1;
    Lines(doc.get(), &emitted);
    EXPECT_EQ(emitted, 0);
  }
}

struct MergeCase {
  const char* reason;
  const char* items;
  const char* expected;
};

TEST(IniTextRead, ContinuationMerge) {
  // A name that ends in " Line" and digits is a tagged piece. Number 1 opens a run under the base
  // name, and tagged pieces after it are added whatever their base or number: A Line1, A Line3 and
  // A Line2 with a, c and b give A=acb. An item without a tag ends the run, and a later piece
  // without an open run keeps its full name. In "A Line2 Line3" the text after the first " Line"
  // is not all digits, so it is no tag.
  const MergeCase cases[] = {
      {"numbered pieces join", "Key Line0001=\"ab\"\nKey Line0002=\"cd\"", "[S];Key=abcd^\";|"},
      {"a lone later piece stays", "Other Line7=x", "[S];Other Line7=x;|"},
      {"ordinary names join too", "Output Line1=a\nOutput Line2=b", "[S];Output=ab;|"},
      {"a single first piece is renamed", "K Line1=a\nz=1", "[S];K=a;z=1;|"},
      {"base names are not compared", "A Line1=a\nB Line2=b\nC Line9=c", "[S];A=abc;|"},
      {"order of numbers is not checked", "A Line1=a\nA Line3=c\nA Line2=b", "[S];A=acb;|"},
      {"number 0 continues", "A Line1=a\nA Line0=b", "[S];A=ab;|"},
      {"a new number 1 starts a new run", "A Line1=a\nB Line01=b\nB Line2=c", "[S];A=a;B=bc;|"},
      {"an untagged item ends the run", "A Line1=a\nx=1\nA Line2=b", "[S];A=a;x=1;A Line2=b;|"},
      {"the first quote mark stays", "K Line1=a\nK Line2=\"b\"", "[S];K=ab;|"},
      {"no digits is no tag", "A Line1=a\nA Line=b", "[S];A=a;A Line=b;|"},
      {"trailing text is no tag", "A Line1=a\nA Line2x=b", "[S];A=a;A Line2x=b;|"},
      {"only the first ' Line' counts", "A Line1=a\nA Line2 Line3=b", "[S];A=a;A Line2 Line3=b;|"},
      {"tag words are case sensitive", "A line1=a\nA LINE2=b", "[S];A line1=a;A LINE2=b;|"},
      {"needs the blank", "ALine1=a", "[S];ALine1=a;|"},
      {"largest signed 64-bit number", "A Line1=a\nA Line9223372036854775807=b", "[S];A=ab;|"},
      {"beyond 64 bits is no tag", "A Line1=a\nA Line9223372036854775808=b",
       "[S];A=a;A Line9223372036854775808=b;|"},
      {"leading zeros are fine", "A Line000000000000000000000000001=a\nA Line2=b", "[S];A=ab;|"},
      {"base keeps inner blanks", "My Key Line1=a\nMy Key Line2=b", "[S];My Key=ab;|"},
      {"base loses blanks at its end", "Key \t Line1=a\nKey Line2=b", "[S];Key=ab;|"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.reason);
    IniTextPtr doc = Parse(std::string("[S]\n") + c.items);
    EXPECT_EQ(Dump(doc.get()), c.expected);
  }
}

// Merged values of several KiB get an allocation of their own, so a merge
// that writes one byte past its room shows under AddressSanitizer.
TEST(IniTextRead, MergesLongRuns) {
  for (const std::size_t piece : {std::size_t{1500}, std::size_t{4096}, std::size_t{20000}}) {
    SCOPED_TRACE(piece);
    // K joins to twice the piece size and L to exactly one piece size, for example 3000 and 1500
    // bytes in the first round, so two merges of different sizes follow each other in one section.
    const std::string a(piece, 'a'), b(piece, 'b'), c(piece / 2, 'c');
    IniTextPtr doc =
        Parse("[S]\nK Line1=" + a + "\nK Line2=" + b + "\nL Line1=" + c + "\nL Line2=" + c + "\n");
    const char* raw = nullptr;
    ASSERT_EQ(GetRawValue(doc.get(), "S", "K", &raw), 1);
    EXPECT_EQ(std::string(raw), a + b);
    ASSERT_EQ(GetRawValue(doc.get(), "S", "L", &raw), 1);
    EXPECT_EQ(std::string(raw), c + c);
  }
}

TEST(IniTextRead, MergeRunsPerSection) {
  IniTextPtr doc = Parse("[A]\nK Line1=a\n[B]\nK Line2=b\n[A]\nK Line2=c\n");
  // A comes back after B, so its pieces 1 and 2 belong to one run although B's lines lie between
  // them in the text. B has a piece 2 without a piece 1 before it, which stays under its full
  // name.
  EXPECT_EQ(Dump(doc.get()), "[A];K=ac;|[B];K Line2=b;|");
}

// One row asks for one pair of names; found is the result wanted from HasItem and GetRawValue
// alike.
struct LookupCase {
  const char* reason;
  const char* section;
  const char* item;
  int found;
};

TEST(IniTextLookup, NameMatching) {
  IniTextPtr doc = Parse("[Hosts]\nPort=80\nMy Name=x\n");
  const LookupCase cases[] = {
      {"exact", "Hosts", "Port", 1},
      {"other case", "hOSTS", "pORT", 1},
      {"blanks around", "  Hosts \t", " Port  ", 1},
      {"inner blank kept", "Hosts", "My Name", 1},
      {"inner blank must match", "Hosts", "MyName", 0},
      {"doubled inner blank", "Hosts", "My  Name", 0},
      {"blank inside the section name", "Ho sts", "Port", 0},
      {"longer name", "Hostsx", "Port", 0},
      {"prefix", "Host", "Port", 0},
      {"missing item", "Hosts", "Address", 0},
      {"missing section", "Other", "Port", 0},
      {"null section", nullptr, "Port", 0},
      {"null item", "Hosts", nullptr, 0},
      {"empty section", "", "Port", 0},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(HasItem(doc.get(), c.section, c.item), c.found);
    // The start value shows whether a failed lookup writes to its output. It must not, so a caller
    // can set a default first and ignore the result.
    const char* raw = "untouched";
    EXPECT_EQ(GetRawValue(doc.get(), c.section, c.item, &raw), c.found);
    if (c.found == 0) {
      EXPECT_STREQ(raw, "untouched");
    }
  }
  EXPECT_EQ(FindSection(doc.get(), " hosts "), 1);
  EXPECT_EQ(FindSection(doc.get(), "nosuch"), 0);
}

TEST(IniTextLookup, ItemsByPosition) {
  IniTextPtr doc = Parse("[A]\none=1\ntwo=2\nthree=3\n[Empty]\n");
  EXPECT_EQ(CountItems(doc.get(), "a"), 3);
  // An empty section and a missing one both count 0 items; telling them apart takes FindSection.
  EXPECT_EQ(CountItems(doc.get(), "Empty"), 0);
  EXPECT_EQ(CountItems(doc.get(), "Missing"), 0);
  // Positions count from 1. Index 0 and the largest 32-bit value are both simply not found, so
  // neither index - 1 nor index + 1 may wrap into the list.
  const struct {
    const char* section;
    std::uint32_t index;
    const char* name;  // null: not found
  } cases[] = {
      {"A", 0, nullptr},       {"A", 1, "one"},       {"A", 2, "two"},
      {"A", 3, "three"},       {"A", 4, nullptr},     {"A", 0xFFFFFFFFu, nullptr},
      {"Missing", 1, nullptr}, {"Empty", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section << " " << c.index);
    const char* name = nullptr;
    EXPECT_EQ(ItemNameAt(doc.get(), c.section, c.index, &name), c.name != nullptr ? 1 : 0);
    if (c.name != nullptr) {
      EXPECT_STREQ(name, c.name);
    }
  }
  EXPECT_EQ(CountSections(doc.get()), 2);
  const char* name = nullptr;
  EXPECT_EQ(SectionNameAt(doc.get(), 2, &name), 1);
  EXPECT_STREQ(name, "Empty");
  EXPECT_EQ(SectionNameAt(doc.get(), 0, &name), 0);
  EXPECT_EQ(SectionNameAt(doc.get(), 3, &name), 0);
}

TEST(IniTextLookup, Unsigned) {
  // 4294967295 is the largest 32-bit value, and one more is refused instead of wrapping to 0. A
  // single plus sign directly before the digits is accepted; any minus sign is refused, even in
  // "-0". An empty or blank value gives 0, the same result as a missing item, and not the error
  // for a bad number.
  const struct {
    const char* value;
    int result;
    std::uint32_t number;
  } cases[] = {
      {"0", 1, 0},
      {"4294967295", 1, 4294967295u},
      {"4294967296", kIniNotUnsigned, 0},
      {"99999999999", kIniNotUnsigned, 0},
      {"-0", kIniNotUnsigned, 0},
      {"+5", 1, 5},
      {"+ 5", kIniNotUnsigned, 0},
      {"++5", kIniNotUnsigned, 0},
      {"+-5", kIniNotUnsigned, 0},
      {"5+", kIniNotUnsigned, 0},
      {"12ab", kIniNotUnsigned, 0},
      {"1 2", kIniNotUnsigned, 0},
      {"  42  ", 1, 42},
      {"\t7\v", 1, 7},
      {"007", 1, 7},
      {"0x10", kIniNotUnsigned, 0},
      {"+", kIniNotUnsigned, 0},
      {"", 0, 0},
      {"   ", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    // Quoted, so the blanks around the number survive reading.
    IniTextPtr doc = Parse(std::string("[S]\nn=\"") + c.value + "\"");
    std::uint32_t number = 77;
    EXPECT_EQ(GetUnsigned(doc.get(), "S", "n", &number), c.result);
    // On every result other than 1 the number keeps its start value of 77.
    EXPECT_EQ(number, c.result == 1 ? c.number : 77u);
  }
  IniTextPtr doc(CreateIniText());
  std::uint32_t number = 0;
  EXPECT_EQ(GetUnsigned(doc.get(), "S", "n", &number), 0);
}

TEST(IniTextLookup, Flag) {
  const struct {
    const char* value;
    int result;
    bool flag;
  } cases[] = {
      {"True", 1, true},
      {"TRUE", 1, true},
      {"true", 1, true},
      {" tRuE ", 1, true},
      {"False", 1, false},
      {"FALSE", 1, false},
      {"1", kIniNotFlag, false},
      {"0", kIniNotFlag, false},
      {"yes", kIniNotFlag, false},
      {"Truex", kIniNotFlag, false},
      {"Tru", kIniNotFlag, false},
      {"T rue", kIniNotFlag, false},
      {"", 0, false},
      {"  ", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    IniTextPtr doc = Parse(std::string("[S]\nf=\"") + c.value + "\"");
    // Starts as the opposite of the row's flag, so both outcomes are visible: for "True" it must
    // turn from false to true, and for "yes" it must stay true, which shows that a refused value
    // writes nothing.
    bool flag = !c.flag;
    EXPECT_EQ(GetFlag(doc.get(), "S", "f", &flag), c.result);
    EXPECT_EQ(flag, c.result == 1 ? c.flag : !c.flag);
  }
  IniTextPtr doc(CreateIniText());
  bool flag = false;
  EXPECT_EQ(GetFlag(doc.get(), "S", "f", &flag), 0);
}

TEST(IniTextText, Decoding) {
  // A hex escape takes exactly two digits: \x410 is the byte 41 and then a plain 0. With fewer
  // good digits it is treated like an unknown escape and loses just its backslash, so \xZZ becomes
  // xZZ. There is no escape \r; it decodes to the letter r. A raw path such as C:\new turns into a
  // line feed at \n, which is why paths need their backslashes doubled.
  const struct {
    const char* reason;
    const char* raw;
    std::string text;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"line feed escape", "C:\\new", "C:\new"},
      {"tab", "a\\tb", "a\tb"},
      {"backslash", "a\\\\b", "a\\b"},
      {"escaped quote", "say \\\"hi\\\"", "say \"hi\""},
      {"plain quote", "a\"b", "a\"b"},
      {"hex lower", "\\x41\\x7a", "Az"},
      {"hex upper", "\\x4A\\xFf", "J\xFF"},
      {"hex then text", "\\x410", "A0"},
      {"unknown escape drops the backslash", "\\q\\r", "qr"},
      {"trailing backslash", "ab\\", "ab"},
      {"lone backslash", "\\", ""},
      {"hex without digits", "\\xZZ", "xZZ"},
      {"hex with one digit", "\\x4", "x4"},
      {"hex with one good digit", "\\x4g", "x4g"},
      {"hex at the end", "a\\x", "ax"},
      {"double backslash before n", "\\\\n", "\\n"},
      {"empty", "", ""},
  };
  IniTextPtr doc(CreateIniText());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Stored raw, so the backslashes reach GetText as they stand in the row. SetText would double
    // them, and each row would just decode back to its own input.
    ASSERT_EQ(SetRawValue(doc.get(), "S", "v", c.raw, IniQuote::Double), 1);
    const char* text = nullptr;
    ASSERT_EQ(GetText(doc.get(), "S", "v", &text), 1);
    EXPECT_EQ(std::string(text), c.text);
  }
  const char* text = "untouched";
  EXPECT_EQ(GetText(doc.get(), "S", "missing", &text), 0);
  EXPECT_STREQ(text, "untouched");
}

TEST(IniTextText, EscapingRoundTrip) {
  const struct {
    const char* reason;
    std::string text;
    std::string raw;
    std::string back;
  } cases[] = {
      {"plain", "abc", "abc", "abc"},
      {"only spaces are trimmed", "  a b \t", "a b \\t", "a b \t"},
      {"spaces at both ends", "   a b   ", "a b", "a b"},
      {"controls at the ends kept", "\n\x01 x \r\t", "\\n\\x01 x \\x0d\\t", "\n\x01 x \r\t"},
      {"controls", "a\tb\nc\rd\"e\\f", "a\\tb\\nc\\x0dd\\\"e\\\\f", "a\tb\nc\rd\"e\\f"},
      {"low and high controls", "x\x01\x1f\x7fy", "x\\x01\\x1f\\x7fy", "x\x01\x1f\x7fy"},
      {"high bytes copied", "\xC3\xA4\xFF", "\xC3\xA4\xFF", "\xC3\xA4\xFF"},
      {"backslash n text", "\\n", "\\\\n", "\\n"},
      {"empty", "", "", ""},
  };
  IniTextPtr doc(CreateIniText());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_EQ(SetText(doc.get(), "S", "v", c.text.c_str()), 1);
    const char* raw = nullptr;
    ASSERT_EQ(GetRawValue(doc.get(), "S", "v", &raw), 1);
    EXPECT_EQ(std::string(raw), c.raw);
    const char* text = nullptr;
    ASSERT_EQ(GetText(doc.get(), "S", "v", &text), 1);
    EXPECT_EQ(std::string(text), c.back);
  }
  // A null text is stored as an empty value with quote marks, not refused and not taken as a
  // deletion.
  ASSERT_EQ(SetText(doc.get(), "S", "v", nullptr), 1);
  EXPECT_EQ(Dump(doc.get()), "[S];v=^\";|");
}

// Every control character survives SetText, a written file and GetText.
TEST(IniTextText, EveryByteSurvivesWriting) {
  std::string text;
  // Starts at 1 because byte 0 would end the C string passed to SetText.
  for (int c = 1; c < 256; ++c) text.push_back(static_cast<char>(c));
  text = "<" + text + ">";
  IniTextPtr doc(CreateIniText());
  ASSERT_EQ(SetText(doc.get(), "S", "v", text.c_str()), 1);
  std::vector<std::string> lines = Lines(doc.get());
  // The lines used for the file are collected again without a line limit, so the value sits on one
  // line and the check does not lean on the joining of pieces. The write before it must leave the
  // value as it was.
  SetWriteOptions(doc.get(), kIniNoLineLimit, 0, kIniWriteDefault);
  lines = Lines(doc.get());
  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  IniTextPtr back = Parse(file);
  const char* decoded = nullptr;
  ASSERT_EQ(GetText(back.get(), "S", "v", &decoded), 1);
  EXPECT_EQ(std::string(decoded), text);
}

TEST(IniTextText, BufferIsReusedForHotItems) {
  IniTextPtr doc(CreateIniText());
  ASSERT_EQ(SetText(doc.get(), "S", "a", "first"), 1);
  ASSERT_EQ(SetText(doc.get(), "S", "b", std::string(200, 'b').c_str()), 1);
  const char* first = nullptr;
  const char* again = nullptr;
  ASSERT_EQ(GetText(doc.get(), "S", "a", &first), 1);
  ASSERT_EQ(GetText(doc.get(), "S", "b", &again), 1);
  // Compares addresses, not contents. The second GetText has reused the buffer of the first, so
  // the text for a is gone: a pointer from GetText holds just until the next call on the same
  // document, and a caller that needs the text longer must copy it.
  EXPECT_EQ(first, again);
  ASSERT_EQ(SetText(doc.get(), "S", "c", std::string(5000, 'c').c_str()), 1);
  const char* big = nullptr;
  ASSERT_EQ(GetText(doc.get(), "S", "c", &big), 1);
  EXPECT_EQ(std::string(big), std::string(5000, 'c'));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(GetText(doc.get(), "S", "c", &again), 1);
    // Reading the same large item again stays in the same buffer, so repeated reads of one value
    // do not allocate each time.
    EXPECT_EQ(big, again);
  }
  ASSERT_EQ(GetText(doc.get(), "S", "a", &again), 1);
  // After a long text a short one must still end at its own length, with nothing of the 5000 bytes
  // showing behind it.
  EXPECT_STREQ(again, "first");
}

TEST(IniTextSet, RawValuesAndNames) {
  IniTextPtr doc = Parse("[A]\nx=1\ny=\"2\"\n");
  // The lookup ignores case and outer blanks, and a replaced item keeps its place and its first
  // spelling: X finds x. The value loses its outer blanks and takes the new quote mark.
  EXPECT_EQ(SetRawValue(doc.get(), "a", "X", "  new  ", IniQuote::Single), 1);
  EXPECT_EQ(SetRawValue(doc.get(), " B ", " z ", "3", IniQuote::None), 1);
  EXPECT_EQ(SetRawValue(doc.get(), "A", "w", nullptr, IniQuote::None), 1);
  EXPECT_EQ(SetFlag(doc.get(), "A", "y", true), 1);
  EXPECT_EQ(SetUnsigned(doc.get(), "B", "max", 4294967295u), 1);
  EXPECT_EQ(SetUnsigned(doc.get(), "B", "zero", 0), 1);
  EXPECT_EQ(SetFlag(doc.get(), "B", "off", false), 1);
  // SetFlag also replaced the double quote that y was read with, so no mark follows True. B and
  // its items stand in the order in which the setters made them.
  EXPECT_EQ(Dump(doc.get()), "[A];x=new^';y=True;w=;|[B];z=3;max=4294967295;zero=0;off=False;|");

  const struct {
    const char* reason;
    const char* section;
    const char* item;
  } bad[] = {
      {"empty item", "C", ""},
      {"empty section", "", "i"},
      {"null item", "C", nullptr},
      {"null section", nullptr, "i"},
      {"blank item", "C", "  "},
      {"blank section", " \t", "i"},
      {"line feed in the item", "C", "a\nb"},
      {"carriage return in the item", "C", "a\rb"},
      {"line feed in the section", "C\nD", "i"},
      {"carriage return in the section", "C\rD", "i"},
      {"separator in the item", "C", "a=b"},
      {"bracket in the section", "C]D", "i"},
      {"item like a comment", "C", ";i"},
      {"item like a header", "C", " [i]"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(SetRawValue(doc.get(), c.section, c.item, "v", IniQuote::None), kIniEmptyName);
    EXPECT_EQ(SetText(doc.get(), c.section, c.item, "v"), kIniEmptyName);
    EXPECT_EQ(SetFlag(doc.get(), c.section, c.item, true), kIniEmptyName);
    EXPECT_EQ(SetUnsigned(doc.get(), c.section, c.item, 1), kIniEmptyName);
    // The names are checked before a section is added. A refused call therefore leaves no empty
    // section C behind, even where the section name is good and just the item name is not.
    EXPECT_EQ(FindSection(doc.get(), "C"), 0);
    EXPECT_EQ(CountSections(doc.get()), 2);
  }
}

// Every name a setter accepts comes back unchanged from the written text.
TEST(IniTextSet, AcceptedNamesSurviveWriting) {
  // These names look risky but hold. "[a" is written as "[[a]", and the reader takes everything
  // from the first "[" to the first "]", which gives "[a" back. "a:b" relies on strict reading,
  // where the colon is text. "(Null)" gets a header because only the exact spelling "(null)" goes
  // without one.
  const struct {
    const char* section;
    const char* item;
  } cases[] = {
      {"a=b", "x"},  {"[a", "x"},       {"a;b", "x"},    {"#a", "x"},   {"S", "#x"},
      {"S", "x]"},   {"S", "a;b"},      {"S", "a:b"},    {"S", "a[b]"}, {"S", "a\tb"},
      {"a\vb", "x"}, {"S", "\xC3\xA4"}, {"(Null)", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.section) + "/" + c.item));
    IniTextPtr doc(CreateIniText());
    ASSERT_EQ(SetText(doc.get(), c.section, c.item, "v"), 1);
    std::string file;
    for (const std::string& line : Lines(doc.get())) file += line + "\n";
    IniTextPtr back = Parse(file);
    ASSERT_EQ(CountSections(back.get()), 1);
    const char* section = nullptr;
    ASSERT_EQ(SectionNameAt(back.get(), 1, &section), 1);
    EXPECT_STREQ(section, c.section);
    const char* item = nullptr;
    ASSERT_EQ(ItemNameAt(back.get(), c.section, 1, &item), 1);
    EXPECT_STREQ(item, c.item);
    const char* text = nullptr;
    ASSERT_EQ(GetText(back.get(), c.section, c.item, &text), 1);
    EXPECT_STREQ(text, "v");
  }
}

TEST(IniTextSet, Deleting) {
  IniTextPtr doc = Parse("[A]\nx=1\ny=2\n[B]\nz=3\n[C]\n");
  EXPECT_EQ(DeleteItem(doc.get(), "a", "X"), 1);
  EXPECT_EQ(DeleteItem(doc.get(), "A", "x"), 0);
  EXPECT_EQ(DeleteItem(doc.get(), "Missing", "x"), 0);
  // A null item name deletes nothing, like a name that is not there, and is no error.
  EXPECT_EQ(DeleteItem(doc.get(), "A", nullptr), 0);
  // B is the cached section right before it goes.
  EXPECT_EQ(FindSection(doc.get(), "B"), 1);
  EXPECT_EQ(DeleteSection(doc.get(), "b"), 1);
  EXPECT_EQ(DeleteSection(doc.get(), "B"), 0);
  EXPECT_EQ(HasItem(doc.get(), "B", "z"), 0);
  EXPECT_EQ(Dump(doc.get()), "[A];y=2;|[C];|");
  EXPECT_EQ(SetUnsigned(doc.get(), "B", "z", 4), 1);
  // The new B comes after C and not in its old place: a section made again after its removal is
  // appended.
  EXPECT_EQ(Dump(doc.get()), "[A];y=2;|[C];|[B];z=4;|");
}

// Many sections and large sections go through the name indexes; every
// lookup must keep agreeing with the document after additions and removals.
TEST(IniTextSet, ManySectionsAndItems) {
  IniTextPtr doc(CreateIniText());
  const int kSections = 3000;
  for (int i = 0; i < kSections; ++i) {
    const std::string section = "Section" + std::to_string(i);
    ASSERT_EQ(SetUnsigned(doc.get(), section.c_str(), "n", static_cast<std::uint32_t>(i)), 1);
  }
  // Removes every third section under another letter case than it was made with: 1000 of 3000 go,
  // and 2000 stay.
  for (int i = 0; i < kSections; i += 3) {
    const std::string section = "SECTION" + std::to_string(i);
    ASSERT_EQ(DeleteSection(doc.get(), section.c_str()), 1);
  }
  for (int i = 0; i < kSections; ++i) {
    SCOPED_TRACE(i);
    // A third spelling with a blank at the end, so the lookup has to fold case and trim in the
    // same way as the adding and the removing did.
    const std::string section = "section" + std::to_string(i) + " ";
    std::uint32_t n = 0;
    ASSERT_EQ(GetUnsigned(doc.get(), section.c_str(), "N", &n), i % 3 == 0 ? 0 : 1);
    if (i % 3 != 0) {
      ASSERT_EQ(n, static_cast<std::uint32_t>(i));
    }
  }
  EXPECT_EQ(CountSections(doc.get()), kSections - kSections / 3);

  const int kItems = 500;
  for (int i = 0; i < kItems; ++i) {
    const std::string item = "Item" + std::to_string(i);
    ASSERT_EQ(SetUnsigned(doc.get(), "Big", item.c_str(), static_cast<std::uint32_t>(i)), 1);
  }
  for (int i = 0; i < kItems; i += 2) {
    const std::string item = "item" + std::to_string(i);
    ASSERT_EQ(DeleteItem(doc.get(), "Big", item.c_str()), 1);
  }
  // The item exists as Item1, so this replaces its value and adds nothing: the count stays at 250,
  // half of 500, and the name keeps its first spelling.
  ASSERT_EQ(SetUnsigned(doc.get(), "Big", "ITEM1", 11), 1);
  EXPECT_EQ(CountItems(doc.get(), "Big"), kItems / 2);
  for (int i = 0; i < kItems; ++i) {
    SCOPED_TRACE(i);
    const std::string item = "ITEM" + std::to_string(i);
    std::uint32_t n = 0;
    ASSERT_EQ(GetUnsigned(doc.get(), "big", item.c_str(), &n), i % 2 == 0 ? 0 : 1);
    if (i % 2 != 0) {
      ASSERT_EQ(n, i == 1 ? 11u : static_cast<std::uint32_t>(i));
    }
  }
  const char* name = nullptr;
  ASSERT_EQ(ItemNameAt(doc.get(), "Big", 1, &name), 1);
  // Item0 was deleted, so Item1 moves up to position 1: positions count the items that are left.
  EXPECT_STREQ(name, "Item1");
}

// Removals leave holes that later lookups, positions and the written text
// skip; checked against a plain model after every step of a mixed sequence.
TEST(IniTextSet, RemovalsInterleavedWithAdditions) {
  IniTextPtr doc(CreateIniText());
  // A vector of pairs and not a map, because the order of sections and items is part of what gets
  // compared.
  std::vector<std::pair<std::string, std::vector<std::string>>> model;  // sections with item names
  unsigned state = 12345;
  auto next = [&state](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const std::string section = "S" + std::to_string(next(40));
    const std::string item = "i" + std::to_string(next(30));
    // Searched anew in each step, since adding to or erasing from the vector makes earlier
    // iterators unusable.
    auto it =
        std::find_if(model.begin(), model.end(), [&](const auto& s) { return s.first == section; });
    // Of four outcomes one deletes a section, one deletes an item and two store, so the document
    // fills while holes keep appearing. With 40 section names and 30 item names, hits on existing
    // entries are frequent.
    switch (next(4)) {
      case 0:
        ASSERT_EQ(DeleteSection(doc.get(), section.c_str()), it != model.end() ? 1 : 0);
        if (it != model.end()) model.erase(it);
        break;
      case 1: {
        const bool present = it != model.end() && std::find(it->second.begin(), it->second.end(),
                                                            item) != it->second.end();
        ASSERT_EQ(DeleteItem(doc.get(), section.c_str(), item.c_str()), present ? 1 : 0);
        // Deleting the last item leaves an empty section in place, in the model as in the
        // document.
        if (present) it->second.erase(std::find(it->second.begin(), it->second.end(), item));
        break;
      }
      default:
        ASSERT_EQ(
            SetRawValue(doc.get(), section.c_str(), item.c_str(), item.c_str(), IniQuote::None), 1);
        if (it == model.end()) {
          model.push_back({section, {}});
          // push_back may have moved the vector, and the end iterator found before it is no longer
          // good, so the iterator is set to the new last entry before the item is added.
          it = model.end() - 1;
        }
        if (std::find(it->second.begin(), it->second.end(), item) == it->second.end()) {
          it->second.push_back(item);
        }
    }
    // The full comparison runs in every 100th step, 30 times in all. The steps between are checked
    // through the results of their calls.
    if (step % 100 != 99) continue;
    std::string expected;
    for (const auto& s : model) {
      expected += "[" + s.first + "];";
      for (const std::string& name : s.second) expected += name + "=" + name + ";";
      expected += "|";
    }
    ASSERT_EQ(Dump(doc.get()), expected);
  }
}

// Read sections live in the document's arena together with their item
// lists of every size; removed and made again by the setters (each round
// with other item counts) they take the room the removed ones left, and a
// second read starts over. Checked against a plain model after each round.
TEST(IniTextSet, ReadSectionsRemovedAndMadeAgain) {
  using Model = std::vector<std::pair<std::string, std::vector<std::string>>>;
  Model model;
  std::string text;
  for (int i = 0; i < 300; ++i) {
    model.push_back({"R" + std::to_string(i), {}});
    text += "[R" + std::to_string(i) + "]\n";
    // Section i gets i % 130 + 1 items, so sizes from 1 to 130 occur: R129 has 130 items and R130
    // has one.
    for (int k = 0; k <= i % 130; ++k) {
      const std::string item = "k" + std::to_string(k) + "=" + std::to_string(i);
      text += item + "\n";
      model.back().second.push_back(item);
    }
  }
  // Captures the model by reference, so each call describes the model as it stands then.
  auto expected = [&model] {
    std::string out;
    for (const auto& s : model) {
      out += "[" + s.first + "];";
      for (const std::string& item : s.second) out += item + ";";
      out += "|";
    }
    return out;
  };
  IniTextPtr doc = Parse(text);
  ASSERT_EQ(Dump(doc.get()), expected());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Rounds 0 and 2 take the even sections and round 1 the odd ones. All removals come before the
    // first addition, so there is a large stock of free room when the sections are made again.
    for (int i = round; i < 300; i += 2) {
      const std::string name = "R" + std::to_string(i);
      ASSERT_EQ(DeleteSection(doc.get(), name.c_str()), 1);
      model.erase(std::find_if(model.begin(), model.end(),
                               [&name](const auto& s) { return s.first == name; }));
    }
    for (int i = round; i < 300; i += 2) {
      const std::string name = "R" + std::to_string(i);
      model.push_back({name, {}});
      // The offset of 37 per round changes the sizes: R2 is made with 3 items in round 0 and with
      // 77 in round 2, as (2 + 74) % 130 is 76. Room left by a section of one size thus meets
      // requests of another.
      for (int k = 0; k <= (i + 37 * round) % 130; ++k) {
        const std::string item = "n" + std::to_string(k);
        ASSERT_EQ(SetUnsigned(doc.get(), name.c_str(), item.c_str(), static_cast<std::uint32_t>(k)),
                  1);
        model.back().second.push_back(item + "=" + std::to_string(k));
      }
    }
    ASSERT_EQ(Dump(doc.get()), expected());
  }
  std::string again = "[R7]\nx=1\n";
  std::FILE* stream = fmemopen(&again[0], again.size(), "rb");
  // A read into a document with much removed and added content has to drop all of it, including
  // the sections the setters made; R7 comes back with just its one new item.
  ASSERT_EQ(ReadStream(doc.get(), stream), 0);
  std::fclose(stream);
  // Additions right after the second read would show room that is still booked from before it, as
  // damaged names or values in the last comparison.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(SetUnsigned(doc.get(), ("T" + std::to_string(i)).c_str(), "v", 1), 1);
  }
  std::string after = "[R7];x=1;|";
  for (int i = 0; i < 50; ++i) after += "[T" + std::to_string(i) + "];v=1;|";
  EXPECT_EQ(Dump(doc.get()), after);
}

// A merge can leave two items of one name; removing the first finds the other.
TEST(IniTextSet, RemovingTheFirstOfTwoItemsOfOneName) {
  std::string text = "[S]\nKey=first\n";
  for (int i = 0; i < 20; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  text += "Key Line0001=a\nKey Line0002=b\n";
  IniTextPtr doc = Parse(text);
  // Key, the 20 fillers and the joined Key make 22. The two pieces carry other names while
  // reading, so they do not replace the first Key, and the joining afterwards does not fold equal
  // names.
  ASSERT_EQ(CountItems(doc.get(), "S"), 22);
  const char* raw = nullptr;
  ASSERT_EQ(GetRawValue(doc.get(), "S", "Key", &raw), 1);
  EXPECT_STREQ(raw, "first");
  ASSERT_EQ(DeleteItem(doc.get(), "S", "key"), 1);
  ASSERT_EQ(GetRawValue(doc.get(), "S", "Key", &raw), 1);
  // The first Key is gone, and the lookup must now lead to the one behind the fillers, not report
  // the name as missing.
  EXPECT_STREQ(raw, "ab");
  ASSERT_EQ(DeleteItem(doc.get(), "S", "key"), 1);
  EXPECT_EQ(HasItem(doc.get(), "S", "Key"), 0);
  EXPECT_EQ(CountItems(doc.get(), "S"), 20);
}

// The section named exactly "(null)" is written without a header; setters
// store into it only where the lines read back into it: leading the file, in
// a document that reads leniently.
TEST(IniTextSet, HeaderlessSection) {
  const struct {
    const char* reason;
    const char* text;
    unsigned options;
    const char* section;
    int result;
  } cases[] = {
      {"after other sections", "[A]\nx=1\n", kIniReadDefault, "(null)", kIniEmptyName},
      {"trimmed name after other sections", "[A]\nx=1\n", kIniReadDefault, " (null) ",
       kIniEmptyName},
      {"lenient, after other sections", "[A]\nx=1\n", kIniReadDefault | kIniReadLenient, "(null)",
       kIniEmptyName},
      {"first, but the items would be dropped on reading", "", kIniReadDefault, "(null)",
       kIniEmptyName},
      {"other letter case gets a header", "[A]\nx=1\n", kIniReadDefault, "(NULL)", 1},
      {"first in a lenient document", "", kIniReadDefault | kIniReadLenient, "(null)", 1},
      {"leading items of a lenient file", "y=2\n[A]\nx=1\n", kIniReadDefault | kIniReadLenient,
       "(NULL)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    IniTextPtr doc = Parse(c.text, c.options);
    const int sections = CountSections(doc.get());
    ASSERT_EQ(SetRawValue(doc.get(), c.section, "k", "v", IniQuote::None), c.result);
    EXPECT_EQ(SetText(doc.get(), c.section, "k", "v"), c.result);
    EXPECT_EQ(SetFlag(doc.get(), c.section, "k", true), c.result);
    EXPECT_EQ(SetUnsigned(doc.get(), c.section, "k", 7), c.result);
    if (c.result != 1) {
      // A refused store leaves no trace, so the later calls in the row meet the same document as
      // the first.
      EXPECT_EQ(CountSections(doc.get()), sections);
      EXPECT_EQ(FindSection(doc.get(), c.section), 0);
      continue;
    }
    std::string file;
    for (const std::string& line : Lines(doc.get())) file += line + "\n";
    // Read back under the options of the first read, as a strict reader would drop the leading
    // items that have no header.
    IniTextPtr back = Parse(file, c.options);
    std::uint32_t n = 0;
    EXPECT_EQ(GetUnsigned(back.get(), c.section, "k", &n), 1) << file;
    // The four setters wrote to the same item one after the other, so the value of the last one,
    // 7, is left.
    EXPECT_EQ(n, 7u);
    // If the headerless lines were written behind the section A, the reader would add them to it,
    // and k would turn up here.
    EXPECT_EQ(HasItem(back.get(), "A", "k"), 0) << file;
  }
}

TEST(IniTextRead, DuplicatesInLargeSections) {
  std::string text = "[S]\n";
  for (int i = 0; i < 200; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  // Repeats every 7th item with a capital K, 29 of them. Each takes the new value but keeps its
  // place and its first spelling, which the checks by position below confirm with the small k.
  for (int i = 0; i < 200; i += 7) text += "K" + std::to_string(i) + "=again\n";
  for (int i = 0; i < 100; ++i)
    text += "[s" + std::to_string(i) + "]\nx=" + std::to_string(i) + "\n";
  for (int i = 0; i < 100; ++i)
    text += "[S" + std::to_string(i) + "]\ny=" + std::to_string(i) + "\n";
  IniTextPtr doc = Parse(text);
  // S and the 100 sections s0 to s99 make 101. The second batch differs from the first in letter
  // case alone and joins it, which is why s42 ends with two items, x and y.
  EXPECT_EQ(CountSections(doc.get()), 101);
  EXPECT_EQ(CountItems(doc.get(), "S"), 200);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const std::string item = "k" + std::to_string(i);
    const char* raw = nullptr;
    ASSERT_EQ(GetRawValue(doc.get(), "S", item.c_str(), &raw), 1);
    EXPECT_EQ(std::string(raw), i % 7 == 0 ? "again" : std::to_string(i));
    const char* name = nullptr;
    ASSERT_EQ(ItemNameAt(doc.get(), "S", static_cast<std::uint32_t>(i + 1), &name), 1);
    EXPECT_EQ(std::string(name), item);
  }
  EXPECT_EQ(CountItems(doc.get(), "s42"), 2);
}

TEST(IniTextWrite, WriteOptions) {
  IniTextPtr doc = Parse("[A]\nx=1\n");
  const struct {
    int breakCharacter;
    int result;
  } cases[] = {{0, 1},
               {1, 1},
               {127, 1},
               {128, kIniBadBreakCharacter},
               {255, kIniBadBreakCharacter},
               {-1, kIniBadBreakCharacter},
               {-128, kIniBadBreakCharacter}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.breakCharacter);
    // Sets a known state before each try. A width of 2 leaves no room for the value, so an
    // accepted call shows as kIniNoRoomForValue, while a refused one must leave the width, the
    // break character and the flags all untouched and the line reads "x = 1".
    ASSERT_EQ(SetWriteOptions(doc.get(), kIniNoLineLimit, 0, kIniWriteSpacedSeparator), 1);
    EXPECT_EQ(SetWriteOptions(doc.get(), 2, c.breakCharacter, 0), c.result);
    int rc = 0;
    const std::vector<std::string> lines = Lines(doc.get(), &rc);
    if (c.result == 1) {
      EXPECT_EQ(rc, kIniNoRoomForValue);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(lines, (std::vector<std::string>{"[A]", "x = 1", ""}));
    }
  }
}

TEST(IniTextWrite, LineLayout) {
  // Flags and numbers are written bare, texts in double quotes with their inner quotes escaped,
  // and a blank line closes each section, the last one too.
  const std::vector<std::string> configFile = {
      "[Default]", "Enabled = True", "Port = 80", "", "[Hosts]", "Host1 = \"www \\\"one\\\"\"", ""};
  IniTextPtr doc(CreateIniText());
  ASSERT_EQ(SetFlag(doc.get(), "Default", "Enabled", true), 1);
  ASSERT_EQ(SetUnsigned(doc.get(), "Default", "Port", 80), 1);
  ASSERT_EQ(SetText(doc.get(), "Hosts", "Host1", "www \"one\""), 1);
  ASSERT_EQ(SetWriteOptions(doc.get(), kIniNoLineLimit, 0, kIniWriteDefault), 1);
  EXPECT_EQ(Lines(doc.get()), configFile);

  ASSERT_EQ(SetWriteOptions(doc.get(), kIniNoLineLimit, 0, 0), 1);
  EXPECT_EQ(Lines(doc.get()),
            (std::vector<std::string>{"[Default]", "Enabled=True", "Port=80", "", "[Hosts]",
                                      "Host1=\"www \\\"one\\\"\"", ""}));
}

TEST(IniTextWrite, SparseBlankLines) {
  // Sections from the file keep no blank lines; new ones are set apart.
  IniTextPtr doc = Parse("x=0\n[A]\na=1\n[B]\nb=2\n", kIniReadLenient);
  ASSERT_EQ(SetUnsigned(doc.get(), "C", "c", 3), 1);
  ASSERT_EQ(SetUnsigned(doc.get(), "D", "d", 4), 1);
  ASSERT_EQ(SetWriteOptions(doc.get(), kIniNoLineLimit, 0, kIniWriteSparseBlankLines), 1);
  // A blank line stands before C and before D because the setters made them, and one ends the
  // output. Between the sections that came from the text there is none.
  EXPECT_EQ(Lines(doc.get()), (std::vector<std::string>{"x=0", "[A]", "a=1", "[B]", "b=2", "",
                                                        "[C]", "c=3", "", "[D]", "d=4", ""}));
  ASSERT_EQ(SetWriteOptions(doc.get(), kIniNoLineLimit, 0, 0), 1);
  EXPECT_EQ(Lines(doc.get()), (std::vector<std::string>{"x=0", "", "[A]", "a=1", "", "[B]", "b=2",
                                                        "", "[C]", "c=3", "", "[D]", "d=4", ""}));
  // Only the name "(null)" in exactly that spelling loses its header.
  IniTextPtr other(CreateIniText());
  ASSERT_EQ(SetUnsigned(other.get(), "(NULL)", "n", 1), 1);
  ASSERT_EQ(SetWriteOptions(other.get(), kIniNoLineLimit, 0, 0), 1);
  EXPECT_EQ(Lines(other.get()), (std::vector<std::string>{"[(NULL)]", "n=1", ""}));
}

// The width covers the whole line with name, separator and quotes; break character 0 means that a
// value is cut by length alone.
struct SplitCase {
  const char* reason;
  int width;
  int breakCharacter;
  IniQuote quote;
  std::string value;
  std::vector<std::string> lines;
  int result;
};

TEST(IniTextWrite, LongValues) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  // "Key Line0001 = " has 15 bytes, so width 30 leaves 15 for the value, or 13 inside quotes, and
  // width 14 leaves none. An unsplit "Key = " and 30 bytes fit into 36 exactly. At width 27 the
  // window is 12 bytes, and the cut falls after the last break character in it: "alpha,beta,g" is
  // cut to "alpha,beta,". Without one the full 12 bytes go out. A rest that fits is written whole,
  // such as "yz,a".
  const SplitCase cases[] = {
      {"budget 13 with quotes",
       30,
       0,
       IniQuote::Double,
       thirty,
       {"[S]", "Key Line0001 = \"abcdefghijklm\"", "Key Line0002 = \"nopqrstuvwxyz\"",
        "Key Line0003 = \"0123\"", ""},
       0},
      {"budget 15 without quotes",
       30,
       0,
       IniQuote::None,
       thirty,
       {"[S]", "Key Line0001 = abcdefghijklmno", "Key Line0002 = pqrstuvwxyz0123", ""},
       0},
      {"fits exactly", 36, 0, IniQuote::None, thirty, {"[S]", "Key = " + thirty, ""}, 0},
      {"one byte over",
       35,
       0,
       IniQuote::None,
       thirty,
       {"[S]", "Key Line0001 = " + thirty.substr(0, 20), "Key Line0002 = " + thirty.substr(20), ""},
       0},
      {"no room", 14, 0, IniQuote::None, thirty, {"[S]"}, kIniNoRoomForValue},
      {"short value fits at width 14",
       14,
       0,
       IniQuote::None,
       "short",
       {"[S]", "Key = short", ""},
       0},
      {"break character",
       27,
       ',',
       IniQuote::None,
       "alpha,beta,gamma,delta,epsilon",
       {"[S]", "Key Line0001 = alpha,beta,", "Key Line0002 = gamma,delta,",
        "Key Line0003 = epsilon", ""},
       0},
      {"no break character in reach",
       27,
       ',',
       IniQuote::None,
       "abcdefghijklmnopqrstuvwxyz,a",
       {"[S]", "Key Line0001 = abcdefghijkl", "Key Line0002 = mnopqrstuvwx", "Key Line0003 = yz,a",
        ""},
       0},
      {"break character at the window's end",
       27,
       ',',
       IniQuote::None,
       "abcdefghijk,lmnopqrstuvwxyz",
       {"[S]", "Key Line0001 = abcdefghijk,", "Key Line0002 = lmnopqrstuvw", "Key Line0003 = xyz",
        ""},
       0},
      {"break character as first byte",
       27,
       ',',
       IniQuote::None,
       ",bcdefghijklmnopqrstuvwxyz",
       {"[S]", "Key Line0001 = ,", "Key Line0002 = bcdefghijklm", "Key Line0003 = nopqrstuvwxy",
        "Key Line0004 = z", ""},
       0},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.reason);
    IniTextPtr doc(CreateIniText());
    ASSERT_EQ(SetRawValue(doc.get(), "S", "Key", c.value.c_str(), c.quote), 1);
    ASSERT_EQ(SetWriteOptions(doc.get(), c.width, c.breakCharacter, kIniWriteDefault), 1);
    int rc = 1;
    // When there is no room, the lines before the item have already reached the sink; the row for
    // width 14 ends with just the header.
    EXPECT_EQ(Lines(doc.get(), &rc), c.lines);
    EXPECT_EQ(rc, c.result);
  }
}

TEST(IniTextWrite, ManyPiecesAndTheirNumbers) {
  IniTextPtr doc(CreateIniText());
  ASSERT_EQ(SetRawValue(doc.get(), "S", "K", std::string(10001, 'v').c_str(), IniQuote::None), 1);
  // The budget counts the separator as " = " although these flags write "=": "K Line0001 = " takes
  // 13 of the 14 bytes, which leaves one.
  ASSERT_EQ(SetWriteOptions(doc.get(), 14, 0, 0), 1);  // one byte per piece
  const std::vector<std::string> lines = Lines(doc.get());
  // The header, 10001 pieces and the closing blank line. With the header at index 0, the index of
  // a line equals its piece number.
  ASSERT_EQ(lines.size(), 10003u);
  EXPECT_EQ(lines[1], "K Line0001=v");
  EXPECT_EQ(lines[9999], "K Line9999=v");
  // Numbers are padded to four digits and simply grow longer after 9999, while a piece still
  // carries one byte.
  EXPECT_EQ(lines[10000], "K Line10000=v");
  EXPECT_EQ(lines[10001], "K Line10001=v");
}

// What the writer splits, the reader joins again.
TEST(IniTextWrite, SplitValuesReadBack) {
  const std::string value = "one,two,three,four,five,six,seven,eight,nine,ten,eleven,twelve";
  // At width 18 the prefix of 15 bytes leaves 3 for a piece, and just 1 with quotes. The value has
  // 62 bytes, so from width 74 on the line fits whole and the loop covers the unsplit case too.
  for (int width = 18; width < 90; width += 7) {
    for (int breakCharacter : {0, static_cast<int>(',')}) {
      for (IniQuote quote : {IniQuote::None, IniQuote::Double, IniQuote::Single}) {
        SCOPED_TRACE(testing::Message()
                     << width << " " << breakCharacter << " " << static_cast<int>(quote));
        IniTextPtr doc(CreateIniText());
        ASSERT_EQ(SetRawValue(doc.get(), "S", "Key", value.c_str(), quote), 1);
        // An item without a tag directly behind the pieces. It has to end the run and stay apart,
        // which the count of 2 checks together with the absence of a leftover piece.
        ASSERT_EQ(SetRawValue(doc.get(), "S", "After", "x", IniQuote::None), 1);
        ASSERT_EQ(SetWriteOptions(doc.get(), width, breakCharacter, kIniWriteDefault), 1);
        std::string file;
        for (const std::string& line : Lines(doc.get())) file += line + "\n";
        // Each piece is written in its own quotes, so both kinds must be stripped on reading, or
        // the marks would end up inside the joined value.
        IniTextPtr back = Parse(file, kIniReadStripDoubleQuotes | kIniReadStripSingleQuotes);
        const char* raw = nullptr;
        ASSERT_EQ(GetRawValue(back.get(), "S", "Key", &raw), 1);
        EXPECT_EQ(std::string(raw), value);
        EXPECT_EQ(CountItems(back.get(), "S"), 2);
      }
    }
  }
}

// Lets the first line pass and answers the second with a value that EmitLines has to hand back
// unchanged, without calling the sink again.
int StopAtSecond(void* context, const char*, std::size_t) {
  int* calls = static_cast<int*>(context);
  return ++*calls == 2 ? -77 : 0;
}

TEST(IniTextWrite, SinkStopsTheOutput) {
  IniTextPtr doc = Parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
  int calls = 0;
  EXPECT_EQ(EmitLines(doc.get(), StopAtSecond, &calls), -77);
  EXPECT_EQ(calls, 2);
}

// A headerless "(null)" section without items makes an empty first line,
// handed to the sink before any other output.
TEST(IniTextWrite, EmptyFirstLine) {
  // The header in the text makes a real section of that name. It is written back as its closing
  // blank line alone, so that line opens the output.
  IniTextPtr doc = Parse("[(null)]\n[A]\nx=1\n");
  ASSERT_EQ(SetWriteOptions(doc.get(), 80, 0, 0), 1);
  int rc = 1;
  EXPECT_EQ(Lines(doc.get(), &rc), (std::vector<std::string>{"", "[A]", "x=1", ""}));
  EXPECT_EQ(rc, 0);
}

TEST(IniTextWrite, Streams) {
  IniTextPtr doc = Parse("[A]\nx=1\n");
  const struct {
    const char* reason;
    unsigned flags;
    std::string bytes;
  } cases[] = {
      {"defaults", kIniWriteDefault, "[A]\nx = 1\n\n"},
      {"byte-order mark", kIniWriteByteOrderMark, "\xEF\xBB\xBF[A]\nx=1\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_EQ(SetWriteOptions(doc.get(), 80, 0, c.flags), 1);
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    EXPECT_EQ(WriteStream(doc.get(), stream), 0);
    // A memory stream sets buffer and size when it is flushed or closed, so they can be read just
    // after this. The buffer then belongs to the test, which frees it.
    std::fclose(stream);
    EXPECT_EQ(std::string(buffer, size), c.bytes);
    std::free(buffer);
  }
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // The device accepts being opened and fails on writing. So few bytes can sit in the stream's
  // buffer, so the failure has to be brought out before WriteStream returns, not left to fclose.
  EXPECT_EQ(WriteStream(doc.get(), full), kIniWriteFailed);
  std::fclose(full);
}

// An item the line width cannot split stops the output with -2; the stream
// then holds the byte-order mark and every line before that item, at any
// size of the document (below and above the writer's 64 KiB pieces).
TEST(IniTextWrite, StreamStopsAtTheItemThatCannotBeSplit) {
  for (std::size_t count : {3u, 2000u, 5000u}) {
    SCOPED_TRACE(count);
    std::string text = "[A]\n";
    for (std::size_t i = 0; i < count; ++i)
      text += "k" + std::to_string(i) + "=vvvvvvvvvvvvvvvvvv\n";
    // The name alone has 60 bytes, and " Line0001 = " adds 12, which is more than the width of 70
    // before a single byte of the value. The item after it must not appear in the output.
    text += std::string(60, 'n') + "=" + std::string(100, 'x') + "\nafter=1\n";
    IniTextPtr doc = Parse(text);
    ASSERT_EQ(SetWriteOptions(doc.get(), 70, 0, kIniWriteByteOrderMark), 1);
    int rc = 0;
    std::string expected = "\xEF\xBB\xBF";
    // The wanted bytes come from EmitLines under the same options, so the two ways of writing are
    // held to the same stopping point.
    for (const std::string& line : Lines(doc.get(), &rc)) expected += line + "\n";
    ASSERT_EQ(rc, kIniNoRoomForValue);
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    EXPECT_EQ(WriteStream(doc.get(), stream), kIniNoRoomForValue);
    std::fclose(stream);
    const std::string written(buffer, size);
    std::free(buffer);
    // Makes sure the comparison is not between two short texts: with 5000 items more than 100000
    // bytes must have been written, well over one 64 KiB piece.
    EXPECT_GT(written.size(), 20 * count);
    // Compared inside EXPECT_TRUE, so a failure prints two sizes and not two texts of that length.
    EXPECT_TRUE(written == expected)
        << written.size() << " bytes written, " << expected.size() << " expected";
  }
}

TEST(IniTextWrite, WritingLeavesTheDocument) {
  IniTextPtr doc = Parse("[A]\nLong=\"" + std::string(300, 'x') + "\"\n");
  SetWriteOptions(doc.get(), 40, 0, kIniWriteDefault);
  // At width 40 the prefix of 16 bytes and two quotes leave 22 per piece, so the 300 bytes go out
  // as 14 lines. The split exists in the output alone: the document still holds one item with the
  // whole value.
  Lines(doc.get());
  const char* raw = nullptr;
  ASSERT_EQ(GetRawValue(doc.get(), "A", "Long", &raw), 1);
  EXPECT_EQ(std::string(raw), std::string(300, 'x'));
  EXPECT_EQ(CountItems(doc.get(), "A"), 1);
}

}  // namespace
}  // namespace zorv::ini
