/*
 * Checks how a graph of linked items is written as a bundle and built again in place. The writer
 * lays items out depth first as fixed records, and the loader reads them back with a cursor in the
 * same order, so the two walks must stay in step. WriteBundle and LoadBundle play the tool and the
 * loader, passing the parameter words and the image bytes between them. PointerContext numbers the
 * blocks and keeps its state from a Begin call to the matching End, so tests that drive it
 * directly pair the two. The destroyed-item counter is global and is reset before a load that
 * checks it.
 */
#include "resource/bundles/rs_bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "core/memory/memory.h"
#include "resource/bundles/pointer_context.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"

namespace {

// A small bundled type: a chain of items, each possibly sharing another.
// Each item is one 32-byte record of the primary image {value, next index,
// shared index, outside flag}; loading builds the native item over its own
// record (inside the bundle) or, with the outside flag, on the heap.
struct BundleItem {
  s32 value;
  BundleItem* next;
  BundleItem* shared;
  bool outside;
};
static_assert(sizeof(BundleItem) <= 32, "an item is built over its record");

struct BundleRecord {
  s32 value;
  u32 next;
  u32 shared;
  u32 outside;
  // The four words take 16 bytes and this room brings the record to 32, enough for a native item
  // with 8-byte pointers: 4 + 4 of padding + 8 + 8 + 1, rounded up to 32.
  u8 room[16];
};

int g_bundleItemsDestroyed = 0;
// Runs the destructor without releasing memory, because an item inside the bundle lives in the
// bundle's own block. Heap items are registered with it too, but the context leaves those out of
// its list.
void DestroyBundleItem(void* item) {
  ++g_bundleItemsDestroyed;
  static_cast<BundleItem*>(item)->~BundleItem();
}

class ItemBundleManager : public RsBundleManager<BundleItem> {
public:
  ItemBundleManager() : RsBundleManager<BundleItem>(kMEMTAG_RsrcSystem) {}

  // Alignment reported for the root block. Small values are raised on the way into the parameters:
  // 4 ends up as 16, while 32 stays 32.
  u32 rootAlignment = 4;
  u32 primaryAlignment = 0;  // 0: the stream asks for nothing

  // Numbers the first item and writes everything reachable from it to the primary stream; the root
  // block then holds just that number. A null object gets index 0, writes no record and still
  // yields a root. The root allocation is handed out through *root, and the manager keeps no
  // pointer to it.
  bool WriteInPlace(void* object, BundleWriter& writer, void** root, u32* rootSize, u32* alignment) override {
    u32 first = 0;
    if (PointerContext::BlockIndex(&first, object, sizeof(BundleItem), false)) WriteItem(object, writer);
    // Padding follows the records, so one 32-byte record with an alignment of 64 gives a 64-byte
    // stream.
    if (primaryAlignment != 0) BundleWriter::Align(primaryAlignment, writer.primary);
    *root = MemAlloc(8, 4, kMEMTAG_RsrcSystem);
    // The index fills 4 of the 8 bytes; clearing first keeps heap leftovers out of the other 4.
    // The block is 8 bytes wide because loading replaces the index with a pointer.
    std::memset(*root, 0, 8);
    std::memcpy(*root, &first, 4);
    *rootSize = 8;
    *alignment = rootAlignment;
    return true;
  }

  // The index is read out first, since the pointer is later stored over it. A bad index in the
  // image does not change the return value: root comes back either way, and turning the failure
  // into null is left to Construct.
  void* BuildInPlace(void* root, const RsBundleImages& images) override {
    u32 first;
    std::memcpy(&first, root, 4);
    m_cursor = images.primary;
    BundleItem* item = Resolve(first);
    // The root block becomes the pointer to the first item.
    std::memcpy(root, &item, sizeof(item));
    return root;
  }

