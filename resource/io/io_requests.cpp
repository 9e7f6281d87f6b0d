/*
 * Builds the keys that order requests in their queue, writes their labels, and carries out two
 * kinds of work: the completion handshake of an external read and the stepwise file copy. An
 * external request is reset, queued, completed by the I/O thread and waited for through one mutex
 * and its done flag. A copy goes through Open, then Step as often as needed, then Finish, keeping
 * its files and position in the request between steps. Step uses both files unchecked, so it may
 * run only while the state is kState_Copying.
 */
#include "resource/io/io_requests.h"

#include <cstdio>
#include <cstring>

#include "core/memory/memory.h"
#include "platform/file_system.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_file.h"

namespace {

// Measures the text instead of trusting `written`, because snprintf returns the length the full
// label would have had. In 8 bytes "IOR_0 p100" is cut to "IOR_0 p" and the result is 7, not 10. A
// size of 0 returns before the buffer is touched.
s32 FinishRequestLabel(char* text, u32 size, int written) {
  if (size == 0) return 0;
  text[size - 1] = 0;
  if (written < 0) {
    text[0] = 0;
    return 0;
  }
  return s32(std::strlen(text));
}

constexpr u32 kCopyOpenSource = kFileOpen_Read | kFileOpen_ShareRead | kFileOpen_Async;
constexpr u32 kCopyOpenDestination = kFileOpen_Write | kFileOpen_CreateAlways | kFileOpen_Async;
// Leaves out kFileOpen_CreateAlways because Finish reopens a file whose copied contents have to
// stay.
constexpr u32 kCopyReopenDestination = kFileOpen_Write;

u32 RoundUpToCopyChunk(u32 bytes) {
  return (bytes + CopyRequest::kChunkAlignment - 1) / CopyRequest::kChunkAlignment * CopyRequest::kChunkAlignment;
}

}  // namespace

// --- Keys ------------------------------------------------------------------

u64 MakeAssetKey(u32 localIndex, s32 sortId) {
  // The sort id is shifted by one so that -1 becomes 0, the lowest value. Local index 5 with sort
  // id -1 gives 0x2000000005000000.
  return (u64(1) << 61) | (u64(localIndex & 0x3FFFFFFFu) << 24) | (u64(u32(sortId) + 1u) & 0xFFFFFFu);
}

u64 MakeExternalKey(u32 slot, u64 position, s32 sortId) {
  // The masks keep each field out of its neighbour: 7 slot bits end just below the group at bit
  // 61. Positions repeat after 1 GB, so 0x40000000 gives the same key as 0.
  return (u64(2) << 61) | (u64(slot & 0x7Fu) << 54) | ((position & 0x3FFFFFFFu) << 24) |
         (u64(u32(sortId) + 1u) & 0xFFFFFFu);
}

// Group 4 puts pauses above the keys of the other kinds; slot 2 gives 0x8080000000000000.
u64 MakePauseKey(u32 slot) { return (u64(4) << 61) | (u64(slot & 0x7Fu) << 54); }

// --- IOR_Base --------------------------------------------------------------

IOR_Base::~IOR_Base() = default;

s32 IOR_Base::Describe(char* text, u32 size) {
  return FinishRequestLabel(text, size, std::snprintf(text, size, "IOR_%d p%d", int(kind), int(priority)));
}

// Because this is noexcept, a null from MemNew makes the new expression yield null without running
// the constructor.
void* IOR_Base::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_RsrcSystem); }
void IOR_Base::operator delete(void* block) noexcept { MemDelete(block); }

// --- IOR_Asset -------------------------------------------------------------

IOR_Asset::~IOR_Asset() = default;

u32 IOR_Asset::LocalIndex() const {
  // Without a file the row itself is the index; with a first row of 1200, row 1205 becomes 5.
  const u32 first = file != nullptr ? file->GetFirstRow() : 0;
  return (row - first) & 0x3FFFFFFFu;
}

s32 IOR_Asset::Describe(char* text, u32 size) {
  const char* name = file != nullptr ? file->GetName(LocalIndex()) : nullptr;
  return FinishRequestLabel(text, size, std::snprintf(text, size, "IOR_Ass p%d %s", int(priority), name ? name : ""));
}

// --- IOR_External ----------------------------------------------------------

s32 IOR_External::Describe(char* text, u32 size) {
  const char* name = file != nullptr && file->GetName() != nullptr ? FileNamePart(file->GetName()) : "";
  return FinishRequestLabel(text, size, std::snprintf(text, size, "IOR_Ext p%d %s", int(priority), name));
}

// The count and error are stored before `done`, so a thread that sees the flag through an acquire
// load also sees them. Notifying under the lock keeps a waiter from leaving WaitDone before
// notify_all has returned.
void IOR_External::Complete(s32 count, bool failed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  byteCount = count;
  error = failed;
  done.store(true, std::memory_order_release);
  m_wake.notify_all();
}

void IOR_External::WaitDone() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate covers spurious wake-ups and a completion that came before the wait, which
  // returns at once.
  m_wake.wait(lock, [this] { return done.load(std::memory_order_acquire); });
}

