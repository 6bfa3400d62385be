// IniText: an INI document held in memory, read from byte streams or files,
// queried and changed by section and item name, and written back safely.
// The caller owns each document it creates; a document has no locks and is
// used by one thread at a time (lookups too: they update the section cache),
// separate documents are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace zorv::ini {

// ---------------------------------------------------------------------------
// Status values
//
// Lookups return 1 for found and 0 for not present (section or item missing,
// or for the typed lookups a blank value). Setters and option setters return
// 1 for done. Reading and writing return 0 for success. A negative value is
// always one of the result codes below.
// ---------------------------------------------------------------------------
constexpr int kIniSeekFailed = -1;           // repositioning after the byte-order-mark check failed
constexpr int kIniNoRoomForValue = -2;       // the line width leaves no room for a split value
constexpr int kIniUnsupportedEncoding = -3;  // UTF-16 or UTF-32 byte-order mark
constexpr int kIniEmptyName = -6;            // empty, blank or unwritable section or item name
constexpr int kIniNoMemory = -12;            // out of memory
constexpr int kIniNotWritable = -13;  // target not writable / not creatable, or rename failed
constexpr int kIniNoPath = -22;       // no path, empty path, or file to read does not exist
constexpr int kIniWriteFailed = -28;  // writing, flushing or syncing the output failed
constexpr int kIniOpenForReadFailed = -5001;   // file exists but cannot be opened for reading
constexpr int kIniReadFailed = -5002;          // reading from the input stream failed
constexpr int kIniTempFileFailed = -5003;      // the temporary file cannot be created
constexpr int kIniOpenForWriteFailed = -5004;  // the output file cannot be opened for writing
constexpr int kIniBadBreakCharacter = -5021;   // break character outside 0..127
constexpr int kIniNotUnsigned = -5022;         // value is not an unsigned 32-bit number
constexpr int kIniNotFlag = -5024;             // value is neither "True" nor "False"

// ---------------------------------------------------------------------------
// Read options (bits; a new document has kIniReadStripDoubleQuotes)
// ---------------------------------------------------------------------------
// An item line with an empty value is stored; without it such a line is ignored.
constexpr unsigned kIniReadKeepEmptyValues = 1;
// A value of two or more characters enclosed in double quotes loses them and
// the item gets the double-quote mark.
constexpr unsigned kIniReadStripDoubleQuotes = 2;
// The same for single quotes, tried when the double quotes were not stripped.
constexpr unsigned kIniReadStripSingleQuotes = 4;
// ":" and ":=" also separate name and value; items before the first header go
// into a section named "(null)".
constexpr unsigned kIniReadLenient = 8;
constexpr unsigned kIniReadDefault = kIniReadStripDoubleQuotes;

// ---------------------------------------------------------------------------
// Write options: line width (default 80, -1 = no limit), break character
// (default 0 = none) and these flag bits (default kIniWriteDefault).
// ---------------------------------------------------------------------------
constexpr unsigned kIniWriteByteOrderMark = 1;  // output starts with EF BB BF
constexpr unsigned kIniWriteViaTemporary = 2;   // WriteFile writes a temporary file and renames it
constexpr unsigned kIniWriteUniqueTemporary =
    4;  // with 2: unique temporary name in the target's directory
constexpr unsigned kIniWriteSpacedSeparator = 8;  // " = " between name and value instead of "="
constexpr unsigned kIniWriteSparseBlankLines =
    16;                                    // blank lines only around sections made by setters
constexpr unsigned kIniWriteSync = 32;     // flush and fsync the file before closing it
constexpr unsigned kIniWriteDefault = 46;  // 2 | 4 | 8 | 32
constexpr int kIniNoLineLimit = -1;

// How the writer encloses a value: the mark is written before and after it.
enum class IniQuote : char { None = 0, Double = '"', Single = '\'' };

// ---------------------------------------------------------------------------
// Names
//
// Section and item names are matched by one rule everywhere (lookups, the
// reader's duplicate rules and the setters): white space (C locale) at the
// start and end of either name is ignored and ASCII letters are compared
// without regard to case; bytes from 128 up compare as they are. "hosts " finds
// section "Hosts"; "Ho sts" does not. A null name pointer finds nothing.
// ---------------------------------------------------------------------------

struct IniText;

// Every operation below requires a document made by CreateIniText (never null).

// Creates an empty document with the default options. Returns nullptr only
// when memory runs out.
IniText* CreateIniText();
// Releases the document with all its sections, items and buffers; null is fine.
void DisposeIniText(IniText* document);

struct IniTextDeleter {
  void operator()(IniText* document) const { DisposeIniText(document); }
};
using IniTextPtr = std::unique_ptr<IniText, IniTextDeleter>;

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Stores the read option bits (other bits have no effect). Returns 1.
int SetReadOptions(IniText* document, unsigned flags);

