/*
 * Checks the content class taken from a name's first folder, the compiled header in its byte form,
 * and the splitting of a dependency list. The header test sends a header made for a type through
 * encode and decode before asking whether it fits that type, so the byte form is tested along with
 * the rules. The list test gathers what the parser hands its callback and compares that as text.
 */
#include "resource/loose/compiled_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource/loose/content_class.h"
#include "tests/resource/resource_test_support.h"

namespace {

TEST(ContentClass, TheNamesFirstFolderDecidesIgnoringCase) {
  struct Case {
    const char* name;
    u32 expected;
  };
  // A folder name counts when it opens the name and a slash follows, so "worlds" alone and
  // "my/worlds/x" both fall back to class 1.
  const Case cases[] = {{"Worlds/x", 3},      {"WORLDS/x", 3}, {"lighting/a/b", 3}, {"props/x", 2},
                        {"Vehicles/cart", 2}, {"UI/x", 1},     {"worlds", 1},       {"my/worlds/x", 1},
                        {"", 1}};
  for (const Case& c : cases) EXPECT_EQ(ContentClassOf(c.name), c.expected) << c.name;
  EXPECT_EQ(ContentClassOf(nullptr), 1u);
}

TEST(CompiledHeader, OnlyAHeaderMatchingTheTypeAndFormatIsValid) {
  const RsTypeDescriptor* type = rstest::PlainType();
  struct Case {
    const char* what;
    void (*change)(CompiledHeader&);
    bool valid;
  };
  const Case cases[] = {
      {"fresh", [](CompiledHeader&) {}, true},
      {"zlib", [](CompiledHeader& h) { h.compression = 2; }, true},
      {"LZF", [](CompiledHeader& h) { h.compression = 4; }, false},
      {"compression 0", [](CompiledHeader& h) { h.compression = 0; }, false},
      {"version 4", [](CompiledHeader& h) { h.version = 4; }, false},
      {"platform 1", [](CompiledHeader& h) { h.platform = 1; }, false},
      {"magic", [](CompiledHeader& h) { h.magic = 0x6B776367u; }, false},
      {"type version", [](CompiledHeader& h) { h.typeVersion += 1; }, false},
      {"type hash", [](CompiledHeader& h) { h.typeHash += 1; }, false},
      {"layout hash", [](CompiledHeader& h) { h.layoutHash += 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompiledHeader h = MakeCompiledHeader(type);
    c.change(h);
    u8 bytes[kCompiledHeaderSize];
    EncodeCompiledHeader(h, bytes);
    EXPECT_EQ(IsCompiledHeaderValidFor(DecodeCompiledHeader(bytes), type), c.valid);
  }
  // Field by field, big-endian.
  CompiledHeader h = MakeCompiledHeader(type);
  h.contentClass = 3;
  h.mainSize = 0x01020304u;
  h.params[3] = 0xA1B2C3D4u;
  u8 bytes[kCompiledHeaderSize];
  EncodeCompiledHeader(h, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 8), std::string("kwcf\0\5\0\0", 8));
  EXPECT_EQ(bytes[22], 3);
  // mainSize starts at byte 24, so 0x01020304 puts 1 there and 4 at byte 27. params[3] starts at
  // byte 48 with its top byte, 0xA1.
  EXPECT_EQ(bytes[24], 1);
  EXPECT_EQ(bytes[27], 4);
  EXPECT_EQ(bytes[48], 0xA1);
  EXPECT_EQ(DecodeCompiledHeader(bytes).params[3], 0xA1B2C3D4u);
}

TEST(DependencyList, LinesArePathColonTypeWithOptionalCarriageReturns) {
  // The last colon parts path from type, so "/abs/c:d.x:Mesh" keeps its first colon in the path.
  // The empty line gives no call, and the final line counts without a line end.
  const std::string text = "a/b.tga:Texture\r\nplain/path\n\n/abs/c:d.x:Mesh\nlast:T";
  std::vector<std::string> seen;
  ParseDependencyList(
      text.data(), u32(text.size()),
      [](void* context, const char* path, u32 pathLength, const char* type, u32 typeLength) {
        auto* out = static_cast<std::vector<std::string>*>(context);
        out->push_back(std::string(path, pathLength) + "|" + (type ? std::string(type, typeLength) : "-"));
        return true;
      },
      &seen);
  const std::vector<std::string> expected = {"a/b.tga|Texture", "plain/path|-", "/abs/c:d.x|Mesh", "last|T"};
  EXPECT_EQ(seen, expected);
}

}  // namespace
