/*
 * Provides the disk files behind Win32OpenFile, which turns open flags into a platform mode and
 * picks one of four classes. Win32File uses the descriptor's own position, while the two async
 * classes keep m_position themselves. The unaligned reader splits a request at sector boundaries
 * and hands out the byte count in Wait. The sequential writer gathers bytes in m_fill and passes
 * whole sectors on. Failed transfers are turned into file error codes through ReportReadError.
 */
#include "resource/files/win32_file.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "resource/files/file_roots.h"

namespace {

// Counts are returned as s32, so a larger one could not be told from a negative error code.
constexpr u32 kMaxTransfer = 0x7FFFFFFF;
// The sequential writer grows its file in these steps.
constexpr u64 kExtentStep = 65536;
// Bytes taken into the fill buffer at a time, so huge writes never need a
// huge buffer.
constexpr u32 kFillChunk = 1u << 20;

s32 CodeOf(plat::FileError error) {
  switch (error) {
    case plat::FileError::None:
      return 0;
    case plat::FileError::CorruptFile:
      return kFileError_CorruptFile;
    case plat::FileError::DeviceError:
      return kFileError_CorruptDisk;
    default:
      return kFileError_Other;
  }
}

plat::SeekOrigin ToOrigin(int origin) {
  switch (origin) {
    case kFileSeek_Current:
      return plat::SeekOrigin::Current;
    case kFileSeek_End:
      return plat::SeekOrigin::End;
    default:
      return plat::SeekOrigin::Begin;
  }
}

// Seek of the files that keep their own position.
s64 SeekOwnPosition(s64 position, s64 offset, int origin, int fd) {
  s64 to;
  switch (origin) {
    case kFileSeek_Begin:
      to = offset;
      break;
    case kFileSeek_Current:
      to = position + offset;
      break;
    case kFileSeek_End:
      // The offset is added to the size, so a place before the end needs a negative one: size 1000
      // and offset -100 give 900.
      to = plat::GetFileSize(fd) + offset;
      break;
    default:
      to = 0;
      break;
  }
  // Clamped at the start only; a position past the end of the file is kept.
  return to < 0 ? 0 : to;
}

}  // namespace

s32 ReportReadError(File* file, bool report) {
  // Reads the platform's last error, so it must be called right after the failed operation, before
  // another platform call can replace that error.
  s32 code = CodeOf(plat::LastFileError());
  // The disk error is shown only when the caller asks for it and the file is not quiet; the read
  // paths ask, the write paths do not.
  if (code != 0 && report && file && !file->IsQuiet()) ShowDiskError();
  return code;
}

// --- Win32File ---------------------------------------------------------

Win32File::~Win32File() { plat::CloseFile(m_fd); }

s32 Win32File::Read(void* buffer, u32 count) {
  if (count > kMaxTransfer) return kFileError_Other;
  s64 n = plat::ReadFile(m_fd, buffer, count);
  if (n < 0) return ReportReadError(this, true);
  return s32(n);
}

s32 Win32File::Write(const void* buffer, u32 count) {
  if (count > kMaxTransfer) return kFileError_Other;
  s64 n = plat::WriteFile(m_fd, buffer, count);
  if (n < 0) return ReportReadError(this, false);
  return s32(n);
}

s64 Win32File::Seek(s64 offset, int origin) { return plat::Seek(m_fd, offset, ToOrigin(origin)); }

s64 Win32File::Tell() { return plat::Seek(m_fd, 0, plat::SeekOrigin::Current); }

s64 Win32File::GetSize() { return plat::GetFileSize(m_fd); }

void Win32File::SetSize(s64 size) {
  if (size < 0) return;
  // A successful resize also moves the file position to the new end.
  if (plat::SetFileSize(m_fd, u64(size))) plat::Seek(m_fd, size, plat::SeekOrigin::Begin);
}

u64 Win32File::GetTime() { return plat::GetFileTime(m_fd); }

int Win32File::Flush() { return plat::SyncFile(m_fd) ? 1 : 0; }

// --- Win32AsyncFile -----------------------------------------------------
// Transfers complete inside Read and Write; Wait then has nothing left.

s32 Win32AsyncFile::Read(void* buffer, u32 count) {
  if (count > kMaxTransfer) return kFileError_Other;
  s64 n = plat::ReadAt(m_fd, buffer, count, u64(m_position));
  if (n < 0) return ReportReadError(this, true);
  // Advances by the bytes really read, which may be fewer than count near the end of the file.
  m_position += n;
  return s32(n);
}

