/*
 * Checks how two material-indexed tables, one of effects and one of water records, are registered
 * and read from text. Each fixture registers the physics enums and its own table type once per
 * suite, before any descriptor is looked up. A test then passes text to Read, which goes through
 * the type descriptor, inspects the table and the captured log, and hands the table back through
 * Free. Bad material names are expected to produce a report and still yield a table whose entries
 * hold their defaults.
 */
#include "effects/effect_table.h"
#include "effects/water_effect_table.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "object/reflection/attribute.h"
#include "physics/collision_filter.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

class EffectTableTest : public ::testing::Test {
protected:
  // Runs once before the suite's tests. The texts name materials by enum value, so the enums are
  // registered along with the table type before the first read.
  static void SetUpTestSuite() {
    RegisterPhysicsEnums();
    RegisterEffectTableType();
  }
  // The table a text reads into, through the type's own reader; the
  // stream's errors in `errors`.
  static EffectTable* Read(const char* text, bool* errors) {
    const RsTypeDescriptor* type = RsTypeOf<EffectTable>::Descriptor();
    TextInputDataStream stream(text);
    // ReadText takes the address of this pointer and stores the object it makes there; the caller
    // then owns it and ends it with Free.
    void* object = nullptr;
    type->ReadText(&object, stream);
    *errors = stream.HasErrors();
    return static_cast<EffectTable*>(object);
  }
  // Destroys through the manager of the same descriptor that read the table, rather than with a
  // plain delete.
  static void Free(EffectTable* table) {
    const RsTypeDescriptor* type = RsTypeOf<EffectTable>::Descriptor();
    type->Manager->DestroyObject(type, table);
  }
};

}  // namespace

TEST_F(EffectTableTest, IsRegisteredAsATextTypeOfTheRenderCategory) {
  const RsTypeDescriptor* type = RsTypeOf<EffectTable>::Descriptor();
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->TypeName, "EffectTable");
  EXPECT_STREQ(type->Extensions, "FxTbl");
  EXPECT_STREQ(type->Description, "Maps effects to material types");
  EXPECT_EQ(type->CategoryMask, u32(kRSC_Render));
  EXPECT_EQ(type->Flags, 0u);
  EXPECT_EQ(type->DataVersion, 0u);
  EXPECT_EQ(type->Kind, u32(kRSK_Text));
}

TEST_F(EffectTableTest, NamedMaterialsMustBeMaterialsBelowTheCount) {
  struct Case {
    const char* text;
    const char* report;  // null: reads cleanly
  };
  // An @ stands for no effect, so even a named material stays invalid. kPMT_Num is 26, the first
  // value past the valid range 0 to 25, and an unknown name such as kPMT_Lava comes out as -1;
  // both are reported. The last text gives a bare @ where the map should open.
  const Case cases[] = {
      {"EffectTable{MaterialMap={kPMT_None=@;};}", nullptr},
      {"EffectTable{MaterialMap={kPMT_Sweat=@;kPMT_Wood=@;};}", nullptr},
      {"EffectTable{MaterialMap={kPMT_Num=@;};}", "invalid enum value (kPMT_Num = 26, limit 26)"},
      {"EffectTable{MaterialMap={kPMT_Lava=@;};}", "invalid enum value (kPMT_Lava = -1, limit 26)"},
      {"EffectTable{MaterialMap=@;}", "token '[', got '@'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew for each case and before the read, so that the count below sees the reports of
    // this text alone.
    LogCapture log;
    bool errors = false;
    EffectTable* table = Read(c.text, &errors);
    // A reported error does not stop the read from yielding a table, so this holds for the failing
    // texts too.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(errors, c.report != nullptr);
    if (c.report != nullptr) {
      // Exactly one matching line is wanted, so a report given twice fails as well; on failure the
      // first captured line is shown.
      EXPECT_EQ(log.CountContaining(c.report), 1) << (log.lines.empty() ? "" : log.lines[0]);
    }
    // Whatever the text, nothing it did not name is set.
    for (u32 i = 0; i < EffectTable::kMaterialCount; ++i) EXPECT_FALSE(table->MaterialMap[i].IsValid()) << i;
    // 26 and -1 lie just outside the two ends of the map, and Find must answer an invalid
    // reference for both.
    EXPECT_FALSE(table->Find(kPMT_Num).IsValid());
    EXPECT_FALSE(table->Find(-1).IsValid());
    Free(table);
  }
}

namespace {

class WaterEffectTableTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    RegisterPhysicsEnums();
    RegisterWaterEffectTableType();
  }
  static WaterEffectTable* Read(const char* text, bool* errors) {
    const RsTypeDescriptor* type = RsTypeOf<WaterEffectTable>::Descriptor();
    TextInputDataStream stream(text);
    void* object = nullptr;
    type->ReadText(&object, stream);
    *errors = stream.HasErrors();
    return static_cast<WaterEffectTable*>(object);
  }
  static void Free(WaterEffectTable* table) {
    const RsTypeDescriptor* type = RsTypeOf<WaterEffectTable>::Descriptor();
    type->Manager->DestroyObject(type, table);
  }
};

}  // namespace