  void DestroyObject(const RsTypeDescriptor*, void* object) override { RsBundle::Free(RsBundle::HeaderOfRoot(object)); }

private:
  // Reserves the record's place before visiting the children, so a parent precedes the items first
  // reached through it. BlockIndex answers true for a block it has not seen, so a shared item is
  // written once and later mentions store its number. The number is given before the descent, so a
  // cycle would end the same way.
  void WriteItem(void* object, BundleWriter& writer) {
    auto* item = static_cast<BundleItem*>(object);
    const u32 at = writer.primary.bytes.Count();
    writer.primary.bytes.SetCount(at + sizeof(BundleRecord));
    BundleRecord record{};
    record.value = item->value;
    record.outside = item->outside ? 1 : 0;
    if (PointerContext::BlockIndex(&record.next, item->next, sizeof(BundleItem), false)) WriteItemAfter(record, at, item->next, writer);
    if (PointerContext::BlockIndex(&record.shared, item->shared, sizeof(BundleItem), false)) WriteItemAfter(record, at, item->shared, writer);
    // Stored after both children because a null or already numbered child makes no WriteItemAfter
    // call, and its index would otherwise be lost. Data() is fetched anew since the children's
    // SetCount calls may have moved the buffer.
    std::memcpy(writer.primary.bytes.Data() + at, &record, sizeof(record));
  }
  void WriteItemAfter(const BundleRecord& record, u32 at, BundleItem* child, BundleWriter& writer) {
    std::memcpy(writer.primary.bytes.Data() + at, &record, sizeof(record));
    WriteItem(child, writer);
  }

  // Mirrors WriteItem: next before shared, one record per new block. On true the record has to be
  // read here; on false the address is final, either null or an item built earlier. Swapping the
  // two child calls on one side alone would pair records with the wrong indices.
  BundleItem* Resolve(u32 index) {
    void* address = nullptr;
    if (!PointerContext::ResolveBlock(index, &address)) return static_cast<BundleItem*>(address);
    BundleRecord record;
    u8* at = m_cursor;
    // Copied out before the item is built, because an inside item is constructed over these very
    // bytes.
    std::memcpy(&record, at, sizeof(record));
    m_cursor += sizeof(BundleRecord);
    BundleItem* item = record.outside ? new BundleItem{} : new (at) BundleItem{};
    // Registered before the children are resolved: a child that refers back needs this address,
    // and new indices are taken strictly in sequence.
    PointerContext::AddFixup(index, item, sizeof(BundleRecord), &DestroyBundleItem);
    item->value = record.value;
    item->outside = record.outside != 0;
    item->next = Resolve(record.next);
    item->shared = Resolve(record.shared);
    return item;
  }