// Must run before the request is used for another read, or a `done` left from the last one would
// end WaitDone immediately. It takes no lock, so no read may be in flight.
void IOR_External::ResetRead() {
  position = -1;
  size = -1;
  byteCount = -1;
  buffer = nullptr;
  done.store(false, std::memory_order_release);
  error = false;
}

// --- CopyRequest -----------------------------------------------------------

CopyRequest::CopyRequest(CopyProgress* progress, const char* source, const char* destination)
    : IOR_Base(kKind_Copy), progress(progress), source(source), destination(destination) {
  queue = kQueue_Dvd;
}

CopyRequest::~CopyRequest() {
  // Finish clears both pointers, so these deletes matter only for a copy that was opened and not
  // finished.
  delete sourceFile;
  delete destinationFile;
}

void CopyRequest::Open(CopyRequest* request) {
  request->sourceFile = File::Open(request->source.CStr(), kFileRoot_Absolute, kCopyOpenSource);
  request->destinationFile =
      request->sourceFile != nullptr
          ? File::Open(request->destination.CStr(), kFileRoot_Absolute, kCopyOpenDestination)
          : nullptr;
  if (request->sourceFile == nullptr || request->destinationFile == nullptr) {
    Finish(request, false);
    return;
  }
  request->sourceSize = request->sourceFile->GetSize();
  request->sourcePosition = 0;
  request->destinationFile->SetSize(s64(RoundUpToCopyChunk(u32(request->sourceSize))));
  request->sourceFile->Seek(0, kFileSeek_Begin);
  request->destinationFile->Seek(0, kFileSeek_Begin);
  request->state = kState_Copying;
}

// Each pass reads one chunk while writing the chunk of the pass before. For 100000 bytes and
// 65536-byte transfers, pass one reads 65536, pass two reads the remaining 34464 and writes the
// first chunk, and pass three only writes the last one, rounded up to 65536.
void CopyRequest::Step(CopyRequest* request, u8* bufferA, u8* bufferB, u32 transferSize,
                       std::atomic<u64>* copyCounter) {
  Rs_IoMgr* io = Rs_IoMgr::Get();
  u8* reading = bufferA;
  u8* written = bufferB;
  u32 previous = 0;  // bytes read in the pass before, waiting in `written`
  bool stop = false;
  for (;;) {
    const s64 left = request->sourceSize - request->sourcePosition;
    // After `stop` the chunk is 0, so one more pass writes what is waiting. The next Step starts
    // with nothing pending and would otherwise lose that data.
    const u32 chunk = !stop && left > 0 ? u32(left < transferSize ? left : transferSize) : 0;
    s32 got = 0;
    s32 put = 0;
    if (chunk != 0) got = request->sourceFile->Read(reading, RoundUpToCopyChunk(chunk));
    if (previous != 0) put = request->destinationFile->Write(written, RoundUpToCopyChunk(previous));
    if (chunk != 0 && got >= 0) {
      const s32 waited = request->sourceFile->Wait();
      got = waited < 0 ? waited : got + waited;
    }
    if (previous != 0 && put >= 0) {
      const s32 waited = request->destinationFile->Wait();
      put = waited < 0 ? waited : put + waited;
    }
    // A short read (the source shrank) fails as surely as an error.
    if (got < 0 || put < 0 || (chunk != 0 && u32(got) < chunk)) {
      Finish(request, false);
      return;
    }
    if (chunk == 0) break;
    request->sourcePosition += chunk;
    if (request->progress != nullptr) request->progress->bytesCopied.fetch_add(chunk, std::memory_order_relaxed);
    copyCounter->fetch_add(chunk, std::memory_order_relaxed);
    u8* swap = reading;
    reading = written;
    written = swap;
    previous = chunk;
    // Yielding is considered only while source data remain; a copy that has read everything goes
    // on to finish.
    if (request->sourcePosition < request->sourceSize && io != nullptr &&
        io->HasHigherPriorityWaiting(request, nullptr))
      stop = true;
  }
  // When the copy has yielded, the state stays kState_Copying and the next Step continues from
  // sourcePosition.
  if (request->sourcePosition >= request->sourceSize) Finish(request, true);
}

void CopyRequest::Finish(CopyRequest* request, bool success) {
  // The sizes differ when the last chunk was rounded up. The file is then closed and reopened to
  // be cut, and a failed reopen turns the copy into a failure.
  if (success && request->destinationFile->GetSize() != request->sourceSize) {
    delete request->destinationFile;
    request->destinationFile = File::Open(request->destination.CStr(), kFileRoot_Absolute, kCopyReopenDestination);
    if (request->destinationFile != nullptr)
      request->destinationFile->SetSize(request->sourceSize);
    else
      success = false;
  }
  delete request->sourceFile;
  request->sourceFile = nullptr;
  delete request->destinationFile;
  request->destinationFile = nullptr;
  if (!success) plat::RemoveFile(request->destination.CStr());
  request->state = kState_Finished;
  request->success = success;
  // Counts failed copies as well. It comes last, so whoever acquires the new count also sees the
  // state and success set above.
  if (request->progress != nullptr) request->progress->completed.fetch_add(1, std::memory_order_acq_rel);
}