s32 Win32AsyncFile::Write(const void* buffer, u32 count) {
  if (count > kMaxTransfer) return kFileError_Other;
  s64 n = plat::WriteAt(m_fd, buffer, count, u64(m_position));
  if (n < 0) return ReportReadError(this, false);
  m_position += n;
  return s32(n);
}

s64 Win32AsyncFile::Seek(s64 offset, int origin) {
  m_position = SeekOwnPosition(m_position, offset, origin, m_fd);
  return m_position;
}

void Win32AsyncFile::SetSize(s64 size) {
  // m_position is left alone, unlike in Win32File, where a resize moves the position.
  if (size >= 0) plat::SetFileSize(m_fd, u64(size));
}

// --- Win32UnalignedAsyncReadFile ---------------------------------------

Win32UnalignedAsyncReadFile::~Win32UnalignedAsyncReadFile() { Wait(); }

// Loads one sector into buffer `which`. `sector` is a byte offset on a sector boundary, not an
// index, and m_valid records how many bytes the file really had there.
bool Win32UnalignedAsyncReadFile::ReadSector(u8 which, s64 sector) {
  // Until the read succeeds the buffer holds nothing, so a failed read is
  // never served from the cache later.
  m_sector[which] = -1;
  ++m_systemReads;
  s64 n = plat::ReadAt(m_fd, m_buffers[which], kSectorSize, u64(sector));
  if (n < 0) return false;
  m_sector[which] = sector;
  m_valid[which] = u32(n);
  return true;
}

s32 Win32UnalignedAsyncReadFile::Read(void* buffer, u32 count) {
  // One read at a time: after a successful Read, even of 0 bytes, Wait must be called before the
  // next. A successful Read returns 0, and the byte count comes from Wait.
  if (count > kMaxTransfer || m_inFlight >= 0) return kFileError_Other;
  for (Piece& piece : m_pieces) piece = Piece();

  u8* dest = static_cast<u8*>(buffer);
  s64 position = m_position;
  u32 remaining = count;
  u32 total = 0;
  bool atEnd = false;  // the file ended inside a piece

  // Head: the part of a sector before the first sector boundary.
  if (remaining > 0 && position % kSectorSize != 0) {
    s64 sector = position - position % kSectorSize;
    u32 offset = u32(position % kSectorSize);
    u32 length = std::min(remaining, kSectorSize - offset);
    u8 which;
    if (m_sector[kBufferA] == sector) {
      which = kBufferA;
    } else if (m_sector[kBufferB] == sector) {
      which = kBufferB;
    } else {
      which = kBufferA;
      // Returning before m_inFlight is set leaves the position unchanged and no read pending, so a
      // failed Read needs no Wait.
      if (!ReadSector(kBufferA, sector)) return ReportReadError(this, true);
    }
    Piece& head = m_pieces[0];
    head.active = true;
    head.buffer = which;
    head.offset = u16(offset);
    head.length = length;
    // The file may end inside this sector. With 100 valid bytes, offset 40 and length 200, the
    // head gets 60; an offset at or past the valid part gets 0, which also avoids an unsigned
    // wrap.
    head.got = m_valid[which] > offset ? std::min(length, m_valid[which] - offset) : 0;
    std::memcpy(dest, m_buffers[which] + offset, head.got);
    total += head.got;
    // A short piece means the end of the file, so the pieces after it are skipped.
    atEnd = head.got < length;
    dest += length;
    position += length;
    remaining -= length;
  }

  // Body: whole sectors straight into the caller's buffer.
  if (!atEnd && remaining >= kSectorSize) {
    u32 length = remaining - remaining % kSectorSize;
    Piece& body = m_pieces[1];
    body.active = true;
    body.length = length;
    ++m_systemReads;
    s64 n = plat::ReadAt(m_fd, dest, length, u64(position));
    if (n < 0) return ReportReadError(this, true);
    body.got = u32(n);
    total += body.got;
    atEnd = body.got < length;
    dest += length;
    position += length;
    remaining -= length;
  }

  // Tail: the start of the last sector, kept in buffer B.
  if (!atEnd && remaining > 0) {
    // The position is on a sector boundary here, either from the start or because the head
    // advanced it to one.
    if (!ReadSector(kBufferB, position)) return ReportReadError(this, true);
    Piece& tail = m_pieces[2];
    tail.active = true;
    tail.buffer = kBufferB;
    tail.length = remaining;
    tail.got = std::min(remaining, m_valid[kBufferB]);
    std::memcpy(dest, m_buffers[kBufferB], tail.got);
    total += tail.got;
  }

  m_inFlight = count;
  m_result = s32(total);
  return 0;
}

