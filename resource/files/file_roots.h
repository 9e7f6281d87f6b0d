// File roots, data folders and the path helpers.
//
// Every file the engine opens is named by a path relative to a numbered
// file root:
//   0 default: File::Open picks 5 (no read root), 2 (creating or writing)
//     or 1; BuildFilePath treats it as 2
//   1 read root (the data root)      2 write root (default "360fs/write")
//   3 console drive ("XboxDrive/D")  4 user root (default ".")
//   5 absolute: the path is used unchanged
//   6 second user root
// A path that starts with a drive letter and a colon, or with "/" or "\",
// is absolute whatever root was asked for. Data paths may use "\" and any
// letter case; the platform layer finds the file on disk.
//
// Buffers: every path buffer is kMaxPath (260) bytes including the
// terminator. Texts that do not fit make the call fail; nothing is ever
// written past a buffer.
//
// Threads: the roots are set during start-up only (SetPlatformRoots,
// SetFileRoot); everything else may be called from any thread.
// Failures: null or false; callers report in their own words. A read that
// fails on the disk shows "Disk cannot be read." through the log's
// message-box hook (ShowDiskError).
#pragma once

#include "core/types.h"

template <class T>
class Array;
class String;

constexpr u32 kMaxPath = 260;

enum FileRoot : int {
  kFileRoot_Default = 0,
  kFileRoot_Read = 1,
  kFileRoot_Write = 2,
  kFileRoot_ConsoleDrive = 3,
  kFileRoot_User = 4,
  kFileRoot_Absolute = 5,
  kFileRoot_User2 = 6,
  kFileRoot_Count = 7,
};

// The fixed folders under the data root, by index: 0 "Win/Munged",
// 1 "Win/Cache", 2 "Unmunged", 3 "Win/Packs", 4 "Data", 5 "SourceData",
// 6 "XPCache", 7 "". Null outside 0-7.
const char* DataFolderName(int index);

// Marks the roots as set up with their console defaults (roots 2, 3 and 4)
// and reads the default file alignment. Runs before the entry point; the
// application then sets the roots it finds.
void SetPlatformRoots();
// Stores a root's text after NormalizePath (a trailing separator is
// dropped). False for roots 0, 5 and unknown ones, or a text too long.
bool SetFileRoot(int root, const char* text);
// "" for roots 0 and 5; null for unknown roots.
const char* GetFileRoot(int root);

// The full path of `path` under `root` in `buffer` (kMaxPath bytes), or
// null: for an unknown root or a result that does not fit, and under root 1
// when nothing exists at the path (the buffer then still holds it).
char* BuildFilePath(const char* path, char* buffer, int root);

// Copies `path` into `out` (kMaxPath bytes) with every run of "/" and "\"
// turned into one "/". Null when the result does not fit.
char* NormalizePath(const char* path, char* out);
// Compares at most `length` characters ignoring the case of A to Z and
// counting "\" as "/"; true when they match that far or both end together.
bool PathsEqual(const char* a, const char* b, u32 length);
// h = h * 31 + c from 0, with A to Z lowered and "\" counted as "/".
u32 HashPath(const char* text);
// For an absolute path under the read, write or user root (in that order),
// the part behind the root and its separator; otherwise the path itself.
const char* StripRootPrefix(const char* path);
// The text behind the last "/" or "\".
const char* FileNamePart(const char* path);
// The last "." unless a "/" or "\" follows it; null otherwise.
const char* FindExtension(const char* path);

// Appends to `names` the entries of `folder` under `root` that match
// `pattern` (null is "*"), sorted by name ignoring case. Hidden entries,
// "." and ".." are never listed, folders only when asked. False when the
// folder cannot be read.
bool FindFiles(const char* folder, int root, Array<String>& names, const char* pattern,
               bool includeFolders);
// True and the last-write time (100-ns units since 1601) when the path
// names an existing file or folder.
bool FileStat(int root, const char* path, u64* time);
bool FileExists(int root, const char* path);
// Creates every folder along an absolute path: each part before a "/" (a
// drive "X:" is skipped; a path ending in "/" creates its last part too).
// Folders that exist already are fine; any other failure ends it with false.
bool CreateFolders(const char* path);
// Deletes every file of `folder` and of its sub-folders and removes the
// sub-folders; the folder itself stays. True only when every deletion
// succeeded. An empty path or a file-system root is refused.
bool DeleteFolderTree(const char* folder);

// Shows "Disk cannot be read." (caption "Error") through the log's
// message-box hook, marking a disk error as showing while the hook runs.
void ShowDiskError();
bool IsDiskErrorShowing();
