// Rs_IoMgr: the I/O request scheduler of the resource system, as the
// instance table reaches it.
//
// The table creates one scheduler and asks it to withdraw a waiting load
// when a row is unloaded (Cancel) and to stop when the table shuts down.
// Until the I/O threads exist no request is ever queued, so nothing is
// cancelled and stopping does nothing.
//
// Ownership: the instance table owns its scheduler. Threads: Cancel is
// called with the table lock held, so the scheduler's own locks come after
// it in the lock order.
#pragma once

#include "core/types.h"

class Rs_CacheMgr;
class Rs_InstanceMgr;

class Rs_IoMgr {
public:
  Rs_IoMgr(Rs_InstanceMgr* table, Rs_CacheMgr* cache) : m_table(table), m_cache(cache) {}
  virtual ~Rs_IoMgr();
  Rs_IoMgr(const Rs_IoMgr&) = delete;
  Rs_IoMgr& operator=(const Rs_IoMgr&) = delete;

  // Withdraws the waiting load request of the handle's row; false when
  // there was none to withdraw (requests of priority 1000 never are).
  virtual bool Cancel(s32 handle);
  // Ends the I/O threads (table shutdown).
  virtual void Stop();

protected:
  Rs_InstanceMgr* m_table;
  Rs_CacheMgr* m_cache;
};
