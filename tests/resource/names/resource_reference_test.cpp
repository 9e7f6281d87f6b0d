// Resource references in text reach the resource side through the
// instance table's prototype resource hook: names resolve among the
// mounted files for the reference's type, and a handle is written with the name its file gives
// its row.
#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/values/reference_value_kinds.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "resource/types/prototype_resource.h"
#include "resource/types/resource_types.h"
#include "tests/resource/resource_test_support.h"

namespace {

using rstest::MemoryResourceFile;

class ResourceReferenceTest : public rstest::TableTest {
protected:
  void SetUp() override {
    RegisterResourceTypes();
    rstest::TableTest::SetUp();
    file = new MemoryResourceFile({{"Data/Main.Clumps", RsTypeOf<Blob>::Descriptor()}});
    row = Register(file);
    ASSERT_TRUE(MountResourceFile(file));
    InstallPrototypeResourceHooks();
  }
  void TearDown() override {
    RemovePrototypeResourceHooks();
    rstest::TableTest::TearDown();
  }
  static std::string Written(RsRef<Blob> handle) {
    TextOutputDataStream out;
    out.BeginBlock(nullptr);
    ValueKind<RsRef<Blob>>::Write(out, handle);
    out.EndBlock();
    return out.CopyText().CStr();
  }
  static RsRef<Blob> Read(const char* text) {
    TextInputDataStream in(text);
    RsRef<Blob> handle(kStale);
    ValueKind<RsRef<Blob>>::Read(in, handle);
    return handle;
  }
  static constexpr s32 kStale = (5000 << 4) | 1;

  MemoryResourceFile* file = nullptr;
  u32 row = 0;
};

TEST_F(ResourceReferenceTest, NameResolvesForItsTypeAndTheHandleIsWrittenWithTheFilesName) {
  const u32 counted = table->GetRefCount(row);
  const RsRef<Blob> handle = Read("@DATA\\main.clumps");
  EXPECT_EQ(handle.Handle(), HandleOf(row));
  EXPECT_EQ(Written(handle), "{@Data/Main.Clumps;}");
  EXPECT_EQ(Read("@Data/Other.Clumps").Handle(), -16);
  EXPECT_EQ(table->GetRefCount(row), counted) << "references are plain words";
}

// A row outside the table has no file to name it: it is written as the
// empty reference, which reads back as the null handle.
TEST_F(ResourceReferenceTest, HandleWithoutOwningFileIsWrittenAsTheEmptyReference) {
  EXPECT_EQ(Written(RsRef<Blob>(kStale)), "{@;}");
  EXPECT_EQ(Written(RsRef<Blob>()), "{@;}");
  EXPECT_EQ(Read("@;").Handle(), -16);
}

}  // namespace
