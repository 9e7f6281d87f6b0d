// IOR_WaitablePause: parks an I/O thread so the main thread can do device
// work while no read runs.
//
// The main thread submits it (queue 0, the highest priority), waits on
// WaitPaused until the I/O thread has taken it, does its work and calls
// Resume. The I/O thread polls it: each poll waits up to 2 ms for the
// resume; once resumed the pause ends and the I/O thread deletes the
// request. After Resume the submitting thread must not touch it again.
//
// Threads: the submitting thread and one I/O thread.
// Failures: Submit returns false (and deletes the request) when there is no
// running I/O manager; nothing is paused then.
#pragma once

#include "platform/sync.h"
#include "resource/io/io_requests.h"

class Rs_IoMgr;

class IOR_WaitablePause : public IOR_ExternalPause {
public:
  IOR_WaitablePause();
  ~IOR_WaitablePause() override;

  // Called by the I/O thread when it takes the request.
  void Begin() override;
  // 0 once resumed, otherwise the request's priority (keep polling).
  u32 Level() override;

  // Submits a new pause to the manager, waits until its thread is parked
  // and returns it (null when nothing could be paused).
  static IOR_WaitablePause* PauseIo(Rs_IoMgr* io);
  // Blocks until the I/O thread took the request.
  void WaitPaused();
  // Lets the I/O thread go on.
  void Resume();

private:
  plat::SemaphoreHandle m_paused;
  plat::SemaphoreHandle m_resume;
};
