/*
 * Two semaphores that start at zero carry the handshake: Begin signals m_paused, which PauseIo
 * waits for after submitting, and Resume signals m_resume, which ends the polling in Level.
 */
#include "app/ior_waitable_pause.h"

#include "resource/io/rs_io_mgr.h"

namespace {
constexpr s32 kWaitablePauseMaxCount = 0x7FFFFFFF;
constexpr u32 kWaitablePausePollMs = 2;
}  // namespace

IOR_WaitablePause::IOR_WaitablePause()
    : m_paused(plat::CreateSemaphore(0, kWaitablePauseMaxCount)),
      m_resume(plat::CreateSemaphore(0, kWaitablePauseMaxCount)) {
  queue = kQueue_Dvd;
  priority = 0xFFFFFFFFu;
  interval = 0;
}

IOR_WaitablePause::~IOR_WaitablePause() {
  if (m_paused) plat::DestroySemaphore(m_paused);
  if (m_resume) plat::DestroySemaphore(m_resume);
}

void IOR_WaitablePause::Begin() { plat::ReleaseSemaphore(m_paused, 1); }

// A successful wait consumes the signal, so one Resume yields a single 0; any other wait result
// returns 0xFFFFFFFF, the priority set in the constructor.
u32 IOR_WaitablePause::Level() {
  if (plat::WaitSemaphore(m_resume, kWaitablePausePollMs) == plat::WaitResult::Signaled) return 0;
  return priority;
}

IOR_WaitablePause* IOR_WaitablePause::PauseIo(Rs_IoMgr* io) {
  if (io == nullptr || !io->IsRunning()) return nullptr;
  IOR_WaitablePause* pause = new IOR_WaitablePause;
  if (pause == nullptr) return nullptr;
  // Not submitted yet, so this thread still owns the request and may delete it.
  if (pause->m_paused == nullptr || pause->m_resume == nullptr) {
    delete pause;
    return nullptr;
  }
  io->SubmitPause(pause);
  pause->WaitPaused();
  return pause;
}

void IOR_WaitablePause::WaitPaused() {
  while (plat::WaitSemaphore(m_paused, plat::kInfinite) != plat::WaitResult::Signaled) {
  }
}

void IOR_WaitablePause::Resume() { plat::ReleaseSemaphore(m_resume, 1); }
