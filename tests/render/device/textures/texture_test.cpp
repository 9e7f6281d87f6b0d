// Textures: the format table, sizes, the munged form with its DDS image,
// lifetimes in the registry, locking, and the resource pool's frame step.
#include "render/device/texture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "../device_fixture.h"
#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "render/device/textures/dds_image.h"
#include "render/device/textures/texture_format.h"
#include "render/device/render_context.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

// A bitmap of the format whose texels count up from `seed`.
DdsImage MakeImage(u32 format, u32 width, u32 height, u32 mips, u32 kind = kTEXTYPE_Bitmap, u32 depth = 0) {
  DdsImage image;
  image.kind = kind;
  image.format = format;
  image.width = width;
  image.height = height;
  image.depth = depth;
  image.mips = mips;
  // The expected size is worked out from the fields above, so they must be set first.
  const u32 size = u32(image.ExpectedSize());
  image.texels.SetCount(size);
  // Because 7 is odd, the bytes repeat only after 256 steps, so a level read from a slightly wrong
  // offset does not compare equal.
  for (u32 i = 0; i < size; ++i) image.texels[i] = u8(i * 7 + 1);
  return image;
}

struct Munged {
  std::vector<u8> control;
  std::vector<u8> data;
};

// Writes the low byte first, whatever the host's order: 0x1000042 becomes 42 00 00 01.
void PutWord(std::vector<u8>& out, u32 v) {
  for (u32 i = 0; i < 4; ++i) out.push_back(u8(v >> (8 * i)));
}

// The munged form of an image, with the header words given.
Munged MungeImage(const DdsImage& image, u32 flags, const f32* coefficients = kDefaultTextureCoefficients) {
  // The control part is 16 words, 64 bytes: a zero word, seven header words, then eight
  // coefficients from byte 32 on. The data part is a byte count followed by that many bytes of DDS
  // file.
  Munged m;
  PutWord(m.control, 0);
  PutWord(m.control, image.kind);
  PutWord(m.control, image.format);
  PutWord(m.control, flags);
  PutWord(m.control, image.width);
  PutWord(m.control, image.height);
  PutWord(m.control, image.depth);
  PutWord(m.control, image.mips);
  for (u32 i = 0; i < 8; ++i) {
    // The float's bits are copied unchanged into a word, so the block can later be compared byte
    // for byte.
    u32 bits;
    std::memcpy(&bits, &coefficients[i], 4);
    PutWord(m.control, bits);
  }
  Array<u8> dds;
  EXPECT_TRUE(WriteDds(image, dds));
  PutWord(m.data, dds.Count());
  m.data.insert(m.data.end(), dds.begin(), dds.end());
  return m;
}

// Gives null when either part is refused; a texture that loads is put on the registry's live list.
Texture* Load(TextureRegistry& registry, const Munged& m) {
  return registry.CreateFromMemory(m.control.data(), u32(m.control.size()), m.data.data(), u32(m.data.size()));
}

}  // namespace

TEST(TextureFormat, TableGivesBitsBlockFlagsAndDeviceFormats) {
  // DXN shows that a format can have a size and blocks and still have no device format. 38 stands
  // for a number outside the named formats: zero bits and a null name.
  struct Case {
    u32 format;
    u32 bits;
    bool bc;
    u32 device;
    const char* name;
  } cases[] = {
      {kTEXFMT_8888, 32, false, gfx::kFMT_A8R8G8B8, "kTEXFMT_8888"},
      {kTEXFMT_DXT1, 4, true, gfx::kFMT_DXT1, "kTEXFMT_DXT1"},
      {kTEXFMT_DXN, 8, true, gfx::kFMT_UNKNOWN, "kTEXFMT_DXN"},
      {kTEXFMT_A32B32G32R32F, 128, false, gfx::kFMT_A32B32G32R32F, "kTEXFMT_A32B32G32R32F"},
      {kTEXFMT_D24S8, 32, false, gfx::kFMT_D24S8, "kTEXFMT_D24S8"},
      {kTEXFMT_DXN_SWIZZLE_GGGR, 8, true, gfx::kFMT_UNKNOWN, "kTEXFMT_DXN_SWIZZLE_GGGR"},
      {38, 0, false, gfx::kFMT_UNKNOWN, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextureFormatBitsPerPixel(c.format), c.bits) << c.format;
    EXPECT_EQ(TextureFormatIsBlockCompressed(c.format), c.bc) << c.format;
    EXPECT_EQ(TextureFormatToD3D(c.format), c.device) << c.format;
    if (c.name != nullptr) {
      EXPECT_STREQ(TextureFormatName(c.format), c.name);
    }
  }
  EXPECT_EQ(u32(kTEXFMT_D24S8), 32u);
}

