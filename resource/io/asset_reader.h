// AssetReader: what an I/O thread does for one asset request.
//
// The entry's stored bytes are read from its resource file (or from the
// asset cache) in transfers of up to 64 KB, rounded up to whole sectors
// (2,048 bytes on the DVD queue, 512 on the HD queue, 4 when the entry
// does not start on a sector), alternating between two buffers so that
// one is read while the other is unpacked. The thread's decompressor
// unpacks them into the request's buffers: an extra block for the entry's
// extra part and one or two pieces for its main part, from the
// "Asset Construction" pool or from the type's manager (flag 0x10). Reads
// from the DVD queue may be copied into the asset cache on the way.
//
// Results: success, or an error code: the file's negative result, -1 for
// a failed unpack or follow-up read, -2 when the unpacking does not finish;
// 0 (no code) for a failed open, a seek that does not land, the file
// refusing the data, or the data ending early.
// Ownership: the reader owns nothing; the buffers it allocates belong to
// the request (IOR_Asset::FreeBuffers). Threads: the I/O thread.
#pragma once

#include "core/types.h"

class IOR_Asset;
class RegionPool;
class Rs_CacheMgr;
class Rs_Decompressor;

struct AssetReadContext {
  Rs_Decompressor* decompressor = nullptr;
  Rs_CacheMgr* cache = nullptr;
  RegionPool* pool = nullptr;
  u8* bufferA = nullptr;
  u8* bufferB = nullptr;
  u32 transferSize = 65536;
  // Results.
  bool success = false;
  s32 error = 0;
  bool cacheOk = true;
  bool cacheFull = false;
};

class AssetReader {
public:
  static constexpr u32 kDvdAlignment = 2048;
  static constexpr u32 kHdAlignment = 512;
  static constexpr u32 kUnalignedAlignment = 4;

  static void Read(AssetReadContext& context, IOR_Asset* request);
  // The extra block and the pieces for an entry of extra size `extraSize`;
  // the usable bytes of the main part in `*usable`. False when memory or
  // the manager's layout failed (nothing is kept then).
  static bool AllocateBuffers(IOR_Asset* request, RegionPool* pool, u32 extraSize, u32* usable);
};
