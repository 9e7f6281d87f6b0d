/*
 * Creates, fills, locks and serialises the device's vertex and index buffers, and builds the
 * declarations that describe vertex layouts. A VertexStream gets its storage from
 * VertexBuffer::Create, which sizes it from the stride of the vertex type; an IndexBuffer asks the
 * device directly. Both keep their description when the device buffer is released, so it can be
 * made again, though without its contents. Allocate leaves the buffer locked until Unlock is
 * called. A VertexDeclaration copies its formats when constructed, but has no device object until
 * Create succeeds.
 */
#include "render/device/vertex_stream.h"

#include <cstring>
#include <new>

#include "core/memory/memory.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/device/graphics_manager.h"
#include "render/device/vertex_format.h"

namespace {

u32 PoolOf(u32 kind) {
  switch (kind) {
    case kVB_Dynamic:
      return gfx::kPOOL_DEFAULT;
    case kVB_SystemMemory:
      return gfx::kPOOL_SYSTEMMEM;
    default:
      return gfx::kPOOL_MANAGED;
  }
}

// Direct3D 9 does not accept dynamic usage in the managed pool, so this and PoolOf must agree on
// which kind is dynamic. kVB_ManagedRing is managed and therefore gets no usage flags.
u32 UsageOf(u32 kind) { return kind == kVB_Dynamic ? u32(gfx::kUSAGE_DYNAMIC | gfx::kUSAGE_WRITEONLY) : 0u; }

// No-overwrite for the ring kinds unless the lock covers a buffer made for
// another count.
u32 WholeLockFlags(u32 kind, u32 count, const VertexBuffer* buffer) {
  return (kind == kVB_Dynamic || kind == kVB_ManagedRing) && count != buffer->vertexCount ? gfx::kLOCK_NOOVERWRITE
                                                                                          : 0u;
}

// The bytes a record still holds, or -1 when the stream cannot tell.
s64 RemainingBytes(EndianStream& stream) { return stream.GetFile().Remaining(); }

}  // namespace

// --- VertexBuffer -----------------------------------------------------------------

VertexBuffer* VertexBuffer::Create(s32 format, u32 count, u32 memoryTag, u32 kind) {
  gfx::Device* device = CurrentGfxDevice();
  const u32 stride = GetVertexStride(format);
  // Multiplied in 64 bits so that a huge count is seen as such: 96 bytes times 50,000,000 is
  // 4,800,000,000, which would wrap to 505,032,704 in 32 bits and make a buffer far too small.
  const u64 bytes = u64(stride) * count;
  // An unknown vertex type has stride 0, so it is refused here along with a count of 0.
  if (device == nullptr || bytes == 0 || bytes > 0xFFFFFFFFull) return nullptr;
  gfx::Buffer* made = nullptr;
  if (device->CreateVertexBuffer(u32(bytes), UsageOf(kind), 0, PoolOf(kind), &made) != gfx::kOK) return nullptr;
  VertexBuffer* buffer = static_cast<VertexBuffer*>(MemNew(sizeof(VertexBuffer), kMEMTAG_Mesh));
  if (buffer == nullptr) {
    // Nothing else holds the device buffer yet, so it must be released before giving up.
    made->Release();
    return nullptr;
  }
  new (buffer) VertexBuffer;
  buffer->buffer = made;
  buffer->memoryTag = memoryTag;
  buffer->vertexCount = count;
  // Offset 0 and size 0 lock the whole buffer, and this lock is left open so that the address
  // stays usable. A failed lock does not fail the creation; it only leaves kept null.
  if (kind == kVB_SystemMemory && made->Lock(0, 0, &buffer->kept, 0) != gfx::kOK) buffer->kept = nullptr;
  return buffer;
}

// Frees the object itself as well, so it suits only objects made by Create, and the caller must
// drop its pointer afterwards.
void VertexBuffer::Destroy() {
  if (buffer != nullptr) buffer->Release();
  buffer = nullptr;
  MemDelete(this);
}

// --- VertexStream -----------------------------------------------------------------

void* VertexStream::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Mesh); }
void VertexStream::operator delete(void* block) noexcept { MemDelete(block); }

VertexStream::~VertexStream() {
  if (m_buffer != nullptr) m_buffer->Destroy();
}

u32 VertexStream::Stride() const { return GetVertexStride(m_format); }