s32 Win32UnalignedAsyncReadFile::Write(const void*, u32) { return kFileError_Other; }

s64 Win32UnalignedAsyncReadFile::Seek(s64 offset, int origin) {
  // Wait later adds its result to whatever position is set here, so a seek belongs after Wait, not
  // between Read and Wait.
  m_position = SeekOwnPosition(m_position, offset, origin, m_fd);
  return m_position;
}

void Win32UnalignedAsyncReadFile::SetSize(s64 size) {
  if (size < 0) return;
  plat::SetFileSize(m_fd, u64(size));
  // The cached sectors may no longer match the resized file, so both are forgotten.
  m_sector[kBufferA] = m_sector[kBufferB] = -1;
}

bool Win32UnalignedAsyncReadFile::IsReady() { return true; }

s32 Win32UnalignedAsyncReadFile::Wait() {
  if (m_inFlight < 0) return 0;
  s32 result = m_result;
  // The position moves here rather than in Read, so until Wait is called Read's bytes are not yet
  // counted in m_position.
  m_position += result;
  m_inFlight = -1;
  m_result = 0;
  for (Piece& piece : m_pieces) piece = Piece();
  return result;
}

// --- Win32SequentialWriteFile ------------------------------------------

Win32SequentialWriteFile::Win32SequentialWriteFile(int fd, u32 sectorSize)
    : m_fd(fd), m_sectorSize(sectorSize ? sectorSize : GetDefaultFileAlignment()), m_fill(kMEMTAG_File) {
  plat::InitializeCriticalSection(&m_lock, 0);
  m_fill.Reserve(m_sectorSize);
  // The extent starts at the size the file already has, so space that exists is not requested
  // again.
  s64 size = plat::GetFileSize(fd);
  m_extent = size > 0 ? u64(size) : 0;
}

Win32SequentialWriteFile::~Win32SequentialWriteFile() {
  // Flush comes first to write out the partial sector. The inner block then releases m_lock before
  // the lock is deleted.
  Flush();
  {
    plat::CriticalSectionLock lock(&m_lock);
    // After a failed write only what reached the disk is kept.
    if (m_error != 0) plat::SetFileSize(m_fd, m_handedOver);
  }
  plat::CloseFile(m_fd);
  m_fill.Free();
  plat::DeleteCriticalSection(&m_lock);
}

// Keeps the first error and returns false, so that callers can return its result directly; in
// Flush that becomes 0.
bool Win32SequentialWriteFile::Fail() {
  if (m_error == 0) {
    m_error = ReportReadError(this, false);
    // A short write may leave no platform error behind. m_error must still become nonzero, because
    // 0 means that writing may go on.
    if (m_error == 0) m_error = kFileError_Other;
  }
  return false;
}

// Writes the full sectors at the front of m_fill and keeps the rest. With 512-byte sectors and
// 1300 buffered bytes, 1024 are written and 276 move to the front. The caller must hold m_lock.
bool Win32SequentialWriteFile::WriteWholeSectors() {
  u32 buffered = m_fill.Count();
  u32 whole = buffered - buffered % m_sectorSize;
  if (whole == 0) return true;
  u64 end = m_handedOver + whole;
  if (m_extent < end) {
    // Grow in large steps rather than on every write; the new part reads
    // as zeros and is cut away again by Flush.
    u64 extent = (end + kExtentStep - 1) / kExtentStep * kExtentStep;
    // The extent is rounded up to a multiple of kExtentStep: an end of 70000 asks for 131072.
    if (!plat::SetFileSize(m_fd, extent)) return Fail();
    m_extent = extent;
  }
  if (plat::WriteAt(m_fd, m_fill.Data(), whole, m_handedOver) != s64(whole)) return Fail();
  // Advanced only after a complete write, because the destructor cuts the file to this length
  // after an error.
  m_handedOver = end;
  u32 rest = buffered - whole;
  // memmove, since the remainder can overlap its new place at the front.
  std::memmove(m_fill.Data(), m_fill.Data() + whole, rest);
  m_fill.SetCount(rest);
  return true;
}

s32 Win32SequentialWriteFile::Read(void*, u32) { return 0; }

