/*
 * Exercises reserving, committing, decommitting, discarding, querying and releasing address space
 * in whole pages. Each test reserves its own region, changes the state of some pages, and checks
 * the result through memory contents or a query. Sizes are multiples of the page size asked for at
 * run time, so no fixed page size is assumed. A range must be committed before a test touches it.
 */
#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A failed query is recorded without stopping the test, and the caller then sees a zeroed result.
plat::VirtualRegionInfo Query(const void* address) {
  plat::VirtualRegionInfo info{};
  EXPECT_TRUE(plat::VirtualQuery(address, &info));
  return info;
}

}  // namespace

TEST(VirtualMemory, CommittedPagesAreWritableAndReadZeroAfterDecommitAndRecommit) {
  const std::size_t page = plat::PageSize();
  auto* base = static_cast<unsigned char*>(plat::VirtualReserve(8 * page));
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(plat::VirtualCommit(base, 2 * page));
  // A non-zero pattern makes it possible to tell kept pages from fresh ones.
  std::memset(base, 0x5A, 2 * page);
  EXPECT_EQ(base[2 * page - 1], 0x5A);

  // Committing again keeps what is there.
  ASSERT_TRUE(plat::VirtualCommit(base, 3 * page));
  EXPECT_EQ(base[page], 0x5A);
  EXPECT_EQ(base[2 * page], 0);  // fresh page

  // Drops the second page only. After the new commit it must read zero from its first byte to its
  // last, without the old pattern.
  ASSERT_TRUE(plat::VirtualDecommit(base + page, page));
  ASSERT_TRUE(plat::VirtualCommit(base + page, page));
  EXPECT_EQ(base[page], 0);
  EXPECT_EQ(base[2 * page - 1], 0);
  EXPECT_EQ(base[page - 1], 0x5A);  // the neighbour was not touched
  EXPECT_TRUE(plat::VirtualRelease(base));
}

TEST(VirtualMemory, QueryTellsReservedAndCommittedRunsOfPages) {
  const std::size_t page = plat::PageSize();
  // Not a multiple of the page size on purpose: the reservation rounds up to the ten pages checked
  // below.
  auto* base = static_cast<unsigned char*>(plat::VirtualReserve(10 * page - 100));
  ASSERT_NE(base, nullptr);
  // Partial pages count whole: bytes 2.5 to 4.5 pages commit pages 2 to 4.
  ASSERT_TRUE(plat::VirtualCommit(base + 2 * page + page / 2, 2 * page));

  // A query starts at the page holding the address and runs forward while the state stays the
  // same; it does not look back. So page + 7 reports one reserved page, although page 0 is
  // reserved as well.
  struct Case {
    std::size_t offset;
    std::size_t runStart;
    std::size_t runPages;
    plat::PageState state;
  } cases[] = {
      {0, 0, 2, plat::PageState::Reserved},
      {page + 7, page, 1, plat::PageState::Reserved},
      {2 * page, 2 * page, 3, plat::PageState::Committed},
      {4 * page + 1, 4 * page, 1, plat::PageState::Committed},
      {5 * page, 5 * page, 5, plat::PageState::Reserved},
  };
  for (const Case& c : cases) {
    plat::VirtualRegionInfo info = Query(base + c.offset);
    EXPECT_EQ(info.allocationBase, base) << c.offset;
    EXPECT_EQ(info.allocationSize, 10 * page);
    EXPECT_EQ(info.base, base + c.runStart) << c.offset;
    EXPECT_EQ(info.size, c.runPages * page) << c.offset;
    EXPECT_EQ(info.state, c.state) << c.offset;
  }
  ASSERT_TRUE(plat::VirtualRelease(base));
  // Asking about a released address still succeeds and reports it as free, with no allocation.
  plat::VirtualRegionInfo after = Query(base);
  EXPECT_EQ(after.state, plat::PageState::Free);
  EXPECT_EQ(after.allocationBase, nullptr);
}

