/*
 * Checks how vertex element lists turn into byte sizes and device declarations. An element's
 * first, third and fourth numbers select its usage, data type and count. VertexFormat adds the
 * element sizes into a stride, and BuildDeclarationElements lays out several formats, one stream
 * each, as device elements closed by an end marker. Built-in formats are looked up by type number,
 * and a number without a format gives null.
 */
#include "render/device/vertex_format.h"

#include <gtest/gtest.h>

namespace {

// Type 0 with count 3 takes 12 bytes, type 3 with count 4 takes 8 and type 1 with count 2 takes 4,
// so the offsets run 0, 12, 20 and the stride is 24.
TEST(VertexFormat, StrideAndOffsetsFollowTheElementSizes) {
  const VertexElement elements[] = {{1, 0, 0, 3}, {3, 0, 3, 4}, {5, 0, 1, 2}};
  VertexFormat format(3, elements);
  EXPECT_EQ(format.Stride(), 24u);
  const VertexFormat* streams[1] = {&format};
  gfx::VertexElement9 out[kMaxDeclElements];
  ASSERT_TRUE(BuildDeclarationElements(streams, 1, nullptr, out));
  EXPECT_EQ(out[0].offset, 0);
  EXPECT_EQ(out[1].offset, 12);
  EXPECT_EQ(out[2].offset, 20);
  EXPECT_EQ(out[0].type, gfx::kDECLTYPE_FLOAT3);
  EXPECT_EQ(out[1].type, gfx::kDECLTYPE_SHORT4);
  EXPECT_EQ(out[2].type, gfx::kDECLTYPE_FLOAT16_2);
  EXPECT_EQ(out[1].usage, gfx::kDECLUSAGE_NORMAL);
  EXPECT_EQ(out[2].usage, gfx::kDECLUSAGE_TEXCOORD);
  EXPECT_EQ(out[3].stream, 0xFF);
  EXPECT_EQ(out[3].type, gfx::kDECLTYPE_UNUSED);
}

TEST(VertexFormat, PackedColourIsFourBytesDeclaredAsD3DColor) {
  const VertexElement colour[] = {{2, 0, 8, 1}};
  VertexFormat format(1, colour);
  EXPECT_EQ(format.Stride(), 4u);
  EXPECT_EQ(VertexElementDeclType(colour[0]), gfx::kDECLTYPE_D3DCOLOR);
  EXPECT_EQ(VertexElementDeclUsage(colour[0]), gfx::kDECLUSAGE_COLOR);
}

TEST(VertexFormat, InstanceStreamTakesTheNumberAfterTheRegularStreams) {
  const VertexFormat* streams[2] = {GetVertexFormat(kVERTTYPE_Position), GetVertexFormat(kVERTTYPE_Lighting)};
  gfx::VertexElement9 out[kMaxDeclElements];
  // Both regular formats give one element here, so the instance element lands in out[2] and the
  // end marker in out[3].
  ASSERT_TRUE(BuildDeclarationElements(streams, 2, GetVertexFormat(kVERTTYPE_DeferredLight), out));
  EXPECT_EQ(out[0].stream, 0);
  EXPECT_EQ(out[1].stream, 1);
  EXPECT_EQ(out[1].offset, 0);
  EXPECT_EQ(out[1].usageIndex, 1);
  EXPECT_EQ(out[2].stream, 2);
  EXPECT_EQ(out[2].type, gfx::kDECLTYPE_FLOAT4);
  EXPECT_EQ(out[3].stream, 0xFF);
}

TEST(VertexFormat, VertexTypesHaveTheirStrides) {
  const u32 strides[kVertexFormatTypeCount] = {96, 60, 32, 80, 40, 12, 36, 28, 16, 32, 16,
                                               8,  64, 80, 32, 24, 16, 64, 64, 16, 4};
  for (s32 type = 0; type < kVertexFormatTypeCount; ++type) {
    // Ends the test on a null format, because the last check in the loop dereferences it.
    ASSERT_NE(GetVertexFormat(type), nullptr) << type;
    EXPECT_EQ(GetVertexStride(type), strides[type]) << type;
    EXPECT_EQ(GetVertexFormat(type)->Stride(), strides[type]) << type;
  }
  EXPECT_EQ(GetVertexFormat(18), GetVertexFormat(kVERTTYPE_MemExport));
  EXPECT_EQ(GetVertexFormat(kVERTTYPE_NONE), nullptr);
  EXPECT_EQ(GetVertexStride(kVERTTYPE_NONE), 0u);
  EXPECT_EQ(GetVertexFormat(21), nullptr);
}

TEST(VertexFormat, UnlistedTypesAndCountsAreDeclaredAsThreeFloats) {
  struct Case {
    VertexElement element;
    // Size and declared type are checked apart because they need not agree: three type 1 values
    // take 6 bytes yet are declared as FLOAT3, and type 13 gets the same FLOAT3 with size 0.
    u32 size;
    u8 type;
  } cases[] = {
      {{3, 0, 10, 1}, 4, gfx::kDECLTYPE_FLOAT3},  {{1, 0, 1, 3}, 6, gfx::kDECLTYPE_FLOAT3},
      {{1, 0, 5, 4}, 4, gfx::kDECLTYPE_UBYTE4},   {{7, 0, 12, 4}, 4, gfx::kDECLTYPE_UBYTE4N},
      {{1, 0, 11, 4}, 8, gfx::kDECLTYPE_SHORT4N}, {{3, 0, 9, 1}, 4, gfx::kDECLTYPE_DEC3N},
      {{1, 0, 13, 4}, 0, gfx::kDECLTYPE_FLOAT3},  {{99, 0, 0, 1}, 4, gfx::kDECLTYPE_FLOAT1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VertexElementSize(c.element), c.size) << c.element.type;
    EXPECT_EQ(VertexElementDeclType(c.element), c.type) << c.element.type;
  }
  // Unknown usages are positions.
  EXPECT_EQ(VertexElementDeclUsage({99, 0, 0, 1}), gfx::kDECLUSAGE_POSITION);
  EXPECT_EQ(VertexElementDeclUsage({11, 0, 0, 4}), gfx::kDECLUSAGE_POSITIONT);
}

}  // namespace
