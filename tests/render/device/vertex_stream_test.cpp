/*
 * Exercises vertex streams, index buffers and shared declarations through a graphics manager,
 * judging them by the device's log, error count and live buffer count. Retired streams keep their
 * device buffer until the second FlushDeferredBuffers call, and so do index buffers released while
 * drawing or from a thread without the device. Other tests write streams and index buffers to byte
 * records, read them back in the same order, and check that bad records are refused.
 */
#include "render/device/vertex_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "device_fixture.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/device/vertex_format.h"

namespace {

using VertexStreamTest = DeviceTest;

TEST_F(VertexStreamTest, RingAllocationsFollowOnAndWrapAtTheEnd) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  VertexStream* stream = graphics->CreateVertexStream(kVB_Dynamic, {nullptr, 100, kVERTTYPE_Position}, 6);
  struct Case {
    // The cases depend on their order, as each goes on from where the last one ended. After 0-59
    // and 60-89 only 10 vertices remain, so 20 wraps to 0-19; 100 does not fit behind 19 and
    // starts at 0 again.
    u32 n, start, end;
  } cases[] = {{60, 0, 59}, {30, 60, 89}, {20, 0, 19}, {100, 0, 99}};
  for (const Case& c : cases) {
    // Cleared for each case so that entry 0 of the log is this allocation's lock.
    Device().ClearLog();
    ASSERT_NE(stream->Allocate(c.n), nullptr) << c.n;
    stream->Unlock();
    EXPECT_EQ(stream->RingStart(), c.start);
    EXPECT_EQ(stream->RingEnd(), c.end);
    // No-overwrite unless the lock covers the whole buffer from 0.
    char expected[64];
    // The log holds bytes, at 12 per position vertex: the second case locks 360 bytes at offset
    // 720.
    std::snprintf(expected, sizeof(expected), "Lock vertex buffer %u %u 0x%x", c.start * 12, c.n * 12,
                  c.n == 100 ? 0u : 0x1000u);
    EXPECT_EQ(Device().Log()[0], expected);
  }
  // More than the stream holds would lock past its end.
  EXPECT_EQ(stream->Allocate(101), nullptr);
  EXPECT_EQ(stream->Allocate(0), nullptr);
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(VertexStreamTest, RetiredStreamSurvivesExactlyOneFlush) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  // The screen quad and the sky box are live from the start.
  const u32 streams = graphics->LiveVertexStreams();
  VertexStream* stream = graphics->CreateVertexStream(kVB_Static, {nullptr, 4, kVERTTYPE_Position}, 6);
  // Counted while the new stream's buffer exists, so the second flush must lower it by exactly
  // one.
  const u32 live = Device().LiveBuffers();
  graphics->RetireVertexStream(stream);
  EXPECT_EQ(graphics->LiveVertexStreams(), streams);
  graphics->FlushDeferredBuffers();
  EXPECT_EQ(Device().LiveBuffers(), live);
  graphics->FlushDeferredBuffers();
  EXPECT_EQ(Device().LiveBuffers(), live - 1);
  EXPECT_EQ(graphics->RetiredBuffers(), 0u);
}

