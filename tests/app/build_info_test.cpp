/*
 * Checks the build numbers of the code and of the data: the registered stamp type, a stamp's way
 * through its manager's Write and Load, and what scripts read. The data stamp is global state that
 * ApplyDataBuildStamp fills and ResetDataBuildStamp returns to 0, so the tests reset it around
 * their use.
 */
#include "app/build_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/script/script_namespaces.h"
#include "object/script/script_binding_table.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/app/script/script_test_support.h"

TEST(BuildInfo, TheStampTypeIsRegisteredUnderItsNamesInTheInterfaceCategory) {
  RegisterBuildStampType();
  RsTypeDescriptor* type = RsTypeOf<ResourceBuildStamp>::Descriptor();
  EXPECT_EQ(Rs_DescriptorRegistry::FindByName("ResourceBuildStamp"), type);
  EXPECT_STREQ(type->Extensions, "RStmp");
  EXPECT_STREQ(type->Description, "Databuild timestamp");
  EXPECT_EQ(type->CategoryMask, 0x20u);
  EXPECT_EQ(type->Flags, 0u);
  EXPECT_EQ(GetCodeBuildVersion(), 524115u);
}

TEST(BuildInfo, AStampCompiledByItsManagerLoadsBackAndAppliesAsTheDataBuild) {
  RegisterBuildStampType();
  RsTypeDescriptor* type = RsTypeOf<ResourceBuildStamp>::Descriptor();
  ResourceBuildStamp written;
  written.PerforceChange = 4242;
  written.TimeStamp = 77;
  written.Info.SetText("nightly");
  MemFile* compiled = MemFile::CreateGrowable("stamp");
  RsCacheHelper helper(-16);
  u8 params[16];
  ASSERT_TRUE(type->Manager->Write(helper, type, nullptr, &written, params, nullptr, compiled));
  MemFile segment("stamp", compiled->GetBuffer(), u32(compiled->GetSize()), u32(compiled->GetSize()), false, false);
  auto* loaded = static_cast<ResourceBuildStamp*>(type->Manager->Load(type, params, segment));
  // Deleted once Load is done; the checks below read the loaded stamp without the buffer it was
  // compiled into.
  delete compiled;
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->PerforceChange, 4242u);
  EXPECT_EQ(loaded->TimeStamp, 77u);
  EXPECT_STREQ(loaded->Info.CStr(), "nightly");

  // Starting from 0 shows that the 4242 below comes from applying the stamp.
  ResetDataBuildStamp();
  EXPECT_EQ(GetDataBuildVersion(), 0u);
  ApplyDataBuildStamp(*loaded);
  // The loaded object is destroyed before the global stamp is read, so the number, time and text
  // must have been copied when it was applied.
  type->Manager->DestroyObject(type, loaded);
  const DataBuildStamp stamp = GetDataBuildStamp();
  EXPECT_EQ(GetDataBuildVersion(), 4242u);
  EXPECT_EQ(stamp.TimeStamp, 77u);
  EXPECT_STREQ(stamp.Info, "nightly");

  // Intermediate data never reads a stamp; nor does a process without the
  // resource system.
  ResetDataBuildStamp();
  EXPECT_FALSE(LoadDataBuildStamp(true));
  EXPECT_FALSE(LoadDataBuildStamp(false));
  EXPECT_EQ(GetDataBuildVersion(), 0u);
  EXPECT_STREQ(GetDataBuildStamp().Info, "");
}

namespace {
class BuildInfoScriptTest : public scripttest::ScriptStateTest {};
}  // namespace

TEST_F(BuildInfoScriptTest, ScriptsReadTheCodeAndDataBuildsAsNumbers) {
  RegisterScriptTable(state, g_appScriptBindings);
  ResetDataBuildStamp();
  EXPECT_EQ(Eval("app.GetCodeBuildVersion()"), "524115");
  EXPECT_EQ(Eval("app.GetDataBuildVersion('ignored')"), "0");
  ResourceBuildStamp stamp;
  stamp.PerforceChange = 4000000000u;  // above the signed range
  ApplyDataBuildStamp(stamp);
  // Compared inside the script, so the result does not depend on how a large number is printed.
  // Read as a signed 32-bit value it would turn negative and the comparison would fail.
  EXPECT_EQ(Eval("app.GetDataBuildVersion() == 4000000000"), "true");
  // The stamp outlives this test and would otherwise be seen by later ones.
  ResetDataBuildStamp();
}
