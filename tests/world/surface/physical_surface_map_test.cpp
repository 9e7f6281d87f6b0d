/*
 * Checks a packed quadtree of surface values, from single lookups to its binary file form, its
 * attribute text and a load through the resource system. The tests build their trees from
 * hand-written nodes with the two helpers below, then either query a tree directly or pass it
 * through an encoder and compare bytes. The decoding tests feed cut or overstated input and expect
 * a refusal. The last two tests go through a fixture that registers the type first, because
 * loading by descriptor depends on that registration.
 */
#include "world/surface/physical_surface_map.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/world/world_load_support.h"

namespace {

using CoverageTree = PackedQuadTree<unsigned char, 1>;

// The argument order is the quadrant order of the lookup: low x low z, high x low z, low x high z,
// high x high z.
CoverageTree::Node SurfaceNode(u16 a, u16 b, u16 c, u16 d) { return CoverageTree::Node{{a, b, c, d}}; }

// Emptying the node array first makes the list the whole tree, with its first node as the root.
// The tree's separate byte array is left alone, so a test that needs it fills it afterwards.
void FillSurfaceTree(CoverageTree& tree, u32 width, u32 height, std::initializer_list<CoverageTree::Node> nodes) {
  tree.width = width;
  tree.height = height;
  tree.nodes.SetCount(0);
  for (const auto& node : nodes) tree.nodes.PushBack(node);
}

TEST(PackedQuadTree, LookupWalksQuadrantsToTheirLeaves) {
  struct Case {
    const char* what;
    u32 width, height;
    std::initializer_list<CoverageTree::Node> nodes;
    u32 x, z;
    u8 expected;
  };
  // A word with 0x4000 set is a leaf whose low byte is the answer, so 0x4003 gives 3. A word
  // without that bit is the index of another node.
  const CoverageTree::Node quads = SurfaceNode(0x4001, 0x4002, 0x4003, 0x4004);
  // Halves split at the midpoint rounded up: width 8 at 4, width 5 at 3. In the child-node case
  // (3, 3) is low on both axes, so the walk goes to node 1, whose 4 by 4 range splits at 2. There
  // 3 is high on both axes and 0x4008 answers 8. The node of four zeros points back at itself, so
  // it is the shrinking range that ends that walk.
  const Case cases[] = {
      {"low x low z", 8, 8, {quads}, 3, 0, 1},
      {"high x low z", 8, 8, {quads}, 4, 0, 2},
      {"low x high z", 8, 8, {quads}, 0, 4, 3},
      {"high x high z", 8, 8, {quads}, 7, 7, 4},
      {"odd width splits at 3: 2 is low", 5, 5, {quads}, 2, 0, 1},
      {"odd width splits at 3: 3 is high", 5, 5, {quads}, 3, 0, 2},
      {"no nodes", 8, 8, {}, 1, 1, 254},
      {"width of one answers 0 without looking", 1, 8, {quads}, 0, 0, 0},
      {"leaf 0x40FF", 8, 8, {SurfaceNode(0x40FF, 0x40FF, 0x40FF, 0x40FF)}, 0, 0, 255},
      {"a negative coordinate takes the high side", 8, 8, {quads}, u32(-1), 0, 2},
      {"a child node is followed", 8, 8, {SurfaceNode(1, 0x4009, 0x4009, 0x4009), SurfaceNode(0x4005, 0x4006, 0x4007, 0x4008)}, 3, 3, 8},
      {"ranges shrink to one cell without a leaf", 2, 2, {SurfaceNode(0, 0, 0, 0)}, 1, 1, 0},
      {"sizes near 2^31 do not overflow the midpoint", 0x7FFFFFFF, 0x7FFFFFFF, {quads}, 0x7FFFFFF0, 0, 2},
      {"a child index past the nodes answers 0", 8, 8, {SurfaceNode(7, 0x4001, 0x4001, 0x4001)}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CoverageTree tree;
    FillSurfaceTree(tree, c.width, c.height, c.nodes);
    EXPECT_EQ(tree.Lookup(c.x, c.z), c.expected) << c.what;
  }
}

TEST(PhysicalSurfaceMapFile, EncodesFieldsLittleEndianOrSwappedOnRequest) {
  PhysicalSurfaceMap map;
  FillSurfaceTree(map.CoverageMap, 8, 4, {SurfaceNode(0x4001, 0x4002, 0x4003, 0x4004)});
  Array<u8> little;
  EncodeSurfaceMap(map, little, false);
  // Three 4-byte fields and four 2-byte words make 20 bytes. The length is passed because a string
  // built from the bare literal would end at the first zero byte.
  const std::string expected("\x08\0\0\0\x04\0\0\0\x01\0\0\0\x01\x40\x02\x40\x03\x40\x04\x40", 20);
  EXPECT_EQ(WorldBytes(little), expected);
  Array<u8> big;
  EncodeSurfaceMap(map, big, true);
  EXPECT_EQ(WorldBytes(big),
            std::string("\0\0\0\x08\0\0\0\x04\0\0\0\x01\x40\x01\x40\x02\x40\x03\x40\x04", 20));
}

TEST(PhysicalSurfaceMapFile, TheBigEndianSwitchSwapsEveryFieldTheWriterWrites) {
  PhysicalSurfaceMap map;
  // The width has four different bytes, so a swap within 16-bit halves or a missing swap cannot
  // pass as a full reversal.
  FillSurfaceTree(map.CoverageMap, 0x01020308, 5,
                  {SurfaceNode(1, 0x4102, 0x4003, 0x4004), SurfaceNode(0x4005, 0x4006, 0x4207, 0x4008)});
  Array<u8> little;
  WriteSurfaceMapToBytes(map, little);
  Array<u8> big;
  {
    // This writer takes no byte-order argument; the order comes from the scope object, so the
    // write has to happen while it is alive.
    BigEndianOutputScope swapped;
    WriteSurfaceMapToBytes(map, big);
  }
  // Width, height and count, then the eight child words.
  const u32 widths[] = {4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
  // Three fields of 4 bytes and eight of 2 make 28. The counts are asserted because the loops
  // below index both arrays without further checks.
  ASSERT_EQ(little.Count(), 28u);
  ASSERT_EQ(big.Count(), little.Count());
  u32 at = 0;
  for (u32 width : widths) {
    // Within a field, byte b of one order is byte width - 1 - b of the other, while the field
    // itself stays at the same offset.
    for (u32 b = 0; b < width; ++b) EXPECT_EQ(big[at + b], little[at + width - 1 - b]) << "field at " << at;
    at += width;
  }
  // Ending exactly at the count shows that the width table covered the whole output, with no
  // trailing bytes left uncompared.
  EXPECT_EQ(at, little.Count());
}

TEST(PhysicalSurfaceMapFile, CountsMustFitTheBytesThatFollow) {
  PhysicalSurfaceMap map;
  FillSurfaceTree(map.CoverageMap, 8, 8, {SurfaceNode(0x4001, 0x4002, 0x4003, 0x4004)});
  Array<u8> bytes;
  EncodeSurfaceMap(map, bytes, false);
  // The whole encoding is 20 bytes, so this tries lengths 0 to 19: cuts inside the header as well
  // as cuts inside the node.
  for (u32 cut = 0; cut < bytes.Count(); ++cut) {
    PhysicalSurfaceMap read;
    EXPECT_FALSE(DecodeSurfaceMap(bytes.Data(), cut, read)) << cut;
  }
  // A huge count fails before anything is allocated for it.
  const u8 huge[] = {8, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0x40};
  PhysicalSurfaceMap read;
  // At 8 bytes a node, 0xFFFFFFFF nodes need more than 32 bits can count, and a product that wraps
  // must not slip past the size check. Just two bytes follow the header here.
  EXPECT_FALSE(DecodeSurfaceMap(huge, sizeof huge, read));
  EXPECT_EQ(read.CoverageMap.nodes.Count(), 0u);
}

TEST(PhysicalSurfaceMap, CoverageMapIsWrittenAsAnEmptyRecordAndCopiedWholeThroughAnAny) {
  Attribute* attribute = FindAttribute(Name::Intern("CoverageMap"), *PhysicalSurfaceMap::GetAttributes());
  ASSERT_NE(attribute, nullptr);
  PhysicalSurfaceMap map;
  EXPECT_EQ(map.Type, PhysicalSurfaceMap::GetStaticType());
  FillSurfaceTree(map.CoverageMap, 8, 8, {SurfaceNode(0x4001, 0x4002, 0x4003, 0x4004)});
  // The byte array gets an entry as well, so that the copy through the Any can be seen to carry
  // both arrays.
  map.CoverageMap.bytes.PushBack(7);

  // Only the file carries the tree: its text names the type over an empty
  // block, and reading that text back changes nothing.
  TextOutputDataStream out;
  attribute->WriteValue(map.AttributeBase(), out);
  const std::string text = out.CopyText().CStr();
  EXPECT_EQ(text, "PackedQuadTree{}");
  TextInputDataStream in(text.c_str());
  attribute->ReadMember(map.AttributeBase(), in);
  EXPECT_EQ(map.CoverageMap.nodes.Count(), 1u);
  EXPECT_EQ(map.CoverageMap.width, 8u);

  // An Any holds its own copy of both arrays and the size.
  Any value;
  attribute->ToAny(value, map.AttributeBase());
  // Clearing the source after ToAny and before FromAny exposes sharing: an Any that referred to
  // the map would now deliver an empty tree.
  map.CoverageMap.nodes.SetCount(0);
  map.CoverageMap.bytes.SetCount(0);
  map.CoverageMap.width = 0;
  PhysicalSurfaceMap other;
  ASSERT_TRUE(attribute->FromAny(other.AttributeBase(), value));
  EXPECT_EQ(other.CoverageMap.width, 8u);
  EXPECT_EQ(other.CoverageMap.height, 8u);
  ASSERT_EQ(other.CoverageMap.bytes.Count(), 1u);
  EXPECT_EQ(other.CoverageMap.bytes[0], 7);
  // In an 8 by 8 tree (7, 7) is high on both axes, so the fourth word, 0x4004, answers 4.
  EXPECT_EQ(other.CoverageMap.Lookup(7, 7), 4);
}

class PhysicalSurfaceMapLoad : public WorldFileLoadTest {
protected:
  void SetUp() override {
    WorldFileLoadTest::SetUp();
    RegisterPhysicalSurfaceMapType();
  }
};

TEST_F(PhysicalSurfaceMapLoad, ARealFileLoadsAndWritesBackTheSameBytes) {
  const RsTypeDescriptor* type = RsTypeOf<PhysicalSurfaceMap>::Descriptor();
  EXPECT_STREQ(type->TypeName, "PhysicalSurfaceMap");
  EXPECT_STREQ(type->Extensions, "PhySf");
  EXPECT_STREQ(type->Description, "Physical Materials");

  PhysicalSurfaceMap map;
  // Node 0 sends its low quadrant to node 1, so the loaded tree is tested on a followed child as
  // well as on direct leaves.
  FillSurfaceTree(map.CoverageMap, 8, 8,
                  {SurfaceNode(1, 0x4002, 0x4003, 0x4004), SurfaceNode(0x4005, 0x4006, 0x4007, 0x4008)});
  Array<u8> bytes;
  EncodeSurfaceMap(map, bytes, false);
  auto* loaded = static_cast<PhysicalSurfaceMap*>(LoadFile("ground.PhySf", WorldBytes(bytes), type));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->CoverageMap.width, 8u);
  EXPECT_EQ(loaded->CoverageMap.height, 8u);
  // (0, 0) and (3, 3) both pass through node 1, where the split at 2 gives 5 and 8. (7, 7) ends at
  // the root's own fourth leaf.
  EXPECT_EQ(loaded->CoverageMap.Lookup(0, 0), 5);
  EXPECT_EQ(loaded->CoverageMap.Lookup(3, 3), 8);
  EXPECT_EQ(loaded->CoverageMap.Lookup(7, 7), 4);
  Array<u8> again;
  EncodeSurfaceMap(*loaded, again, false);
  EXPECT_EQ(WorldBytes(again), WorldBytes(bytes));
}

TEST_F(PhysicalSurfaceMapLoad, ATruncatedFileFailsTheLoad) {
  const RsTypeDescriptor* type = RsTypeOf<PhysicalSurfaceMap>::Descriptor();
  // Two nodes announced, one present.
  const std::string bytes("\x08\0\0\0\x08\0\0\0\x02\0\0\0\x01\x40\x02\x40\x03\x40\x04\x40", 20);
  // The header takes 12 of the 20 bytes and two nodes would need 16 more, so 8 are missing. The
  // load must answer null rather than an object holding half a tree.
  EXPECT_EQ(LoadFile("short.PhySf", bytes, type), nullptr);
}

}  // namespace