TEST(TextureFormat, ReadBackMapsEveryTableFormatButA2R10G10B10) {
  EXPECT_EQ(TextureFormatFromD3D(gfx::kFMT_A8R8G8B8), u32(kTEXFMT_8888));
  // The one format of the table that does not come back as itself: it gives the same answer as an
  // unknown device format such as 12345.
  EXPECT_EQ(TextureFormatFromD3D(gfx::kFMT_A2R10G10B10), u32(kTEXFMT_8888));
  EXPECT_EQ(TextureFormatFromD3D(gfx::kFMT_DXT5), u32(kTEXFMT_DXT5));
  EXPECT_EQ(TextureFormatFromD3D(gfx::kFMT_D24FS8), u32(kTEXFMT_D24FS8));
  EXPECT_EQ(TextureFormatFromD3D(12345), u32(kTEXFMT_8888));
}

TEST(TextureFormat, NamesAreRegistered) {
  RegisterTextureEnums();
  s32 value = -1;
  EXPECT_TRUE(EnumRegistry::FindValueByName(TypeIdentityOf<TextureFormat>(), "kTEXFMT_DXT5", value));
  EXPECT_EQ(value, 11);
  EXPECT_TRUE(EnumRegistry::FindValueByName(TypeIdentityOf<TextureType>(), "kTEXTYPE_Volume", value));
  EXPECT_EQ(value, 2);
}

TEST(TextureFormat, BlockFormatsNeedSizesThatAreMultiplesOfFour) {
  // A width of 6 is no multiple of 4; the uncompressed format accepts the same width.
  EXPECT_FALSE(IsTextureSizeValid(kTEXFMT_DXT1, 6, 8));
  EXPECT_TRUE(IsTextureSizeValid(kTEXFMT_DXT1, 8, 8));
  EXPECT_TRUE(IsTextureSizeValid(kTEXFMT_8888, 6, 6));
}

TEST(TextureFormat, MemorySizeSumsTheMipLevels) {
  Texture texture;
  texture.Init(0, 256, 128, kTEXFMT_DXT1, 3, kTEXTYPE_Bitmap, false);
  // DXT1 takes half a byte per texel: 256x128 is 16384 bytes, 128x64 is 4096 and 64x32 is 1024,
  // together 21504.
  EXPECT_EQ(texture.GetMemorySize(), 21504u);
  texture.mips = 0;
  EXPECT_EQ(texture.GetMemorySize(), 0u);
  texture.mips = 3;
  // A format number outside the table gives a size of 0 instead of reading past the table.
  texture.format = 40;
  EXPECT_EQ(texture.GetMemorySize(), 0u);
}

TEST(DdsImage, EveryKindReadsBackAsWritten) {
  const DdsImage images[] = {
      MakeImage(kTEXFMT_8888, 8, 4, 4),
      MakeImage(kTEXFMT_DXT1, 8, 8, 4),
      MakeImage(kTEXFMT_DXT5, 16, 16, 1, kTEXTYPE_Cubemap),
      MakeImage(kTEXFMT_L8, 4, 4, 3, kTEXTYPE_Volume, 4),
      MakeImage(kTEXFMT_A16B16G16R16F, 2, 2, 2),
      MakeImage(kTEXFMT_V8U8, 2, 2, 1),
      MakeImage(kTEXFMT_A2R10G10B10, 2, 2, 1),
  };
  for (const DdsImage& image : images) {
    Array<u8> bytes;
    ASSERT_TRUE(WriteDds(image, bytes)) << image.format;
    DdsImage read;
    ASSERT_TRUE(ReadDds(bytes.Data(), bytes.Count(), read)) << image.format;
    EXPECT_EQ(read.kind, image.kind);
    EXPECT_EQ(read.format, image.format);
    EXPECT_EQ(read.width, image.width);
    EXPECT_EQ(read.height, image.height);
    EXPECT_EQ(read.depth, image.depth);
    EXPECT_EQ(read.mips, image.mips);
    // The counts must agree before the comparison below reads both buffers.
    ASSERT_EQ(read.texels.Count(), image.texels.Count());
    EXPECT_EQ(std::memcmp(read.texels.Data(), image.texels.Data(), image.texels.Count()), 0);
  }
}

TEST(DdsImage, FaultyFilesAreRefused) {
  const DdsImage image = MakeImage(kTEXFMT_DXT1, 8, 8, 2);
  Array<u8> good;
  ASSERT_TRUE(WriteDds(image, good));
  DdsImage read;
  // Cut short by one byte.
  EXPECT_FALSE(ReadDds(good.Data(), good.Count() - 1, read));
  // A top level that is no multiple of 4 for a block format.
  Array<u8> odd = good;
  odd[16] = 6;  // height
  EXPECT_FALSE(ReadDds(odd.Data(), odd.Count(), read));
  // More levels than the chain has.
  Array<u8> deep = good;
  // Byte 28 starts the mip count in the header. An 8x8 image has four levels at most (8, 4, 2, 1),
  // so nine cannot be.
  deep[28] = 9;
  EXPECT_FALSE(ReadDds(deep.Data(), deep.Count(), read));
  // Not a DDS file.
  Array<u8> magic = good;
  magic[0] = 'X';
  EXPECT_FALSE(ReadDds(magic.Data(), magic.Count(), read));
  // A format DDS cannot say.
  Array<u8> out;
  EXPECT_FALSE(WriteDds(MakeImage(kTEXFMT_DXN, 4, 4, 1), out));
}