bool VertexStream::Fill(const VertexStreamDesc& desc, u32 memoryTag, u32 kind) {
  // Stored before the creation is tried, so after a refusal RecreateDeviceBuffer can try again
  // with the same description.
  m_format = desc.format;
  m_vertexCount = desc.vertexCount;
  m_kind = kind;
  m_memoryTag = memoryTag;
  if (m_buffer != nullptr) m_buffer->Destroy();
  m_buffer = VertexBuffer::Create(m_format, m_vertexCount, memoryTag, kind);
  if (m_buffer == nullptr) return false;
  if (desc.data == nullptr) return true;
  m_ringStart = 0;
  // The data occupies the whole stream, so the ring counts as full and the next Allocate wraps to
  // vertex 0.
  m_ringEnd = m_vertexCount - 1;
  // Cannot overflow 32 bits, because Create has already refused any larger size.
  const u32 bytes = m_vertexCount * Stride();
  void* target = nullptr;
  if (m_buffer->buffer->Lock(0, bytes, &target, WholeLockFlags(kind, m_vertexCount, m_buffer)) != gfx::kOK)
    return false;
  std::memcpy(target, desc.data, bytes);
  m_buffer->buffer->Unlock();
  return true;
}

void* VertexStream::Allocate(u32 n) {
  // More than the stream holds would lock past the buffer's end.
  if (m_buffer == nullptr || n == 0 || n > m_vertexCount) return nullptr;
  // In a stream of 100 vertices with m_ringEnd at 89, a request for 20 would start at 90 and end
  // past 100, so it takes 0 to 19; a request for 10 fits and takes 90 to 99. A new stream's end of
  // 0x4000000 lies beyond any smaller capacity, so its first request starts at 0.
  u32 start = m_ringEnd + 1;
  if (start >= m_vertexCount || start + n > m_vertexCount) start = 0;
  m_ringStart = start;
  // Both ends are inclusive. They move before the lock is tried, so a failed lock still uses up
  // its range.
  m_ringEnd = start + n - 1;
  const u32 stride = Stride();
  const bool whole = start == 0 && n == m_vertexCount;
  // No-overwrite promises the device that vertices still used by pending draws are left alone,
  // which lets it skip waiting. A range over the whole stream is locked without that promise.
  const u32 flags = (m_kind == kVB_Dynamic || m_kind == kVB_ManagedRing) && !whole ? gfx::kLOCK_NOOVERWRITE : 0u;
  void* data = nullptr;
  if (m_buffer->buffer->Lock(start * stride, n * stride, &data, flags) != gfx::kOK) return nullptr;
  return data;
}

void VertexStream::Unlock() {
  if (m_buffer != nullptr) m_buffer->buffer->Unlock();
}

// Count, format, kind and tag stay, as RecreateDeviceBuffer needs them.
void VertexStream::ReleaseDeviceBuffer() {
  if (m_buffer == nullptr) return;
  m_buffer->Destroy();
  m_buffer = nullptr;
}

// An existing buffer is kept and counts as success. A new one has undefined contents, so the owner
// must write its vertices again.
bool VertexStream::RecreateDeviceBuffer() {
  if (m_buffer != nullptr) return true;
  m_buffer = VertexBuffer::Create(m_format, m_vertexCount, m_memoryTag, m_kind);
  return m_buffer != nullptr;
}

bool VertexStream::Write(EndianStream& out) {
  if (m_buffer == nullptr) return false;
  const u32 bytes = m_vertexCount * Stride();
  u8 kind = u8(m_kind);
  // Read takes the fields in this same order: magic, count, one byte of kind, format, then the
  // vertices. The header is 13 bytes, so 100 vertices of 60 bytes make a record of 6013.
  if (out.WriteU32(kVertexStreamMagic) != 1 || out.WriteU32(m_vertexCount) != 1 || out.Transfer(&kind, 1) != 1 ||
      out.WriteU32(u32(m_format)) != 1)
    return false;
  void* data = nullptr;
  if (m_buffer->buffer->Lock(0, bytes, &data, gfx::kLOCK_READONLY | WholeLockFlags(m_kind, m_vertexCount, m_buffer)) !=
      gfx::kOK)
    return false;
  // The result is held back until after Unlock, so a short write does not leave the buffer locked.
  const bool written = out.Transfer(data, bytes) == bytes;
  m_buffer->buffer->Unlock();
  return written;
}

