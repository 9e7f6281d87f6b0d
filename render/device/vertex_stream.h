// Geometry buffers the graphics manager registers: vertex streams (one
// vertex type, optionally used as a ring of transient vertices), index
// buffers (16- or 32-bit, with their primitive kind) and vertex
// declarations shared by every stream set of the same formats; and their
// munged "DXVB" / "DXIB" records.
//
// Ownership: the graphics manager creates, lists and retires them
// (graphics_manager.h); a retired buffer survives one per-frame flush and
// is destroyed by the next, so a frame in flight keeps it. A stream owns
// its VertexBuffer, an index buffer its storage holder.
// Threads: created, locked, read and written by the thread that holds the
// device.
// Failures: Allocate gives null when no range fits; Read gives false on a
// wrong magic or short data and creates nothing then.
#pragma once

#include "core/types.h"
#include "platform/gfx/gfx.h"

class EndianStream;
class VertexFormat;

// Buffer kinds.
enum : u32 {
  kVB_Static = 0,        // managed pool
  kVB_Dynamic = 1,       // default pool, dynamic write-only; lost at a reset
  kVB_ManagedRing = 2,   // managed pool, ring locked with no-overwrite
  kVB_SystemMemory = 3,  // system-memory pool, locked once and kept
};

constexpr u32 kVertexStreamMagic = 0x44585642;  // "DXVB"
constexpr u32 kIndexBufferMagic = 0x44584942;   // "DXIB"

struct VertexBuffer {
  gfx::Buffer* buffer = nullptr;
  void* kept = nullptr;  // kind 3: the address locked at creation
  u32 memoryTag = 6;
  u32 vertexCount = 0;

  // Null when the device refuses the buffer.
  static VertexBuffer* Create(s32 format, u32 count, u32 memoryTag, u32 kind);
  void Destroy();
};

struct VertexStreamDesc {
  const void* data;
  u32 vertexCount;
  s32 format;
};

class VertexStream {
public:
  explicit VertexStream(u32 memoryTag = 6) : m_memoryTag(memoryTag) {}
  ~VertexStream();
  VertexStream(const VertexStream&) = delete;
  VertexStream& operator=(const VertexStream&) = delete;

  // Stores the description and creates the buffer; copies the data when
  // given. False when the buffer could not be made or filled.
  bool Fill(const VertexStreamDesc& desc, u32 memoryTag, u32 kind);
  // Locks the next n vertices of the ring (from 0 when they would pass
  // the end) and returns their address; the caller writes and unlocks.
  // Null when n is 0 or above the stream's capacity, or the lock fails.
  void* Allocate(u32 n);
  void Unlock();
  // Dynamic streams lose their buffer around a device reset.
  void ReleaseDeviceBuffer();
  bool RecreateDeviceBuffer();

  bool Write(EndianStream& out);
  bool Read(EndianStream& in);

  u32 RingStart() const { return m_ringStart; }
  u32 RingEnd() const { return m_ringEnd; }
  u32 VertexCount() const { return m_vertexCount; }
  u32 Kind() const { return m_kind; }
  s32 Format() const { return m_format; }
  u32 Stride() const;
  VertexBuffer* Buffer() const { return m_buffer; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  u32 m_ringStart = 0x4000000;
  u32 m_ringEnd = 0x4000000;
  VertexBuffer* m_buffer = nullptr;
  u32 m_vertexCount = 0;
  u32 m_kind = kVB_Static;
  u32 m_memoryTag;
  s32 m_format = -1;
};

struct IndexBufferDesc {
  const void* data;
  u32 count;
  u32 is32Bit;
  u32 primitiveKind;
};

class IndexBuffer {
public:
  IndexBuffer() = default;
  ~IndexBuffer();
  IndexBuffer(const IndexBuffer&) = delete;
  IndexBuffer& operator=(const IndexBuffer&) = delete;

  // Creates a managed buffer for the description and copies its data
  // when given; kind becomes static. False when the device refuses.
  bool Fill(const IndexBufferDesc& desc);
  void ReleaseDeviceBuffer();
  bool RecreateDeviceBuffer();

  bool Write(EndianStream& out);
  bool Read(EndianStream& in);

  u32 Kind() const { return m_kind; }
  u32 Is32Bit() const { return m_is32Bit; }
  u32 Count() const { return m_count; }
  u32 PrimitiveKind() const { return m_primitiveKind; }
  gfx::Buffer* DeviceBuffer() const { return m_buffer; }
  gfx::Buffer* SecondDeviceBuffer() const { return m_second; }
  u32 ByteSize() const { return m_count * (m_is32Bit ? 4 : 2); }
  void SetKind(u32 kind) { m_kind = kind; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  u32 m_kind = 0;
  u32 m_is32Bit = 1;
  u32 m_count = 0;
  u32 m_primitiveKind = 2;
  gfx::Buffer* m_buffer = nullptr;
  gfx::Buffer* m_second = nullptr;
};

// A device declaration for an ordered set of stream formats and an
// optional instance format. A set whose elements do not fit the
// declaration's list gets no device declaration (Device() null); draws
// with it are skipped.
class VertexDeclaration {
public:
  static constexpr u32 kMaxStreams = 8;
  VertexDeclaration(const VertexFormat* const* streams, u32 streamCount, const VertexFormat* instance);
  ~VertexDeclaration();
  VertexDeclaration(const VertexDeclaration&) = delete;
  VertexDeclaration& operator=(const VertexDeclaration&) = delete;

  // Builds the element list and creates the device declaration.
  void Create();
  bool Matches(const VertexFormat* const* streams, u32 streamCount, const VertexFormat* instance) const;
  gfx::VertexDeclaration9* Device() const { return m_device; }
  u32 StreamCount() const { return m_streamCount; }
  // Whether it has an instance format (its draws set stream frequencies).
  bool UsesInstancing() const { return m_instance != nullptr; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  VertexFormat* m_streams[kMaxStreams] = {};
  u32 m_streamCount = 0;
  VertexFormat* m_instance = nullptr;
  gfx::VertexDeclaration9* m_device = nullptr;
};
