// File: the engine's one interface for byte files.
//
// Every reader and writer of the resource system works through it: disk
// files (win32_file.h), installed-copy wrappers (hd_install.h) and, later,
// memory-backed and scheduled files. Files are made by File::Open (a path
// under a numbered file root and open flags, file_roots.h) and destroyed
// with delete; the object owns its descriptor and its name copy.
//
// Errors: transfers return the bytes moved, 0, or a negative code:
// kFileError_CorruptFile (-3), kFileError_CorruptDisk (-2) or
// kFileError_Other (-1). A failed read of a file that is not quiet shows
// "Disk cannot be read." through ShowDiskError; writes never show anything.
//
// Asynchronous files: Read and Write may return 0 and leave the transfer in
// flight; the caller then calls Wait, whose result counts the bytes. Code
// that must work with both kinds adds the result of the transfer to the
// result of the Wait that follows it.
//
// Threads: one thread at a time uses a file (the sequential writer has its
// own lock). Objects are allocated under memory tag "File"; a failed
// allocation gives null from the factories.
#pragma once

#include <cstddef>

#include "core/types.h"

enum FileErrorCode : s32 {
  kFileError_Other = -1,
  kFileError_CorruptDisk = -2,
  kFileError_CorruptFile = -3,
};

// Open flags (bits of a u32) of File::Open and Win32OpenFile.
enum FileOpenFlags : u32 {
  kFileOpen_OpenAlways = 0x100,        // create when missing (and its folders)
  kFileOpen_TruncateExisting = 0x200,  // missing fails
  kFileOpen_CreateAlways = 0x300,      // create or truncate
  kFileOpen_CreateMask = 0x300,
  kFileOpen_Read = 0x400,
  kFileOpen_ShareRead = 0x800,
  kFileOpen_Write = 0x1000,
  kFileOpen_Async = 0x2000,
  kFileOpen_UnalignedAsyncRead = 0x4000,
  kFileOpen_SequentialWrite = 0x8000,
  kFileOpen_Scheduled = 0x10000,
  kFileOpen_HdInstalled = 0x20000,
  kFileOpen_ValidMask = 0x3FF00,
};

enum FileSeekOrigin : int {
  kFileSeek_Begin = 0,
  kFileSeek_Current = 1,
  kFileSeek_End = 2,
};

// Where a seek of a file held in memory lands: from the start, from
// `position`, or back from the end (`size` - offset); -1 for an unknown
// origin. The caller bounds the result.
s64 MemorySeekTarget(s64 position, s64 size, s64 offset, int origin);

class File {
public:
  enum Kind : u32 {
    kKind_Ordinary = 0,
    kKind_InstalledWrapper = 1,
  };

  File() = default;
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Bytes transferred, 0, or a negative error. Counts above 0x7FFFFFFF fail.
  virtual s32 Read(void* buffer, u32 count) = 0;
  virtual s32 Write(const void* buffer, u32 count) = 0;
  // New position, -1 on failure.
  virtual s64 Seek(s64 offset, int origin) = 0;
  virtual s64 Tell() = 0;
  virtual s64 GetSize() = 0;
  virtual void SetSize(s64 size) = 0;
  // Last-write time in 100-ns units since 1601; 0 when it cannot be read.
  virtual u64 GetTime();
  // Nonzero on success.
  virtual int Flush() = 0;
  virtual u32 GetAlignment();
  // True when no transfer is in flight.
  virtual bool IsReady();
  // Bytes of the transfer that was in flight (0 when none), or an error.
  virtual s32 Wait();
  // Orders I/O requests; -1 when the file has none.
  virtual s32 GetSortId();

  // Opens `path` under file root `root` with open flags; null on failure.
  // Defined with the file roots (file_roots.cpp).
  static File* Open(const char* path, int root, u32 flags);

  Kind GetKind() const { return m_kind; }
  // Null when the file has no name.
  const char* GetName() const { return m_name; }
  // Replaces the name copy; false (name left as it was) when out of memory.
  bool SetName(const char* name);
  // A quiet file returns read errors without the disk-error message.
  bool IsQuiet() const { return m_quiet; }
  void SetQuiet(bool quiet) { m_quiet = quiet; }

  // Every file object lives under memory tag "File". A failed allocation
  // calls the out-of-memory handler and the new-expression yields null.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

protected:
  Kind m_kind = kKind_Ordinary;

private:
  char* m_name = nullptr;
  bool m_quiet = false;
};

// What File::GetAlignment answers unless a class has its own: the sector
// size of the platform's disk, read once by SetPlatformRoots.
u32 GetDefaultFileAlignment();
void SetDefaultFileAlignment(u32 bytes);