bool VertexStream::Read(EndianStream& in) {
  u32 magic = 0, count = 0, format = 0;
  u8 kind = 0;
  if (in.ReadU32(magic) != 1 || magic != kVertexStreamMagic) return false;
  if (in.ReadU32(count) != 1 || in.Transfer(&kind, 1) != 1 || in.ReadU32(format) != 1) return false;
  const u64 bytes = u64(GetVertexStride(s32(format))) * count;
  // The record holds count x stride bytes: a count the data cannot cover
  // is refused before anything is created.
  const s64 remaining = RemainingBytes(in);
  // A negative remainder means the length is unknown; the record then goes on, and a shortage
  // shows up when the transfer comes back short.
  if (bytes == 0 || bytes > 0xFFFFFFFFull || (remaining >= 0 && u64(remaining) < bytes)) return false;
  // Managed whatever the kind: the record is static geometry.
  VertexBuffer* buffer = VertexBuffer::Create(s32(format), count, m_memoryTag, kVB_Static);
  if (buffer == nullptr) return false;
  void* data = nullptr;
  if (buffer->buffer->Lock(0, u32(bytes), &data, WholeLockFlags(kind, count, buffer)) != gfx::kOK) {
    buffer->Destroy();
    return false;
  }
  const bool complete = in.Transfer(data, u32(bytes)) == bytes;
  buffer->buffer->Unlock();
  if (!complete) {
    // Only the new buffer is dropped; the stream still has its former buffer and description.
    buffer->Destroy();
    return false;
  }
  // Reached only with a complete record, so the old buffer is replaced together with every field
  // that describes it.
  if (m_buffer != nullptr) m_buffer->Destroy();
  m_buffer = buffer;
  m_vertexCount = count;
  m_kind = kind;
  m_format = s32(format);
  m_ringStart = 0;
  m_ringEnd = count - 1;
  return true;
}

// --- IndexBuffer ------------------------------------------------------------------

void* IndexBuffer::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Mesh); }
void IndexBuffer::operator delete(void* block) noexcept { MemDelete(block); }

IndexBuffer::~IndexBuffer() { ReleaseDeviceBuffer(); }

bool IndexBuffer::Fill(const IndexBufferDesc& desc) {
  gfx::Device* device = CurrentGfxDevice();
  // Done before any check, so a Fill that is refused leaves the object without a buffer rather
  // than with one that no longer matches its description.
  ReleaseDeviceBuffer();
  m_count = desc.count;
  // Any nonzero value becomes 1, which is also what Write puts in the record.
  m_is32Bit = desc.is32Bit != 0 ? 1 : 0;
  m_primitiveKind = desc.primitiveKind;
  m_kind = 0;
  // In 64 bits, 0x80000000 indices of 2 bytes give 0x100000000 and are refused; in 32 bits the
  // product would be 0. After a successful creation ByteSize is therefore exact.
  const u64 bytes = u64(m_count) * (m_is32Bit ? 4 : 2);
  if (device == nullptr || bytes == 0 || bytes > 0xFFFFFFFFull) return false;
  if (device->CreateIndexBuffer(u32(bytes), 0, m_is32Bit ? gfx::kFMT_INDEX32 : gfx::kFMT_INDEX16,
                                gfx::kPOOL_MANAGED, &m_buffer) != gfx::kOK)
    return false;
  if (desc.data == nullptr) return true;
  void* data = nullptr;
  if (m_buffer->Lock(0, u32(bytes), &data, 0) != gfx::kOK) return false;
  std::memcpy(data, desc.data, bytes);
  m_buffer->Unlock();
  return true;
}

// The pointers are cleared as well, so a second call, or the destructor afterwards, releases
// nothing twice.
void IndexBuffer::ReleaseDeviceBuffer() {
  if (m_buffer != nullptr) m_buffer->Release();
  if (m_second != nullptr) m_second->Release();
  m_buffer = nullptr;
  m_second = nullptr;
}

bool IndexBuffer::RecreateDeviceBuffer() {
  gfx::Device* device = CurrentGfxDevice();
  if (m_buffer != nullptr) return true;
  if (device == nullptr || ByteSize() == 0) return false;
  return device->CreateIndexBuffer(ByteSize(), 0, m_is32Bit ? gfx::kFMT_INDEX32 : gfx::kFMT_INDEX16,
                                   gfx::kPOOL_DEFAULT, &m_buffer) == gfx::kOK;
}

bool IndexBuffer::Write(EndianStream& out) {
  if (m_buffer == nullptr) return false;
  // Four 32-bit fields, 16 bytes in all, come before the indices. Unlike the vertex record, the
  // width flag precedes the count; Read relies on this order.
  if (out.WriteU32(kIndexBufferMagic) != 1 || out.WriteU32(m_is32Bit) != 1 || out.WriteU32(m_count) != 1 ||
      out.WriteU32(m_primitiveKind) != 1)
    return false;
  void* data = nullptr;
  if (m_buffer->Lock(0, ByteSize(), &data, m_kind == 1 ? gfx::kLOCK_DISCARD : 0u) != gfx::kOK) return false;
  const bool written = out.Transfer(data, ByteSize()) == ByteSize();
  m_buffer->Unlock();
  return written;
}