// Replaces the document's content with the text of the stream (open for
// reading), read from its current position to its end. Returns
//    0      success;
//   -3      the input starts with FF FE or FE FF (UTF-16, and UTF-32 in either
//           order): nothing is read and the document is unchanged;
//   -1      the stream cannot be repositioned after the first (up to four)
//           bytes were inspected, e.g. a pipe: the document is unchanged;
//   -5002   a read error; the document keeps what was read before it;
//   -12     out of memory; likewise.
// A leading UTF-8 byte-order mark EF BB BF is skipped: the stream is moved
// back to the byte after it (or to the first byte inspected) and read from
// there, so the stream must be seekable.
//
// Text rules: lines end at LF, CR or NUL, and a different one of these right
// after a line end belongs to it (CR LF, LF CR, CR NUL, ... end one line).
// Lines may be of any length, the last line needs no line end, and no byte
// value is an error: a line that is neither a comment (first non-blank ";"),
// a header ("[" name "]", anything after "]" ignored) nor an item
// (name "=" value) is ignored, as are headers without "]" or with a blank
// name, items with a blank name, and items with an empty value (unless
// kIniReadKeepEmptyValues). Names and values are trimmed. Items before the
// first header are ignored unless kIniReadLenient. A repeated header reopens
// its section; a repeated item (same section, matching name) keeps its first
// position and takes the later value.
//
// After the last line, runs of items named "<base> Line<digits>" are merged:
// a run starts at an item whose number is 1 and takes the directly following
// tagged items whose number is not 1; the first item becomes "<base>" with
// the concatenated values, its quote mark kept. Base names are not compared.
int ReadStream(IniText* document, std::FILE* stream);

// Opens the file as raw bytes and reads it with ReadStream; the file is closed
// in every case. Returns ReadStream's result (-5002 for a directory), or
//   -22     null or empty path, or the file does not exist;
//   -5001   the file exists but cannot be opened for reading.
int ReadFile(IniText* document, const char* path);

// ---------------------------------------------------------------------------
// Lookups. A lookup in a missing section behaves like one of a missing item.
// Returned text pointers are never set when the result is not 1.
// ---------------------------------------------------------------------------

// 1 if the section exists, else 0. Remembers the section found, so repeated
// lookups of the same section are cheap.
int FindSection(const IniText* document, const char* section);

// 1 and *value pointing at the stored raw value (valid until that item is
// changed or removed, or the document is read into or disposed of); 0 if
// the item is missing.
int GetRawValue(const IniText* document, const char* section, const char* item, const char** value);

// 1 and *text pointing at the raw value decoded: "\\" gives a backslash,
// "\n" a line feed, "\t" a tab, "\x" with two hexadecimal digits (either case)
// that byte; a backslash before any other character is dropped, a trailing
// backslash gives nothing, and "\x" not followed by two hexadecimal digits
// gives "x" followed by the characters as they are. A "\x00" ends the text
// early for the caller. The text lives in the document's buffer and is valid
// until the next GetText on this document; a buffer large enough is reused
// without allocating. Returns 0 if the item is missing, -12 when memory runs
// out (*text unchanged).
int GetText(IniText* document, const char* section, const char* item, const char** text);

// 1 and *value true for "True", false for "False" (matched like names: any
// letter case, blanks around ignored); 0 if the item is missing or its value
// is blank; -5024 for any other text.
int GetFlag(const IniText* document, const char* section, const char* item, bool* value);

// 1 and *value for optional blanks, an optional "+", decimal digits up to
// 4294967295, optional blanks; 0 if the item is missing or blank; -5022 for
// anything else (including "-0", "+ 5", "12ab" and values above 4294967295).
int GetUnsigned(const IniText* document, const char* section, const char* item,
                std::uint32_t* value);

// The number of items of the section; 0 if it does not exist.
int CountItems(const IniText* document, const char* section);

// For index 1..CountItems: 1 and *name pointing at the item's name (document
// order; valid like GetRawValue's value); 0 for any other index or a missing
// section.
int ItemNameAt(const IniText* document, const char* section, std::uint32_t index,
               const char** name);

// 1 if the item exists, else 0.
int HasItem(const IniText* document, const char* section, const char* item);

// The number of sections.
int CountSections(const IniText* document);

// For index 1..CountSections: 1 and *name pointing at the section's name
// (document order); 0 otherwise.
int SectionNameAt(const IniText* document, std::uint32_t index, const char** name);

// ---------------------------------------------------------------------------
// Changing the document (in memory only; nothing reaches the disk before
// WriteStream or WriteFile)
// ---------------------------------------------------------------------------

// Stores the write options: lineWidth (kIniNoLineLimit for none; 0 and values
// below -1 make every item line too long), breakCharacter (0 for none, else a
// character after which long values are preferably split) and the
// kIniWrite* flags. Returns 1; -5021 if breakCharacter, taken as unsigned, is
// above 127 (nothing changes).
int SetWriteOptions(IniText* document, int lineWidth, int breakCharacter, unsigned flags);

