/*
 * Checks a debug-shape component by reaching the same fields along several routes: accessors,
 * reflected attributes as text, and a compiled attribute block applied to a component. The group
 * is stored as a bit mask and the shape type as a number, so the tests compare the stored field as
 * well as the value read back. Field order and initial values are pinned too, since attributes and
 * compiled records write straight into the component through the address from AttributeBase. The
 * tests share no state, and two small helpers find an attribute by name and print its value.
 */
#include "render/environment/co_debug_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/typed_attribute.h"
#include "object/reflection/attribute.h"

namespace {

// The text is interned first because the lookup takes a Name. A name that is not in the list gives
// null.
Attribute* DebugRenderAttribute(const char* name) {
  return FindAttribute(Name::Intern(name), *CoDebugRender::GetAttributes());
}

std::string DebugRenderAttributeText(CoDebugRender& component, const char* name) {
  Attribute* attribute = DebugRenderAttribute(name);
  // A missing attribute turns into text that matches no expected value, so the comparison fails
  // with a readable message instead of a crash.
  if (attribute == nullptr) return "<no attribute>";
  TextOutputDataStream out;
  attribute->WriteValue(component.AttributeBase(), out);
  // The returned std::string copies the characters before the stream and the temporary text are
  // destroyed.
  return out.CopyText().CStr();
}

// How a case changes a new component: a preset mask, or a value given once
// to the accessor behind `attribute` and once as text to the attribute.
struct DebugRenderCase {
  const char* what;
  const char* attribute;  // null: only the preset mask
  // Number for the accessor; `text` is the same choice for the attribute, so 6 is paired with
  // "RT_Line" when the attribute is "Type".
  s32 value;
  const char* text;
  // Written straight into both components before the change, so a case also shows that setting a
  // group replaces the old bits: 0x10 followed by group 32 leaves 1, not 0x11.
  u32 presetMask;
  // What both components then hold and read.
  u32 mask;
  s32 group;
  s32 type;
  const char* typeName;
};

}  // namespace

TEST(CoDebugRender, GroupAndRenderTypeReadTheSameThroughAccessorsAndAttributeText) {
  // The group read back is the lowest set bit: 0x88 has bits 3 and 7 and reads as 3, while an
  // empty mask reads as 24. Setting a group keeps the low five bits of the number, so 32 becomes 0
  // with mask 1, and -1 becomes 31 with mask 0x80000000.
  const DebugRenderCase cases[] = {
      {"a new component", nullptr, 0, nullptr, 1, 1, 0, 0, "RT_Sphere"},
      {"no group bit", nullptr, 0, nullptr, 0, 0, 24, 0, "RT_Sphere"},
      {"bits 3 and 7", nullptr, 0, nullptr, 0x88, 0x88, 3, 0, "RT_Sphere"},
      {"group 5", "Group", 5, "5", 1, 1u << 5, 5, 0, "RT_Sphere"},
      {"group 32 wraps to 0", "Group", 32, "32", 0x10, 1, 0, 0, "RT_Sphere"},
      {"group -1 is bit 31", "Group", -1, "-1", 1, 0x80000000u, 31, 0, "RT_Sphere"},
      {"number 4", "TypeI", 4, "4", 1, 1, 0, 4, "RT_DirectedCone"},
      {"name RT_Line", "Type", 6, "RT_Line", 1, 1, 0, 6, "RT_Line"},
  };
  for (const DebugRenderCase& c : cases) {
    SCOPED_TRACE(c.what);
    CoDebugRender byAccessor;
    CoDebugRender byText;
    byAccessor.groupMask = c.presetMask;
    byText.groupMask = c.presetMask;
    if (c.attribute != nullptr) {
      // "Type" and "TypeI" both take the second branch, because they are a name view and a number
      // view of the same field.
      if (std::string(c.attribute) == "Group")
        byAccessor.SetGroup(c.value);
      else
        byAccessor.SetRenderType(c.value);
      Attribute* attribute = DebugRenderAttribute(c.attribute);
      ASSERT_NE(attribute, nullptr);
      TextInputDataStream in(c.text);
      attribute->ReadMember(byText.AttributeBase(), in);
    }
    // One set of expectations serves both components, so a setter and an attribute that disagree
    // show up as a failure of one of them.
    for (CoDebugRender* component : {&byAccessor, &byText}) {
      EXPECT_EQ(component->groupMask, c.mask);
      EXPECT_EQ(component->GetGroup(), c.group);
      EXPECT_EQ(component->GetRenderType(), c.type);
      EXPECT_EQ(DebugRenderAttributeText(*component, "Group"), std::to_string(c.group));
      EXPECT_EQ(DebugRenderAttributeText(*component, "TypeI"), std::to_string(c.type));
      EXPECT_EQ(DebugRenderAttributeText(*component, "Type"), c.typeName);
    }
  }
}

