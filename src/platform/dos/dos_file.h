// The dos/ wing stands in for the DOS machine: file services and paths (dos_file,
// dos_path, same_file), the environment, clock and version (environment), the exit chain
// and signals (exit_chain, signals), memory (arena, arena_new, ems), running a program
// (program_exec) and the executable's integrity check (integrity).
//
// DOS file services: record files of a fixed size and text files, on host files found
// through the DOS path mapping. Failures are DOS run-time codes, mapped from errno here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

inline constexpr uint8_t kDosFileNotFound = 2;
inline constexpr uint8_t kDosPathNotFound = 3;
inline constexpr uint8_t kDosTooManyFiles = 4;
inline constexpr uint8_t kDosAccessDenied = 5;
inline constexpr uint8_t kDosSharingViolation = 32;  // never produced: Linux has no share locks
inline constexpr uint8_t kDosReadError = 100;
inline constexpr uint8_t kDosWriteError = 101;
inline constexpr uint8_t kDosFileNotOpen = 103;

// The one errno -> DOS code mapping. forWrite picks 101 over 100 for I/O errors.
uint8_t DosCodeFromErrno(int err, bool forWrite = false);

// How a file is opened in a directory that others may write. Read: a link there is followed
// only when it is the door's user's or the directory owner's. Own, for every file the door
// writes and for what it reads back of its own (the drop file): the same, and an existing
// file of another user there is not taken. A refused open fails as access denied (5).
enum class FileUse { Read, Own };
// After a failed open: why the rule above refused it (the file and its owner), or "".
std::string OpenRefusal(std::string_view dosName, FileUse use);

// Access part of a DOS open mode (low 3 bits): 0 read, 1 write, 2 read/write. The sharing
// bits never make an open wait or fail here. An open for writing is always FileUse::Own.
struct RecordFile {
  int fd = -1;
  uint32_t recordSize = 1;
};

uint8_t OpenRecordFile(RecordFile& f, std::string_view dosName, uint32_t recordSize, uint8_t mode,
                       FileUse use = FileUse::Read);
uint8_t CreateRecordFile(RecordFile& f, std::string_view dosName, uint32_t recordSize);
// Creates a file that does not exist yet, readable by its owner alone; an existing file or
// link is refused (5).
uint8_t CreateNewRecordFile(RecordFile& f, std::string_view dosName, uint32_t recordSize);
// Reads/writes whole records at the file position; a record that cannot be read whole is
// a short read (100).
uint8_t ReadRecords(RecordFile& f, void* buf, uint32_t count);
uint8_t WriteRecords(RecordFile& f, const void* buf, uint32_t count);
uint8_t SeekRecord(RecordFile& f, uint32_t record);
// Whole records in the file, and the record the next read returns.
uint8_t RecordCount(const RecordFile& f, uint32_t& count);
uint8_t RecordPosition(const RecordFile& f, uint32_t& position);
uint8_t FlushFile(RecordFile& f);  // fsync
// Takes the disk space for the file's first bytes now (its size grows to at least that), so
// that writing them later cannot run out of room; a file system that cannot reserve space
// ahead is left as it is. 101 when there is no room.
uint8_t ReserveSpace(RecordFile& f, uint64_t bytes);

// Reads a record file through a block buffer, so a scan of the file costs a few large
// reads instead of one read a record. Positioning drops the block, so every positioned
// read sees the file as it is now; reads that follow on one another read ever larger
// blocks (up to kReaderMaxBlock). A record that the file no longer holds whole (it shrank
// since it was opened) reads as all zero.
inline constexpr size_t kReaderMaxBlock = 64 * 1024;
struct RecordReader {
  RecordFile file;
  char* block = nullptr;     // kReaderMaxBlock bytes, mapped at the first read
  uint64_t blockStart = 0;   // record number of the block's first record
  uint32_t blockRecords = 0; // whole records in the block
  uint32_t next = 0;         // the record the next read returns
  size_t fillRecords = 0;    // records the next fill asks for
  bool grown = false;        // the block has used more than its first pages
};
uint8_t ReaderOpen(RecordReader& r, std::string_view dosName, uint32_t recordSize, uint8_t mode);
void ReaderSeek(RecordReader& r, uint32_t record);
// Gives the block's memory back when it has grown (the scan is over).
void ReaderRelease(RecordReader& r);
// The next record, in place: valid until the reader's next call. 0, or the DOS code of a
// failed read (then record is not set).
uint8_t ReaderNext(RecordReader& r, const uint8_t*& record);
// The next records in place, as many as the buffer holds from the next one on (at least one,
// at most `most`): count is set and the reader moves past them. Valid until its next call.
uint8_t ReaderNextRun(RecordReader& r, uint32_t most, const uint8_t*& records, uint32_t& count);
// The next record copied into record (recordSize bytes).
uint8_t ReaderRead(RecordReader& r, void* record);
uint8_t ReaderClose(RecordReader& r);
uint8_t CloseRecordFile(RecordFile& f);
uint8_t DeleteFile(std::string_view dosName);
// Replaces a file's contents whole: a temporary file beside the file (beside the target,
// when the name is a symbolic link that may be followed) is written, flushed, given the old
// mode and owner and renamed over it, so a failure leaves the old contents whole. Where the
// directory may not be written but the file may, the file is rewritten in place (write,
// truncate, fsync). The file is FileUse::Own.
uint8_t ReplaceFile(std::string_view dosName, const void* bytes, size_t size);
uint8_t RenameFile(std::string_view fromDos, std::string_view toDos);

// Text files: lines written with CR LF; reading accepts CR LF and LF, stops at the
// end-of-file mark 26, cuts lines to 255 characters and skips the rest of such a line.
struct TextFile {
  int fd = -1;
  bool output = false;
  std::string buffer;  // read-ahead or unwritten output
  size_t pos = 0;
  bool atEnd = false;
};

uint8_t TextOpenRead(TextFile& f, std::string_view dosName);
uint8_t TextCreate(TextFile& f, std::string_view dosName);
// Appending starts at the first 26 in the last 128 bytes, or at the end.
uint8_t TextAppend(TextFile& f, std::string_view dosName);
// False at the end of the file; a read failure is reported through error.
bool TextReadLine(TextFile& f, std::string& line, uint8_t& error);
uint8_t TextWrite(TextFile& f, std::string_view text);
uint8_t TextWriteLine(TextFile& f, std::string_view text);
uint8_t TextFlush(TextFile& f);
uint8_t TextClose(TextFile& f);

}  // namespace plat