TEST_F(WaterEffectTableTest, IsRegisteredAsATextTypeOfTheRenderCategoryWithDescribedRecords) {
  const RsTypeDescriptor* type = RsTypeOf<WaterEffectTable>::Descriptor();
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->TypeName, "WaterEffectTable");
  EXPECT_STREQ(type->Extensions, "WtrFx");
  EXPECT_STREQ(type->Description, "Describes effects used when interacting with water");
  EXPECT_EQ(type->CategoryMask, u32(kRSC_Render));
  EXPECT_EQ(type->Kind, u32(kRSK_Text));
  // The descriptions are looked up by interned name in each class's attribute list; a missing
  // attribute gives null, which the asserts catch before the description is read.
  const Array<Attribute*>& list = *WaterEffectData::GetAttributes();
  const Attribute* motion = FindAttribute(Name::Intern("MotionEffectMinSpeed"), list);
  ASSERT_NE(motion, nullptr);
  EXPECT_STREQ(motion->Description, "The entity must move this fast to be considered moving instead of idle.");
  const Attribute* map = FindAttribute(Name::Intern("MaterialMap"), *WaterEffectTable::GetAttributes());
  ASSERT_NE(map, nullptr);
  EXPECT_STREQ(map->Description, "What WaterEffectData to use for different material types.");
}

TEST_F(WaterEffectTableTest, NamedMaterialsTakeTheirRecordAndTheOthersKeepTheDefaults) {
  // waterMotionSpeed is what the kPMT_Water entry must hold after the read: 2.5 when the text sets
  // it, otherwise the record's default of 0.1.
  struct Case {
    const char* text;
    const char* report;  // null: reads cleanly
    f32 waterMotionSpeed;
  };
  // The second text changes only the kPMT_None record, which shows that a value given to one
  // material does not reach kPMT_Water. The last two name no valid material, so every record keeps
  // its defaults.
  const Case cases[] = {
      {"WaterEffectTable{MaterialMap={kPMT_Water=WaterEffectData{MotionEffectMinSpeed=2.5;};};}", nullptr, 2.5f},
      {"WaterEffectTable{MaterialMap={kPMT_None=WaterEffectData{ExitEffectMinSpeed=3;};};}", nullptr, 0.1f},
      {"WaterEffectTable{MaterialMap={kPMT_Num=WaterEffectData{};};}", "invalid enum value (kPMT_Num = 26, limit 26)",
       0.1f},
      {"WaterEffectTable{MaterialMap={kPMT_Lava=WaterEffectData{};};}",
       "invalid enum value (kPMT_Lava = -1, limit 26)", 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    bool errors = false;
    WaterEffectTable* table = Read(c.text, &errors);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(errors, c.report != nullptr);
    if (c.report != nullptr) {
      EXPECT_EQ(log.CountContaining(c.report), 1) << (log.lines.empty() ? "" : log.lines[0]);
    }
    EXPECT_FLOAT_EQ(table->Find(kPMT_Water)->MotionEffectMinSpeed, c.waterMotionSpeed);
    for (u32 i = 0; i < WaterEffectTable::kMaterialCount; ++i) {
      const WaterEffectData& entry = table->MaterialMap[i];
      // None of the texts names an effect, so these references stay invalid even in a record that
      // the text did fill.
      EXPECT_FALSE(entry.EntranceEffect.IsValid() || entry.IdleEffect.IsValid()) << i;
      EXPECT_EQ(entry.EntranceEffectMinSpeed, 1.0f) << i;
      // kPMT_None is left out because the second text sets its ExitEffectMinSpeed to 3; for the
      // other materials the default of 1 must survive.
      if (i != u32(kPMT_None)) {
        EXPECT_EQ(entry.ExitEffectMinSpeed, 1.0f) << i;
      }
    }
    // Here Find answers a pointer, so out of range means null, where the effect table answers an
    // invalid reference.
    EXPECT_EQ(table->Find(kPMT_Num), nullptr);
    Free(table);
  }
}