TEST(TextureData, ALoadEndsWithFlagWordZeroAndTheReadBackFormat) {
  TextureRegistry registry;
  const Munged m = MungeImage(MakeImage(kTEXFMT_A2R10G10B10, 4, 4, 1), 0x1000042);
  Texture* texture = Load(registry, m);
  ASSERT_NE(texture, nullptr);
  // The flags word given in the control part does not survive a load.
  EXPECT_EQ(texture->flags, 0u);
  // The DDS image itself can hold A2R10G10B10; the change comes from mapping the device format
  // back, which answers 8888.
  EXPECT_EQ(texture->format, u8(kTEXFMT_8888));
  // A block equal to the default is not stored; null stands for it, and Save writes the default
  // values out again.
  EXPECT_EQ(texture->coefficients, nullptr);
  EXPECT_EQ(registry.LiveCount(), 1u);
  // Written back, the default block appears again.
  Array<u8> control, data;
  ASSERT_TRUE(texture->Save(control, data, false));
  ASSERT_EQ(control.Count(), 64u);
  f32 block[8];
  std::memcpy(block, control.Data() + 32, 32);
  EXPECT_EQ(std::memcmp(block, kDefaultTextureCoefficients, 32), 0);
  EXPECT_EQ(data.Count(), u32(m.data.size()));
}

TEST(TextureData, BadControlOrDataPartsFailTheLoad) {
  TextureRegistry registry;
  const Munged good = MungeImage(MakeImage(kTEXFMT_8888, 4, 4, 1), 0);
  Munged firstWord = good;
  // Each copy spoils one thing: the leading word that must be zero, a kind beyond the last one
  // (volume, 2), a byte count larger than the data, and a header kind that disagrees with the DDS
  // image.
  firstWord.control[0] = 1;
  Munged kind = good;
  kind.control[4] = 3;
  Munged overlong = good;
  overlong.data[0] = u8(overlong.data[0] + 1);  // one byte more than delivered
  Munged otherKind = good;
  otherKind.control[4] = kTEXTYPE_Cubemap;
  for (const Munged* m : {&firstWord, &kind, &overlong, &otherKind}) EXPECT_EQ(Load(registry, *m), nullptr);
  // A refused load must leave nothing behind on the live list.
  EXPECT_EQ(registry.LiveCount(), 0u);
}

TEST(TextureData, CoefficientsOtherThanTheDefaultAreKept) {
  TextureRegistry registry;
  const f32 block[8] = {0.5f, 1, 2, 3, 4, 5, 6, 7};
  Texture* texture = Load(registry, MungeImage(MakeImage(kTEXFMT_8888, 4, 4, 1), 0, block));
  ASSERT_NE(texture, nullptr);
  // A block that differs from the default gets storage of its own, so a null pointer can safely
  // mean the default.
  ASSERT_NE(texture->coefficients, nullptr);
  EXPECT_EQ(texture->coefficients[0], 0.5f);
  EXPECT_EQ(texture->coefficients[7], 7.0f);
}

TEST(TextureData, HeaderWordsKeepTheirLowBitsAndSwapForBigEndian) {
  Texture texture;
  texture.kind = 1;
  texture.format = 9;
  texture.flags = 0x12345678;
  texture.width = 0x1234;
  texture.height = 8;
  texture.mips = 3;
  Array<u8> little, big;
  texture.WriteHeader(little, false);
  texture.WriteHeader(big, true);
  ASSERT_EQ(little.Count(), 64u);
  // Each of the 16 words is reversed on its own: byte 0 of a little-endian word is byte 3 of the
  // big-endian one.
  for (u32 word = 0; word < 16; ++word)
    for (u32 b = 0; b < 4; ++b) EXPECT_EQ(little[word * 4 + b], big[word * 4 + 3 - b]) << word;
  // Reading keeps the low byte or 16 bits of each word.
  Array<u8> wide = little;
  // The kind word now reads 0x00FF0001 and the width word 0x00051234. Reading cuts them to 1 and
  // 0x1234, while the flags keep all 32 bits.
  wide[6] = 0xFF;   // kind bits above the low byte
  wide[18] = 0x05;  // width bits above 16
  Texture read;
  ASSERT_TRUE(read.ReadHeader(wide.Data(), wide.Count()));
  EXPECT_EQ(read.kind, 1);
  EXPECT_EQ(read.width, 0x1234);
  EXPECT_EQ(read.flags, 0x12345678u);
}

