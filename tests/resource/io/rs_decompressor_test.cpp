/*
 * Checks that what Rs_Compressor packs, Rs_Decompressor unpacks, and that damaged, short or
 * oversized entries give the expected results. Each entry follows one order: Reset with the stored
 * size, kind and output size, then AddSegment for each destination, then Feed until the input is
 * used up, then Finish. DecompPack and DecompUnpack wrap the two directions, so most tests only
 * vary kinds, segment sizes and chunk sizes. One decompressor is reused across entries in several
 * tests, so state left by an earlier entry would show.
 */
#include "resource/io/rs_decompressor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/threads/worker_pool.h"
#include "resource/files/mem_file.h"
#include "resource/io/rs_compressor.h"

namespace {

// Text-like bytes that every kind shrinks.
std::vector<u8> DecompSampleBytes(u32 size, u32 seed = 1) {
  std::vector<u8> bytes(size);
  u32 state = seed;
  for (u32 i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // The string has 13 characters but only eight different ones, so short sequences recur often
    // enough for LZF as well as zlib.
    bytes[i] = u8("lantern vale "[(state >> 16) % 13]);
  }
  return bytes;
}

// The stored form of `bytes` in `kind`, through the engine's compressor.
std::vector<u8> DecompPack(const std::vector<u8>& bytes, u32 kind) {
  MemFile* file = MemFile::CreateGrowable("test");
  Rs_Compressor compressor;
  EXPECT_TRUE(compressor.Begin(kind, file));
  // All input goes in with one call that is also marked as the last, so the output is complete
  // before End.
  EXPECT_EQ(compressor.Put(bytes.data(), u32(bytes.size()), true), 0);
  EXPECT_EQ(compressor.GetTaken(), bytes.size());
  EXPECT_EQ(compressor.GetWritten(), u32(file->GetSize()));
  compressor.End();
  // The buffer belongs to the file, so its bytes are copied out before the file is deleted.
  std::vector<u8> out(file->GetBuffer(), file->GetBuffer() + file->GetSize());
  delete file;
  return out;
}

// Unpacks `stored` into segments of the given sizes, fed in chunks of
// `chunk` bytes; the Finish result, or the first failing Feed's.
s32 DecompUnpack(Rs_Decompressor& d, const std::vector<u8>& stored, u32 kind, const std::vector<u32>& segments,
                 u32 chunk, std::vector<u8>* out) {
  u32 total = 0;
  for (u32 s : segments) total += s;
  // 0xEE does not occur in the sample text, so a byte that was never written makes the comparison
  // fail. The vector gets its full size here because the segments below point into it.
  out->assign(total, 0xEE);
  d.Reset(u32(stored.size()), kind, total);
  u32 at = 0;
  for (u32 s : segments) {
    // Segments lie back to back, so the filled vector reads as one entry. A segment of size 0
    // shares its address with the next one.
    d.AddSegment(out->data() + at, s);
    at += s;
  }
  for (u32 pos = 0; pos < stored.size(); pos += chunk) {
    // The last chunk may be shorter: 4101 stored bytes in chunks of 7 make 585 full chunks and one
    // of 6.
    const u32 n = std::min<u32>(chunk, u32(stored.size()) - pos);
    const s32 fed = d.Feed(n, stored.data() + pos);
    if (fed != 0) {
      // The entry is still closed after a failure, so the same decompressor can take the next one;
      // the first error is what the caller gets.
      d.Finish();
      return fed;
    }
  }
  return d.Finish();
}

TEST(Decompressor, EveryKindUnpacksAcrossSegmentsAndChunks) {
  struct Case {
    u32 kind;
    std::vector<u32> segments;
    u32 chunk;
  };
  // Every segment list adds up to 4101 bytes, and one includes an empty segment. LZF gets a single
  // segment and a chunk larger than its input, so its block arrives whole.
  const Case cases[] = {
      {kRsCompression_Stored, {100, 0, 4000, 1}, 7},
      {kRsCompression_Stored, {4101}, 65536},
      {kRsCompression_Zlib, {100, 0, 4000, 1}, 7},
      {kRsCompression_Zlib, {1, 4100}, 1},
      {kRsCompression_Zlib, {4101}, 65536},
      {kRsCompression_Lzf, {4101}, 65536},
  };
  const std::vector<u8> bytes = DecompSampleBytes(4101);
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " chunk " + std::to_string(c.chunk));
    const std::vector<u8> stored = DecompPack(bytes, c.kind);
    if (c.kind != kRsCompression_Stored) {
      // Makes sure the data was really packed and the case does not pass on a plain copy.
      EXPECT_LT(stored.size(), bytes.size());
    }
    Rs_Decompressor d;
    std::vector<u8> out;
    EXPECT_EQ(DecompUnpack(d, stored, c.kind, c.segments, c.chunk, &out), 0);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(d.GetProduced(), bytes.size());
    // Kind 0 after Finish shows that no entry is left open.
    EXPECT_EQ(d.GetKind(), 0u);
  }
}

TEST(Decompressor, TwoZlibEntriesInARowEachStartAFreshStream) {
  Rs_Decompressor d;
  for (u32 seed = 1; seed <= 2; ++seed) {
    // Length and content both change with the seed, so output left from the first stream could not
    // match the second.
    const std::vector<u8> bytes = DecompSampleBytes(2000 + seed, seed);
    std::vector<u8> out;
    EXPECT_EQ(DecompUnpack(d, DecompPack(bytes, kRsCompression_Zlib), kRsCompression_Zlib, {u32(bytes.size())},
                           300, &out),
              0);
    EXPECT_EQ(out, bytes);
  }
}