TEST(CoDebugRender, ANewComponentHoldsItsSeventeenFieldsInOrder) {
  CoDebugRender shape;
  // Each field as floats (integers converted), in declaration order, with
  // its offset: the next field starts where the previous one ended.
  struct Field {
    const char* what;
    size_t offset, size;
    // Entries beyond the field's own count are filled with zero by the initialisation and are not
    // compared.
    f32 values[4];
  };
  using C = CoDebugRender;
  const Field fields[] = {
      {"group mask", size_t(KW_ATTRIBUTE_OFFSET(C, groupMask)), 4, {f32(shape.groupMask)}},
      {"shape type", size_t(KW_ATTRIBUTE_OFFSET(C, renderType)), 4, {f32(shape.renderType)}},
      {"colour", size_t(KW_ATTRIBUTE_OFFSET(C, color)), 16, {shape.color.r, shape.color.g, shape.color.b, shape.color.a}},
      {"draw style", size_t(KW_ATTRIBUTE_OFFSET(C, drawStyle)), 4, {f32(shape.drawStyle)}},
      {"centre", size_t(KW_ATTRIBUTE_OFFSET(C, centre)), 12, {shape.centre.x, shape.centre.y, shape.centre.z}},
      {"Radius", size_t(KW_ATTRIBUTE_OFFSET(C, Radius)), 4, {shape.Radius}},
      {"axis", size_t(KW_ATTRIBUTE_OFFSET(C, axis)), 12, {shape.axis.x, shape.axis.y, shape.axis.z}},
      {"height", size_t(KW_ATTRIBUTE_OFFSET(C, height)), 4, {shape.height}},
      {"top radius", size_t(KW_ATTRIBUTE_OFFSET(C, topRadius)), 4, {shape.topRadius}},
      {"box minimum", size_t(KW_ATTRIBUTE_OFFSET(C, boxMin)), 12, {shape.boxMin.x, shape.boxMin.y, shape.boxMin.z}},
      {"box maximum", size_t(KW_ATTRIBUTE_OFFSET(C, boxMax)), 12, {shape.boxMax.x, shape.boxMax.y, shape.boxMax.z}},
      {"NearZ", size_t(KW_ATTRIBUTE_OFFSET(C, NearZ)), 4, {shape.NearZ}},
      {"FarZ", size_t(KW_ATTRIBUTE_OFFSET(C, FarZ)), 4, {shape.FarZ}},
      {"LineStart", size_t(KW_ATTRIBUTE_OFFSET(C, LineStart)), 12, {shape.LineStart.x, shape.LineStart.y, shape.LineStart.z}},
      {"LineEnd", size_t(KW_ATTRIBUTE_OFFSET(C, LineEnd)), 12, {shape.LineEnd.x, shape.LineEnd.y, shape.LineEnd.z}},
      {"direction", size_t(KW_ATTRIBUTE_OFFSET(C, direction)), 12, {shape.direction.x, shape.direction.y, shape.direction.z}},
      {"arrow length", size_t(KW_ATTRIBUTE_OFFSET(C, arrowLength)), 4, {shape.arrowLength}},
      {"arrow width", size_t(KW_ATTRIBUTE_OFFSET(C, arrowWidth)), 4, {shape.arrowWidth}},
      {"depth flag", size_t(KW_ATTRIBUTE_OFFSET(C, depthTested)), 1, {shape.depthTested ? 1.0f : 0.0f}},
  };
  // Rows are matched to `fields` by position, so a field added there needs its row at the same
  // place here.
  const f32 expected[][4] = {{1}, {0}, {1, 1, 1, 1}, {1}, {0, 0, 0}, {1}, {0, 0, 0}, {1}, {1}, {-1, -1, -1},
                             {1, 1, 1}, {0}, {0.85f}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3}, {1}, {1}};
  static_assert(sizeof(fields) / sizeof(fields[0]) == sizeof(expected) / sizeof(expected[0]));
  for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
    SCOPED_TRACE(fields[i].what);
    // The first field has no predecessor. For the others padding or a reordered member breaks the
    // chain: the draw style, for example, must start 16 bytes after the colour.
    if (i > 0) {
      EXPECT_EQ(fields[i].offset, fields[i - 1].offset + fields[i - 1].size);
    }
    // The one-byte flag needs its own case, as 1 / 4 would give no values to compare. Otherwise 12
    // bytes give 3 floats and 16 give 4.
    const size_t count = fields[i].size == 1 ? 1 : fields[i].size / 4;
    for (size_t k = 0; k < count; ++k) EXPECT_EQ(fields[i].values[k], expected[i][k]) << k;
  }
}