TEST(VirtualMemory, QueryScansLongRunsAcrossManyPages) {
  const std::size_t page = plat::PageSize();
  const std::size_t pages = 300;
  // Reserves and commits in one step, so the last byte can be read at once.
  auto* base = static_cast<unsigned char*>(plat::VirtualAllocate(pages * page));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base[pages * page - 1], 0);
  // The hole at page 250 ends the first run, 250 - 3 = 247 pages from page 3. From page 251 there
  // are 300 - 251 = 49 left.
  ASSERT_TRUE(plat::VirtualDecommit(base + 250 * page, page));
  plat::VirtualRegionInfo info = Query(base + 3 * page);
  EXPECT_EQ(info.state, plat::PageState::Committed);
  EXPECT_EQ(info.size, 247 * page);
  info = Query(base + 251 * page);
  EXPECT_EQ(info.size, 49 * page);
  EXPECT_TRUE(plat::VirtualRelease(base));
}

TEST(VirtualMemory, RangesOutsideAReservationAreRefused) {
  const std::size_t page = plat::PageSize();
  auto* base = static_cast<unsigned char*>(plat::VirtualReserve(4 * page));
  ASSERT_NE(base, nullptr);
  EXPECT_FALSE(plat::VirtualCommit(base + 3 * page, 2 * page));  // runs past the end
  EXPECT_FALSE(plat::VirtualCommit(nullptr, page));
  EXPECT_FALSE(plat::VirtualCommit(base, 0));
  EXPECT_FALSE(plat::VirtualRelease(base + page));  // not the base
  // The refused commit covered this page too; it must still be only reserved, so nothing was
  // partly committed.
  EXPECT_EQ(Query(base + 3 * page).state, plat::PageState::Reserved);
  EXPECT_TRUE(plat::VirtualRelease(base));
  EXPECT_FALSE(plat::VirtualRelease(base));  // already gone
  EXPECT_FALSE(plat::VirtualCommit(base, page));
  EXPECT_EQ(plat::VirtualReserve(0), nullptr);
}

TEST(VirtualMemory, LargeReservationsCostNothingUntilCommitted) {
  // 4 GB of address space, one page used.
  const std::size_t size = std::size_t{4} << 30;
  auto* base = static_cast<unsigned char*>(plat::VirtualReserve(size));
  ASSERT_NE(base, nullptr);
  // One byte in the middle commits its whole page, so the query from the base sees a reserved run
  // of exactly half the size.
  ASSERT_TRUE(plat::VirtualCommit(base + size / 2, 1));
  base[size / 2] = 1;
  EXPECT_EQ(Query(base).size, size / 2);
  EXPECT_TRUE(plat::VirtualRelease(base));
}

TEST(VirtualMemory, DiscardedPagesStayCommittedAndWritable) {
  const std::size_t page = plat::PageSize();
  auto* base = static_cast<unsigned char*>(plat::VirtualReserve(4 * page));
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(plat::VirtualCommit(base, 2 * page));
  std::memset(base, 0x5A, 2 * page);
  // Unlike a decommit, this gives up the contents but keeps the pages usable without another
  // commit.
  ASSERT_TRUE(plat::VirtualDiscard(base, 2 * page));
  EXPECT_EQ(Query(base).state, plat::PageState::Committed);
  EXPECT_EQ(Query(base).size, 2 * page);
  // Old contents or zero, never a fault; a write sticks.
  EXPECT_TRUE(base[page] == 0x5A || base[page] == 0);
  base[page] = 7;
  EXPECT_EQ(base[page], 7);
  // Page 1 is committed but page 2 is not, and one such page is enough to refuse the range.
  EXPECT_FALSE(plat::VirtualDiscard(base + page, 2 * page)) << "reaches an uncommitted page";
  EXPECT_FALSE(plat::VirtualDiscard(base + 3 * page, 2 * page)) << "runs past the end";
  EXPECT_FALSE(plat::VirtualDiscard(nullptr, page));
  EXPECT_TRUE(plat::VirtualRelease(base));
}