bool IndexBuffer::Read(EndianStream& in) {
  u32 magic = 0, is32Bit = 0, count = 0, primitiveKind = 0;
  // A wrong magic is refused as the vertex record's is.
  if (in.ReadU32(magic) != 1 || magic != kIndexBufferMagic) return false;
  if (in.ReadU32(is32Bit) != 1 || in.ReadU32(count) != 1 || in.ReadU32(primitiveKind) != 1) return false;
  const u64 bytes = u64(count) * (is32Bit != 0 ? 4 : 2);
  const s64 remaining = RemainingBytes(in);
  // Checked before Fill, so a record refused up to this point leaves the present buffer and
  // description alone.
  if (bytes == 0 || bytes > 0xFFFFFFFFull || (remaining >= 0 && u64(remaining) < bytes)) return false;
  // Fill resets m_kind to 0, so the kind is carried around the call; the record itself does not
  // store one.
  const u32 kind = m_kind;
  // Null data makes Fill create the buffer without copying; the indices then go straight from the
  // stream into the locked memory.
  if (!Fill({nullptr, count, is32Bit, primitiveKind})) return false;
  m_kind = kind;
  void* data = nullptr;
  if (m_buffer->Lock(0, u32(bytes), &data, m_kind == 1 ? gfx::kLOCK_DISCARD : 0u) != gfx::kOK) return false;
  const bool complete = in.Transfer(data, u32(bytes)) == bytes;
  m_buffer->Unlock();
  return complete;
}

// --- VertexDeclaration ------------------------------------------------------------

void* VertexDeclaration::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Mesh); }
void VertexDeclaration::operator delete(void* block) noexcept { MemDelete(block); }

// Copies each format, so the caller's need not outlive the declaration. The entries of streams are
// dereferenced and must not be null. At most eight are kept, the size of m_streams.
VertexDeclaration::VertexDeclaration(const VertexFormat* const* streams, u32 streamCount,
                                     const VertexFormat* instance) {
  m_streamCount = streamCount < kMaxStreams ? streamCount : kMaxStreams;
  for (u32 i = 0; i < m_streamCount; ++i) {
    void* block = MemNew(sizeof(VertexFormat), kMEMTAG_Mesh);
    // A failed allocation leaves a null slot; Create then builds nothing, and Matches answers
    // false.
    m_streams[i] = block != nullptr ? new (block) VertexFormat(*streams[i]) : nullptr;
  }
  if (instance != nullptr) {
    void* block = MemNew(sizeof(VertexFormat), kMEMTAG_Mesh);
    m_instance = block != nullptr ? new (block) VertexFormat(*instance) : nullptr;
  }
}

VertexDeclaration::~VertexDeclaration() {
  if (m_device != nullptr) m_device->Release();
  for (u32 i = 0; i < m_streamCount; ++i) {
    if (m_streams[i] == nullptr) continue;
    // The formats were built by placement new in MemNew blocks, so each needs its destructor
    // called before the block is given back.
    m_streams[i]->~VertexFormat();
    MemDelete(m_streams[i]);
  }
  if (m_instance != nullptr) {
    m_instance->~VertexFormat();
    MemDelete(m_instance);
  }
}

// Meant to run once per object, since m_device is overwritten without releasing an earlier
// declaration.
void VertexDeclaration::Create() {
  gfx::Device* device = CurrentGfxDevice();
  gfx::VertexElement9 elements[kMaxDeclElements];
  // More elements than the list holds: no declaration, and no draws with
  // it, rather than a list without its end marker.
  if (device == nullptr || !BuildDeclarationElements(m_streams, m_streamCount, m_instance, elements)) return;
  if (device->CreateVertexDeclaration(elements, &m_device) != gfx::kOK) m_device = nullptr;
}

bool VertexDeclaration::Matches(const VertexFormat* const* streams, u32 streamCount,
                                const VertexFormat* instance) const {
  // Comes first so that the loop stays within both arrays. Streams are compared by position, so
  // the same formats in another order do not match.
  if (streamCount != m_streamCount) return false;
  for (u32 i = 0; i < streamCount; ++i)
    if (m_streams[i] == nullptr || streams[i] == nullptr || !(*m_streams[i] == *streams[i])) return false;
  // Past this line both instance formats are present or both are absent, which is why the next
  // line tests one before dereferencing both.
  if ((instance == nullptr) != (m_instance == nullptr)) return false;
  return instance == nullptr || *instance == *m_instance;
}
