/*
 * Reads one stored entry, from its resource file or from the asset cache, and unpacks it into
 * buffers that belong to the request. Read chooses source and alignment, obtains the entry's
 * description, has AllocateBuffers provide memory, then alternates two transfer buffers so that
 * the file fills one while the decompressor empties the other. An LZF entry that cannot go
 * straight to its destination is collected in LzfStaging first. Read does not free the request's
 * buffers when a later step fails; that is left to FreeBuffers, which picks the way to free by the
 * same descriptor flag that AllocateBuffers used.
 */
#include "resource/io/asset_reader.h"

#include <cstring>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "resource/cache/rs_cache_mgr.h"
#include "resource/files/file.h"
#include "resource/io/io_requests.h"
#include "resource/io/region_pool.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/io/rs_decompressor.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

u32 ReaderRoundUp(u32 value, u32 alignment) { return (value + alignment - 1) / alignment * alignment; }

// One transfer of the read: count requested, bytes it brought.
// The gathered input and the unpacked output of an LZF entry that cannot
// be unpacked straight into its buffers.
struct LzfStaging {
  // Either pointer may still be null when one of the two allocations failed; the destructor frees
  // whatever was obtained on each return path of Read.
  u8* input = nullptr;
  u8* output = nullptr;
  ~LzfStaging() {
    if (input != nullptr) MemFree(input);
    if (output != nullptr) MemFree(output);
  }
};

s32 StartAssetTransfer(File* file, u8* buffer, u32 bytesLeft, u32 transferSize, u32 alignment) {
  // With 5000 bytes left and an alignment of 2048 the file is asked for 6144, so a transfer can
  // bring more than the entry holds. The cap below matters when transferSize is not itself a
  // multiple of the alignment.
  const u32 count = ReaderRoundUp(bytesLeft < transferSize ? bytesLeft : transferSize, alignment);
  return file->Read(buffer, count > transferSize ? transferSize : count);
}

void FreeRequestSegments(IOR_Asset* request, bool release) {
  RsManager* manager = request->descriptor != nullptr ? request->descriptor->Manager : nullptr;
  Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
  for (u32 i = 0; i < request->pieceCount; ++i) segments.PushBack(request->pieces[i]);
  if (manager == nullptr) return;
  if (release)
    manager->ReleaseSegments(segments);
  else
    manager->FreeSegments(segments);
}

}  // namespace

void IOR_Asset::FreeBuffers(IOR_Asset* request, bool release) {
  if (request->pieceCount != 0) {
    // This has to be the same test as in AllocateBuffers, or pieces would go back to an allocator
    // that did not supply them.
    const bool ownLayout = request->descriptor != nullptr && request->descriptor->HasFlag(kRSF_ManagerLayout);
    if (ownLayout) {
      FreeRequestSegments(request, release);
    } else {
      Rs_IoMgr* io = Rs_IoMgr::Get();
      RegionPool* pool = io != nullptr ? io->GetConstructionPool() : nullptr;
      for (u32 i = 0; i < request->pieceCount; ++i) {
        // The pool also accepts blocks that it took from the heap, such as those larger than its
        // block size, and passes them on to MemFree.
        if (pool != nullptr)
          pool->Free(request->pieces[i].base);
        else
          MemFree(request->pieces[i].base);
      }
    }
  }
  // Clearing the count, the pieces and the extra block means that a second call finds nothing left
  // to free.
  request->pieceCount = 0;
  for (RsLoadSegment& piece : request->pieces) piece = RsLoadSegment{};
  if (request->extra.base != nullptr) MemFree(request->extra.base);
  request->extra = RsLoadSegment{};
}