TEST(TextureRegistry, CreationChecksSizesAndMakesFullChains) {
  TextureRegistry registry;
  // The size check comes first: the refused texture is not listed, so the count at the end is 2.
  EXPECT_EQ(registry.Create(registry.Live(), 6, 8, kTEXFMT_DXT1, 1, 0), nullptr);
  Texture* full = registry.Create(registry.Live(), 64, 16, kTEXFMT_8888, kTextureFullMipChain, 0);
  ASSERT_NE(full, nullptr);
  // The chain runs until the longer side is 1: 64, 32, 16, 8, 4, 2, 1. The shorter side stops at 1
  // earlier.
  EXPECT_EQ(full->mips, 7);
  // A format without a device counterpart is listed without a device object.
  Texture* none = registry.Create(registry.Live(), 4, 4, kTEXFMT_DXN, 1, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->HasDeviceObject());
  EXPECT_EQ(registry.LiveCount(), 2u);
}

TEST(TextureRegistry, ACubeMapDropsRenderTargetAndDynamicFlags) {
  Texture cube;
  cube.Init(kTEXFLAG_DefaultPool | kTEXFLAG_Dynamic | kTEXFLAG_Access0, 16, 16, kTEXFMT_8888, 5, kTEXTYPE_Cubemap,
            true);
  EXPECT_EQ(cube.flags, u32(kTEXFLAG_Access0));
  ASSERT_NE(cube.Image(), nullptr);
  // Four bytes per texel: the levels of one face take 1024, 256, 64, 16 and 4 bytes, and there are
  // six faces. Texels exist in memory because the render target flag is gone.
  EXPECT_EQ(cube.Image()->texels.Count(), 6u * (1024 + 256 + 64 + 16 + 4));
}

TEST(TextureRegistry, ReleasedTexturesLiveUntilTheSecondFlush) {
  TextureRegistry registry;
  Texture* texture = registry.Create(registry.Live(), 4, 4, kTEXFMT_8888, 1, 0);
  ASSERT_NE(texture, nullptr);
  // Null is accepted and queues nothing, as the pending count of 1 below shows.
  registry.Release(nullptr);
  registry.Release(texture);
  EXPECT_EQ(registry.LiveCount(), 0u);
  EXPECT_EQ(registry.PendingCount(), 1u);
  registry.FlushReleases();  // frame N's flush: now releasing
  EXPECT_EQ(registry.PendingCount(), 1u);
  // Between the two flushes the texture is whole and the pointer still valid, so a frame in flight
  // can go on using it.
  EXPECT_TRUE(texture->HasDeviceObject());
  registry.FlushReleases();  // frame N + 1's flush destroys it
  EXPECT_EQ(registry.PendingCount(), 0u);
  // A placeholder goes at once.
  Texture* placeholder = new Texture;
  // It has no device object that a frame could still be using, so it skips the queue.
  placeholder->flags = kTEXFLAG_Placeholder;
  registry.Release(placeholder);
  EXPECT_EQ(registry.PendingCount(), 0u);
}

// A loading thread makes and releases textures while the render thread
// flushes the release lists and walks the live list: the lists stay whole
// and every texture is destroyed exactly once (the sanitizers watch).
TEST(TextureRegistry, ALoadingThreadAndTheRenderThreadShareTheListsSafely) {
  TextureRegistry registry;
  constexpr u32 kRounds = 400;
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (u32 i = 0; i < kRounds; ++i) {
      Texture* texture = registry.Create(registry.Live(), 4, 4, kTEXFMT_8888, 1, 0);
      ASSERT_NE(texture, nullptr);
      // Even rounds release their texture and odd rounds keep it: of 400, 200 stay live at the
      // end.
      if (i % 2 == 0) registry.Release(texture);
    }
    done.store(true);
  });
  u32 walked = 0;
  while (!done.load()) {
    registry.FlushReleases();
    // Reading the width touches each listed texture, so a texture destroyed while still on the
    // list would be noticed.
    registry.ForEachLive([&](Texture* texture) { walked += texture->width; });
    (void)registry.PendingCount();
  }
  loader.join();
  // One flush moves the last releases on and a second destroys them, so both are needed before the
  // pending count can be 0.
  registry.FlushReleases();
  registry.FlushReleases();
  EXPECT_EQ(registry.LiveCount(), kRounds / 2);
  EXPECT_EQ(registry.PendingCount(), 0u);
  (void)walked;
}

