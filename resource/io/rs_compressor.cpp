/*
 * Turns the bytes handed to Put into their stored form and passes them to the caller's File, with
 * WriteOut as the one place that writes and counts. Begin first ends whatever entry was open, so
 * one object can serve entry after entry. The zlib kind alone keeps state between calls, a deflate
 * stream and a staging buffer; End releases both and leaves the two byte counts readable.
 */
#include "resource/io/rs_compressor.h"

#include <new>

#include <liblzf/lzf.h>
#include <zlib.h>

#include "core/memory/memory.h"
#include "resource/files/file.h"
#include "resource/io/rs_decompressor.h"

struct RsDeflateStream {
  z_stream z;
};

Rs_Compressor::~Rs_Compressor() { End(); }

bool Rs_Compressor::Begin(u32 kind, File* file) {
  End();
  if (file == nullptr) return false;
  if (kind != kRsCompression_Stored && kind != kRsCompression_Zlib && kind != kRsCompression_Lzf) return false;
  if (kind == kRsCompression_Zlib) {
    m_staging = static_cast<u8*>(MemNew(kStagingSize, kMEMTAG_RsrcSystem));
    void* memory = MemNew(sizeof(RsDeflateStream), kMEMTAG_RsrcSystem);
    if (memory != nullptr) m_stream = ::new (memory) RsDeflateStream{};
    if (m_staging == nullptr || m_stream == nullptr || deflateInit(&m_stream->z, 9) != Z_OK) {
      // The stream is freed here and not by End, which would call deflateEnd on a stream that
      // deflateInit never set up.
      if (m_stream != nullptr) MemFree(m_stream);
      m_stream = nullptr;
      End();
      return false;
    }
  }
  m_kind = kind;
  m_file = file;
  m_taken = 0;
  m_written = 0;
  return true;
}

bool Rs_Compressor::WriteOut(const void* bytes, u32 count) {
  if (count == 0) return true;
  if (m_file->Write(bytes, count) != s32(count)) return false;
  m_written += count;
  return true;
}

s32 Rs_Compressor::Put(const void* bytes, u32 count, bool last) {
  switch (m_kind) {
    case kRsCompression_Stored:
      if (!WriteOut(bytes, count)) return -1;
      break;
    case kRsCompression_Zlib: {
      z_stream& z = m_stream->z;
      z.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
      z.avail_in = count;
      const int flush = last ? Z_FINISH : Z_NO_FLUSH;
      for (;;) {
        // Each pass offers the whole staging buffer again, as a full buffer means more output may
        // wait. If the last pass filled it exactly, the next deflate yields nothing, WriteOut
        // accepts the count of 0 and the loop ends.
        z.next_out = m_staging;
        z.avail_out = kStagingSize;
        const int result = deflate(&z, flush);
        if (result == Z_STREAM_ERROR) return -1;
        if (!WriteOut(m_staging, kStagingSize - z.avail_out)) return -1;
        // deflate left room: it has nothing more for now (or the stream
        // ended).
        if (z.avail_out != 0 || result == Z_STREAM_END) break;
      }
      break;
    }
    case kRsCompression_Lzf: {
      // A block that does not shrink is refused: the caller stores it.
      if (count < 2) return -1;
      u8* out = static_cast<u8*>(MemAlloc(count - 1, 16, kMEMTAG_RsrcSystem));
      if (out == nullptr) return -1;
      // The limit of count - 1 makes lzf_compress return 0 unless the block shrinks: 100 bytes
      // must fit in 99.
      const unsigned int size = lzf_compress(bytes, count, out, count - 1);
      const bool ok = size >= 1 && WriteOut(out, size);
      MemFree(out);
      if (!ok) return -1;
      break;
    }
    default:
      return -1;
  }
  m_taken += count;
  return 0;
}

void Rs_Compressor::End() {
  if (m_stream != nullptr) {
    deflateEnd(&m_stream->z);
    MemFree(m_stream);
    m_stream = nullptr;
  }
  if (m_staging != nullptr) {
    MemFree(m_staging);
    m_staging = nullptr;
  }
  m_kind = 0;
  m_file = nullptr;
}
