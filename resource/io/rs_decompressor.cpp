/*
 * Moves stored bytes through a copy, inflate or LZF into a list of output segments, filling one
 * after the other. Feed runs UnpackLoop directly, or leaves the input for Run as a pool job and
 * waits for its result. UnpackLoop keeps the position and the totals, while UnpackChunk decodes
 * into a single segment. The zlib stream is set up once in the constructor and reset for each zlib
 * entry.
 */
#include "resource/io/rs_decompressor.h"

#include <cstring>
#include <new>

#include <liblzf/lzf.h>
#include <zlib.h>

#include "core/memory/memory.h"

struct RsInflateStream {
  z_stream z;
  // Kept apart from the pointer because inflateReset and inflateEnd may only touch a stream that
  // inflateInit accepted; while it is false, zlib chunks fail with -1.
  bool ready;
};

Rs_Decompressor::Rs_Decompressor(ThreadPool* pool) : m_pool(pool) {
  group = 0;
  queue = 1;
  plat::InitializeCriticalSection(&m_lock, 0);
  void* memory = MemNew(sizeof(RsInflateStream), kMEMTAG_RsrcSystem);
  if (memory != nullptr) {
    m_stream = ::new (memory) RsInflateStream{};
    m_stream->ready = inflateInit(&m_stream->z) == Z_OK;
  }
  m_segments.Reserve(8);
}

Rs_Decompressor::~Rs_Decompressor() {
  if (m_stream != nullptr) {
    if (m_stream->ready) inflateEnd(&m_stream->z);
    MemFree(m_stream);
  }
  plat::DeleteCriticalSection(&m_lock);
}

void Rs_Decompressor::Reset(u32 expectedInput, u32 kind, u32 expectedOutput) {
  m_kind = kind;
  m_expectedInput = expectedInput;
  m_expectedOutput = expectedOutput;
  m_segment = 0;
  m_consumed = 0;
  m_produced = 0;
  m_segments.SetCount(0);
  if (kind == kRsCompression_Zlib && m_stream != nullptr && m_stream->ready) inflateReset(&m_stream->z);
}

void Rs_Decompressor::AddSegment(u8* base, u32 capacity) { m_segments.PushBack(RsLoadSegment{base, 0, capacity}); }

s32 Rs_Decompressor::UnpackChunk(const u8* bytes, u32 count, u32* consumed, u32* produced) {
  RsLoadSegment& segment = m_segments[m_segment];
  const u32 room = segment.capacity - segment.filled;
  u8* out = segment.base + segment.filled;
  switch (m_kind) {
    case kRsCompression_Stored: {
      // With 5,000 bytes fed and 3,000 of room, 3,000 are copied and UnpackLoop brings the other
      // 2,000 back for the next segment.
      const u32 n = count < room ? count : room;
      if (n != 0) std::memcpy(out, bytes, n);
      *consumed = *produced = n;
      return 0;
    }
    case kRsCompression_Zlib: {
      if (m_stream == nullptr || !m_stream->ready) return -1;
      z_stream& z = m_stream->z;
      z.next_in = const_cast<Bytef*>(bytes);
      z.avail_in = count;
      z.next_out = out;
      z.avail_out = room;
      // Z_BUF_ERROR is let through: it means no progress was possible, and UnpackLoop judges that
      // from the two zero counts.
      const int result = inflate(&z, Z_NO_FLUSH);
      if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR) return -1;
      *produced = room - z.avail_out;
      *consumed = count - z.avail_in;
      return 0;
    }
    case kRsCompression_Lzf: {
      if (count == 0 || room == 0) return -1;
      const unsigned int got = lzf_decompress(bytes, count, out, room);
      if (got != room) return -1;
      *consumed = count;
      *produced = room;
      return 0;
    }
    default:
      return -1;
  }
}

s32 Rs_Decompressor::UnpackLoop(const u8* bytes, u32 count) {
  // Without input (Finish) zlib may still owe output it could not place;
  // the pass ends quietly once it has nothing more.
  const bool flushing = count == 0;
  // The loop stops at the expected output, so input still unread by then is neither decoded nor
  // counted as consumed.
  while ((count > 0 || flushing) && m_produced < m_expectedOutput) {
    if (m_segment >= m_segments.Count()) return -1;
    RsLoadSegment& segment = m_segments[m_segment];
    // Full segments are stepped over here, those of capacity 0 included, so UnpackChunk has room
    // for at least one byte.
    if (segment.filled >= segment.capacity) {
      if (m_segment + 1 >= m_segments.Count()) return -1;
      ++m_segment;
      continue;
    }
    u32 consumed = 0, produced = 0;
    if (UnpackChunk(bytes, count, &consumed, &produced) != 0) return -1;
    if (consumed == 0 && produced == 0) return flushing ? 0 : -1;
    m_consumed += consumed;
    m_produced += produced;
    segment.filled += produced;
    bytes += consumed;
    count -= consumed;
  }
  return 0;
}

s32 Rs_Decompressor::Feed(u32 count, const u8* bytes) {
  const u32 larger = m_expectedInput > m_expectedOutput ? m_expectedInput : m_expectedOutput;
  if (m_pool != nullptr && m_kind != kRsCompression_Stored && larger > kPoolThreshold) {
    plat::EnterCriticalSection(&m_lock);
    m_pendingBytes = bytes;
    m_pendingCount = count;
    m_result = 0;
    plat::LeaveCriticalSection(&m_lock);
    m_pool->Submit(this);
    // The job must be over before Feed returns: it reads the caller's bytes and changes the
    // counters and segments without the lock, which covers just the pending input and the result.
    m_pool->WaitGroupHelping(group, 0);
    plat::EnterCriticalSection(&m_lock);
    const s32 result = m_result;
    m_result = 0;
    plat::LeaveCriticalSection(&m_lock);
    return result;
  }
  return UnpackLoop(bytes, count);
}

void Rs_Decompressor::Run(ThreadPool*) {
  plat::EnterCriticalSection(&m_lock);
  const u8* bytes = m_pendingBytes;
  const u32 count = m_pendingCount;
  m_pendingBytes = nullptr;
  m_pendingCount = 0;
  plat::LeaveCriticalSection(&m_lock);
  const s32 result = UnpackLoop(bytes, count);
  plat::EnterCriticalSection(&m_lock);
  m_result = result;
  plat::LeaveCriticalSection(&m_lock);
}

s32 Rs_Decompressor::Finish() {
  s32 result;
  // The output is tested first, so a complete entry passes even with stored bytes left unread. A
  // short one gets its pass without input only when all its input was consumed.
  if (m_produced == m_expectedOutput) {
    result = 0;
  } else if (m_consumed != m_expectedInput) {
    result = -1;
  } else {
    result = UnpackLoop(nullptr, 0);
    if (result == 0 && m_produced != m_expectedOutput) result = -1;
  }
  m_kind = kRsCompression_None;
  return result;
}
