// Heightfields over the manager's shared default buffer or their own
// samples, and the default side a level's tile size may set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "resource/files/mem_file.h"
#include "tests/support/log_capture.h"
#include "world/tiles/heightfield.h"

namespace {

// The manager is a single object shared by the tests, so a default buffer left behind would change
// what the next test's heightfields are built over. Freeing it after each test keeps them
// independent of order.
class HeightfieldTest : public ::testing::Test {
protected:
  void TearDown() override { HeightfieldRsMgr::Get().FreeDefaultBuffer(); }
  static bool AllZero(const Heightfield& heightfield) {
    // The side is widened before multiplying so that the product is computed as unsigned 32-bit.
    const u32 n = u32(heightfield.side) * heightfield.side;
    for (u32 i = 0; i < n; ++i)
      if (heightfield.samples[i] != 0) return false;
    return true;
  }
};

}  // namespace

TEST_F(HeightfieldTest, WithoutASharedBufferEachHeightfieldOwnsFlatSamplesOf512) {
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  // CreateHeightfield takes its samples from the shared buffer when there is one, so the buffer
  // has to be gone before the call for the heightfield to own its samples.
  manager.FreeDefaultBuffer();
  Heightfield* heightfield = CreateHeightfield();
  ASSERT_NE(heightfield, nullptr);
  EXPECT_EQ(heightfield->side, 512u);
  EXPECT_EQ(heightfield->shared, 0u);
  EXPECT_TRUE(AllZero(*heightfield));
  // Two bytes a sample: 512 * 512 * 2 = 524288.
  EXPECT_EQ(manager.GetMemorySize(heightfield), 512u * 512u * 2u);
  manager.DestroyObject(nullptr, heightfield);  // the sanitizer sees the samples go
}

TEST_F(HeightfieldTest, ASharedBufferIsUsedByEveryHeightfieldAndNeverFreedByOne) {
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  // The size is set before creation because a heightfield picks its samples when it is made.
  ASSERT_TRUE(manager.SetDefaultSize(256));
  Heightfield* a = CreateHeightfield();
  Heightfield* b = CreateHeightfield();
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(a->samples, manager.DefaultBuffer());
  EXPECT_EQ(b->samples, manager.DefaultBuffer());
  EXPECT_EQ(a->side, 256u);
  EXPECT_EQ(a->shared, 1u);
  manager.DestroyObject(nullptr, a);
  // Still the manager's: writing it after a heightfield went is sound.
  manager.DefaultBuffer()[256 * 256 - 1] = 7;
  // Index 65535 is the last sample of a 256 by 256 buffer. Seeing the manager's 7 through b shows
  // one block of memory, and one still alive after a was destroyed.
  EXPECT_EQ(b->samples[256 * 256 - 1], 7u);
  manager.DestroyObject(nullptr, b);
  // With both heightfields gone the manager still counts as a user of the buffer, so the block
  // stays for heightfields created later.
  EXPECT_NE(manager.DefaultBuffer(), nullptr);
}

TEST_F(HeightfieldTest, AHeightfieldKeepsItsSharedSamplesAfterTheManagerLetsGoOrResizes) {
  // A level's unload frees the buffer and the next level sizes a new one
  // while heightfields of the first may still be resident.
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  ASSERT_TRUE(manager.SetDefaultSize(64));
  Heightfield* kept = CreateHeightfield();
  ASSERT_NE(kept, nullptr);
  // The last sample, index 4095, is marked so that the contents as well as the address can be
  // checked after the manager moves on.
  kept->samples[64 * 64 - 1] = 9;
  manager.FreeDefaultBuffer();
  ASSERT_TRUE(manager.SetDefaultSize(128));
  Heightfield* fresh = CreateHeightfield();
  ASSERT_NE(fresh, nullptr);
  // The first block is still in use, so the allocator cannot have handed out its address again;
  // equal pointers would mean real sharing.
  EXPECT_NE(fresh->samples, kept->samples);
  // The sanitizer sees a read of freed memory here if the first buffer went.
  EXPECT_EQ(kept->samples[64 * 64 - 1], 9u);
  EXPECT_EQ(kept->side, 64u);
  manager.DestroyObject(nullptr, kept);  // the last user frees the first buffer
  manager.DestroyObject(nullptr, fresh);
  // Destroying the last user of the old buffer must not take the manager's current one with it.
  EXPECT_NE(manager.DefaultBuffer(), nullptr);
}

TEST_F(HeightfieldTest, ATileSizeOutsideOneTo4096KeepsTheSideOf512AndSaysSo) {
  struct Case {
    f32 tileSize;
    u32 side;
    bool logged;
  };
  // The size is truncated, so 4096.9 still gives 4096 and 127.5 gives 127, while 0.5 would become
  // 0 and falls back. 1e30 and NaN have no integer value, so the range has to be tested on the
  // float before it is converted.
  const Case cases[] = {
      {256.0f, 256, false}, {1.0f, 1, false},      {4096.9f, 4096, false},       {127.5f, 127, false},
      {0.5f, 512, true},    {-256.0f, 512, true},  {4097.0f, 512, true},         {1e30f, 512, true},
      {std::numeric_limits<f32>::quiet_NaN(), 512, true},
  };
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tileSize);
    LogCapture log;
    // A rejected size still returns true, because a buffer of side 512 is made in its place. The
    // fallback shows in the log and in the side, not in the result.
    ASSERT_TRUE(manager.SetDefaultSizeFromTile(c.tileSize));
    EXPECT_EQ(manager.DefaultSide(), c.side);
    EXPECT_EQ(log.CountContaining("cannot size the default buffer"), c.logged ? 1 : 0);
  }
}

