// libFuzzer target: the pack reader on a garbled header file.
//
// The input becomes the header file "Win/Packs/F.~h" of a scratch data
// root (its data file is a few bytes); RsPackFile reads and checks it. A
// pack that opens must answer every entry lookup from inside its own
// tables: names end inside the name blob, types and parameters exist.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "resource/files/file_roots.h"
#include "resource/names/rs_file.h"
#include "resource/packs/rs_pack_file.h"
#include "resource/types/resource_types.h"

namespace {

std::string& PackFuzzRoot() {
  static std::string root = [] {
    char pattern[] = "/tmp/kw_pack_fuzz_XXXXXX";
    std::string made = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    ::mkdir((made + "/Win").c_str(), 0777);
    ::mkdir((made + "/Win/Packs").c_str(), 0777);
    FILE* data = std::fopen((made + "/Win/Packs/F.~p").c_str(), "wb");
    if (data != nullptr) {
      std::fwrite("data", 1, 4, data);
      std::fclose(data);
    }
    SetFileRoot(kFileRoot_Read, made.c_str());
    return made;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static bool registered = [] {
    RegisterResourceTypes();
    return true;
  }();
  (void)registered;
  const std::string header = PackFuzzRoot() + "/Win/Packs/F.~h";
  FILE* f = std::fopen(header.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size != 0) std::fwrite(input, 1, size, f);
  std::fclose(f);

  RsPackFile pack("Win/Packs/F.~p");
  if (!pack.IsValid()) return 0;
  for (u32 i = 0; i < pack.GetCount(); ++i) {
    const char* name = pack.GetName(i);
    if (name == nullptr || std::strlen(name) >= pack.GetHeader().nameBlobSize) __builtin_trap();
    if (pack.GetDescriptor(i) == nullptr) __builtin_trap();
    ReadInfo info{};
    if (!pack.GetReadInfo(nullptr, nullptr, i, &info, 0, 0, 0, nullptr)) __builtin_trap();
    u64 offset = 0;
    u32 stored = 0, prefix = 0, main = 0;
    pack.GetLocation(i, &offset, &stored, &prefix, &main);
    if (stored != info.storedSize || main != info.mainSize) __builtin_trap();
  }
  pack.DiscardNames();
  if (pack.GetCount() != 0 && std::strcmp(pack.GetName(0), "F.~p") != 0) __builtin_trap();
  return 0;
}
