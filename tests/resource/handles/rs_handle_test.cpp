/*
 * Checks RsRef, the typed wrapper around a 32-bit handle word, against rows of a real instance
 * table. A handle holds the row number shifted left by 4 with bit 0 set, and calls on a reference
 * are judged by what the table then reports for that row. The last test turns handles into "@name"
 * text and back through the mounted pack.
 */
#include "resource/handles/rs_handle.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/resource/resource_test_support.h"

struct HandleTestThing {
  static constexpr const char* kTypeName = "HandleTestThing";
};

// Ties the local type to a descriptor whose objects may be unloaded. The specialization has to
// come before the first use of RsRef<HandleTestThing> that needs it.
template <>
struct RsTypeOf<HandleTestThing> {
  static RsTypeDescriptor* Descriptor() { return rstest::UnloadableType(); }
};

namespace {

using rstest::Manager;
using rstest::MemoryResourceFile;

class ResourceHandles : public rstest::TableTest {
protected:
  void SetUp() override {
    rstest::TableTest::SetUp();
    pack = new MemoryResourceFile({{"Things/First", rstest::UnloadableType()},
                                   {"Things/Second thing", rstest::UnloadableType()}});
    first = Register(pack);
    ASSERT_TRUE(MountResourceFile(pack));
  }
  RsRef<HandleTestThing> Ref(u32 row) { return RsRef<HandleTestThing>(HandleOf(row)); }

  MemoryResourceFile* pack = nullptr;
  u32 first = 0;
  // Aligned so that bit 0 of its address is free: the table sets that bit in the object word to
  // mark a placeholder.
  alignas(8) u64 object = 0;
};

TEST_F(ResourceHandles, InvalidHandlesDoNothing) {
  // An unloadable object put into a row that is not marked referenced would be unloaded at once,
  // so the mark comes first.
  table->MarkReferenced(first);
  table->InstallObject(first, &object);
  // Even words (the null handle included) never reach a row, not even row 0.
  for (s32 word : {-16, 0, 2, 0x10, s32(first << 4)}) {
    SCOPED_TRACE(word);
    RsRef<HandleTestThing> ref(word);
    EXPECT_FALSE(ref.IsLoaded());
    EXPECT_FALSE(ref.IsReleasePending());
    EXPECT_EQ(ref.GetDescriptor(), nullptr);
    ref.AddRef();
    ref.Touch();
    ref.Unload();
    EXPECT_EQ(table->GetRefCount(first), 0u);
    EXPECT_EQ(table->GetLoadedObject(first), &object);
  }
  // A row past the table.
  RsRef<HandleTestThing> outside(HandleOf(5000));
  outside.AddRef();
  EXPECT_FALSE(outside.IsLoaded());
  table->UnloadRow(first, nullptr, true, false, false);
}

TEST_F(ResourceHandles, IsLoadedNeedsALoadedReferencedObject) {
  EXPECT_FALSE(Ref(first).IsLoaded());
  // The forced placeholder fills the object word without any load, so a word other than 0 is not
  // enough for IsLoaded.
  table->GetOrCreatePlaceholder(first, rstest::UnloadableType(), true);
  EXPECT_FALSE(Ref(first).IsLoaded());  // a placeholder
  table->MarkReferenced(first + 1);
  table->InstallObject(first + 1, &object);
  EXPECT_TRUE(Ref(first + 1).IsLoaded());
  EXPECT_EQ(Ref(first + 1).GetDescriptor(), rstest::UnloadableType());
}

TEST_F(ResourceHandles, AddRefReleaseAndTouchUnloadARowNobodyHolds) {
  table->MarkReferenced(first);
  table->InstallObject(first, &object);
  RsRef<HandleTestThing> ref = Ref(first);
  ref.AddRef();
  ref.Touch();
  EXPECT_EQ(table->GetRefCount(first), 1u);
  EXPECT_TRUE(ref.IsLoaded());
  ref.Release();
  EXPECT_EQ(table->GetObjectWord(first), 0u);
  ASSERT_EQ(Manager().destroyed.size(), 1u);

  alignas(8) static u64 second;
  // Release cleared the referenced mark together with the last count, so the row must be marked
  // again before the next object goes in.
  table->MarkReferenced(first);
  table->InstallObject(first, &second);
  ref.Touch();  // nobody references it: unloaded now
  EXPECT_EQ(table->GetObjectWord(first), 0u);
  EXPECT_EQ(Manager().destroyed.size(), 2u);
}

TEST_F(ResourceHandles, UnloadKeepsPinnedRows) {
  table->MarkReferenced(first);
  table->InstallObject(first, &object);
  table->Pin(first);
  Ref(first).Unload();
  EXPECT_EQ(table->GetLoadedObject(first), &object);
  table->Unlock(first, nullptr);
  Ref(first).Unload();
  EXPECT_EQ(table->GetObjectWord(first), 0u);
}

std::string WrittenHandle(RsRef<HandleTestThing> ref) {
  TextOutputDataStream stream;
  ref.Write(stream);
  return stream.CopyText().CStr();
}

s32 ReadHandle(const char* text) {
  TextInputDataStream stream(text);
  // The start value equals none of the expected results, so a Read that fails without storing the
  // null handle -16 is noticed.
  RsRef<HandleTestThing> ref(12345);
  ref.Read(stream);
  return ref.Handle();
}

TEST_F(ResourceHandles, TextFormIsTheFilesNameAndReadsBackToTheSameRow) {
  EXPECT_EQ(WrittenHandle(Ref(first)), "@Things/First");
  // The space in the name is what makes the quotes necessary.
  EXPECT_EQ(WrittenHandle(Ref(first + 1)), "@\"Things/Second thing\"");
  EXPECT_EQ(WrittenHandle(RsRef<HandleTestThing>()), "@");
  // A row without file writes the empty reference too.
  const u32 orphan = table->AddRows(1, rstest::UnloadableType(), 0);
  EXPECT_EQ(WrittenHandle(Ref(orphan)), "@");

  EXPECT_EQ(ReadHandle(WrittenHandle(Ref(first)).c_str()), HandleOf(first));
  EXPECT_EQ(ReadHandle(WrittenHandle(Ref(first + 1)).c_str()), HandleOf(first + 1));
  // The lookup ignores case and takes a backslash for a slash.
  EXPECT_EQ(ReadHandle("@things\\FIRST"), HandleOf(first));
  EXPECT_EQ(ReadHandle("@"), -16);
  EXPECT_EQ(ReadHandle("@\"\""), -16);
  EXPECT_EQ(ReadHandle("@Things/Unknown"), -16);
  EXPECT_EQ(ReadHandle(""), -16);
  EXPECT_EQ(ReadHandle("Things/First"), -16);  // no "@": nothing is resolved
}

}  // namespace
