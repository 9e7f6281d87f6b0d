// libFuzzer target: the compiled loose file's header and dependency list.
//
// The first 64 bytes (when there are that many) are decoded as a "kwcf"
// header, encoded again and decoded once more: the fields must survive.
// The whole input, in an exact-size heap block, is then parsed as a
// dependency list: every path and type must lie inside the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "resource/loose/compiled_header.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"

namespace {

struct CompiledFuzzBounds {
  const char* begin;
  const char* end;
};

bool CheckDependencyLine(void* context, const char* path, u32 pathLength, const char* type, u32 typeLength) {
  const CompiledFuzzBounds& b = *static_cast<CompiledFuzzBounds*>(context);
  if (path < b.begin || path + pathLength > b.end) __builtin_trap();
  if (type != nullptr && (type < b.begin || type + typeLength > b.end)) __builtin_trap();
  if (type == nullptr && typeLength != 0) __builtin_trap();
  if (std::memchr(path, '\n', pathLength) != nullptr) __builtin_trap();
  return true;
}

// Field by field: the structure's padding holds whatever the stack held,
// and two equal headers need not agree there.
bool SameCompiledHeader(const CompiledHeader& a, const CompiledHeader& b) {
  return a.magic == b.magic && a.version == b.version && a.platform == b.platform &&
         a.typeVersion == b.typeVersion && a.typeHash == b.typeHash && a.layoutHash == b.layoutHash &&
         a.contentClass == b.contentClass && a.compression == b.compression && a.mainSize == b.mainSize &&
         a.storedSize == b.storedSize && a.extraSize == b.extraSize &&
         std::memcmp(a.params, b.params, sizeof a.params) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static bool registered = [] {
    RegisterResourceTypes();
    return true;
  }();
  (void)registered;
  if (size >= kCompiledHeaderSize) {
    const CompiledHeader a = DecodeCompiledHeader(input);
    u8 bytes[kCompiledHeaderSize];
    EncodeCompiledHeader(a, bytes);
    const CompiledHeader b = DecodeCompiledHeader(bytes);
    if (!SameCompiledHeader(a, b)) __builtin_trap();
    (void)IsCompiledHeaderValidFor(a, RsTypeOf<Blob>::Descriptor());
  }
  std::unique_ptr<char[]> text(new char[size > 0 ? size : 1]);
  std::memcpy(text.get(), input, size);
  CompiledFuzzBounds bounds{text.get(), text.get() + size};
  ParseDependencyList(text.get(), u32(size), &CheckDependencyLine, &bounds);
  return 0;
}
