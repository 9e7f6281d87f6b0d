#include "object/stream/endian_stream.h"

#include <cstring>

#include "core/math/bounds.h"
#include "object/stream/byte_stream.h"

s32 EndianStream::WriteU32(u32 value) {
  u32 bytes = Order(value);
  return m_file->Transfer(&bytes, 4) / 4;
}

s32 EndianStream::WriteF32(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, 4);
  return WriteU32(bits);
}

s32 EndianStream::ReadU32(u32& value) {
  u32 bytes = 0;
  const s32 moved = m_file->Transfer(&bytes, 4);
  value = Order(bytes);
  return moved / 4;
}

bool ReadU32Triple(EndianStream& stream, u32 out[3]) {
  for (int i = 0; i < 3; ++i) {
    u32 bytes = 0;
    stream.GetFile().Transfer(&bytes, 4);
    out[i] = stream.Order(bytes);
  }
  return true;
}

bool Box3::Write(const Box3& box, EndianStream& stream) {
  const f32 values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
  for (f32 v : values) stream.WriteF32(v);
  return true;
}