TEST_F(VertexStreamTest, IndexBufferReleasedByTheOwnerIsGoneOnReturnElseAfterTwoFlushes) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  const u16 indices[4] = {0, 1, 3, 2};
  const u32 before = Device().LiveBuffers();
  IndexBuffer* buffer = graphics->CreateIndexBuffer({indices, 4, 0, 3});
  EXPECT_EQ(Device().LiveBuffers(), before + 1);
  // Takes the pointer's address because the release also sets the owner's pointer to null.
  graphics->ReleaseIndexBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(Device().LiveBuffers(), before);

  // Mid-frame the owner's release waits for the frame's flush.
  buffer = graphics->CreateIndexBuffer({indices, 4, 0, 3});
  graphics->SetDrawing(true);
  graphics->ReleaseIndexBuffer(&buffer);
  EXPECT_EQ(Device().LiveBuffers(), before + 1);
  graphics->SetDrawing(false);
  graphics->FlushDeferredBuffers();
  graphics->FlushDeferredBuffers();
  EXPECT_EQ(Device().LiveBuffers(), before);

  // Released by a thread that does not hold the device.
  buffer = graphics->CreateIndexBuffer({indices, 4, 0, 3});
  std::thread other([&] { graphics->ReleaseIndexBuffer(&buffer); });
  // The join must come before the checks: the thread changes the captured pointer, and the flushes
  // only count once the release has happened.
  other.join();
  EXPECT_EQ(buffer, nullptr);
  graphics->FlushDeferredBuffers();
  EXPECT_EQ(Device().LiveBuffers(), before + 1);
  graphics->FlushDeferredBuffers();
  EXPECT_EQ(Device().LiveBuffers(), before);
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(VertexStreamTest, RecordsRoundTripInBothByteOrders) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  u8 vertices[3 * 16];
  // Steps of 7 give 48 different byte values, so a swapped or shifted byte shows up in the
  // compare.
  for (u32 i = 0; i < sizeof(vertices); ++i) vertices[i] = u8(i * 7 + 1);
  const u32 indices[3] = {2, 0, 1};
  VertexStream* source = graphics->CreateVertexStream(kVB_ManagedRing, {vertices, 3, kVERTTYPE_DebugLine}, 6);
  IndexBuffer* sourceIndices = graphics->CreateIndexBuffer({indices, 3, 1, 2});
  for (bool bigEndian : {false, true}) {
    Array<u8> bytes;
    ArrayWriter writer(bytes);
    EndianStream out(writer, bigEndian);
    ASSERT_TRUE(source->Write(out));
    ASSERT_TRUE(sourceIndices->Write(out));
    // The vertex header is 13 bytes: three words for magic, count and format, plus the kind byte.
    // Then come 3 * 16 bytes of vertices, an index header of four words and 3 * 4 bytes of
    // indices, 89 in all.
    ASSERT_EQ(bytes.Count(), 13u + 48u + 16u + 12u);
    const u8 magic[4] = {0x44, 0x58, 0x56, 0x42};  // "DXVB" as a big-endian word
    const u8 firstByte = bigEndian ? magic[0] : magic[3];
    EXPECT_EQ(bytes[0], firstByte);

    MemReader reader(bytes.Data(), s32(bytes.Count()));
    EndianStream in(reader, bigEndian);
    VertexStream* copy = graphics->CreateVertexStream();
    IndexBuffer* copyIndices = graphics->CreateIndexBuffer();
    // Both records sit in one reader, so they have to be read in the order they were written.
    ASSERT_TRUE(copy->Read(in));
    ASSERT_TRUE(copyIndices->Read(in));
    EXPECT_EQ(copy->VertexCount(), 3u);
    EXPECT_EQ(copy->Kind(), u32(kVB_ManagedRing));
    EXPECT_EQ(copy->Format(), kVERTTYPE_DebugLine);
    // A loaded stream counts as filled: three vertices put the ring end at 2.
    EXPECT_EQ(copy->RingEnd(), 2u);
    void* data = nullptr;
    ASSERT_EQ(copy->Buffer()->buffer->Lock(0, 0, &data, 0), gfx::kOK);
    EXPECT_EQ(std::memcmp(data, vertices, sizeof(vertices)), 0);
    copy->Buffer()->buffer->Unlock();
    EXPECT_EQ(copyIndices->Count(), 3u);
    EXPECT_EQ(copyIndices->Is32Bit(), 1u);
    // The pointer still holds the vertex buffer's address here, so a failed lock has to end the
    // test before the compare.
    ASSERT_EQ(copyIndices->DeviceBuffer()->Lock(0, 0, &data, 0), gfx::kOK);
    EXPECT_EQ(std::memcmp(data, indices, sizeof(indices)), 0);
    copyIndices->DeviceBuffer()->Unlock();
    graphics->RetireVertexStream(copy);
    graphics->ReleaseIndexBuffer(&copyIndices);
  }
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(VertexStreamTest, BadRecordsFailBeforeCreatingAnything) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  struct Case {
    const char* what;
    std::vector<u32> words;
    bool indices;
  } cases[] = {
      {"wrong vertex magic", {0x44585643, 1, 0}, false},
      {"wrong index magic", {0x44584943, 0, 1, 2, 0}, true},
      {"vertex count beyond the data", {kVertexStreamMagic, 1000}, false},
      {"index count beyond the data", {kIndexBufferMagic, 1, 1000, 2, 0}, true},
      {"vertex type without a format", {kVertexStreamMagic, 1}, false},
  };
  for (const Case& c : cases) {
    Array<u8> bytes;
    ArrayWriter writer(bytes);
    EndianStream out(writer, false);
    for (u32 word : c.words) out.WriteU32(word);
    if (!c.indices && c.words.size() == 2) {
      // kind byte and format: type 5 for the long count, 99 for none.
      u8 kind = 0;
      out.Transfer(&kind, 1);
      // Type 5 takes 12 bytes per vertex, so 1000 vertices need 12000 bytes while only the 4
      // written next follow. With 99 the count is just 1, which leaves the format as the reason to
      // fail.
      out.WriteU32(c.words[1] == 1000 ? 5u : 99u);
      out.WriteU32(0);
    }
    MemReader reader(bytes.Data(), s32(bytes.Count()));
    EndianStream in(reader, false);
    // Taken anew for each case, since a refused record must leave the number of device buffers
    // unchanged.
    const u32 buffers = Device().LiveBuffers();
    if (c.indices) {
      IndexBuffer buffer;
      EXPECT_FALSE(buffer.Read(in)) << c.what;
    } else {
      VertexStream stream;
      EXPECT_FALSE(stream.Read(in)) << c.what;
    }
    EXPECT_EQ(Device().LiveBuffers(), buffers) << c.what;
  }
}

