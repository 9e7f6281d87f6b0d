// Rs_Compressor: writes the stored form of a resource entry (the writer
// side of Rs_Decompressor) into a File, used when a resource is compiled.
//
// Kinds: 1 stored (the bytes as they are), 2 zlib (one deflate stream at
// level 9 over every Put; the Put marked last finishes it), 4 LZF (each
// Put is one block, so an LZF entry is written with a single Put).
// Begin starts an entry, Put adds bytes, End releases the stream; the
// written count is the entry's stored size.
//
// Ownership: the File is the caller's and must outlive the entry. One
// thread at a time. Failures: Put returns -1 when the file refuses a
// write, zlib fails, or (kind 4) the block does not shrink; the entry is
// then unusable and End still releases it.
#pragma once

#include "core/types.h"

class File;
struct RsDeflateStream;

class Rs_Compressor {
public:
  static constexpr u32 kStagingSize = 65536;

  Rs_Compressor() = default;
  ~Rs_Compressor();
  Rs_Compressor(const Rs_Compressor&) = delete;
  Rs_Compressor& operator=(const Rs_Compressor&) = delete;

  // False for an unknown kind, a null file or a zlib stream that cannot
  // start.
  bool Begin(u32 kind, File* file);
  // 0 or -1.
  s32 Put(const void* bytes, u32 count, bool last);
  void End();

  u32 GetKind() const { return m_kind; }
  u32 GetTaken() const { return m_taken; }
  u32 GetWritten() const { return m_written; }

private:
  bool WriteOut(const void* bytes, u32 count);

  u32 m_kind = 0;
  File* m_file = nullptr;
  u8* m_staging = nullptr;
  u32 m_taken = 0;
  u32 m_written = 0;
  RsDeflateStream* m_stream = nullptr;
};