bool AssetReader::AllocateBuffers(IOR_Asset* request, RegionPool* pool, u32 extraSize, u32* usable) {
  if (extraSize != 0) {
    // Rounds to 16 bytes and leaves at least one spare byte: 100 becomes 112, while 32 becomes 48
    // and not 32.
    const u32 bytes = (extraSize + 16) & ~15u;
    request->extra.base = static_cast<u8*>(MemAlloc(bytes, 16, kMEMTAG_RsrcSystem));
    if (request->extra.base == nullptr) return false;
    request->extra.filled = extraSize;  // the bytes the read puts there
    request->extra.capacity = bytes;
  }
  const RsTypeDescriptor* descriptor = request->descriptor;
  if (descriptor == nullptr || !descriptor->HasFlag(kRSF_ManagerLayout)) {
    const u32 bytes = (request->objectSize + 16) & ~15u;
    void* piece = pool != nullptr ? pool->Alloc(bytes) : MemAlloc(bytes, 16, kMEMTAG_RsrcSystem);
    if (piece == nullptr) return false;
    request->pieces[0] = RsLoadSegment{static_cast<u8*>(piece), 0, bytes};
    request->pieceCount = 1;
    *usable = request->objectSize;
    return true;
  }
  // Pieces already attached to the request are kept, and the manager is asked for a layout only
  // when there are none.
  if (request->pieceCount == 0 && descriptor->Manager != nullptr) {
    Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
    descriptor->Manager->LayoutSegments(request->params, request->objectSize, segments);
    if (segments.Count() > IOR_Asset::kMaxPieces) {
      // More pieces than a request carries: give them all back.
      descriptor->Manager->FreeSegments(segments);
      return false;
    }
    for (u32 i = 0; i < segments.Count(); ++i) request->pieces[i] = segments[i];
    request->pieceCount = segments.Count();
  }
  // The sum is 64 bits wide so that large capacities cannot wrap. If the pieces hold less than the
  // object, only the part that fits counts as usable.
  u64 total = 0;
  for (u32 i = 0; i < request->pieceCount; ++i) total += request->pieces[i].capacity;
  *usable = u32(total < request->objectSize ? total : request->objectSize);
  return request->pieceCount != 0 || request->objectSize == 0;
}

