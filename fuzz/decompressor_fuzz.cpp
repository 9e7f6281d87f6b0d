// libFuzzer target: Rs_Decompressor on arbitrary stored bytes.
//
// Byte 0 picks the kind (stored, zlib or LZF; other values too, which must
// fail cleanly), bytes 1-4 give up to four segment sizes (0-255 bytes,
// times 16 when the top bit is set), byte 5 the chunk size; the rest is
// the stored entry, fed in chunks from an exact-size heap block. Whatever
// the bytes, nothing may be written outside the segments (each its own
// heap block), and a finished entry must have filled them exactly. The
// same bytes are then compressed and unpacked again: they must come back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "resource/files/mem_file.h"
#include "resource/io/rs_compressor.h"
#include "resource/io/rs_decompressor.h"

namespace {

u32 DecompFuzzKind(u8 b) {
  static const u32 kKinds[] = {1, 2, 4, 0, 3};
  return kKinds[b % 5];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 6) return 0;
  const u32 kind = DecompFuzzKind(input[0]);
  std::vector<std::unique_ptr<u8[]>> blocks;
  std::vector<u32> sizes;
  u32 total = 0;
  for (int i = 1; i <= 4; ++i) {
    const u32 s = (input[i] & 0x7F) * ((input[i] & 0x80) != 0 ? 16u : 1u);
    sizes.push_back(s);
    blocks.emplace_back(new u8[s > 0 ? s : 1]);
    total += s;
  }
  const u32 chunk = input[5] != 0 ? input[5] : 4096;
  const size_t length = size - 6;
  std::unique_ptr<u8[]> stored(new u8[length > 0 ? length : 1]);
  std::memcpy(stored.get(), input + 6, length);

  Rs_Decompressor d;
  d.Reset(u32(length), kind, total);
  for (size_t i = 0; i < sizes.size(); ++i) d.AddSegment(blocks[i].get(), sizes[i]);
  s32 result = 0;
  for (size_t pos = 0; pos < length && result == 0; pos += chunk) {
    const u32 n = u32(length - pos < chunk ? length - pos : chunk);
    result = d.Feed(n, stored.get() + pos);
  }
  const s32 finished = d.Finish();
  if (result == 0 && finished == 0 && d.GetProduced() != total) __builtin_trap();

  // Round trip of the stored bytes through the compressor.
  if (kind == 1 || kind == 2 || kind == 4) {
    MemFile* file = MemFile::CreateGrowable("fuzz");
    Rs_Compressor compressor;
    if (file != nullptr && compressor.Begin(kind, file) && length > 0 &&
        compressor.Put(stored.get(), u32(length), true) == 0) {
      compressor.End();
      std::unique_ptr<u8[]> back(new u8[length]);
      Rs_Decompressor again;
      again.Reset(u32(file->GetSize()), kind, u32(length));
      again.AddSegment(back.get(), u32(length));
      if (again.Feed(u32(file->GetSize()), file->GetBuffer()) != 0 || again.Finish() != 0) __builtin_trap();
      if (std::memcmp(back.get(), stored.get(), length) != 0) __builtin_trap();
    }
    delete file;
  }
  return 0;
}
