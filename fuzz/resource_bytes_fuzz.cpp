// libFuzzer target: bytes from data through the resource core's readers.
//
// The first byte picks the reader, the rest is the data, handed over in an
// exact-size heap block so that the address sanitizer catches any read past
// it: resource names (normalised and hashed for a type that cuts extensions
// and for one that keeps them, at every length), the EndianStream readers
// in both byte orders, the counted-value readers of Stream, and the
// variable-length counts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

RsTypeDescriptor g_fuzzTextType{"FuzzText", "fz", "fuzz", 16, kRSC_Game, 0, 0, kRSK_Text, nullptr};

void FuzzNames(const u8* data, size_t size) {
  // Names are C texts: the name ends at the first zero byte.
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';
  char normal[kMaxResourceName];
  const u32 length = NormalizeResourcePath(normal, text.get());
  if (length >= kMaxResourceName || normal[length] != '\0') __builtin_trap();
  const NameKey cut = MakeNameKey(text.get(), &g_fuzzTextType);
  const NameKey kept = MakeNameKey(text.get(), RsTypeOf<Blob>::Descriptor());
  // The same name always gives the same key.
  if (!(MakeNameKey(text.get(), &g_fuzzTextType) == cut)) __builtin_trap();
  (void)kept;
}

void FuzzEndian(const u8* data, size_t size, bool bigEndian) {
  MemReader reader(data, s32(size));
  EndianStream in(reader, bigEndian);
  for (int step = 0; step < 64 && reader.Remaining() > 0; ++step) {
    u32 word = 0;
    in.ReadU32(word);
    switch (word % 6) {
      case 0: {
        Array<u8> bytes;
        const u32 got = in.ReadByteArray(bytes);
        if (got != bytes.Count()) __builtin_trap();
        break;
      }
      case 1: {
        u32 count = 0;
        u8* block = in.ReadAllocated(&count);
        if ((block == nullptr) != (count == 0)) __builtin_trap();
        if (block != nullptr) MemFree(block);
        break;
      }
      case 2: {
        char buffer[16];
        in.ReadString(sizeof buffer, buffer);
        if (std::strlen(buffer) >= sizeof buffer) __builtin_trap();
        break;
      }
      case 3: {
        f32 value;
        in.ReadF32(value);
        in.ExpectU32(word);
        break;
      }
      case 4: {
        String text;
        reader.SerializeString(text);
        break;
      }
      default: {
        WString text;
        reader.SerializeWideString(text);
        break;
      }
    }
  }
}

void FuzzVarCounts(const u8* data, size_t size) {
  const u8* cursor = data;
  const u8* end = data + size;
  while (cursor < end) {
    const u8* before = cursor;
    const u32 value = ReadVarCount(cursor, end);
    if (cursor <= before || cursor > end) __builtin_trap();
    if (cursor != end || value != 0) {
      // What was read writes back to a form that reads the same value.
      Array<u8> again;
      WriteVarCount(again, value);
      const u8* back = again.Data();
      if (ReadVarCount(back, again.Data() + again.Count()) != value) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static bool registered = [] {
    RegisterResourceTypes();
    return true;
  }();
  (void)registered;
  if (size == 0) return 0;
  const u8 choice = input[0];
  const size_t length = size - 1;
  std::unique_ptr<u8[]> data(new u8[length > 0 ? length : 1]);
  std::memcpy(data.get(), input + 1, length);
  switch (choice % 4) {
    case 0: FuzzNames(data.get(), length); break;
    case 1: FuzzEndian(data.get(), length, false); break;
    case 2: FuzzEndian(data.get(), length, true); break;
    default: FuzzVarCounts(data.get(), length); break;
  }
  return 0;
}