TEST(Decompressor, BadInputFailsWithMinusOne) {
  const std::vector<u8> bytes = DecompSampleBytes(1000);
  std::vector<u8> out;
  Rs_Decompressor d;
  // An LZF block must fill its segment exactly.
  const std::vector<u8> lzf = DecompPack(bytes, kRsCompression_Lzf);
  // The block unpacks to 1000 bytes, so a segment one byte larger and one byte smaller both fail.
  EXPECT_EQ(DecompUnpack(d, lzf, kRsCompression_Lzf, {1001}, 65536, &out), -1);
  EXPECT_EQ(DecompUnpack(d, lzf, kRsCompression_Lzf, {999}, 65536, &out), -1);
  // Garbage is a zlib data error.
  const std::vector<u8> garbage(64, 0xFF);
  EXPECT_EQ(DecompUnpack(d, garbage, kRsCompression_Zlib, {1000}, 64, &out), -1);
  // Unknown kinds fail.
  EXPECT_EQ(DecompUnpack(d, bytes, 3, {1000}, 64, &out), -1);
  // Stored bytes beyond the segments make no progress.
  EXPECT_EQ(DecompUnpack(d, bytes, kRsCompression_Stored, {10}, 1000, &out), 0);
  // Announces 20 stored bytes but feeds only 10. The expected output is already full, so Finish
  // succeeds without the rest.
  d.Reset(20, kRsCompression_Stored, 10);
  std::vector<u8> small(10);
  d.AddSegment(small.data(), 10);
  EXPECT_EQ(d.Feed(10, bytes.data()), 0);
  EXPECT_EQ(d.Finish(), 0);
}

TEST(Decompressor, FinishReportsAnEntryThatEndedShort) {
  const std::vector<u8> bytes = DecompSampleBytes(1000);
  const std::vector<u8> zlib = DecompPack(bytes, kRsCompression_Zlib);
  std::vector<u8> out(2000);
  Rs_Decompressor d;
  // The stream is complete but ends before the expected output: the flush
  // pass finds nothing more and the entry fails.
  d.Reset(u32(zlib.size()), kRsCompression_Zlib, 2000);
  d.AddSegment(out.data(), 2000);
  EXPECT_EQ(d.Feed(u32(zlib.size()), zlib.data()), 0);
  EXPECT_EQ(d.GetProduced(), 1000u);
  EXPECT_EQ(d.Finish(), -1);
  // Input missing: -1 at once.
  d.Reset(u32(zlib.size()), kRsCompression_Zlib, 1000);
  d.AddSegment(out.data(), 1000);
  EXPECT_EQ(d.Feed(u32(zlib.size()) / 2, zlib.data()), 0);
  EXPECT_EQ(d.Finish(), -1);
  // Nothing expected: done at once.
  d.Reset(0, kRsCompression_Zlib, 0);
  EXPECT_EQ(d.Feed(0, nullptr), 0);
  EXPECT_EQ(d.Finish(), 0);
  EXPECT_EQ(d.GetKind(), 0u);
}

TEST(Decompressor, LargeEntriesRunAsPoolJobsWithTheSameResult) {
  ThreadPool pool(2, nullptr, nullptr, nullptr, "decompress test");
  // The pool is declared first and so outlives the decompressor that uses it.
  Rs_Decompressor d(&pool);
  for (u32 kind : {u32(kRsCompression_Zlib), u32(kRsCompression_Lzf)}) {
    const std::vector<u8> bytes = DecompSampleBytes(100000, kind);
    std::vector<u8> out;
    // LZF gets a chunk of 1 MiB so that its block comes in one Feed, while zlib is spread over
    // 4096-byte chunks.
    EXPECT_EQ(DecompUnpack(d, DecompPack(bytes, kind), kind, {u32(bytes.size())},
                           kind == kRsCompression_Lzf ? 1u << 20 : 4096u, &out),
              0);
    EXPECT_EQ(out, bytes);
  }
  std::vector<u8> out;
  const std::vector<u8> garbage(10000, 0xFF);
  // A failure inside a larger entry has to reach the caller as the same -1 as without a pool.
  EXPECT_EQ(DecompUnpack(d, garbage, kRsCompression_Zlib, {20000}, 10000, &out), -1);
  pool.Shutdown();
}

TEST(Compressor, LzfRefusesBytesThatDoNotShrinkAndKindsOutsideTheTable) {
  MemFile* file = MemFile::CreateGrowable("test");
  Rs_Compressor compressor;
  EXPECT_FALSE(compressor.Begin(3, file));
  EXPECT_FALSE(compressor.Begin(kRsCompression_Stored, nullptr));
  ASSERT_TRUE(compressor.Begin(kRsCompression_Lzf, file));
  u8 noise[64];
  u32 state = 7;
  // Takes the top byte of a fixed generator, so the noise is the same on each run and offers LZF
  // nothing to shorten.
  for (u8& b : noise) b = u8((state = state * 1664525u + 1013904223u) >> 24);
  EXPECT_EQ(compressor.Put(noise, sizeof noise, true), -1);
  EXPECT_EQ(compressor.Put(noise, 1, true), -1);
  // A refused block must leave no partial output in the file.
  EXPECT_EQ(file->GetSize(), 0);
  compressor.End();
  delete file;
}

}  // namespace
