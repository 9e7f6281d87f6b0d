/*
 * Reads assets synchronously through AssetReader and checks transfer sizes, unpacked bytes, buffer
 * origins and error codes. A builder lays out the data file, Build writes and registers it, and
 * ReadEntry makes a request, reads it through the shared context and keeps it for TearDown. The
 * context's success and error therefore describe the latest read and must be checked before the
 * next. The last test exercises RegionPool on its own.
 */
#include "resource/io/asset_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "resource/io/io_requests.h"
#include "resource/io/region_pool.h"
#include "resource/io/rs_decompressor.h"
#include "tests/resource/io/io_test_support.h"

namespace {

using iotest::DataFileBuilder;
using iotest::IoEntryFile;

// One asset read on the test's thread, with a decompressor and buffers of
// its own.
class AssetReading : public iotest::IoTest {
protected:
  void SetUp() override {
    iotest::IoTest::SetUp();
    // Two transfer buffers let one transfer be in flight while the other's bytes are unpacked. The
    // context holds raw pointers into these vectors, so they must not be resized after this.
    m_bufferA.resize(Rs_IoMgr::kTransferSize);
    m_bufferB.resize(Rs_IoMgr::kTransferSize);
    context.decompressor = &m_decompressor;
    context.pool = io->GetConstructionPool();
    context.bufferA = m_bufferA.data();
    context.bufferB = m_bufferB.data();
  }
  // cutTo shortens the written file without changing the entries, so an entry can claim more data
  // than the file holds.
  IoEntryFile* Build(DataFileBuilder& builder, size_t cutTo = std::string::npos) {
    builder.Write(Path("data.bin"), cutTo);
    return AddFile(Path("data.bin"), builder.entries);
  }
  // Reads entry `index` from `queue`; the request stays the test's.
  IOR_Asset* ReadEntry(IoEntryFile* file, u32 index, u32 queue = IOR_Base::kQueue_Dvd) {
    IOR_Asset* request = file->MakeRequest(index, 100);
    request->queue = queue;
    AssetReader::Read(context, request);
    m_requests.push_back(request);
    return request;
  }
  // The unpacked extra part followed by the main part.
  static std::string Unpacked(const IOR_Asset* request, u32 extra, u32 main) {
    std::string out(reinterpret_cast<const char*>(request->extra.base), request->extra.base ? extra : 0);
    u32 left = main;
    for (u32 i = 0; i < request->pieceCount && left != 0; ++i) {
      // A piece's capacity can exceed its data because of rounding, so the last copy is limited by
      // what is left. With two pieces of 600 and 1,000 bytes wanted, it takes 600 and then 400.
      const u32 n = request->pieces[i].capacity < left ? request->pieces[i].capacity : left;
      out.append(reinterpret_cast<const char*>(request->pieces[i].base), n);
      left -= n;
    }
    return out;
  }
  void TearDown() override {
    for (IOR_Asset* request : m_requests) {
      // Some tests free the buffers themselves, and these must not be freed twice. Blocks may
      // belong to io's pool, so they go back before the base fixture is torn down.
      if (request->HasBuffers()) IOR_Asset::FreeBuffers(request, false);
      delete request;
    }
    iotest::IoTest::TearDown();
  }

