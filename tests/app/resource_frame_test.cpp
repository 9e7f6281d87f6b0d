#include "app/resource_frame.h"

#include <gtest/gtest.h>

#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/io_requests.h"

namespace {

TEST(ResourceFrame, UpdateAndTheEndOfTheFrameMoveTheServiceCounterAndRetireFinishedLoads) {
  Rs_InstanceMgr* table = new Rs_InstanceMgr();
  table->Reset();
  // A request built elsewhere waits on the completed list to be retired.
  auto* request = new IOR_Asset();
  request->done = 1;
  table->CompleteRequest(request);

  ServiceResourcesAtUpdateStart();
  EXPECT_EQ(table->GetCompletedCount(), 1u);
  EXPECT_EQ(table->GetServiceCounter(), 0u);
  RetireResourceLoads();
  EXPECT_EQ(table->GetCompletedCount(), 0u);
  EXPECT_EQ(table->GetServiceCounter(), 1u);
  ServiceResourcesAfterFrame();
  EXPECT_EQ(table->GetServiceCounter(), 5u);

  table->Shutdown();
  delete table;
  // Without a table nothing happens.
  ServiceResourcesAtUpdateStart();
  RetireResourceLoads();
  ServiceResourcesAfterFrame();
}

}  // namespace
