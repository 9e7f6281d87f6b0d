// The environment's start-up registration, in a process of its own (each
// suite runs alone): what it registers, in which order, and that a second
// call adds nothing.
#include "world/environment_types.h"

#include <gtest/gtest.h>

#include <cstring>

#include "anim/co_soft_shadow.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "object/reflection/rtti_type.h"
#include "object/script/script_binding_table.h"
#include "render/environment/co_debug_render.h"
#include "render/environment/ocean_data.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/weather.h"
#include "render/scene/frame/mesh_culling.h"
#include "resource/types/rs_descriptor_registry.h"

namespace {

// Scans the whole table and does not stop at the first hit, so a binding added twice is seen as 2.
u32 CountGameBindings(const char* name) {
  u32 found = 0;
  for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i)
    if (std::strcmp(g_gameScriptBindings.entries[i].name, name) == 0) ++found;
  return found;
}

}  // namespace

TEST(EnvironmentTypes, OneCallRegistersTheWholeSetInOrderAndASecondCallAddsNothing) {
  const u32 before = Rs_DescriptorRegistry::Count();
  // Cleared so that the value 81 found later can only come from the call.
  g_shadowCasterMinSizeKey = 0;
  RegisterEnvironmentTypes();

  struct Resource {
    const char* name;
    const char* extensions;
    const char* description;
    u32 category;
  };
  // In the expected order of registration. A null text or a category of 0 means that the field is
  // not compared.
  const Resource resources[] = {
      {"OceanData", "Ocean", "Describes the ocean settings.", 0x1},
      {"ParticleSystemData", nullptr, nullptr, 0},
      {"Weather", "Weather,Wethr", "A complete description of the atmospherics at a particular time of day", 0x2},
  };
  s32 previous = -1;
  for (const Resource& r : resources) {
    SCOPED_TRACE(r.name);
    const RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName(r.name);
    ASSERT_NE(type, nullptr);
    // Type indices must rise strictly from row to row, which proves the order. The cast keeps the
    // comparison signed, as previous starts at -1.
    EXPECT_GT(s32(type->TypeIndex), previous);
    EXPECT_LT(type->TypeIndex, kRsNoType);
    previous = type->TypeIndex;
    if (r.extensions != nullptr) {
      EXPECT_STREQ(type->Extensions, r.extensions);
    }
    if (r.description != nullptr) {
      EXPECT_STREQ(type->Description, r.description);
    }
    if (r.category != 0) {
      EXPECT_EQ(type->CategoryMask, r.category);
    }
  }
  EXPECT_EQ(Rs_DescriptorRegistry::FindByName("OceanData"), RsTypeOf<OceanData>::Descriptor());
  EXPECT_EQ(Rs_DescriptorRegistry::FindByName("Weather"), RsTypeOf<Weather>::Descriptor());
  EXPECT_EQ(Rs_DescriptorRegistry::FindByName("ParticleSystemData"), RsTypeOf<ParticleSystemData>::Descriptor());

  EXPECT_EQ(g_shadowCasterMinSizeKey, 81);
  // kNAME_Find looks the name up without adding it, so a hit proves that the registration interned
  // it.
  EXPECT_FALSE(Name::Intern("DebugRenderEntity", kNAME_Find).IsEmpty());
  for (const char* record : {"CoPointLight", "CoProjectedLight", "CoSoftShadow", "CoDebugRender", "CoIncluder",
                             "CoOccluder", "CoLight"})
    EXPECT_NE(RTTIType::FindByName(Name::Intern(record)), nullptr) << record;
  s32 value = -1;
  EXPECT_TRUE(EnumRegistry::FindValueByName(RenderTypeEnum(), "RT_Line", value));
  EXPECT_EQ(value, 6);
  // Both values are 6, so value still holds 6 from the lookup before. The returned true is what
  // proves this one.
  EXPECT_TRUE(EnumRegistry::FindValueByName(TypesOfWeatherEnum(), "kWEATHER_Vortex", value));
  EXPECT_EQ(value, 6);
  EXPECT_EQ(CountGameBindings("EnableIncluder"), 1u);

  const u32 after = Rs_DescriptorRegistry::Count();
  // A lower bound, since the call may register more types than the three listed.
  EXPECT_GE(after, before + 3);
  // A value the registration would not write. If the second call ran the set-up again, it would
  // put 81 back and the check below would fail.
  g_shadowCasterMinSizeKey = 7;
  RegisterEnvironmentTypes();
  EXPECT_EQ(Rs_DescriptorRegistry::Count(), after);
  EXPECT_EQ(CountGameBindings("EnableIncluder"), 1u);
  EXPECT_EQ(g_shadowCasterMinSizeKey, 7);
  // Leaves the global as the registration had set it.
  g_shadowCasterMinSizeKey = 81;
}
