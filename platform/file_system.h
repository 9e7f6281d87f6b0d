// File service of the operating-system layer: descriptors, positioned and
// sequential transfers, sizes, times, folder listing and creation.
//
// Paths: both "/" and "\" separate components. Game data was prepared on a
// file system that ignores case, so when a path does not exist exactly it
// is resolved component by component, ignoring the case of A to Z, against
// cached folder listings (a listing is read again when it misses a name, so
// files made since are found). Components that exist in no case are kept
// as given, which is how new files and folders get their names.
//
// Descriptors: OpenFile returns a descriptor (>= 0) that the caller owns
// and gives back with CloseFile. A descriptor is used by one thread at a
// time; positioned transfers (ReadAt/WriteAt) do not move its position.
// Sharing follows the engine's open rules: a read-only open that shares
// reading may coexist with other such opens; every other open is exclusive
// while it lasts, in this process and in every process that opens through
// this service.
//
// Failures: calls return -1 (or false); LastFileError() then tells what
// went wrong on the calling thread, LastFileErrno() the system's number.
// A successful call leaves them as they were.
//
// Times are 100-ns units since 1601-01-01 UTC, as the engine's data expects.
// Listings are sorted by name ignoring case (then by bytes), so results
// built from listing order are the same on every file system.
#pragma once

#include <cstdint>
#include <vector>

namespace plat {

enum class FileError : std::uint8_t {
  None = 0,
  NotFound,          // the last component does not exist
  PathNotFound,      // a folder of the path does not exist
  AlreadyExists,
  SharingViolation,  // another open does not allow this one
  CorruptFile,       // the file's data or structure is damaged
  DeviceError,       // the device failed
  Other,
};

FileError LastFileError();
int LastFileErrno();
// The error class of a system error number (0 gives None).
FileError ClassifyErrno(int error);

enum class FileCreate : std::uint8_t {
  OpenExisting,      // fails when missing
  OpenAlways,        // creates when missing
  TruncateExisting,  // fails when missing; needs write access
  CreateAlways,      // creates or truncates
};

struct FileOpenMode {
  bool read = false;
  bool write = false;
  bool shareRead = false;  // let other shared readers open it meanwhile
  FileCreate create = FileCreate::OpenExisting;
};

// -1 on failure. Folders are not opened (Other). Neither read nor write
// access fails (Other).
int OpenFile(const char* path, const FileOpenMode& mode);
void CloseFile(int fd);

// The whole of a file, read shared; false (and `out` empty) when it cannot
// be opened or read to its end.
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>* out);

// Transfers at the descriptor's position; they move it. A read returns
// fewer bytes than asked only at the end of the file.
std::int64_t ReadFile(int fd, void* buffer, std::uint64_t count);
std::int64_t WriteFile(int fd, const void* buffer, std::uint64_t count);
// Transfers at an offset; the position does not move.
std::int64_t ReadAt(int fd, void* buffer, std::uint64_t count, std::uint64_t offset);
std::int64_t WriteAt(int fd, const void* buffer, std::uint64_t count, std::uint64_t offset);

enum class SeekOrigin : std::uint8_t { Begin, Current, End };
// New position, -1 on failure (such as a position before the start).
std::int64_t Seek(int fd, std::int64_t offset, SeekOrigin origin);
std::int64_t GetFileSize(int fd);
// Grows with zero bytes or cuts; the position does not move.
bool SetFileSize(int fd, std::uint64_t size);
// Fails with EIO when a test switch says so (SetFileFaults).
bool SyncFile(int fd);
// Last-write time, 0 when it cannot be read.
std::uint64_t GetFileTime(int fd);

struct FileInfo {
  std::uint64_t size = 0;
  std::uint64_t time = 0;  // last write
  bool isFolder = false;
};
bool GetFileInfo(const char* path, FileInfo* info);
// A file or a folder.
bool PathExists(const char* path);
// A symbolic link (whatever it points at, even nothing).
bool IsLink(const char* path);

enum class CreateFolderResult : std::uint8_t { Created, AlreadyExists, Failed };
// Creates one folder; its parent must exist.
CreateFolderResult CreateFolder(const char* path);
bool RemoveFile(const char* path);
// The folder must be empty.
bool RemoveFolder(const char* path);
// Moves `from` to `to` in one step, replacing a file already at `to`, so
// that a reader sees the old file or the new one and never a mixture. Both
// must be on the same device (the same folder is the safe choice).
bool RenameFile(const char* from, const char* to);
// Makes the folder's entries (a rename, a new file) durable.
bool SyncFolder(const char* folder);

// Called once per listed entry with its name (no folder part).
typedef void (*ListFolderFn)(void* context, const char* name, bool isFolder);
// Lists the entries of `folder` whose names match `pattern` ("*" any run,
// "?" one character, case ignored; null or "*.*" match everything).
// Hidden entries (names starting with ".") are skipped, and so are folders
// unless asked for. False when the folder cannot be read.
bool ListFolder(const char* folder, const char* pattern, bool includeFolders, ListFolderFn fn,
                void* context);
bool MatchWildcard(const char* pattern, const char* name);

// Bytes per sector used for transfer batching and alignment answers.
std::uint32_t GetSectorSize();

// Test support: the next `count` reads (ReadFile/ReadAt) fail with the
// system error `error`, as a failing device would. 0 clears it.
void FailNextReads(int count, int error);

// Test support for the writers: faults the file service produces on
// demand, as a full disk or a failing device would. Cleared by
// ClearFileFaults (and by setting a default FileFaults).
struct FileFaults {
  int failOpenAt = 0;        // the n-th OpenFile from now fails (1: the next); 0 off
  int openError = 13;        // EACCES
  std::int64_t writeLimit = -1;  // writes stop after this many bytes in total; -1 off
  int writeError = 0;        // at the limit: 0 a short count, else fail with this error (ENOSPC)
  int syncError = 0;         // SyncFile and SyncFolder fail with this error (EIO); 0 off
  int renameError = 0;       // RenameFile fails with this error; 0 off
  int folderSyncError = 0;   // SyncFolder alone fails with this error; 0 off
};
void SetFileFaults(const FileFaults& faults);
void ClearFileFaults();

}  // namespace plat