  AssetReadContext context;

private:
  Rs_Decompressor m_decompressor{nullptr};
  std::vector<u8> m_bufferA;
  std::vector<u8> m_bufferB;
  std::vector<IOR_Asset*> m_requests;
};

TEST_F(AssetReading, TransfersAreWholeSectorsOfTheQueueOrFourBytesWhenTheEntryIsUnaligned) {
  struct Case {
    const char* what;
    u32 queue;
    u64 offset;
    u32 size;
    std::vector<u32> transfers;
  };
  // The first transfer takes 65,536 bytes and the rest is rounded up. For 99,536 bytes 34,000
  // remain: 17 * 2,048 = 34,816 from the disc, or 67 * 512 = 34,304 from the hard disk. Offset
  // 2,052 is no multiple of 2,048, so there 34,002 becomes 34,004.
  const Case cases[] = {
      {"100 KB from the disc", 0, 2048, 102400, {65536, 36864}},
      {"rest rounded to 2,048", 0, 2048, 99536, {65536, 34816}},
      {"rest rounded to 512 on the hard disk", 1, 2048, 99536, {65536, 34304}},
      {"unaligned start: 4 bytes", 0, 2052, 99538, {65536, 34004}},
      {"small entry", 0, 0, 1000, {2048}},
  };
  for (const Case& c : cases) {
    DataFileBuilder builder;
    const std::string raw = iotest::PatternBytes(c.size, c.size);
    builder.AddAt(c.offset, "blob", iotest::CachedType(), raw, 1);
    builder.bytes.append(70000, 'z');  // room to read past the entry
    IoEntryFile* file = Build(builder);
    IOR_Asset* request = ReadEntry(file, 0, c.queue);
    EXPECT_TRUE(context.success) << c.what;
    EXPECT_EQ(file->Transfers(), c.transfers) << c.what;
    EXPECT_EQ(Unpacked(request, 0, c.size), raw) << c.what;
  }
}

TEST_F(AssetReading, EveryKindUnpacksIntoTheExtraBlockAndThePieces) {
  struct Case {
    const char* what;
    u32 compression;
    u32 size;
    u32 extra;
  };
  const Case cases[] = {
      {"stored with extra part", 1, 150000, 100},
      {"zlib across three transfers", 2, 400000, 0},
      {"zlib with extra part", 2, 30000, 96},
      {"lzf", 4, 20000, 0},
      {"lzf across three transfers", 4, 400000, 0},
      {"lzf with extra part", 4, 30000, 96},
      {"empty", 1, 0, 0},
  };
  for (const Case& c : cases) {
    DataFileBuilder builder;
    const std::string raw = iotest::PatternBytes(c.size, 7);
    builder.Add("blob", iotest::CachedType(), raw, c.compression, c.extra);
    IoEntryFile* file = Build(builder);
    IOR_Asset* request = ReadEntry(file, 0);
    ASSERT_TRUE(context.success) << c.what << " error " << context.error;
    EXPECT_EQ(request->compression, c.compression);
    EXPECT_EQ(Unpacked(request, c.extra, c.size - c.extra), raw) << c.what;
    // The extra block is (e + 16) rounded down to 16; pieces (size + 16).
    EXPECT_EQ(request->extra.capacity, c.extra ? (c.extra + 16) & ~15u : 0u) << c.what;
    // Adding 16 before rounding down leaves at least one spare byte and gives even the empty entry
    // a 16-byte piece. With 150,000 bytes and an extra part of 100, the extra block is 112 bytes
    // and the piece 149,904.
    EXPECT_EQ(request->pieces[0].capacity, (c.size - c.extra + 16) & ~15u) << c.what;
  }
}

TEST_F(AssetReading, SmallPiecesComeFromThePoolAndLargeOnesFromTheHeap) {
  DataFileBuilder builder;
  builder.Add("small", iotest::CachedType(), iotest::PatternBytes(1000, 1), 1);
  builder.Add("large", iotest::CachedType(), iotest::PatternBytes(20000, 2), 1);
  IoEntryFile* file = Build(builder);
  RegionPool* pool = io->GetConstructionPool();
  IOR_Asset* small = ReadEntry(file, 0);
  IOR_Asset* large = ReadEntry(file, 1);
  EXPECT_TRUE(pool->Owns(small->pieces[0].base));
  EXPECT_FALSE(pool->Owns(large->pieces[0].base));
  // One live block for two reads: the large piece came from the heap and doesn't count.
  EXPECT_EQ(pool->GetLiveCount(), 1u);
  IOR_Asset::FreeBuffers(small, false);
  EXPECT_EQ(pool->GetLiveCount(), 0u);
}

TEST_F(AssetReading, AManagerLayoutGivesTheSmallerOfObjectSizeAndThePiecesTotal) {
  iotest::IoTestManager& manager = iotest::TestManager();
  struct Case {
    std::vector<u32> pieces;
    u32 usable;
    u32 compression;
  };
  // The entry unpacks to 1,000 bytes. Pieces of 600 and 600 have room for all of it, so 1,000 are
  // usable; a single piece of 300 ends the unpacking early, and that still counts as success.
  const Case cases[] = {{{600, 600}, 1000, 2}, {{300}, 300, 2}, {{600, 600}, 1000, 4}, {{300}, 300, 4}};
  for (const Case& c : cases) {
    DataFileBuilder builder;
    const std::string raw = iotest::PatternBytes(1000, 3);
    builder.Add("laid", iotest::LayoutType(), raw, c.compression);
    IoEntryFile* file = Build(builder);
    // Must be set before the read, since the manager is asked for its layout during it.
    manager.pieceSizes = c.pieces;
    IOR_Asset* request = ReadEntry(file, 0);
    ASSERT_TRUE(context.success);
    EXPECT_EQ(request->pieceCount, c.pieces.size());
    EXPECT_EQ(Unpacked(request, 0, c.usable), raw.substr(0, c.usable));
    // Freed inside the loop so that the manager's four frees can be counted below, before
    // TearDown.
    IOR_Asset::FreeBuffers(request, false);
  }
  EXPECT_EQ(manager.Count("layout"), 4);
  EXPECT_EQ(manager.Count("free"), 4);
  EXPECT_EQ(manager.liveBlocks.load(), 0);
}

TEST_F(AssetReading, ReadingStopsOnceTheEntryIsUnpacked) {
  // The data claim 200,000 bytes but unpack to 1,000 after the first
  // transfer: nothing more is read.
  DataFileBuilder builder;
  const std::string raw = iotest::PatternBytes(1000, 4);
  iotest::IoEntry& entry = builder.Add("short", iotest::CachedType(), raw, 1);
  builder.bytes.append(200000, 'x');
  // Reading the full claim would take four transfers, as three cover only 196,608 bytes.
  entry.stored = entry.dataSize = 200000;
  IoEntryFile* file = Build(builder);
  ReadEntry(file, 0);
  EXPECT_TRUE(context.success);
  EXPECT_EQ(file->Transfers(), (std::vector<u32>{65536, 65536}))
      << "the second transfer was already in flight; no third";
}

TEST_F(AssetReading, ADataSizeOfMinusOneReadsToTheEndOfTheFile) {
  DataFileBuilder builder;
  const std::string raw = iotest::PatternBytes(70000, 5);
  iotest::IoEntry& entry = builder.Add("whole", iotest::CachedType(), raw, 1);
  entry.dataSize = -1;
  IoEntryFile* file = Build(builder);
  IOR_Asset* request = ReadEntry(file, 0);
  ASSERT_TRUE(context.success);
  // The request must carry the real length in place of -1.
  EXPECT_EQ(request->dataSize, 70000);
  EXPECT_EQ(Unpacked(request, 0, 70000), raw);
}

TEST_F(AssetReading, FailuresGiveTheirCodes) {
  struct Case {
    const char* what;
    u32 compression;
    int fault;  // 0 truncated, 1 second transfer fails, 2 first fails, 3 corrupt,
                // 4 no handle, 5 refused, 6 system read error
    s32 code;
  };
  const Case cases[] = {
      {"truncated data file", 1, 0, -2},
      {"read error mid-entry", 1, 1, -3},
      {"first read fails", 1, 2, -2},
      {"corrupt zlib", 2, 3, -1},
      {"no handle", 1, 4, 0},
      {"the file refuses the data", 1, 5, 0},
      {"device error", 1, 6, -2},
  };
  for (const Case& c : cases) {
    DataFileBuilder builder;
    const std::string raw = iotest::PatternBytes(150000, 6);
    iotest::IoEntry& entry = builder.Add("broken", iotest::CachedType(), raw, c.compression);
    // XOR with a nonzero value is certain to change the byte, here one inside the compressed data.
    if (c.fault == 3) builder.bytes[entry.offset + 40] ^= 0x5A;
    // Cutting 100,000 bytes into the entry lets the first 65,536-byte transfer complete and leaves
    // the second short.
    IoEntryFile* file = Build(builder, c.fault == 0 ? size_t(entry.offset + 100000) : std::string::npos);
    // failTransfer is a zero-based transfer index: 1 fails the second, 0 the first, and -1 none.
    file->failTransfer = c.fault == 1 ? 1 : c.fault == 2 ? 0 : -1;
    file->failCode = c.fault == 1 ? -3 : -2;
    file->failOpen = c.fault == 4;
    file->refuse = c.fault == 5;
    // Armed after Build, so that the one failing read is the asset's, and disarmed right after
    // ReadEntry so that nothing carries over to the next case.
    if (c.fault == 6) plat::FailNextReads(1, 5);  // EIO
    IOR_Asset* request = ReadEntry(file, 0);
    plat::FailNextReads(0, 0);
    EXPECT_FALSE(context.success) << c.what;
    // A missing handle and refused data both leave the code at 0, so failure has to be told from
    // `success` and not from the code.
    EXPECT_EQ(context.error, c.code) << c.what;
    // A failed read must still give back each lock it took on the file.
    EXPECT_EQ(file->locks.load(), file->unlocks.load()) << c.what;
    IOR_Asset::FreeBuffers(request, false);
  }
  // The file itself reports the device error once; the reader adds nothing.
  EXPECT_EQ(s_boxes, (std::vector<std::string>{"Error: Disk cannot be read."}));
}

TEST(RegionPool, BlocksAreReusedAndOversizeRequestsUseTheHeap) {
  RegionPool pool;
  pool.Init(16384, true, 4, "Asset Construction", true);
  EXPECT_STREQ(pool.GetName(), "Asset Construction");
  void* blocks[5];
  for (void*& block : blocks) block = pool.Alloc(16000);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.Owns(blocks[i])) << i;
  EXPECT_FALSE(pool.Owns(blocks[4])) << "past the reservation: heap fallback";
  // Five blocks are out, but the one from the heap is not part of the live count.
  EXPECT_EQ(pool.GetLiveCount(), 4u);
  pool.Free(blocks[2]);
  EXPECT_EQ(pool.Alloc(10), blocks[2]) << "the freed block comes back first";
  // One byte more than the block size is enough to bypass the pool, even with a block to spare or
  // not. Free takes heap blocks as well as the pool's own.
  void* big = pool.Alloc(16385);
  EXPECT_FALSE(pool.Owns(big));
  pool.Free(big);
  pool.Free(blocks[4]);
  for (int i = 0; i < 4; ++i) pool.Free(blocks[i]);
  EXPECT_EQ(pool.GetLiveCount(), 0u);

  RegionPool strict;
  // One block is asked for, yet the reservation is 65,536 bytes, which is 4 * 16,384. The
  // 300-character name is cut to 255.
  strict.Init(16384, false, 1, std::string(300, 'n').c_str(), false);
  EXPECT_EQ(std::strlen(strict.GetName()), 255u);
  std::vector<void*> taken;
  while (void* block = strict.Alloc(100)) taken.push_back(block);
  EXPECT_EQ(taken.size(), 4u) << "65,536 reserved bytes hold four blocks; then null";
}

}  // namespace
