// libFuzzer target: "DXVB" and "DXIB" stream records over arbitrary bytes,
// read on the null device. The first byte picks the record (bit 1: index
// record) and the byte order (bit 0: big-endian); the rest is the record.
// Nothing may crash, read past the bytes or lock past a buffer; what loads
// must write back, and the written record must read and write again to
// the same bytes.
// Also builds: render/device
// fuzz-extra-source: platform/gfx/null_gfx.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_bytes.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_manager.h"
#include "render/device/vertex_stream.h"

namespace {

GraphicsManager* VertexRecordsFuzzDevice() {
  static GraphicsManager* graphics = [] {
    gfx::UseNullApi(gfx::NullConfig());
    s32 width = 1280, height = 720;
    return GraphicsManager::Create(&width, &height, kDISPLAY_BareDevice, nullptr);
  }();
  return graphics;
}

template <class Record>
bool VertexRecordsFuzzRead(Record& record, const u8* data, size_t size, bool bigEndian) {
  MemReader reader(data, s32(size));
  EndianStream in(reader, bigEndian);
  return record.Read(in);
}

template <class Record>
void VertexRecordsFuzzWrite(Record& record, Array<u8>& bytes, bool bigEndian) {
  ArrayWriter writer(bytes);
  EndianStream out(writer, bigEndian);
  if (!record.Write(out)) std::abort();
}

template <class Record>
void VertexRecordsFuzzRoundTrip(const u8* data, size_t size, bool bigEndian) {
  Record first;
  if (!VertexRecordsFuzzRead(first, data, size, bigEndian)) return;
  Array<u8> once;
  VertexRecordsFuzzWrite(first, once, bigEndian);
  Record second;
  if (!VertexRecordsFuzzRead(second, once.Data(), once.Count(), bigEndian)) std::abort();
  Array<u8> twice;
  VertexRecordsFuzzWrite(second, twice, bigEndian);
  if (!SameFuzzBytes(once, twice)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  GraphicsManager* graphics = VertexRecordsFuzzDevice();
  if (graphics == nullptr) std::abort();
  const bool bigEndian = (data[0] & 1) != 0;
  if (data[0] & 2)
    VertexRecordsFuzzRoundTrip<IndexBuffer>(data + 1, size - 1, bigEndian);
  else
    VertexRecordsFuzzRoundTrip<VertexStream>(data + 1, size - 1, bigEndian);
  gfx::NullDevice* device = gfx::LastNullApi()->LastDevice();
  if (device->Errors() != 0 || device->LiveBuffers() != 0) std::abort();
  return 0;
}