TEST(TextureRegistry, AdoptingAndUnloadingKeepTheResidentAddress) {
  TextureRegistry registry;
  // Stands for the object that users already point to. Its address must stay the same while its
  // contents come and go.
  Texture* resident = new Texture;
  resident->flags = kTEXFLAG_Placeholder;
  Texture* loaded = Load(registry, MungeImage(MakeImage(kTEXFMT_8888, 4, 4, 1), 0));
  ASSERT_NE(loaded, nullptr);
  // The contents change places: the resident object takes the loaded texture's data and its place
  // on the live list, and the object that was loaded comes back as the placeholder.
  Texture* old = registry.AdoptLoaded(loaded, resident);
  EXPECT_EQ(old, loaded);
  EXPECT_TRUE(old->IsPlaceholder());
  EXPECT_EQ(resident->width, 4);
  EXPECT_EQ(registry.Live()[0], resident);
  registry.Release(old);  // a placeholder: destroyed now
  // Unloading empties the same object and queues its contents.
  EXPECT_EQ(registry.ReleaseToPlaceholder(resident), resident);
  EXPECT_TRUE(resident->IsPlaceholder());
  EXPECT_FALSE(resident->HasDeviceObject());
  EXPECT_EQ(registry.LiveCount(), 0u);
  EXPECT_EQ(registry.PendingCount(), 1u);
  // Now a placeholder again, so it goes at once and does not join the pending one.
  registry.Release(resident);
}

TEST(TextureRegistry, ResetRecreatesDefaultPoolTexturesButNotWrappedOnes) {
  TextureRegistry registry;
  Texture* target = registry.Create(registry.Live(), 4, 4, kTEXFMT_8888, 1, kTEXFLAG_DefaultPool);
  Texture* dynamic = registry.Create(registry.Live(), 4, 4, kTEXFMT_8888, 1, kTEXFLAG_Dynamic);
  Texture* wrapped = registry.Create(registry.Live(), 4, 4, kTEXFMT_8888, 1, kTEXFLAG_DefaultPool);
  Texture* managed = registry.Create(registry.Live(), 4, 4, kTEXFMT_8888, 1, 0);
  // Set after creation: the texture is let go with the others of the default pool, but the restore
  // passes over it.
  wrapped->flags |= kTEXFLAG_NotRecreated;
  registry.ReleaseDefaultPoolTextures();
  EXPECT_FALSE(target->HasDeviceObject());
  EXPECT_FALSE(dynamic->HasDeviceObject());
  EXPECT_FALSE(wrapped->HasDeviceObject());
  // A managed texture outlives a device reset and is not touched by either step.
  EXPECT_TRUE(managed->HasDeviceObject());
  registry.RestoreDefaultPoolTextures();
  EXPECT_TRUE(target->HasDeviceObject());
  EXPECT_TRUE(dynamic->HasDeviceObject());
  EXPECT_FALSE(wrapped->HasDeviceObject());
}

TEST(TextureLock, UnlockWithoutLockDoesNothingAndLocksNest) {
  Texture texture;
  texture.Init(0x40, 4, 4, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, true);
  EXPECT_EQ(texture.access[0], 1);
  EXPECT_EQ(texture.access[1], 2);
  // One unlock too many must not take the count below zero, or the next lock would not be seen as
  // the first.
  texture.Unlock();
  EXPECT_EQ(texture.lockCount, 0);
  u8* bits = nullptr;
  u32 pitch = 0;
  ASSERT_TRUE(texture.Lock(0, &bits, &pitch));
  // Four texels of four bytes make a row of 16 bytes.
  EXPECT_EQ(pitch, 16u);
  ASSERT_TRUE(texture.Lock(0x8, &bits, &pitch));
  EXPECT_EQ(texture.access[1], 1);
  texture.Unlock();
  // The inner unlock changes nothing but the count; access[1] goes back to the 2 that Init gave it
  // when the last lock ends.
  EXPECT_EQ(texture.access[1], 1);
  texture.Unlock();
  EXPECT_EQ(texture.access[1], 2);
  EXPECT_EQ(texture.lockCount, 0);
  // Without a device object a lock fails and counts nothing.
  Texture empty;
  // A failed lock is not counted, so the caller must not pair it with an unlock.
  EXPECT_FALSE(empty.Lock(0, &bits, &pitch));
  EXPECT_EQ(empty.lockCount, 0);
}

TEST(ResourcePool, EndFrameFreesThePreviousFramesBlocks) {
  ResourcePool pool;
  // The tag's count is global and may already be above zero, so the test compares against its
  // starting value.
  const s32 before = g_memTagStats[kMEMTAG_Mesh].count.load();
  // The pool takes the block over but only queues it: it survives the first EndFrame and is freed
  // by the second, one frame after it was given up.
  pool.FreeBlock(MemAlloc(32, 16, kMEMTAG_Mesh));
  pool.EndFrame();
  EXPECT_EQ(g_memTagStats[kMEMTAG_Mesh].count.load(), before + 1);
  pool.EndFrame();
  EXPECT_EQ(g_memTagStats[kMEMTAG_Mesh].count.load(), before);
}

