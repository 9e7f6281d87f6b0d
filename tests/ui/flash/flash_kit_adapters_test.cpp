// The engine's loans to the UI kit: its memory (tag, alignment, the stored
// block address, reallocation's edge forms, refusals), the mapping of its
// file names.
#include "ui/flash/flash_kit_adapters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/memory/memory.h"
#include "tests/support/out_of_memory_fixture.h"

namespace {

// Each mapping case goes through here, so the returned length is checked against the terminated
// text every time, not only the text itself.
std::string MappedFlashPath(const char* path) {
  char out[kFlashPathCapacity];
  const u32 length = MapFlashPath(path, out);
  EXPECT_EQ(length, std::strlen(out));
  return out;
}

}  // namespace

TEST(FlashMemoryAllocator, BlocksAreSixteenByteAlignedAndCountedUnderTheFlashTag) {
  const s32 before = g_memTagStats[kMEMTAG_Flash].count.load();
  void* block = FlashMemoryAllocator::Alloc(40);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Flash].count.load(), before + 1);
  // Filling all 40 bytes lets the check on index 39, the last byte of the old block, show that
  // growing to 400 bytes carried the whole content over.
  std::memset(block, 0x5A, 40);
  void* grown = FlashMemoryAllocator::Realloc(block, 400);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(grown)[39], 0x5A);
  // Reallocating to size zero frees the block and answers null. The tag count is then back at its
  // starting value, so `grown` must not be freed again.
  EXPECT_EQ(FlashMemoryAllocator::Realloc(grown, 0), nullptr);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Flash].count.load(), before);

  // A null block makes Realloc act as a plain allocation, counted under the tag like any other.
  void* fresh = FlashMemoryAllocator::Realloc(nullptr, 24);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Flash].count.load(), before + 1);
  // The debug class takes three further arguments but releases a block that the plain class made,
  // so the two must agree on how a block is laid out.
  FlashMemoryDebugAllocator::Free(fresh, 3, "kit.cpp", 12);
  FlashMemoryAllocator::Free(nullptr);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Flash].count.load(), before);
}

TEST(FlashMemoryAllocator, AlignedBlocksPutBlockPlusExtraOnTheAlignmentAndFreeTheirEngineBlock) {
  // `aligned` differs from `alignment` in two rows: 0 and 12 are not powers of two, and the result
  // is then expected on 16. A size of 0 must still give a block.
  struct Case {
    size_t size, alignment, extra, aligned;  // aligned: the alignment the result must keep
  } const cases[] = {
      {1, 4, 0, 4},      {10, 8, 0, 8},    {10, 16, 0, 16},  {33, 16, 4, 16}, {7, 16, 12, 16},
      {64, 32, 0, 32},   {64, 64, 8, 64},  {100, 256, 3, 256}, {5, 0, 0, 16},  {5, 12, 0, 16},
      {0, 8, 0, 8},
  };
  const s32 before = g_memTagStats[kMEMTAG_Flash].count.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << "/" << c.alignment << "/" << c.extra);
    // Every alignment in the table is even, so the round alone picks the class: even rounds use
    // the plain pair, odd rounds the debug pair.
    for (int repeat = 0; repeat < 8; ++repeat) {
      void* block = c.alignment % 2 == 0 && repeat % 2 == 1
                        ? FlashMemoryDebugAllocator::AllocAligned(c.size, c.alignment, c.extra, 1, "f", 2)
                        : FlashMemoryAllocator::AllocAligned(c.size, c.alignment, c.extra);
      ASSERT_NE(block, nullptr);
      // The alignment holds for the address plus `extra`, not for the address itself. With {33,
      // 16, 4} the block starts 12 bytes past a multiple of 16, so that block + 4 falls on one.
      EXPECT_EQ((reinterpret_cast<uintptr_t>(block) + c.extra) % c.aligned, 0u);
      // The whole block, the extra prefix included, is usable (the sanitiser
      // reports a write outside the engine block).
      std::memset(block, 0xC3, c.size + c.extra);
      EXPECT_EQ(g_memTagStats[kMEMTAG_Flash].count.load(), before + 1);
      if (repeat % 2 == 1)
        FlashMemoryDebugAllocator::FreeAligned(block, 1, "f", 3);
      else
        FlashMemoryAllocator::FreeAligned(block);
      EXPECT_EQ(g_memTagStats[kMEMTAG_Flash].count.load(), before);
    }
  }
  FlashMemoryAllocator::FreeAligned(nullptr);
}

