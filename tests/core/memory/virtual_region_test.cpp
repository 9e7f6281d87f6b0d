/*
 * Checks a reserved address range whose pages are committed and decommitted by asking for a total
 * size. Commit takes the wanted size from the base, not an increment, and rounds it up to 4096
 * byte pages. Results are compared both with the region's own count and with what the platform
 * reports. The tests release the reservation themselves through the platform call.
 */
#include "core/memory/virtual_region.h"

#include <gtest/gtest.h>

#include "core/memory/memory.h"
#include "platform/virtual_memory.h"

namespace {

// Committed pages as the platform sees them, from the base up.
size_t CommittedPagesFromBase(const VirtualRegion& region) {
  plat::VirtualRegionInfo info;
  plat::VirtualQuery(region.Base(), &info);
  // Answers 0 when the first page is not committed, which matches CommittedSize after everything
  // has been dropped.
  return info.state == plat::PageState::Committed ? info.size : 0;
}

class VirtualRegionTest : public ::testing::Test {
protected:
  void SetUp() override { region.Reserve(64 * 1024, kMEMTAG_SceneGraph); }
  void TearDown() override {
    if (region.Base()) plat::VirtualRelease(region.Base());
  }
  VirtualRegion region;
};

// Shrinking keeps the surplus while it is at most 8192 bytes and otherwise drops all of it. From
// 20480, asking for 12000 rounds to 12288 and leaves exactly 8192 over, so the pages stay; asking
// for 8192 leaves 12288 over, so the size falls to 8192.
TEST_F(VirtualRegionTest, CommitSequencesRoundToPagesAndKeepSmallExcess) {
  struct Step {
    size_t ask;
    size_t committed;
  };
  const struct {
    const char* name;
    Step steps[3];
  } cases[] = {
      {"grow 5000 then shrink to 0 keeps both pages", {{5000, 8192}, {0, 8192}, {1, 8192}}},
      {"shrink from 12288 to 0 drops everything", {{12288, 12288}, {0, 0}, {0, 0}}},
      {"shrink by exactly the slack keeps the pages", {{20480, 20480}, {12288, 20480}, {12000, 20480}}},
      {"shrink by one page past the slack decommits", {{20480, 20480}, {8192, 8192}, {8192, 8192}}},
      {"growing again commits only what is missing", {{4096, 4096}, {65536, 65536}, {60000, 65536}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualRegion r;
    r.Reserve(64 * 1024, kMEMTAG_SceneGraph);
    ASSERT_NE(r.Base(), nullptr);
    for (const Step& step : c.steps) {
      EXPECT_TRUE(r.Commit(step.ask));
      EXPECT_EQ(r.CommittedSize(), step.committed);
      EXPECT_EQ(CommittedPagesFromBase(r), step.committed);
    }
    plat::VirtualRelease(r.Base());
  }
}

TEST_F(VirtualRegionTest, CommittedPagesKeepTheirContentsWhileTheRegionGrows) {
  ASSERT_TRUE(region.Commit(4096));
  region.Base()[100] = 42;
  ASSERT_TRUE(region.Commit(32768));
  EXPECT_EQ(region.Base()[100], 42);
  region.Base()[32767] = 7;  // the whole new range is usable
}

// One byte beyond the 65536 reserved is refused, and the pages committed earlier stay. The region
// remains usable afterwards, up to its full size.
TEST_F(VirtualRegionTest, GrowingPastTheReservationAnswersFalseAndKeepsTheCommit) {
  EXPECT_EQ(region.ReservedSize(), 65536u);
  ASSERT_TRUE(region.Commit(8192));
  EXPECT_FALSE(region.Commit(65537));
  EXPECT_EQ(region.CommittedSize(), 8192u);
  EXPECT_TRUE(region.Commit(65536));
}

TEST(VirtualRegion, ReserveRoundsUpToWholePages) {
  VirtualRegion r;
  r.Reserve(5000, kMEMTAG_File);
  EXPECT_EQ(r.ReservedSize(), 8192u);
  EXPECT_EQ(r.Tag(), u32(kMEMTAG_File));
  plat::VirtualRelease(r.Base());
}

TEST(VirtualRegion, CommitWithoutAReservationAnswersFalse) {
  // A reservation that cannot be made: more address space than exists.
  VirtualRegion r;
  r.Reserve(~size_t(0) - 100, kMEMTAG_File);
  ASSERT_EQ(r.Base(), nullptr);
  EXPECT_FALSE(r.Commit(4096));
  EXPECT_EQ(r.CommittedSize(), 0u);
  // Asking for nothing succeeds even without a base, since no page has to be committed.
  EXPECT_TRUE(r.Commit(0));
}

}  // namespace
