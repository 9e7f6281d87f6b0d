/*
 * Sends a file's reads through the scheduler with a single embedded request that is reused for
 * each read. Read claims it by storing the calling thread's id in ownerThread, advances the
 * position, fills in the request and submits it. Wait, on that same thread, blocks until the
 * request is done, takes the result and gives the claim back. An asynchronous read therefore keeps
 * other reads out until its own thread has called Wait.
 */
#include "resource/io/scheduled_file.h"

#include "platform/thread.h"
#include "resource/files/hd_install.h"
#include "resource/io/rs_io_mgr.h"

namespace {

constexpr u32 kScheduledPriority = 1000;

u64 ScheduledCallingThread() { return u64(plat::CurrentThreadId()); }

}  // namespace

ScheduledFile::ScheduledFile(File* wrapped, bool asynchronous) : m_wrapped(wrapped), m_asynchronous(asynchronous) {
  SetName(wrapped->GetName());
  m_request.priority = kScheduledPriority;
  m_request.queue = IOR_Base::kQueue_Dvd;
  m_request.file = wrapped;
  m_request.asynchronous = asynchronous;
  m_request.sortId = wrapped->GetSortId();
  m_request.ResetRead();
}

ScheduledFile::~ScheduledFile() {
  // The I/O thread may still hold the embedded request.
  if (m_request.ownerThread.load(std::memory_order_acquire) != IOR_External::kNoOwner && m_request.buffer != nullptr)
    m_request.WaitDone();
  delete m_wrapped;
}

s32 ScheduledFile::Read(void* buffer, u32 count) {
  // Without running I/O threads nobody would ever serve the read.
  Rs_IoMgr* io = Rs_IoMgr::Get();
  if (io == nullptr || !io->IsRunning()) return kFileError_Other;
  // The one embedded request: a read still in flight keeps it.
  u64 none = IOR_External::kNoOwner;
  // The exchange makes the claim atomic: of two threads arriving together one gets the request,
  // and the other leaves with an error before the position or a request field has changed.
  if (!m_request.ownerThread.compare_exchange_strong(none, ScheduledCallingThread(), std::memory_order_acq_rel))
    return kFileError_Other;
  // Swapped only under the claim, so no read in flight is using the wrapped file. The open file is
  // taken out of the wrapper before the wrapper is deleted, and the request's file and sort id
  // must follow it.
  if (m_wrapped->GetKind() == kKind_InstalledWrapper) {
    auto* wrapper = static_cast<HdInstalledFile*>(m_wrapped);
    if (wrapper->SwitchToInstalled()) {
      File* open = wrapper->ReleaseOpenFile();
      delete wrapper;
      m_wrapped = open;
      SetName(open != nullptr ? open->GetName() : nullptr);
      m_request.file = open;
      m_request.queue = IOR_Base::kQueue_Dvd;
      m_request.sortId = open != nullptr ? open->GetSortId() : -1;
    }
  }
  // fetch_add returns the old position: at 100 with a count of 50 the read starts at 100 and Tell
  // gives 150 at once. A short or failed read does not move it back.
  const s64 start = m_position.fetch_add(s64(count), std::memory_order_acq_rel);
  m_request.position = start;
  m_request.size = s32(count);
  m_request.buffer = buffer;
  m_request.done.store(false, std::memory_order_release);
  m_request.error = false;
  m_request.byteCount = 0;
  // A larger count would not fit the signed size. Completing the request here, instead of
  // returning, lets Wait report the error and release the claim as usual.
  if (m_request.file == nullptr || count > 0x7FFFFFFFu) {
    m_request.Complete(-1, true);
  } else {
    io->SubmitExternal(&m_request);
  }
  return m_asynchronous ? 0 : Wait();
}

s32 ScheduledFile::Wait() {
  const u64 self = ScheduledCallingThread();
  if (m_request.ownerThread.load(std::memory_order_acquire) != self) return kFileError_Other;
  m_request.WaitDone();
  const s32 result = m_request.error ? kFileError_Other : m_request.byteCount;
  // The result is copied and the request reset before the claim is released; afterwards another
  // thread may already be filling in the same fields.
  m_request.ResetRead();
  u64 owner = self;
  m_request.ownerThread.compare_exchange_strong(owner, IOR_External::kNoOwner, std::memory_order_acq_rel);
  return result;
}

s32 ScheduledFile::Write(const void*, u32) { return kFileError_Other; }

s64 ScheduledFile::Seek(s64 offset, int origin) {
  switch (origin) {
    case kFileSeek_Begin:
      m_position.exchange(offset, std::memory_order_acq_rel);
      return offset;
    case kFileSeek_Current:
      // fetch_add yields the position before the change, so the offset is added once more for the
      // answer: 100 with -20 stores 80 and returns 80.
      return m_position.fetch_add(offset, std::memory_order_acq_rel) + offset;
    case kFileSeek_End: {
      const s64 position = (m_wrapped != nullptr ? m_wrapped->GetSize() : 0) + offset;
      m_position.exchange(position, std::memory_order_acq_rel);
      return position;
    }
    default:
      return 0;
  }
}

s64 ScheduledFile::Tell() { return m_position.load(std::memory_order_acquire); }

s64 ScheduledFile::GetSize() { return m_wrapped != nullptr ? m_wrapped->GetSize() : 0; }

void ScheduledFile::SetSize(s64 size) {
  if (m_wrapped != nullptr) m_wrapped->SetSize(size);
}

u64 ScheduledFile::GetTime() { return m_wrapped != nullptr ? m_wrapped->GetTime() : 0; }

int ScheduledFile::Flush() { return 1; }

s32 ScheduledFile::GetSortId() { return m_wrapped != nullptr ? m_wrapped->GetSortId() : -1; }
