// libFuzzer target: the unmunged list reader over arbitrary text, handed
// over in an exact-size heap block so that a read past its end is caught.
// Every pair it keeps must be a non-empty name without blanks or '#' and a
// registered resource type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/type_registration.h"
#include "resource/types/resource_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterResourceTypes(), true);
  (void)registered;
  std::unique_ptr<char[]> text(new char[size]);
  if (size) std::memcpy(text.get(), data, size);
  for (const UnmungedEntry& entry : ParseUnmungedList(text.get(), size)) {
    if (entry.name.empty() || entry.type == nullptr) std::abort();
    if (entry.name.find_first_of(" \t\r\n#") != std::string::npos) std::abort();
  }
  return 0;
}