// Stores value (null counts as empty) as the item's raw value, with white
// space at both ends removed and the given quote mark, without escaping. A
// missing section is created and appended after the others; a missing item is
// appended to its section; names are stored trimmed. Returns 1;
//   -6      section or item name null, empty or blank, or a name the written
//           file could not hold: a line feed or carriage return inside
//           either name, "]" in the section name, "=" in the item name, or
//           an item name starting with ";" or "[" (nothing is created);
//   -6      also for the section named exactly "(null)" (after trimming; or
//           an existing one found under another letter case), which is
//           written without a header: its items would read back into the
//           section before them. Accepted only where they read back into
//           it: as the document's first section (existing, or created in an
//           empty document) while the read options hold kIniReadLenient;
//   -12     out of memory (a section created by this call is removed again).
// A raw value containing a line feed breaks the written line structure.
int SetRawValue(IniText* document, const char* section, const char* item, const char* value,
                IniQuote quote);

// Escapes text (null counts as empty) and stores it with SetRawValue and the
// double-quote mark: tab -> \t, line feed -> \n, '"' -> \", backslash -> \\,
// other bytes 1..31 and 127 -> \x and two lower-case hex digits. As the
// escaping comes first, only spaces at either end are trimmed away; a tab,
// line feed or other control character there is kept. GetText returns that text again. Results as
// SetRawValue.
int SetText(IniText* document, const char* section, const char* item, const char* text);

// Stores "True" or "False" without quote mark. Results as SetRawValue.
int SetFlag(IniText* document, const char* section, const char* item, bool value);

// Stores the number in decimal without quote mark. Results as SetRawValue.
int SetUnsigned(IniText* document, const char* section, const char* item, std::uint32_t value);

// 1 if the item was removed; 0 if the section or the item does not exist.
// Removing many items or sections one after another costs time linear in
// their number (positions are renumbered lazily, on the next ItemNameAt or
// SectionNameAt).
int DeleteItem(IniText* document, const char* section, const char* item);

// 1 if the section was removed with all its items; 0 if it does not exist.
int DeleteSection(IniText* document, const char* section);

// ---------------------------------------------------------------------------
// Writing (never changes the document)
// ---------------------------------------------------------------------------

// Receives one output line without line end: `line` is NUL-terminated, holds
// `length` bytes and is valid during the call only. Returns 0 to go on or a
// negative code to stop.
using IniLineSink = int (*)(void* context, const char* line, std::size_t length);

// Hands the document's text to sink line by line. Each section gives its
// header "[name]" (none for a section named exactly "(null)"), one line per
// item (name, separator "=" or " = ", value enclosed in its quote mark), and
// blank lines as the flags say. An item line longer than the line width is
// split into lines "<name> Line0001", "<name> Line0002", ... of at most
// width - name length - 12 (- 2 with a quote mark) value bytes each, cut
// after the last break character that fits when one is set. Returns 0; the
// first negative sink result (output stops there); -2 if the width leaves no
// room for a piece of a value that must be split (output stops at that item);
// -12 when memory runs out.
int EmitLines(const IniText* document, IniLineSink sink, void* context);

// Writes the byte-order mark (with kIniWriteByteOrderMark), every line of
// EmitLines followed by one LF, and flushes the stream (open for writing). Returns 0; -28 if a
// write or the flush fails; -2 or -12 as EmitLines.
// Rule: the stream always gets exactly the lines EmitLines hands over before
// it stops, each with its LF, after the byte-order mark when asked: on -2
// or -12 the lines before the failing item are written and flushed as
// well (-28 instead when that write fails), at any document size.
int WriteStream(const IniText* document, std::FILE* stream);

// Writes the document to the file at path. With kIniWriteViaTemporary:
//   1. the target must be openable for reading and writing, or, if it does not
//      exist, creatable (the probe file is removed again);
//   2. a temporary file is made in the target's directory, named
//      "ini$$.TMP<pid>-" plus six unique characters with
//      kIniWriteUniqueTemporary (see IniTemporaryName.h),
//      else the target with its extension replaced by "TMP" ("a.ini" ->
//      "a.TMP", "a" -> "a.TMP", "a.TMP" -> "a.TMP.TMP");
//   3. the document is written there and, with kIniWriteSync, fsync'ed;
//   4. the target's previous permission bits, owner and group (as far as the
//      process may set them) go to the temporary file, which then replaces
//      the target by one rename. A new target gets mode 0644 with a unique
//      temporary file. Then the directory is fsync'ed so that the rename is
//      durable; a failure of that last step is not reported, as the data is
//      already in place.
//   On any failure the temporary file is removed and a previous target is left
//   byte for byte as it was.
// Without kIniWriteViaTemporary the target itself is truncated and written,
// and removed again if writing fails.
// Returns
//    0      success;
//   -22     null or empty path;
//   -13     step 1 failed, or the rename failed;
//   -5003   the unique temporary file cannot be created;
//   -5004   the file to write cannot be opened;
//   -28     writing, flushing, fsync or closing the file failed;
//   -2, -12 as EmitLines.
int WriteFile(const IniText* document, const char* path);

// Writes size bytes (no document: exactly these bytes) to the file at path
// by the steps of WriteFile under the write flags flags (kIniWriteViaTemporary,
// kIniWriteUniqueTemporary, kIniWriteSync as there). Returns what WriteFile
// returns but -2; -22 also for a null path.
int WriteFileBytes(const char* path, const char* bytes, std::size_t size, unsigned flags);

}  // namespace zorv::ini