using FlashMemoryRefusals = OutOfMemoryFixture;

TEST_F(FlashMemoryRefusals, ARefusedRequestCallsTheOutOfMemoryHandlerAndAnswersNull) {
  void* block = FlashMemoryAllocator::Alloc(16);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "kept", 5);
  const s32 before = g_memTagStats[kMEMTAG_Flash].count.load();
  // Injection covers just the three requests below and is ended before the checks, so that the
  // later size refusal cannot be put down to it.
  MemInjectFailures(0, 3);
  EXPECT_EQ(FlashMemoryAllocator::Alloc(32), nullptr);
  EXPECT_EQ(FlashMemoryAllocator::AllocAligned(32, 16, 8), nullptr);
  EXPECT_EQ(FlashMemoryAllocator::Realloc(block, 4096), nullptr);
  MemInjectFailures(0, 0);
  EXPECT_EQ(s_handlerCalls.load(), 3);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Flash].count.load(), before);
  // A refused reallocation leaves the block as it was.
  EXPECT_STREQ(static_cast<char*>(block), "kept");
  // A size that cannot be padded is refused before the heap is asked.
  EXPECT_EQ(FlashMemoryAllocator::AllocAligned(SIZE_MAX - 4, 16, 8), nullptr);
  // SIZE_MAX - 4 plus the 8 extra bytes would wrap round to 3. Injection is off by now, so the
  // fourth handler call comes from the size alone.
  EXPECT_EQ(s_handlerCalls.load(), 4);
  FlashMemoryAllocator::Free(block);
}

// The cases fix these rules: text before "/Shared/" is dropped, the match is case-sensitive, and
// the folder is the name up to its first dot, so "Icons.v2.gfx" goes under Icons. Only the exact
// name "ControllerIcons.gfx" is renamed.
TEST(MapFlashPath, SharedNamesPointAtTheirMovieFolderAndOtherNamesAreKept) {
  struct Case {
    const char* path;
    const char* mapped;
  } const cases[] = {
      {"/Shared/Fonts.gfx", "Data/UI/Fonts/Opt/Fonts.gfx"},
      {"/Shared/ControllerIcons.gfx", "Data/UI/PC_Keys/Opt/PC_Keys.gfx"},
      {"Data/UI/FrontEnd/Opt/FrontEnd.gfx", "Data/UI/FrontEnd/Opt/FrontEnd.gfx"},
      {"/Shared/Icons", "Data/UI/Icons/Opt/Icons"},
      {"/Shared/Icons.v2.gfx", "Data/UI/Icons/Opt/Icons.v2.gfx"},
      {"gfx/Shared/Menu.gfx", "Data/UI/Menu/Opt/Menu.gfx"},
      {"/Shared/ControllerIcons.gfx.bak", "Data/UI/ControllerIcons/Opt/ControllerIcons.gfx.bak"},
      {"/shared/Fonts.gfx", "/shared/Fonts.gfx"},
      {"/Shared/", "Data/UI//Opt/"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    EXPECT_EQ(MappedFlashPath(c.path), c.mapped);
  }
}

TEST(MapFlashPath, ResultsAreCutTo259Characters) {
  const std::string longName(400, 'a');
  EXPECT_EQ(MappedFlashPath(longName.c_str()), longName.substr(0, 259));
  // The cut falls inside the folder part: "Data/UI/" takes 8 characters and 251 of the 400 letters
  // follow, so "/Opt/" is never reached.
  const std::string shared = "/Shared/" + longName + ".gfx";
  const std::string mapped = MappedFlashPath(shared.c_str());
  EXPECT_EQ(mapped.size(), 259u);
  EXPECT_EQ(mapped.substr(0, 12), "Data/UI/aaaa");
}

// Empty, null and well-formed but unknown names all end in null, so a caller has one failure value
// to test for.
TEST(OpenFlashFile, ANameThatResolvesToNoBlobOpensNothing) {
  EXPECT_EQ(OpenFlashFile(""), nullptr);
  EXPECT_EQ(OpenFlashFile(nullptr), nullptr);
  EXPECT_EQ(OpenFlashFile("/Shared/NoSuchMovie.gfx"), nullptr);
}