void AssetReader::Read(AssetReadContext& context, IOR_Asset* request) {
  // The results start as a failure without a code, so an early return below needs to set only what
  // differs.
  context.success = false;
  context.error = 0;
  context.cacheOk = true;
  context.cacheFull = false;

  const u32 queue = request->queue == IOR_Base::kQueue_Hd ? 1u : 0u;
  u32 alignment = queue == 0 ? kDvdAlignment : kHdAlignment;
  // On the DVD queue an offset of 6144 keeps the 2048 alignment, whereas 5120 leaves a remainder
  // of 1024 and falls back to 4.
  if (request->sourceOffset % alignment != 0) alignment = kUnalignedAlignment;

  const bool fromCache = request->cacheState == IOR_Asset::kCacheState_Cached;
  RsFile* resourceFile = request->file;
  const u32 localIndex = request->LocalIndex();
  ReadInfo info{};
  File* file = nullptr;
  if (fromCache) {
    file = context.cache != nullptr ? context.cache->OpenCached(request->descriptor, request->row, &info) : nullptr;
    if (file == nullptr) return;
    // OpenCached has filled the description, so the cached entry is read without a header and its
    // length is the stored size.
    request->prefixSize = 0;
    request->dataSize = s32(info.storedSize);
  } else {
    file = resourceFile->LockHandle(queue, nullptr);
    if (file == nullptr) {
      // A failed LockHandle is still paired with UnlockHandle, here with a null handle.
      resourceFile->UnlockHandle(nullptr, queue);
      return;
    }
    if (request->dataSize == -1) request->dataSize = s32(file->GetSize() - request->prefixSize);
    const s64 offset = s64(request->sourceOffset);
    // The size is negative when the file is shorter than the prefix; that is refused before the
    // value is turned into an unsigned count.
    if (request->dataSize < 0 || file->Seek(offset, kFileSeek_Begin) != offset) {
      resourceFile->UnlockHandle(file, queue);
      return;
    }
  }
  // From here on each way out of Read has to call this once, after any transfer in flight has been
  // waited for.
  auto closeSource = [&]() {
    if (fromCache)
      context.cache->ClearCurrentRead();
    else
      resourceFile->UnlockHandle(file, queue);
  };

  const u32 dataSize = u32(request->dataSize);
  const u32 prefix = request->prefixSize;
  const u32 total = dataSize + prefix;
  const u32 transfer = context.transferSize;
  u8* current = context.bufferA;
  u8* other = context.bufferB;

  // First transfer, and the read description.
  const u32 readFlags = (request->loadAnyway ? 1u : 0u) | (fromCache ? 2u : 0u);
  s32 first = StartAssetTransfer(file, current, total, transfer, alignment);
  bool accepted = false;
  // A header can be parsed only once its bytes have arrived, so this branch waits before
  // GetReadInfo. Without a header the description is asked for while the transfer is still
  // running.
  if (prefix != 0) {
    if (first >= 0) {
      const s32 waited = file->Wait();
      first = waited < 0 ? waited : first + waited;
    }
    if (first >= 0 && u32(first) >= prefix)
      accepted = resourceFile->GetReadInfo(current, request->descriptor, localIndex, &info, dataSize, prefix,
                                           readFlags, &request->errorText);
  } else {
    // Without a header the size is all a file can learn its description
    // from: a loose file of unknown size answers it as its stored and main
    // size (with 0 it would never load).
    accepted = resourceFile->GetReadInfo(nullptr, request->descriptor, localIndex, &info, dataSize, 0, readFlags,
                                         &request->errorText);
    // The wait comes before `accepted` is tested, so a refused entry does not leave a transfer
    // writing into the buffer.
    if (first >= 0) {
      const s32 waited = file->Wait();
      first = waited < 0 ? waited : first + waited;
    }
  }
  if (first < 0) {
    context.error = first;
    closeSource();
    return;
  }
  if (!accepted) {
    closeSource();
    return;
  }
  // `filled` counts the bytes in the current buffer, header and rounding included, and `position`
  // is where the entry's data start in it.
  u32 filled = u32(first);
  u32 readSoFar = filled;
  u32 position = prefix;

  // Second transfer while the first is unpacked.
  bool otherPending = false;
  s32 otherResult = 0;
  if (readSoFar < total) {
    // A negative result is kept here and reported when the loop turns to this buffer.
    otherResult = StartAssetTransfer(file, other, total - readSoFar, transfer, alignment);
    otherPending = true;
  }

  request->compression = u8(info.compression);
  request->contentClass = u8(info.contentClass);
  // The object's size is the read description's: a loose file reports an
  // unknown one until it is open.
  request->objectSize = info.mainSize;
  // The parameters and the object size must be in the request before AllocateBuffers, which hands
  // both to the manager's LayoutSegments.
  for (u32 i = 0; i < 16; ++i) request->params[i] = info.params[i];
  u32 usable = 0;
  if (!AllocateBuffers(request, context.pool, info.extraSize, &usable)) {
    // The transfer still writes into the other buffer, so it has to end before the handle is given
    // up. One that failed to start has nothing to wait for.
    if (otherPending && otherResult >= 0) file->Wait();
    closeSource();
    return;
  }
  Rs_Decompressor* decompressor = context.decompressor;
  // An LZF entry is one block, unpacked in one call into one output. One
  // that spans several transfers, has an extra part or fills several
  // pieces is gathered first and unpacked into a staging block, which is
  // then copied into the extra block and the pieces.
  const bool gather = info.compression == kRsCompression_Lzf &&
                      (total > transfer || info.extraSize != 0 || request->pieceCount > 1 || usable != info.mainSize);
  LzfStaging staging;
  // The single output block holds the extra part first and the main part directly behind it.
  const u32 stagedOutput = info.extraSize + info.mainSize;
  if (gather) {
    staging.input = static_cast<u8*>(MemAlloc(dataSize != 0 ? dataSize : 1, 16, kMEMTAG_RsrcSystem));
    staging.output = static_cast<u8*>(MemAlloc(stagedOutput != 0 ? stagedOutput : 1, 16, kMEMTAG_RsrcSystem));
    if (staging.input == nullptr || staging.output == nullptr) {
      if (otherPending && otherResult >= 0) file->Wait();
      closeSource();
      context.error = -1;
      return;
    }
    decompressor->Reset(dataSize, info.compression, stagedOutput);
    decompressor->AddSegment(staging.output, stagedOutput);
  } else {
    decompressor->Reset(dataSize, info.compression, info.extraSize + usable);
    if (info.extraSize != 0) decompressor->AddSegment(request->extra.base, info.extraSize);
    // Pieces are filled in order and the last is cut to what remains: with 20000 usable bytes,
    // pieces of 16384 and 8192 receive 16384 and 3616.
    u32 left = usable;
    for (u32 i = 0; i < request->pieceCount && left != 0; ++i) {
      const u32 capacity = request->pieces[i].capacity < left ? request->pieces[i].capacity : left;
      decompressor->AddSegment(request->pieces[i].base, capacity);
      left -= capacity;
    }
  }
  const u32 expectedOutput = gather ? stagedOutput : info.extraSize + usable;

  _WriteCtx* cacheWrite = nullptr;
  // Only sector-aligned reads on the DVD queue are copied; the 4-byte alignment fails this test.
  // No return lies between here and EndWrite, so a write that was begun is also ended.
  if (queue == 0 && !fromCache && alignment >= kHdAlignment && context.cache != nullptr) {
    u32 status = 0;
    cacheWrite = context.cache->BeginWrite(resourceFile, request->descriptor, request->row, info, dataSize, &status);
    if (status == Rs_CacheMgr::kWrite_Full) context.cacheFull = true;
  }

  s32 error = 0;
  bool failed = false;
  u32 consumed = 0;
  for (;;) {
    const u32 available = filled > position ? filled - position : 0;
    const u32 wanted = dataSize - consumed;
    // The limit drops the rounding at the end. With a prefix of 16 and 100000 data bytes, the
    // first 65536-byte transfer yields 65520; the second brings up to 34816 bytes, of which 34480
    // are used.
    const u32 n = available < wanted ? available : wanted;
    // The cache receives the transfer before the decompressor is consulted, so copying goes on
    // after the output is complete.
    if (cacheWrite != nullptr) cacheWrite->Write(current, filled);
    const bool wantsInput = decompressor->GetConsumed() < dataSize && decompressor->GetProduced() < expectedOutput;
    if (wantsInput && n != 0) {
      if (gather) {
        std::memcpy(staging.input + consumed, current + position, n);
      } else if (decompressor->Feed(n, current + position) < 0) {
        error = -1;
        failed = true;
        break;
      }
    }
    // Counts the bytes taken from the transfers even when none were fed, since the loop's end
    // depends on it and not on the decompressor's own count.
    consumed += n;
    if (consumed >= dataSize || !otherPending) break;
    // The other buffer's transfer.
    s32 got = otherResult;
    otherPending = false;
    if (got >= 0) {
      const s32 waited = file->Wait();
      got = waited < 0 ? waited : got + waited;
    }
    if (got < 0) {
      error = got;
      failed = true;
      break;
    }
    // The buffer just emptied becomes `other` and can take the next transfer while the new one is
    // unpacked.
    u8* swap = current;
    current = other;
    other = swap;
    filled = u32(got);
    position = 0;
    readSoFar += filled;
    if (filled == 0) break;  // the data end early
    const bool stillWanted =
        decompressor->GetConsumed() < dataSize && decompressor->GetProduced() < expectedOutput;
    // Once the output is complete the remaining input matters only to a cache copy, which needs
    // the whole entry.
    if (cacheWrite == nullptr && !stillWanted) break;
    if (readSoFar < total) {
      otherResult = StartAssetTransfer(file, other, total - readSoFar, transfer, alignment);
      if (otherResult < 0) {
        error = -1;
        failed = true;
        break;
      }
      otherPending = true;
    }
  }
  // The loop can end with a transfer still running, for example after a failed Feed; it must
  // finish before the source is closed.
  if (otherPending && otherResult >= 0) file->Wait();

  // The block is unpacked only when every stored byte has been gathered.
  if (gather && !failed && consumed == dataSize) {
    if (decompressor->Feed(dataSize, staging.input) < 0) {
      error = -1;
      failed = true;
    } else {
      if (info.extraSize != 0) std::memcpy(request->extra.base, staging.output, info.extraSize);
      const u8* from = staging.output + info.extraSize;
      u32 left = usable;
      for (u32 i = 0; i < request->pieceCount && left != 0; ++i) {
        const u32 n = request->pieces[i].capacity < left ? request->pieces[i].capacity : left;
        std::memcpy(request->pieces[i].base, from, n);
        from += n;
        left -= n;
      }
    }
  }
  // Finish runs after a failure too, but its result counts only if nothing failed before, so the
  // first error code is the one reported.
  const s32 finished = decompressor->Finish();
  if (!failed && finished < 0) {
    failed = true;
    error = -2;
  }
  // EndWrite stands first so that it runs in either case. A failed read then leaves cacheOk true,
  // because the fault is not the cache's.
  if (cacheWrite != nullptr) context.cacheOk = context.cache->EndWrite(cacheWrite, request->row, !failed) || failed;
  closeSource();
  context.error = failed ? error : 0;
  context.success = !failed;
}