TEST(ResourcePool, CompletingRequestsTakesTheIdsAndAddsTheCounters) {
  // Static, because the completer below captures nothing and so can be passed as a plain function
  // pointer. It is cleared for the case that the test runs more than once in a process.
  static std::vector<u8> completed;
  completed.clear();
  SetExternalRequestCompleter([](u8 slot) { completed.push_back(slot); });
  ResourcePool pool;
  pool.frameCounters[0] = 3;
  pool.frameCounters[1] = 4;
  pool.markers[0] = 7;
  // Each list ends with a 0, which is not an id itself: the completer sees 5 and 9 and no zeros.
  const u8 first[] = {5, 0}, second[] = {9, 0};
  pool.AddRequest(first);
  pool.AddRequest(second);
  pool.CompleteRequests();
  EXPECT_EQ(completed, (std::vector<u8>{5, 9}));
  EXPECT_EQ(pool.markers[0], -1);
  EXPECT_EQ(pool.markers[1], -1);
  // The frame's counters are added to the totals and then start again from zero.
  EXPECT_EQ(pool.totals[0], 3u);
  EXPECT_EQ(pool.totals[1], 4u);
  EXPECT_EQ(pool.frameCounters[0], 0u);
  // Counts rounds of completion, not lists: two lists were added, but both were completed in one
  // round.
  EXPECT_EQ(pool.RequestCount(), 1u);
  EXPECT_EQ(pool.CompletedIds().Count(), 2u);
  pool.CompleteRequests();  // nothing pending: no new round
  EXPECT_EQ(pool.RequestCount(), 1u);
  // The completer is global; left set, it would go on filling this test's list from later tests.
  SetExternalRequestCompleter(nullptr);
}

TEST(TextureType, DescriptorAndRecordsAreAsDeclared) {
  RegisterTextureType();
  const RsTypeDescriptor* type = TextureTypeDescriptor();
  EXPECT_STREQ(type->TypeName, "Texture");
  EXPECT_STREQ(type->Extensions, "Txtr");
  EXPECT_STREQ(type->Description, "Texture Data");
  EXPECT_EQ(type->Flags, 0x7191u);
  EXPECT_EQ(TextureRsMgr::MungeParams::GetAttributes()->Count(), 12u);  // with "Compression"
  EXPECT_EQ(TextureRsMgr::TexturePtrData::GetAttributes()->Count(), 3u);
}

// Textures on the recording device: device textures beside the texels.
namespace {

using TextureDeviceTest = DeviceTest;

// Gives null both when there is no device surface and when the surface is not a texture, so tests
// use it to check for either.
gfx::Texture9* DeviceTextureOf(const Texture* texture) {
  return dynamic_cast<gfx::Texture9*>(texture->DeviceSurface());
}

// Reads one level of one face back from the device; the buffer is sized by what the device says
// that level holds.
std::vector<u8> Download(gfx::Texture9& texture, u32 face, u32 level) {
  std::vector<u8> texels(texture.LevelSize(level));
  EXPECT_EQ(texture.Download(face, level, texels.data(), u32(texels.size())), gfx::kOK);
  return texels;
}

}  // namespace

