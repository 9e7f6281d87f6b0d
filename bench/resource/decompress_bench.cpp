// Unpacking a 1 MB resource entry with Rs_Decompressor::Feed in 64 KB
// chunks, as the I/O threads do, against unpacking the same stored bytes
// in one call of zlib's uncompress or liblzf's lzf_decompress. The work is
// the same; the decompressor adds the chunking and segment bookkeeping.
// The counter that matters is ratio = ours / baseline time (at most 1.11,
// that is at least 0.9 of the baseline's throughput), measured in this run.
#include <benchmark/benchmark.h>

#include <liblzf/lzf.h>
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "bench/core/paired_bench.h"
#include "resource/io/rs_decompressor.h"

namespace {

constexpr u32 kEntrySize = 1u << 20;
constexpr u32 kChunk = 64u * 1024u;

// Text-like bytes that both formats shrink to a realistic degree.
const std::vector<u8>& DecompressBenchSource() {
  static const std::vector<u8> bytes = [] {
    std::vector<u8> b(kEntrySize);
    u32 state = 12345;
    static const char kWords[] = "lantern vale kettle wick ember moss stone ";
    for (u32 i = 0; i < kEntrySize; ++i) {
      state = state * 1103515245u + 12345u;
      b[i] = u8(kWords[(state >> 16) % (sizeof kWords - 1)]);
    }
    return b;
  }();
  return bytes;
}

std::vector<u8> DecompressBenchZlib() {
  const std::vector<u8>& source = DecompressBenchSource();
  uLongf size = compressBound(source.size());
  std::vector<u8> out(size);
  if (compress2(out.data(), &size, source.data(), source.size(), 9) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

std::vector<u8> DecompressBenchLzf() {
  const std::vector<u8>& source = DecompressBenchSource();
  std::vector<u8> out(source.size());
  const unsigned size = lzf_compress(source.data(), source.size(), out.data(), out.size() - 1);
  if (size == 0) std::abort();
  out.resize(size);
  return out;
}

void FeedEntry(Rs_Decompressor& d, u32 kind, const std::vector<u8>& stored, std::vector<u8>& out, u32 chunk) {
  d.Reset(u32(stored.size()), kind, kEntrySize);
  d.AddSegment(out.data(), kEntrySize);
  for (u32 pos = 0; pos < stored.size(); pos += chunk) {
    const u32 n = std::min<u32>(chunk, u32(stored.size()) - pos);
    if (d.Feed(n, stored.data() + pos) != 0) std::abort();
  }
  if (d.Finish() != 0) std::abort();
}

void BM_FeedZlibVsUncompress(benchmark::State& state) {
  const std::vector<u8> stored = DecompressBenchZlib();
  std::vector<u8> out(kEntrySize), base(kEntrySize);
  Rs_Decompressor d;
  RunPairedBenchmark(
      state, kEntrySize, [&] { FeedEntry(d, kRsCompression_Zlib, stored, out, kChunk); },
      [&] {
        uLongf size = kEntrySize;
        if (uncompress(base.data(), &size, stored.data(), stored.size()) != Z_OK) std::abort();
        benchmark::DoNotOptimize(base.data());
      });
  state.SetBytesProcessed(int64_t(state.iterations()) * kEntrySize);
}
BENCHMARK(BM_FeedZlibVsUncompress)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FeedLzfVsLzfDecompress(benchmark::State& state) {
  const std::vector<u8> stored = DecompressBenchLzf();
  std::vector<u8> out(kEntrySize), base(kEntrySize);
  Rs_Decompressor d;
  // An LZF entry is one block: the I/O layer feeds it whole.
  RunPairedBenchmark(
      state, kEntrySize, [&] { FeedEntry(d, kRsCompression_Lzf, stored, out, u32(stored.size())); },
      [&] {
        if (lzf_decompress(stored.data(), stored.size(), base.data(), kEntrySize) != kEntrySize) std::abort();
        benchmark::DoNotOptimize(base.data());
      });
  state.SetBytesProcessed(int64_t(state.iterations()) * kEntrySize);
}
BENCHMARK(BM_FeedLzfVsLzfDecompress)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