namespace {

// A "Htfld" file: the side, then `samples` (little-endian u16 each).
std::vector<u8> HeightfieldFile(u16 side, const std::vector<u16>& samples) {
  // Low byte first: a side of 2 is stored as 02 00 and a sample of 0x8000 as 00 80. The number of
  // samples is not checked against the side, which lets tests build files that disagree with
  // themselves.
  std::vector<u8> bytes{u8(side & 0xff), u8(side >> 8)};
  for (u16 sample : samples) {
    bytes.push_back(u8(sample & 0xff));
    bytes.push_back(u8(sample >> 8));
  }
  return bytes;
}

// The segment reads from the caller's vector, which therefore has to outlive the call. The caller
// destroys the heightfield that comes back.
Heightfield* LoadHeightfield(std::vector<u8>& bytes) {
  MemFile segment("test.Htfld", bytes.data(), u32(bytes.size()), u32(bytes.size()), false, false);
  return static_cast<Heightfield*>(HeightfieldRsMgr::Get().Load(nullptr, nullptr, segment));
}

}  // namespace

TEST_F(HeightfieldTest, AFileHoldingItsSideAndEverySampleGivesHeightfieldOwnedSamples) {
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  ASSERT_TRUE(manager.SetDefaultSize(4));  // a file's own side wins over the shared one
  // Two bytes of side and four samples make 10 bytes. Samples of 0x8000 and above would come out
  // wrong if they were read as signed or with their bytes swapped.
  std::vector<u8> bytes = HeightfieldFile(2, {1, 0x8000, 0xffff, 0x1234});
  LogCapture log;
  Heightfield* heightfield = LoadHeightfield(bytes);
  ASSERT_NE(heightfield, nullptr);
  EXPECT_EQ(heightfield->side, 2u);
  EXPECT_EQ(heightfield->shared, 0u);
  EXPECT_NE(heightfield->samples, manager.DefaultBuffer());
  const u16 expected[] = {1, 0x8000, 0xffff, 0x1234};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(heightfield->samples[i], expected[i]) << i;
  // The size follows the file's side of 2, so 2 * 2 * 2 = 8 bytes, and not the shared side of 4.
  EXPECT_EQ(manager.GetMemorySize(heightfield), 8u);
  EXPECT_TRUE(log.lines.empty());
  manager.DestroyObject(nullptr, heightfield);  // the sanitizer sees the owned samples go
}

TEST_F(HeightfieldTest, AnEmptyShortOrOversizedFileKeepsTheFlatDefaultAndOnlyABadOneWarns) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    bool warned;
  };
  std::vector<u8> oneByte{3};
  std::vector<u8> wideSide = HeightfieldFile(0xffff, {7});
  // A file must be exactly 2 + side * side * 2 bytes: side 2 needs 10, and the two cases around it
  // have 8 and 12. For side 0xffff the byte count is above 8 thousand million, which 32 bits
  // cannot hold, so the comparison must not wrap.
  const Case cases[] = {
      {"empty", {}, false},
      {"one byte", oneByte, true},
      {"a side of 0", HeightfieldFile(0, {}), true},
      {"a side without samples", HeightfieldFile(2, {}), true},
      {"one sample short", HeightfieldFile(2, {1, 2, 3}), true},
      {"one sample over", HeightfieldFile(2, {1, 2, 3, 4, 5}), true},
      {"one byte over", [] { auto b = HeightfieldFile(1, {9}); b.push_back(0); return b; }(), true},
      {"the widest side, short", wideSide, true},
  };
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  // The fallback depends on the manager's state, so the same files run once without a shared
  // buffer and once with one of side 8.
  for (const bool shared : {false, true}) {
    if (shared) {
      ASSERT_TRUE(manager.SetDefaultSize(8));
    } else {
      manager.FreeDefaultBuffer();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (shared ? ", shared default" : ", own default"));
      // The cases are const and the loader helper takes a mutable vector, so each run works on its
      // own copy.
      std::vector<u8> bytes = c.bytes;
      LogCapture log;
      Heightfield* heightfield = LoadHeightfield(bytes);
      ASSERT_NE(heightfield, nullptr);
      EXPECT_EQ(heightfield->side, shared ? 8u : 512u);
      EXPECT_EQ(heightfield->shared, shared ? 1u : 0u);
      // With the shared default this also shows that the samples of a bad file were not written
      // into the buffer before the file was refused; they would turn up in later heightfields too.
      EXPECT_TRUE(AllZero(*heightfield));
      // Counting the lines as well as matching the text rules out a second, different message
      // about the same file.
      EXPECT_EQ(log.lines.size(), c.warned ? 1u : 0u);
      EXPECT_EQ(log.CountContaining("the heightfield stays flat"), c.warned ? 1 : 0);
      // Destroyed inside the loop, so that no heightfield from one case is still using a buffer
      // when the next default is chosen.
      manager.DestroyObject(nullptr, heightfield);
    }
  }
}
