// BlobFile: a read-only File over a Blob resource, for code that wants a
// file (the interface's movie loader and the like).
//
// The size is known at once: from the blob when it is already loaded, else
// the main size the resource's file reports; a loose file that cannot say
// it before loading (its size reads as unknown) is loaded by the first
// size query instead. The first read or seek loads
// the blob (a blocking request) and takes a reference on it, which the
// file's destruction drops again; nothing is held before. Reads past the
// end give 0 bytes; seeks (0 start, 1 current, 2 end counted backwards)
// outside 0..size give -1 and do not move. Writes answer -1.
//
// Ownership: the file holds one reference on the blob while it is loaded.
// Threads: one at a time. Failures: a blob that cannot be loaded reads as
// empty.
#pragma once

#include "core/types.h"
#include "resource/files/file.h"

struct Blob;

class BlobFile : public File {
public:
  explicit BlobFile(s32 handle);
  ~BlobFile() override;

  s32 Read(void* buffer, u32 count) override;
  s32 Write(const void* buffer, u32 count) override;
  s64 Seek(s64 offset, int origin) override;
  s64 Tell() override { return m_position; }
  s64 GetSize() override;
  void SetSize(s64 size) override;
  int Flush() override { return 1; }

  // The loaded blob, or null before the first read.
  const Blob* GetBlob() const { return m_blob; }

private:
  bool EnsureLoaded();

  s32 m_handle;
  Blob* m_blob = nullptr;
  u32 m_size = 0;
  const u8* m_data = nullptr;
  u32 m_position = 0;
  bool m_tried = false;
  bool m_sizeUnknown = false;
};
