#include "render/environment/co_debug_render.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"

namespace {

Attribute* DebugRenderAttribute(const char* name) {
  return FindAttribute(Name::Intern(name), *CoDebugRender::GetAttributes());
}

std::string DebugRenderAttributeText(CoDebugRender& component, const char* name) {
  Attribute* attribute = DebugRenderAttribute(name);
  if (attribute == nullptr) return "<no attribute>";
  TextOutputDataStream out;
  attribute->WriteValue(component.AttributeBase(), out);
  return out.CopyText().CStr();
}

// How a case changes a new component: a preset mask, or a value given once
// to the accessor behind `attribute` and once as text to the attribute.
struct DebugRenderCase {
  const char* what;
  const char* attribute;  // null: only the preset mask
  s32 value;
  const char* text;
  u32 presetMask;
  // What both components then hold and read.
  u32 mask;
  s32 group;
  s32 type;
  const char* typeName;
};

}  // namespace

TEST(CoDebugRender, GroupAndRenderTypeReadTheSameThroughAccessorsAndAttributeText) {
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
      if (std::string(c.attribute) == "Group")
        byAccessor.SetGroup(c.value);
      else
        byAccessor.SetRenderType(c.value);
      Attribute* attribute = DebugRenderAttribute(c.attribute);
      ASSERT_NE(attribute, nullptr);
      TextInputDataStream in(c.text);
      attribute->ReadMember(byText.AttributeBase(), in);
    }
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