TEST_F(TextureDeviceTest, RenderTargetsAreDeviceTexturesWithoutTexelsThatContextsDrawInto) {
  GraphicsManager* graphics = Make(640, 480);
  ASSERT_NE(graphics, nullptr);
  TextureRegistry& registry = *graphics->GetTextureRegistry();
  Texture* target = registry.Create(registry.Live(), 64, 32, kTEXFMT_8888, 1, kTEXFLAG_DefaultPool);
  ASSERT_NE(target, nullptr);
  gfx::Texture9* made = DeviceTextureOf(target);
  ASSERT_NE(made, nullptr);
  // The default pool flag is what makes the device texture a render target.
  EXPECT_EQ(made->Usage(), gfx::kUSAGE_RENDERTARGET);
  // Its texels live on the device: nothing to lock.
  u8* bits = nullptr;
  u32 pitch = 0;
  EXPECT_FALSE(target->Lock(0, &bits, &pitch));
  Texture* depth = graphics->CreateDepthTarget(64, 32, 0x2A);
  ASSERT_NE(depth, nullptr);
  RenderContext* context = graphics->CreateRenderContext();
  // Drops the calls made while creating the targets, so the counts below belong to SetRenderTarget
  // alone.
  Device().ClearLog();
  context->SetRenderTarget(target, depth, false);
  EXPECT_EQ(Device().CountCalls("SetRenderTarget 0 64x32"), 1u);
  EXPECT_EQ(Device().CountCalls("SetDepthStencilSurface 64x32"), 1u);
  EXPECT_EQ(Device().CurrentViewport().width, 64u);
  // A scratch target is one such target, shared by its size.
  Texture* scratch = graphics->GetScratchTarget(target, 3);
  ASSERT_NE(scratch, nullptr);
  // The second argument is a shift: 64 >> 3 is 8 and 32 >> 3 is 4.
  EXPECT_EQ(scratch->width, 8);
  EXPECT_EQ(scratch->height, 4);
  ASSERT_NE(DeviceTextureOf(scratch), nullptr);
  EXPECT_EQ(DeviceTextureOf(scratch)->Usage(), gfx::kUSAGE_RENDERTARGET);
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(TextureDeviceTest, LoadedTexturesSendEveryLevelOfEveryFace) {
  ASSERT_NE(Make(), nullptr);
  TextureRegistry& registry = *GraphicsManager::Get()->GetTextureRegistry();
  struct Case {
    u32 kind;
    u32 depth;
    u32 faces;
  };
  // A cube map has six faces of its own; a volume counts as one face whose levels hold several
  // slices.
  for (const Case c : {Case{kTEXTYPE_Bitmap, 0, 1}, Case{kTEXTYPE_Cubemap, 0, 6}, Case{kTEXTYPE_Volume, 4, 1}}) {
    const DdsImage image = MakeImage(kTEXFMT_8888, 8, 8, 3, c.kind, c.depth);
    Texture* texture = Load(registry, MungeImage(image, 0));
    ASSERT_NE(texture, nullptr) << c.kind;
    gfx::Texture9* made = DeviceTextureOf(texture);
    ASSERT_NE(made, nullptr) << c.kind;
    EXPECT_EQ(made->Kind(), c.kind);
    EXPECT_EQ(made->LevelCount(), 3u);
    for (u32 face = 0; face < c.faces; ++face)
      for (u32 level = 0; level < 3; ++level) {
        // The image keeps all levels in one run of bytes, and LevelOffset finds the part for a
        // face and level. For the 8x8 bitmap the three levels take 256, 64 and 16 bytes.
        const u8* expected = image.texels.Data() + image.LevelOffset(face, level);
        EXPECT_EQ(Download(*made, face, level), std::vector<u8>(expected, expected + image.LevelSize(level)))
            << "kind " << c.kind << " face " << face << " level " << level;
      }
  }
}

TEST_F(TextureDeviceTest, TheLastUnlockOfAWritingLockSendsLevelZeroAgain) {
  ASSERT_NE(Make(), nullptr);
  TextureRegistry& registry = *GraphicsManager::Get()->GetTextureRegistry();
  Texture* texture = Load(registry, MungeImage(MakeImage(kTEXFMT_8888, 4, 4, 1), 0));
  ASSERT_NE(texture, nullptr);
  gfx::Texture9& made = *DeviceTextureOf(texture);
  u8* bits = nullptr;
  u32 pitch = 0;
  ASSERT_TRUE(texture->Lock(0, &bits, &pitch));
  // The image's first byte is 1, so 0xAB can reach the device only through an upload.
  bits[0] = 0xAB;
  // A second lock on top of the first. The write made under the outer lock must still be sent when
  // the last one ends, although the inner lock was taken with 0x8.
  ASSERT_TRUE(texture->Lock(0x8, &bits, &pitch));
  texture->Unlock();
  EXPECT_NE(Download(made, 0, 0)[0], 0xAB);  // still locked once
  texture->Unlock();
  EXPECT_EQ(Download(made, 0, 0)[0], 0xAB);
  ASSERT_TRUE(texture->Lock(0x8, &bits, &pitch));
  bits[0] = 0xCD;
  texture->Unlock();
  // A lock taken with 0x8 alone is not a writing lock: 0xCD stays in the texel copy and the device
  // keeps the earlier byte.
  EXPECT_EQ(Download(made, 0, 0)[0], 0xAB);
}

TEST_F(TextureDeviceTest, CopySurfaceCopiesOnTheDeviceOrIntoTexelCopies) {
  ASSERT_NE(Make(), nullptr);
  TextureRegistry& registry = *GraphicsManager::Get()->GetTextureRegistry();
  auto create = [&](u32 side, u32 flags) { return registry.Create(registry.Live(), side, side, kTEXFMT_8888, 1, flags); };
  Texture* source = create(8, kTEXFLAG_DefaultPool);
  Texture* same = create(8, kTEXFLAG_DefaultPool);
  Texture* half = create(4, kTEXFLAG_DefaultPool);
  Texture* system = create(8, kTEXFLAG_SystemMemory);
  Texture* larger = create(16, kTEXFLAG_SystemMemory);
  // A system-memory texture has texels but no device object, so a copy into it has to go through
  // its image.
  ASSERT_EQ(system->DeviceSurface(), nullptr);
  ASSERT_NE(system->Image(), nullptr);
  std::vector<u8> texels(256);
  // 8x8 texels of four bytes are 256 bytes, so each byte's value is its own offset, which makes
  // any shift visible.
  for (u32 i = 0; i < 256; ++i) texels[i] = u8(i);
  ASSERT_EQ(DeviceTextureOf(source)->Upload(0, 0, texels.data(), 256), gfx::kOK);

  EXPECT_TRUE(CopySurface(same, source));
  EXPECT_EQ(Download(*DeviceTextureOf(same), 0, 0), texels);
  // Stretched: texel (1, 1) of the half-size copy is texel (2, 2).
  EXPECT_TRUE(CopySurface(half, source));
  const std::vector<u8> small = Download(*DeviceTextureOf(half), 0, 0);
  // In the 4x4 copy texel (1, 1) starts at (1 * 4 + 1) * 4 = 20; in the 8x8 source texel (2, 2)
  // starts at (2 * 8 + 2) * 4 = 72.
  EXPECT_EQ(std::vector<u8>(small.begin() + 20, small.begin() + 24),
            std::vector<u8>(texels.begin() + 72, texels.begin() + 76));
  // A system-memory copy takes the device's texels.
  EXPECT_TRUE(CopySurface(system, source));
  EXPECT_EQ(std::vector<u8>(system->Image()->texels.begin(), system->Image()->texels.end()), texels);
  // The same-size and the half-size copy each used one call; the copy to system memory used none.
  EXPECT_EQ(Device().CountCalls("StretchRect"), 2u);

  // Copies into texels are not stretched, so the sizes must match. This, a copy onto itself and a
  // null target are refused before the device sees them, as the error count shows.
  EXPECT_FALSE(CopySurface(larger, source));
  EXPECT_FALSE(CopySurface(source, source));
  EXPECT_FALSE(CopySurface(nullptr, source));
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(TextureDeviceTest, AResetRemakesTargetsDepthTargetsAndDynamicTexturesOnly) {
  GraphicsManager* graphics = Make(640, 480);
  ASSERT_NE(graphics, nullptr);
  TextureRegistry& registry = *graphics->GetTextureRegistry();
  Texture* target = registry.Create(registry.Live(), 16, 16, kTEXFMT_8888, 1, kTEXFLAG_DefaultPool);
  Texture* dynamic = registry.Create(registry.Live(), 16, 16, kTEXFMT_8888, 1, kTEXFLAG_Dynamic);
  Texture* managed = registry.Create(registry.Live(), 16, 16, kTEXFMT_8888, 1, 0);
  Texture* depth =
      registry.Create(registry.Live(), 16, 16, kTEXFMT_D24S8, 1, kTEXFLAG_DefaultPool | kTEXFLAG_DepthTarget);
  ASSERT_NE(depth, nullptr);
  ASSERT_NE(depth->surface, nullptr);
  // The managed texture must keep this very surface through the reset, not merely have one again.
  const gfx::Surface* kept = managed->DeviceSurface();
  const u32 textures = Device().LiveTextures();

  graphics->ReleaseDeviceResources();
  // Only the target and the dynamic texture count here; the depth target's device object is a
  // surface and not one of the live textures.
  EXPECT_EQ(Device().LiveTextures(), textures - 2);
  EXPECT_EQ(target->DeviceSurface(), nullptr);
  EXPECT_EQ(dynamic->DeviceSurface(), nullptr);
  EXPECT_EQ(depth->DeviceSurface(), nullptr);
  EXPECT_EQ(managed->DeviceSurface(), kept);

  graphics->RestoreDeviceResources();
  // Back to the same number: the restore neither misses a texture nor makes one twice.
  EXPECT_EQ(Device().LiveTextures(), textures);
  EXPECT_NE(DeviceTextureOf(target), nullptr);
  EXPECT_NE(DeviceTextureOf(dynamic), nullptr);
  EXPECT_NE(depth->DeviceSurface(), nullptr);
  EXPECT_EQ(depth->format, kTEXFMT_D24S8);
  EXPECT_EQ(managed->DeviceSurface(), kept);
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(TextureDeviceTest, ShutdownReleasesWhatResourceRowsHoldWhileTheDeviceLives) {
  RegisterTextureType();
  Rs_InstanceMgr table;
  ASSERT_NE(Make(), nullptr);
  TextureRegistry& registry = *GraphicsManager::Get()->GetTextureRegistry();
  Texture* loaded = Load(registry, MungeImage(MakeImage(kTEXFMT_8888, 4, 4, 1), 0));
  ASSERT_NE(DeviceTextureOf(loaded), nullptr);
  // The row now holds a texture that the registry made, so both know the object when the manager
  // is destroyed.
  const u32 row = table.AddExternalInstance(TextureTypeDescriptor(), loaded);
  // The render rows are unloaded first: their device textures go with the
  // registry, before the device (the sanitizer sees any later release).
  DestroyGraphicsManager();
  // The row must be emptied and not left pointing at the destroyed texture.
  EXPECT_EQ(table.GetLoadedObject(row), nullptr);
}