TEST_F(VertexStreamTest, StreamsOfOneFormatShareTheirDeclaration) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  VertexDeclaration* first = graphics->GetVertexDeclaration(kVERTTYPE_Mesh_Console);
  VertexDeclaration* second = graphics->GetVertexDeclaration(kVERTTYPE_Mesh_Console);
  EXPECT_EQ(first, second);
  ASSERT_NE(first->Device(), nullptr);
  EXPECT_NE(graphics->GetVertexDeclaration(kVERTTYPE_Position), first);
  // The nameless type 18 has type 17's format, so its declaration too.
  EXPECT_EQ(graphics->GetVertexDeclaration(18), graphics->GetVertexDeclaration(kVERTTYPE_MemExport));
  EXPECT_EQ(graphics->GetVertexDeclaration(kVERTTYPE_NONE), nullptr);

  const VertexFormat* set[2] = {GetVertexFormat(kVERTTYPE_Position), GetVertexFormat(kVERTTYPE_Lighting)};
  VertexDeclaration* pair = graphics->GetVertexDeclaration(set, 2, nullptr);
  EXPECT_EQ(graphics->GetVertexDeclaration(set, 2, nullptr), pair);
  // The instance format is part of what identifies a declaration, so the same two streams get a
  // second one when it is added.
  VertexDeclaration* instanced = graphics->GetVertexDeclaration(set, 2, GetVertexFormat(kVERTTYPE_Particle));
  EXPECT_NE(instanced, pair);
  EXPECT_EQ(graphics->GetVertexDeclaration(set, 2, GetVertexFormat(kVERTTYPE_Particle)), instanced);
  // The five are the console mesh, the position format, the one shared by types 17 and 18, the
  // pair and the instanced pair. Repeated requests and kVERTTYPE_NONE add nothing.
  EXPECT_EQ(graphics->DeclarationCount(), 5u);
}

TEST_F(VertexStreamTest, DeclarationOfMoreThanSixtyTwoElementsIsNotMade) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  // Eight streams of eight elements: 64 elements.
  const VertexFormat* eight = GetVertexFormat(kVERTTYPE_MemExport);
  const VertexFormat* set[8] = {eight, eight, eight, eight, eight, eight, eight, eight};
  VertexDeclaration* declaration = graphics->GetVertexDeclaration(set, 8, nullptr);
  // Too many elements still yield an object, but its Device() is null, so a non-null result alone
  // does not mean the declaration can be used.
  ASSERT_NE(declaration, nullptr);
  EXPECT_EQ(declaration->Device(), nullptr);
  EXPECT_EQ(Device().Errors(), 0u);
  // 62 in all still fits: seven streams of eight and six in the instance.
  const VertexElement six[6] = {{1, 0, 0, 3}, {1, 1, 0, 3}, {1, 2, 0, 3}, {1, 3, 0, 3}, {1, 4, 0, 3}, {1, 5, 0, 3}};
  VertexFormat instance(6, six);
  EXPECT_NE(graphics->GetVertexDeclaration(set, 7, &instance)->Device(), nullptr);
}

}  // namespace