  // Next unread record of the primary image, set by BuildInPlace and moved on by Resolve.
  u8* m_cursor = nullptr;
};

// What Write produced.
struct WrittenBundle {
  // Word 0 has the alignment in its low byte and the padded root size above it, word 1 the primary
  // size and word 2 the secondary size.
  u32 words[4] = {};
  std::vector<u8> bytes;
};

WrittenBundle WriteBundle(ItemBundleManager& manager, BundleItem* object) {
  WrittenBundle out;
  MemFile* file = MemFile::CreateGrowable("bundle test");
  RsCacheHelper helper(kRsNullHandle);
  u8 params[16] = {};
  EXPECT_TRUE(manager.Write(helper, nullptr, nullptr, object, params, nullptr, file));
  std::memcpy(out.words, params, sizeof(out.words));
  out.bytes.assign(file->GetBuffer(), file->GetBuffer() + file->GetSize());
  delete file;
  return out;
}

// Lays the bundle out as the loader would, fills the pieces and constructs.
void* LoadBundle(ItemBundleManager& manager, const WrittenBundle& written) {
  Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
  const u8* params = reinterpret_cast<const u8*>(written.words);
  manager.LayoutSegments(params, u32(written.bytes.size()), segments);
  EXPECT_EQ(segments.Count(), 2u);
  const RsBundleParams p = RsBundleParams::Decode(params);
  // The file holds the root, primary and secondary images back to back; the first segment takes
  // the first two together.
  std::memcpy(segments[0].base, written.bytes.data(), p.rootSize + p.primarySize);
  std::memcpy(segments[1].base, written.bytes.data() + p.rootSize + p.primarySize, p.secondarySize);
  MemFile first("piece", segments[0].base, p.rootSize + p.primarySize, segments[0].capacity, false, false);
  MemFile second("piece", segments[1].base, p.secondarySize, segments[1].capacity, false, false);
  Array<MemFile*> files(kMEMTAG_RsrcSystem);
  files.PushBack(&first);
  files.PushBack(&second);
  RsCacheHelper helper(kRsNullHandle);
  void* object = manager.Construct(helper, nullptr, params, nullptr, files, nullptr);
  // Callers go on using the returned object, so releasing the segments must leave the bundle's
  // memory alone.
  manager.ReleaseSegments(segments);
  return object;
}

BundleItem* FirstItem(void* root) {
  BundleItem* item;
  std::memcpy(&item, root, sizeof(item));
  return item;
}

// A null pointer gives index 0, overwriting the 99. The address objects + 15 lies in the 16-byte
// block starting at objects, so it finds index 1 even though 4 bytes from there run past the
// block's end; objects + 16 starts block 2.
TEST(PointerContext, BlocksAreRegisteredOnceAndInteriorPointersFindTheirBlock) {
  u8 objects[64] = {};
  PointerContext::BeginWrite();
  u32 index = 99;
  EXPECT_FALSE(PointerContext::BlockIndex(&index, nullptr, 8, false));
  EXPECT_EQ(index, 0u);
  EXPECT_TRUE(PointerContext::BlockIndex(&index, objects, 16, false));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(PointerContext::BlockIndex(&index, objects, 16, false));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(PointerContext::BlockIndex(&index, objects + 15, 4, false));
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(PointerContext::BlockIndex(&index, objects + 16, 16, true));
  EXPECT_EQ(index, 0x02000000u);  // asked for big-endian
  // More than the 64 blocks kept inside the context.
  std::vector<u32> many(100);
  // Two blocks are registered already, so these take 3 to 102.
  for (u32 i = 0; i < 100; ++i) EXPECT_TRUE(PointerContext::BlockIndex(&index, &many[i], 4, false));
  EXPECT_EQ(index, 102u);
  PointerContext::EndWrite();
  EXPECT_EQ(PointerContext::BlockCount(), 0u);
}

TEST(PointerContext, IndicesBeyondTheNextNewBlockFailWithoutWriting) {
  alignas(16) u8 bundle[256] = {};
  auto* header = reinterpret_cast<RsBundleHeader*>(bundle);
  header->size = sizeof(bundle);
  PointerContext::BeginLoad(header);
  // A non-null start value shows that a refused lookup overwrites the address with null.
  void* address = &address;
  EXPECT_FALSE(PointerContext::ResolveBlock(0, &address));
  EXPECT_EQ(address, nullptr);
  EXPECT_TRUE(PointerContext::ResolveBlock(1, &address));  // the next new one
  EXPECT_FALSE(PointerContext::Failed());
  // ResolveBlock has not handed out block 2, so a fixup for it is refused and marks the load as
  // failed.
  EXPECT_FALSE(PointerContext::AddFixup(2, bundle + 128, 16, nullptr));
  EXPECT_TRUE(PointerContext::Failed());
  EXPECT_FALSE(PointerContext::ResolveBlock(5000, &address));
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(PointerContext::BlockCount(), 2u);
  PointerContext::EndLoad();
  EXPECT_EQ(header->destructors, nullptr);
}

// Block 1 is inside with a destructor, block 2 lies outside and block 3 is inside without one,
// which leaves a single list entry. An entry with a null function ends the list, hence the check
// on destructors[1].
TEST(PointerContext, OnlyObjectsInsideTheBundleGetDestructorsAndNoneGivesNoList) {
  alignas(16) u8 bundle[256] = {};
  auto* header = reinterpret_cast<RsBundleHeader*>(bundle);
  header->size = sizeof(bundle);
  u8 outside[16];
  PointerContext::BeginLoad(header);
  void* address = nullptr;
  ASSERT_TRUE(PointerContext::ResolveBlock(1, &address));
  EXPECT_TRUE(PointerContext::AddFixup(1, bundle + 128, 16, &DestroyBundleItem));
  ASSERT_TRUE(PointerContext::ResolveBlock(2, &address));
  EXPECT_TRUE(PointerContext::AddFixup(2, outside, 16, &DestroyBundleItem));
  ASSERT_TRUE(PointerContext::ResolveBlock(3, &address));
  EXPECT_TRUE(PointerContext::AddFixup(3, bundle + 144, 16, nullptr));
  EXPECT_FALSE(PointerContext::ResolveBlock(2, &address));
  EXPECT_EQ(address, outside);
  PointerContext::EndLoad();
  ASSERT_NE(header->destructors, nullptr);
  EXPECT_EQ(header->destructors[0].user, bundle + 128);
  EXPECT_EQ(header->destructors[1].function, nullptr);
  // The header sits in a plain array that is not passed to RsBundle::Free, so the test deletes the
  // list itself.
  MemDelete(header->destructors);

  header->destructors = nullptr;
  PointerContext::BeginLoad(header);
  ASSERT_TRUE(PointerContext::ResolveBlock(1, &address));
  PointerContext::AddFixup(1, bundle + 128, 16, nullptr);
  PointerContext::EndLoad();
  EXPECT_EQ(header->destructors, nullptr);
}

// The 8-byte root is padded to the final alignment, so word 0 repeats the alignment as the size.
// In the third case the stream's 64 wins over the root's 4.
TEST(Bundles, LoadParametersCarryTheAlignmentRaisedTo16AndByTheStreams) {
  struct Case {
    u32 rootAlignment;
    u32 primaryAlignment;
    u32 word0;
  };
  const Case cases[] = {
      {4, 0, 16u | (16u << 8)},   // an 8-byte root of alignment 4
      {32, 0, 32u | (32u << 8)},  // the root's own alignment
      {4, 64, 64u | (64u << 8)},  // a stream that asked for 64
  };
  for (const Case& c : cases) {
    ItemBundleManager manager;
    manager.rootAlignment = c.rootAlignment;
    manager.primaryAlignment = c.primaryAlignment;
    BundleItem item{7, nullptr, nullptr, false};
    const WrittenBundle written = WriteBundle(manager, &item);
    EXPECT_EQ(written.words[0], c.word0) << c.rootAlignment << "/" << c.primaryAlignment;
    const u32 alignment = c.word0 & 0xFF;
    EXPECT_EQ(written.words[1] % alignment, 0u);
    EXPECT_EQ(written.words[2], 0u);
    EXPECT_EQ(written.bytes.size(), (c.word0 >> 8) + written.words[1]);
  }
}

// The walk numbers a 1, b 2, c 3 and d 4, and a's shared pointer then finds c under 3. Four
// records of 32 bytes make a primary image of 128.
TEST(Bundles, ARoundTripSharesObjectsAndFreeRunsTheDestructorsOfInsideObjectsOnly) {
  // a -> b -> c, a shares c, b shares a heap-built item d.
  BundleItem d{4, nullptr, nullptr, true};
  BundleItem c{3, nullptr, nullptr, false};
  BundleItem b{2, &c, &d, false};
  BundleItem a{1, &b, &c, false};
  ItemBundleManager manager;
  const WrittenBundle written = WriteBundle(manager, &a);
  EXPECT_EQ(written.words[1], 4u * sizeof(BundleRecord));  // each item once

  g_bundleItemsDestroyed = 0;
  void* root = LoadBundle(manager, written);
  ASSERT_NE(root, nullptr);
  BundleItem* la = FirstItem(root);
  ASSERT_NE(la, nullptr);
  ASSERT_NE(la->next, nullptr);
  EXPECT_EQ(la->value, 1);
  EXPECT_EQ(la->next->value, 2);
  EXPECT_EQ(la->next->next->value, 3);
  EXPECT_EQ(la->shared, la->next->next);
  EXPECT_EQ(la->next->shared->value, 4);
  // Fetched before the bundle is destroyed, as la and its links go with it. The heap item is not
  // on the destructor list and stays the test's to delete.
  BundleItem* heap = la->next->shared;
  RsBundleHeader* header = RsBundle::HeaderOfRoot(root);
  EXPECT_EQ(header->size, 128u + 16u + written.words[1]);
  const auto* bundleStart = reinterpret_cast<const u8*>(header);
  EXPECT_TRUE(reinterpret_cast<const u8*>(la) > bundleStart && reinterpret_cast<const u8*>(la) < bundleStart + header->size);
  manager.DestroyObject(nullptr, root);
  EXPECT_EQ(g_bundleItemsDestroyed, 3);
  delete heap;
}

// Item 1 is built and registered before its next index, 4000, is looked up. That lookup marks the
// context as failed, so Construct returns null after the destructor of the finished item has run.
TEST(Bundles, AnImageNamingAnImpossibleBlockIsRefused) {
  BundleItem a{1, nullptr, nullptr, false};
  ItemBundleManager manager;
  WrittenBundle written = WriteBundle(manager, &a);
  // The record's next index points far past the block table.
  const u32 rootSize = written.words[0] >> 8;
  BundleRecord record;
  std::memcpy(&record, written.bytes.data() + rootSize, sizeof(record));
  record.next = 4000;
  std::memcpy(written.bytes.data() + rootSize, &record, sizeof(record));
  g_bundleItemsDestroyed = 0;
  EXPECT_EQ(LoadBundle(manager, written), nullptr);
  EXPECT_EQ(g_bundleItemsDestroyed, 1);  // the item built before the fault
}

TEST(Bundles, FreeSegmentsFreesBothBlocksAndNothingWithoutPieces) {
  ItemBundleManager manager;
  // A root of 16 and a primary image of 32 share the first segment, 48 bytes; no secondary data
  // leaves the second with capacity 0.
  const u32 words[4] = {16u | (16u << 8), 32, 0, 0};
  Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
  manager.LayoutSegments(reinterpret_cast<const u8*>(words), 48, segments);
  ASSERT_EQ(segments.Count(), 2u);
  EXPECT_EQ(segments[0].capacity, 48u);
  EXPECT_EQ(segments[1].capacity, 0u);  // its block still has 1 byte
  EXPECT_EQ(reinterpret_cast<uintptr_t>(segments[0].base) % 16, 0u);
  manager.FreeSegments(segments);
  Array<RsLoadSegment> none(kMEMTAG_RsrcSystem);
  manager.FreeSegments(none);
}

// One byte is followed by seven zeros to reach 8. That is a multiple of 4 already, so the second
// call adds nothing and must not lower the remembered 8.
TEST(Bundles, AlignPadsWithZerosAndRemembersTheLargestAlignment) {
  BundleStream stream;
  stream.bytes.PushBack(0xAB);
  BundleWriter::Align(8, stream);
  EXPECT_EQ(stream.bytes.Count(), 8u);
  for (u32 i = 1; i < 8; ++i) EXPECT_EQ(stream.bytes[i], 0u);
  BundleWriter::Align(4, stream);
  EXPECT_EQ(stream.bytes.Count(), 8u);
  EXPECT_EQ(stream.largestAlignment, 8u);
}

}  // namespace
