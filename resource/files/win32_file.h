// The engine's disk-file classes and their factory. They keep the names
// the data and the rest of the engine know them by; underneath they use the
// platform file service (platform/file_system.h).
//
//   Win32File                    plain synchronous file
//   Win32AsyncFile               asynchronous reads and writes at its own
//                                position, one transfer at a time
//   Win32UnalignedAsyncReadFile  asynchronous reads at any byte offset
//                                through two cached 2,048-byte sectors
//   Win32SequentialWriteFile     append-only writer that hands whole
//                                sectors to the system
//
// Asynchronous transfers may complete inside Read or Write; the callers'
// read-then-wait contract (file.h) holds either way.
//
// Ownership: each object owns its descriptor and closes it when deleted.
// Threads: one thread at a time, except the sequential writer, which
// serialises its writers, flushes and size queries with its own lock.
// Failures: see file.h; the factory returns null when access is missing,
// when unaligned asynchronous reading is asked with write access, when the
// file cannot be created or opened, or when allocation fails.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/file_system.h"
#include "platform/sync.h"
#include "resource/files/file.h"

class Win32File : public File {
public:
  explicit Win32File(int fd) : m_fd(fd) {}
  ~Win32File() override;

  s32 Read(void* buffer, u32 count) override;
  s32 Write(const void* buffer, u32 count) override;
  s64 Seek(s64 offset, int origin) override;
  s64 Tell() override;
  s64 GetSize() override;
  // Leaves the position at the new end.
  void SetSize(s64 size) override;
  u64 GetTime() override;
  int Flush() override;

protected:
  int m_fd;
};

class Win32AsyncFile : public Win32File {
public:
  explicit Win32AsyncFile(int fd) : Win32File(fd) {}

  s32 Read(void* buffer, u32 count) override;
  s32 Write(const void* buffer, u32 count) override;
  // Origin 0 absolute, 1 from the position, 2 from the size; any other
  // origin gives 0, and so does a result before the start.
  s64 Seek(s64 offset, int origin) override;
  s64 Tell() override { return m_position; }
  // The position stays where it was.
  void SetSize(s64 size) override;

private:
  s64 m_position = 0;
};

class Win32UnalignedAsyncReadFile : public Win32File {
public:
  static constexpr u32 kSectorSize = 2048;

  explicit Win32UnalignedAsyncReadFile(int fd) : Win32File(fd) {}
  ~Win32UnalignedAsyncReadFile() override;

  // Starts a read of `count` bytes at the position and returns 0; Wait
  // gives the bytes (fewer at the end of the file). One read at a time: a
  // second Read before Wait fails.
  s32 Read(void* buffer, u32 count) override;
  s32 Write(const void* buffer, u32 count) override;  // read only: -1
  s64 Seek(s64 offset, int origin) override;
  s64 Tell() override { return m_position; }
  void SetSize(s64 size) override;
  bool IsReady() override;
  s32 Wait() override;

  // System reads made so far (for tests of the sector cache).
  u32 GetSystemReadCount() const { return m_systemReads; }

private:
  enum : u8 { kBufferA = 0, kBufferB = 1, kCallerBuffer = 255 };
  struct Piece {
    bool active = false;
    u8 buffer = kCallerBuffer;
    u16 offset = 0;  // within the sector
    u32 length = 0;
    u32 got = 0;  // bytes that exist in the file
  };

  // Reads `sector` into buffer A or B; false on a system error.
  bool ReadSector(u8 which, s64 sector);

  s64 m_position = 0;
  s64 m_inFlight = -1;  // bytes of the read in flight, -1 for none
  s32 m_result = 0;
  Piece m_pieces[3];
  s64 m_sector[2] = {-1, -1};  // byte offset held by buffer A and B
  u32 m_valid[2] = {0, 0};     // bytes of that sector that exist
  u32 m_systemReads = 0;
  alignas(16) u8 m_buffers[2][kSectorSize];
};

class Win32SequentialWriteFile : public File {
public:
  // `sectorSize` 0 takes the default file alignment.
  Win32SequentialWriteFile(int fd, u32 sectorSize);
  // Flushes, then cuts the file to the bytes written (on the same
  // descriptor) and closes it.
  ~Win32SequentialWriteFile() override;

  s32 Read(void* buffer, u32 count) override;  // write only: 0
  // Appends; returns the count, or the error of an earlier failed write.
  s32 Write(const void* buffer, u32 count) override;
  s64 Seek(s64 offset, int origin) override;  // no seeking: 0
  s64 Tell() override;                        // bytes written so far
  s64 GetSize() override;                     // 0
  void SetSize(s64 size) override;            // nothing
  u64 GetTime() override;                     // 0
  // Writes everything buffered and syncs; the file then holds exactly the
  // bytes written so far. Nonzero on success.
  int Flush() override;

private:
  // Hands the whole sectors of the fill buffer to the system (lock held).
  bool WriteWholeSectors();
  // Remembers the first failure; later writes return it.
  bool Fail();

  int m_fd;
  u32 m_sectorSize;
  Array<u8> m_fill;      // bytes not yet handed over whole
  u64 m_handedOver = 0;  // file offset already given to the system
  u64 m_extent = 0;      // size the file has been given
  s32 m_error = 0;       // first write error; later writes return it
  plat::CriticalSection m_lock;
};

// Opens a full path with open flags (file.h) and picks the class: 0x8000
// sequential writer, 0x2000 asynchronous, 0x4000 unaligned asynchronous
// reader, otherwise Win32File. With 0x100, a missing folder on the path is
// created and the open tried once more. The file's name is the path.
File* Win32OpenFile(const char* path, u32 flags);

// The engine code for the calling thread's last file error: 0 none, -3 a
// corrupt file, -2 a device error, -1 anything else. With `report` and a
// file that is not quiet, a nonzero code shows the disk-error message.
s32 ReportReadError(File* file, bool report);