TEST(CoDebugRender, TenAttributesOfItsOwnWithoutTextsAndWithTheirDefaults) {
  const Array<Attribute*>& list = *CoDebugRender::GetAttributes();
  const char* names[] = {"Type", "TypeI", "Group", "NearZ", "FarZ", "Radius", "Color", "Alpha", "LineStart", "LineEnd"};
  // The list holds the component's own attributes, then these (sorted).
  EXPECT_EQ(list.Count(), Component::GetAttributes()->Count() + 10u);
  CoDebugRender fresh;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Attribute* attribute = DebugRenderAttribute(name);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->Description, nullptr);
    // Ties the attributes' defaults to the initial member values, so changing one without the
    // other fails here.
    EXPECT_TRUE(attribute->IsDefault(fresh.AttributeBase()));
  }
  CoDebugRender changed;
  // The members are written directly, which shows that the attributes look at the component's
  // memory; FarZ moves from 0.85 to 2.
  changed.renderType = RT_Camera;
  changed.FarZ = 2;
  EXPECT_FALSE(DebugRenderAttribute("Type")->IsDefault(changed.AttributeBase()));
  EXPECT_FALSE(DebugRenderAttribute("FarZ")->IsDefault(changed.AttributeBase()));
}

TEST(CoDebugRender, ABlockReadInOrderLetsTheLastShapeEntryWinAndKeepsAlphaApartFromColour) {
  struct Case {
    const char* body;
    s32 type, group;
    f32 r, g, b, a;
  };
  // Both shape entries write one field, so RT_Line followed by 2 leaves RT_Box and the reverse
  // order leaves RT_Line. Color carries three numbers and must not touch alpha, so 0.5 survives in
  // either order.
  const Case cases[] = {
      {"Type=RT_Line;TypeI=2;", RT_Box, 0, 1, 1, 1, 1},
      {"TypeI=2;Type=RT_Line;", RT_Line, 0, 1, 1, 1, 1},
      {"Alpha=0.5;Color=<0,1,0>;", RT_Sphere, 0, 0, 1, 0, 0.5f},
      {"Color=<0,1,0>;Alpha=0.5;", RT_Sphere, 0, 0, 1, 0, 0.5f},
      {"Group=33;", RT_Sphere, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = std::string("CoDebugRender{") + c.body + "}";
    CompiledAttributes record;
    TextInputDataStream in(text.c_str(), text.size());
    ASSERT_TRUE(record.Compile(in, nullptr, CoDebugRender::GetStaticType()));
    CoDebugRender shape;
    ASSERT_TRUE(record.Apply(shape.AttributeBase(), CoDebugRender::GetStaticType()));
    EXPECT_EQ(shape.renderType, c.type);
    EXPECT_EQ(shape.GetGroup(), c.group);
    EXPECT_EQ(shape.color.r, c.r);
    EXPECT_EQ(shape.color.g, c.g);
    EXPECT_EQ(shape.color.b, c.b);
    EXPECT_EQ(shape.color.a, c.a);
  }
  // The setter wraps the same way as the block: 33 keeps its low five bits, 1, and the mask
  // becomes 1 << 1 = 2.
  EXPECT_EQ([] {
    CoDebugRender shape;
    shape.SetGroup(33);
    return shape.groupMask;
  }(), 2u);
}

TEST(CoDebugRender, TheShapeTypeCompilesToItsThirtyTwoBitValue) {
  CompiledAttributes record;
  TextInputDataStream in("CoDebugRender{Type=RT_Camera;}");
  ASSERT_TRUE(record.Compile(in, nullptr, CoDebugRender::GetStaticType()));
  // Asserted because the copy below reads four bytes. The size also shows that the name was turned
  // into a number during compiling.
  ASSERT_EQ(record.Bytes.Count(), 4u);
  s32 value = 0;
  std::memcpy(&value, record.Bytes.Data(), 4);
  EXPECT_EQ(value, s32(RT_Camera));
}