s32 Win32SequentialWriteFile::Write(const void* buffer, u32 count) {
  if (count > kMaxTransfer) return kFileError_Other;
  plat::CriticalSectionLock lock(&m_lock);
  // An earlier failure is final: later writes return the same code and add nothing.
  if (m_error != 0) return m_error;
  const u8* bytes = static_cast<const u8*>(buffer);
  u32 left = count;
  while (left > 0) {
    // After each chunk the whole sectors leave the buffer, so it holds at most one chunk plus less
    // than a sector. A write of 3 MB takes three rounds.
    u32 chunk = std::min(left, kFillChunk);
    u32 before = m_fill.Count();
    m_fill.Append(bytes, chunk);
    // The count after Append is what shows whether the bytes were stored.
    if (m_fill.Count() != before + chunk) {
      m_error = kFileError_Other;  // out of memory
      return m_error;
    }
    if (!WriteWholeSectors()) return m_error;
    bytes += chunk;
    left -= chunk;
  }
  return s32(count);
}

s64 Win32SequentialWriteFile::Seek(s64, int) { return 0; }

s64 Win32SequentialWriteFile::Tell() {
  plat::CriticalSectionLock lock(&m_lock);
  // Bytes still waiting in the fill buffer count as written.
  return s64(m_handedOver + m_fill.Count());
}

s64 Win32SequentialWriteFile::GetSize() { return 0; }

void Win32SequentialWriteFile::SetSize(s64) {}

u64 Win32SequentialWriteFile::GetTime() { return 0; }

int Win32SequentialWriteFile::Flush() {
  plat::CriticalSectionLock lock(&m_lock);
  if (m_error != 0 || !WriteWholeSectors()) return 0;
  // The partial sector is written as it is (no padding) and stays in the
  // fill buffer, to go out again whole once it fills up. The file is then
  // cut to exactly the bytes written.
  u32 partial = m_fill.Count();
  // m_handedOver is not advanced, so the next whole-sector write starts at the same offset and
  // covers these bytes again.
  if (partial > 0 && plat::WriteAt(m_fd, m_fill.Data(), partial, m_handedOver) != s64(partial)) return Fail();
  u64 size = m_handedOver + partial;
  if (!plat::SetFileSize(m_fd, size)) return Fail();
  // The extent follows the cut, so the next whole-sector write past this size grows the file
  // again.
  m_extent = size;
  if (!plat::SyncFile(m_fd)) return Fail();
  return 1;
}

// --- Factory --------------------------------------------------------------

File* Win32OpenFile(const char* path, u32 flags) {
  if (!path) return nullptr;
  bool read = (flags & kFileOpen_Read) != 0;
  bool write = (flags & kFileOpen_Write) != 0;
  if (!read && !write) return nullptr;
  // The unaligned reader refuses writes, so asking for both is rejected before a file is opened or
  // created.
  if ((flags & kFileOpen_UnalignedAsyncRead) && write) return nullptr;

  plat::FileOpenMode mode;
  mode.read = read;
  mode.write = write;
  // The sequential writer is never shared.
  mode.shareRead = (flags & kFileOpen_ShareRead) && !(flags & kFileOpen_SequentialWrite);
  switch (flags & kFileOpen_CreateMask) {
    case kFileOpen_OpenAlways:
      mode.create = plat::FileCreate::OpenAlways;
      break;
    case kFileOpen_TruncateExisting:
      mode.create = plat::FileCreate::TruncateExisting;
      break;
    case kFileOpen_CreateAlways:
      mode.create = plat::FileCreate::CreateAlways;
      break;
    // Create bits that match none of the cases above open an existing file and create nothing.
    default:
      mode.create = plat::FileCreate::OpenExisting;
      break;
  }

  int fd = plat::OpenFile(path, mode);
  // A missing folder is created and the open tried once more, but only if the flags share a bit
  // with kFileOpen_OpenAlways.
  if (fd < 0 && plat::LastFileError() == plat::FileError::PathNotFound && (flags & kFileOpen_OpenAlways)) {
    CreateFolders(path);
    fd = plat::OpenFile(path, mode);
  }
  if (fd < 0) return nullptr;

  File* file;
  // The order decides when several flags are set: sequential write wins over async, and async over
  // unaligned async read. The sector size 0 makes the writer use the default file alignment.
  if (flags & kFileOpen_SequentialWrite)
    file = new Win32SequentialWriteFile(fd, 0);
  else if (flags & kFileOpen_Async)
    file = new Win32AsyncFile(fd);
  else if (flags & kFileOpen_UnalignedAsyncRead)
    file = new Win32UnalignedAsyncReadFile(fd);
  else
    file = new Win32File(fd);
  if (!file) {
    // The descriptor would normally be closed by the file object; without one it must be closed
    // here.
    plat::CloseFile(fd);
    return nullptr;
  }
  file->SetName(path);
  return file;
}
