// Rs_Decompressor: unpacks one stored resource entry at a time into the
// load segments the loader prepared, as the bytes come off the disk.
//
// Kinds: 1 stored (copied), 2 zlib stream (inflate), 4 LZF block (the
// whole stored entry is one block, decoded in one call into one segment).
// An entry is started with Reset, its output segments are appended with
// AddSegment, its bytes arrive through any number of Feed calls (an LZF
// entry in exactly one), and Finish ends it and leaves the decompressor
// idle (kind 0).
//
// Ownership: the decompressor owns its zlib stream and its segment list,
// never the segments' memory nor the bytes fed to it. One decompressor
// belongs to one thread (an I/O thread); the pool, when given, is used only
// as a helper: an entry of kind 2 or 4 whose input or output exceeds 8,192
// bytes is unpacked as a job of the pool's task group 0 while the owner
// helps and waits. The pool must outlive the decompressor, and as only one
// thread may wait on a task group at a time, decompressors that share a
// pool must not Feed large entries at the same time.
//
// Failures: Feed and Finish return 0 or a negative value: -1 for corrupt
// data (zlib data error, missing dictionary, out of memory, an LZF block
// that does not fill its segment exactly, a chunk that makes no progress)
// or an unknown kind.
#pragma once

#include "core/containers/array.h"
#include "core/threads/worker_pool.h"
#include "core/types.h"
#include "platform/sync.h"
#include "resource/types/rs_manager.h"

struct RsInflateStream;

// Compression kinds of pack entries and compiled files.
enum RsCompression : u32 {
  kRsCompression_None = 0,
  kRsCompression_Stored = 1,
  kRsCompression_Zlib = 2,
  kRsCompression_Lzf = 4,
};

class Rs_Decompressor : public ThreadPool::Runnable {
public:
  // Entries larger than this (input or output) go to the pool, if any.
  static constexpr u32 kPoolThreshold = 8192;

  // Null pool: every entry is unpacked on the calling thread.
  explicit Rs_Decompressor(ThreadPool* pool = nullptr);
  ~Rs_Decompressor() override;
  Rs_Decompressor(const Rs_Decompressor&) = delete;
  Rs_Decompressor& operator=(const Rs_Decompressor&) = delete;

  // Starts an entry of `expectedInput` stored bytes unpacking to
  // `expectedOutput` bytes; drops the segments of the previous entry.
  void Reset(u32 expectedInput, u32 kind, u32 expectedOutput);
  // Appends an output segment of `capacity` bytes at `base`.
  void AddSegment(u8* base, u32 capacity);
  // Unpacks `count` bytes into the segments; 0 or a negative error.
  s32 Feed(u32 count, const u8* bytes);
  // Ends the entry: 0 when the output is complete; -1 when the input
  // consumed differs from the expected input; otherwise the result of one
  // more pass without input (zlib may still hold output).
  s32 Finish();

  // The pool job: unpacks the pending input and stores the result.
  void Run(ThreadPool* pool) override;

  u32 GetKind() const { return m_kind; }
  u32 GetConsumed() const { return m_consumed; }
  u32 GetProduced() const { return m_produced; }
  const Array<RsLoadSegment>& GetSegments() const { return m_segments; }

private:
  s32 UnpackLoop(const u8* bytes, u32 count);
  // One chunk into the current segment; 0 or -1.
  s32 UnpackChunk(const u8* bytes, u32 count, u32* consumed, u32* produced);

  ThreadPool* m_pool;
  plat::CriticalSection m_lock;
  const u8* m_pendingBytes = nullptr;
  u32 m_pendingCount = 0;
  s32 m_result = 0;
  RsInflateStream* m_stream = nullptr;
  u32 m_kind = kRsCompression_None;
  u32 m_expectedInput = 0;
  u32 m_expectedOutput = 0;
  u32 m_segment = 0;
  u32 m_consumed = 0;
  u32 m_produced = 0;
  InlineArray<RsLoadSegment, 8> m_segments{kMEMTAG_RsrcSystem};
};
