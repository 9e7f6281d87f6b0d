/*
 * Steps the resource instance table around a frame, doing nothing when there is no table, and
 * installs the callback that pumps messages during loading.
 */
#include "app/resource_frame.h"

#include "app/application.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"

namespace {

constexpr int kRetiresAfterFrame = 4;

void PumpWhileLoading() { PumpMessages(); }

}  // namespace

void ServiceResourcesAtUpdateStart() {
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) table->ServiceConstructionQueue(nullptr, 1, 2, false, -1);
}

void RetireResourceLoads() {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  table->AdvanceServiceCounter();
  table->FinishLoads(false, 1, -1);
}

void ServiceResourcesAfterFrame() {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  // Each pass also advances the service counter, so one call moves it on by 4 before the
  // construction queue is serviced.
  for (int i = 0; i < kRetiresAfterFrame; ++i) RetireResourceLoads();
  table->ServiceConstructionQueue(nullptr, 10, 100, false, -1);
}

void InstallLoadingMessagePump() { SetLoadingMessagePump(&PumpWhileLoading); }

void RemoveLoadingMessagePump() { SetLoadingMessagePump(nullptr); }
