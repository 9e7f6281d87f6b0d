/*
 * Checks what registering a type descriptor computes and makes findable: its hash, index and
 * extension entries, the lookup by name, and the layout hash that a later pass adds. The registry
 * belongs to the process and the tests undo no registration, so registered descriptors must
 * outlive their test and the tests pick type names of their own. Filling the registry to its limit
 * would starve the other tests, so that happens in a child process. The text loader is tested
 * through a registered reader that notes what it was given and how many heap blocks existed
 * meanwhile.
 */
#include "resource/types/rs_descriptor_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "core/text/string.h"
#include "object/reflection/typed_attribute.h"
#include "resource/handles/rs_handle.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"
#include "tests/resource/files/temp_folder.h"

namespace {

// Serves where only the presence of a reader matters: in these tests a type registered without one
// gets no extension entries.
void IgnoreTextObject(void**, InputDataStream&) {}

// A descriptor of a text type made by a test; `name` must outlive it.
RsTypeDescriptor MakeRegistryTestType(const char* name, const char* extensions, u32 flags = 0, u32 size = 16) {
  return RsTypeDescriptor{name, extensions, "test type", size, kRSC_Game, flags, 0, kRSK_Text, nullptr};
}

TEST(DescriptorRegistry, TypeHashStartsFromZeroForNativeTypesAndFromTheSizeForTextTypes) {
  RegisterResourceTypes();
  // A native type's hash starts from 0, multiplies by 31 and adds each character: B is 66, then 66
  // * 31 + 108 = 2154, 2154 * 31 + 111 = 66885, and 66885 * 31 + 98 = 2073533, which is 0x1FA3BD.
  EXPECT_EQ(RsTypeOf<Blob>::Descriptor()->TypeHash, 0x001FA3BDu);
  EXPECT_EQ(Rs_DescriptorRegistry::FindByName("Blob"), RsTypeOf<Blob>::Descriptor());

  static RsTypeDescriptor text = MakeRegistryTestType("T", "t", 0, 16);
  Rs_DescriptorRegistry::Register(&text, nullptr, nullptr, nullptr);
  // A text type starts from its size instead, so the same name with another size hashes
  // differently: 16 * 31 + 84 = 580.
  EXPECT_EQ(text.TypeHash, 16u * 31u + 'T');
  EXPECT_TRUE(text.ManagerReady.load());
  EXPECT_EQ(text.OwnerThreadId.load(), 0xFFFFFFFFu);
  EXPECT_EQ(Rs_DescriptorRegistry::GetByIndex(text.TypeIndex), &text);
  EXPECT_EQ(Rs_DescriptorRegistry::GetByIndex(255), nullptr);
}

TEST(DescriptorRegistry, ExtensionEntriesListTheTypeNameThenTheExtensionsReversed) {
  struct Case {
    const char* name;
    const char* extensions;
    u32 flags;
    bool reader;
    const char* expected;
  };
  // A leading dot is dropped and the extensions come out back to front behind the type's name, so
  // ".a,b" gives "RegExtT,b,a". Without a reader, or with flag 0x40, even the type's own name is
  // not listed.
  static const Case cases[] = {
      {"RegExtT", ".a,b", 0, true, "RegExtT,b,a"},
      {"RegExtOne", "Outft", 0, true, "RegExtOne,Outft"},
      {"RegExtNoReader", "x", 0, false, ""},
      {"RegExtFlag40", "x", 0x40, true, ""},
  };
  static RsTypeDescriptor descriptors[4] = {MakeRegistryTestType(cases[0].name, cases[0].extensions, cases[0].flags),
                                            MakeRegistryTestType(cases[1].name, cases[1].extensions, cases[1].flags),
                                            MakeRegistryTestType(cases[2].name, cases[2].extensions, cases[2].flags),
                                            MakeRegistryTestType(cases[3].name, cases[3].extensions, cases[3].flags)};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].name);
    Rs_DescriptorRegistry::Register(&descriptors[i], nullptr, nullptr,
                                    cases[i].reader ? &IgnoreTextObject : nullptr);
    String joined;
    GetTypeExtensions(joined, &descriptors[i]);
    EXPECT_STREQ(joined.CStr(), cases[i].expected);
    if (descriptors[i].ExtensionEntries != nullptr) {
      EXPECT_EQ(descriptors[i].ExtensionEntries->build, &LoadTextResourceFile);
    }
  }
}

TEST(DescriptorRegistry, FindTypesByExtensionIgnoresCaseAndAppendsEachTypeOnce) {
  static RsTypeDescriptor twice = MakeRegistryTestType("RegFindTwice", "Zqx,zQX");
  static RsTypeDescriptor once = MakeRegistryTestType("RegFindOnce", ".ZQX");
  static RsTypeDescriptor other = MakeRegistryTestType("RegFindOther", "Zqy");
  Rs_DescriptorRegistry::Register(&twice, nullptr, nullptr, &IgnoreTextObject);
  Rs_DescriptorRegistry::Register(&once, nullptr, nullptr, &IgnoreTextObject);
  Rs_DescriptorRegistry::Register(&other, nullptr, nullptr, &IgnoreTextObject);

  Array<RsTypeDescriptor*> found;
  FindTypesByExtension(found, "ZQX");
  // `twice` lists the extension in two spellings but is found once, and the types come in the
  // order they were registered.
  ASSERT_EQ(found.Count(), 2u);
  EXPECT_EQ(found[0], &twice);
  EXPECT_EQ(found[1], &once);

  // The search appends to the array, so it has to be emptied between searches. The next one finds
  // a type by its own name, which counts as an extension too.
  found.SetCount(0);
  FindTypesByExtension(found, "regfindother");
  ASSERT_EQ(found.Count(), 1u);
  EXPECT_EQ(found[0], &other);
}

TEST(DescriptorRegistry, ASecondRegistrationOfANameGetsItsOwnIndexAndWinsTheMap) {
  static RsTypeDescriptor first = MakeRegistryTestType("RegTwin", "tw1");
  static RsTypeDescriptor second = MakeRegistryTestType("RegTwin", "tw2");
  Rs_DescriptorRegistry::Register(&first, nullptr, nullptr, nullptr);
  Rs_DescriptorRegistry::Register(&second, nullptr, nullptr, nullptr);
  EXPECT_NE(first.TypeIndex, second.TypeIndex);
  EXPECT_EQ(Rs_DescriptorRegistry::FindByName("RegTwin"), &second);
  // The first twin loses only the lookup by name; an index taken from it still leads to it.
  EXPECT_EQ(Rs_DescriptorRegistry::GetByIndex(first.TypeIndex), &first);
}

// A reflected class whose attribute names order differently by name order
// and by their x31 hashes ("Aa" and "BB" share one).
class LayoutSample : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RsLayoutSample";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<LayoutSample>(&RTTIObject::GetStaticType, &ClassFactory<LayoutSample>,
                                          &LayoutSample::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<LayoutSample, RTTIObject>([](Array<Attribute*>& list) {
      // The list is filled as BB, Aa, c, the reverse of the order the layout hash folds them in,
      // so a hash that followed the list would not match.
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(LayoutSample, bb), "BB"));
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(LayoutSample, aa), "Aa"));
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(KW_ATTRIBUTE_OFFSET(LayoutSample, c), "c"));
    });
  }
  s32 bb = 0;
  f32 aa = 0;
  bool c = false;
};

TEST(DescriptorRegistry, LayoutHashFoldsTypeAndNameInX31HashOrderAndStaysZeroWithoutAttributes) {
  static RsTypeDescriptor withList = MakeRegistryTestType("RegLayout", "lay");
  static RsTypeDescriptor without = MakeRegistryTestType("RegNoLayout", "nol");
  Rs_DescriptorRegistry::Register(&withList, &LayoutSample::GetAttributes, nullptr, nullptr);
  Rs_DescriptorRegistry::Register(&without, nullptr, nullptr, nullptr);
  ComputeLayoutHashes();

  // "Aa" is 65 * 31 + 97 = 2112 and "BB" is 66 * 31 + 66 = 2112, while "c" is 99. Hash order
  // therefore puts c first, where name order would put it last, and the tie comes out as Aa before
  // BB.
  ASSERT_EQ(HashTypeText(0, "Aa"), HashTypeText(0, "BB"));
  u32 h = 0;
  // Each attribute adds its type's name before its own, and one running hash is carried through
  // all six parts.
  for (const char* part : {"bool", "c", "float", "Aa", "int", "BB"}) h = HashTypeText(h, part);
  EXPECT_EQ(withList.LayoutHash, h);
  EXPECT_EQ(without.LayoutHash, 0u);
  EXPECT_TRUE(withList.LayoutHashComputed.load());
  // A layout hash of zero does not mean that it is still to be computed; this flag tells the two
  // apart.
  EXPECT_TRUE(without.LayoutHashComputed.load());
  EXPECT_TRUE(Rs_DescriptorRegistry::LayoutHashesComputed());
}

// Registers types until none is left (in a child process: the registry is
// the process's own) and answers whether the one past the last index was
// refused with an ERROR line.
int RegisterPastTheLastIndex() {
  // Descriptors keep the pointer to their name, so each needs its own lasting buffer. At most 255
  // fillers and the refused type are made, which fits in 300 slots.
  static char names[300][16];
  static RsTypeDescriptor* extra[300];
  int errors = 0;
  Log::AddListener([](void* context, int, int severity, const char*) {
    if (severity == kLOG_Error) ++*static_cast<int*>(context);
  }, &errors);
  int i = 0;
  while (Rs_DescriptorRegistry::Count() < 255) {
    std::snprintf(names[i], sizeof names[i], "RegFill%d", i);
    extra[i] = new RsTypeDescriptor{names[i], "fill", "filler", 16, kRSC_Game, 0, 0, kRSK_Text, nullptr};
    Rs_DescriptorRegistry::Register(extra[i], nullptr, nullptr, nullptr);
    ++i;
  }
  // The valid indices are 0 to 254, so the last filler must hold 254 with no error logged so far.
  // The test for i == 0 comes before extra[i - 1] is read.
  if (errors != 0 || i == 0 || extra[i - 1]->TypeIndex != 254) return 1;
  extra[i] = new RsTypeDescriptor{"RegOneTooMany", "fill", "filler", 16, kRSC_Game, 0, 0, kRSK_Text, nullptr};
  Rs_DescriptorRegistry::Register(extra[i], nullptr, nullptr, nullptr);
  // The refused type is left with 255, the index that means no type, and the count does not move.
  if (errors != 1 || extra[i]->TypeIndex != 255 || Rs_DescriptorRegistry::Count() != 255) return 2;
  if (Rs_DescriptorRegistry::GetByIndex(255) != nullptr) return 3;
  if (Rs_DescriptorRegistry::GetByIndex(254) != extra[i - 1]) return 4;
  return 0;
}

TEST(DescriptorRegistry, TheTypeIndexMeaningNoTypeIsNeverHandedOut) {
  // The function's result becomes the child's exit code, so a code from 1 to 4 tells which check
  // failed.
  EXPECT_EXIT(std::exit(RegisterPastTheLastIndex()), ::testing::ExitedWithCode(0), "");
}

TEST(DescriptorRegistry, AHandleIsNamedAsTheAttributeListsSpellIt) {
  EXPECT_STREQ(TypeNameOf<RsRef<Blob>>::value, "class RsRef<class Blob>");
}

// What the test reader saw of the last file it read.
struct TextReadRecord {
  size_t size = 0;
  // Blocks under the resource tag while the reader runs, when a text buffer on the heap has not
  // been freed yet.
  s32 heapBlocksDuring = 0;
};
TextReadRecord g_textReadRecord;
// Only its address matters: the reader answers it as the object and the test compares pointers.
alignas(8) u64 g_textReadObject;

void RecordTextRead(void** object, InputDataStream& stream) {
  g_textReadRecord.size = stream.GetSize();
  g_textReadRecord.heapBlocksDuring = g_memTagStats[kMEMTAG_RsrcSystem].count.load();
  *object = &g_textReadObject;
}

class LoadTextResource : public TempFolderTest {};

TEST_F(LoadTextResource, Reads2046BytesOnTheStackAnd2047OnTheHeap) {
  static RsTypeDescriptor type = MakeRegistryTestType("RegLoadText", "ltx");
  Rs_DescriptorRegistry::Register(&type, nullptr, nullptr, &RecordTextRead);
  for (size_t size : {size_t(2046), size_t(2047), size_t(5000)}) {
    SCOPED_TRACE(size);
    PutFile("text.ltx", std::string(size, ' '));
    const s32 before = g_memTagStats[kMEMTAG_RsrcSystem].count.load();
    EXPECT_EQ(LoadTextResourceFile(Path("text.ltx").c_str(), &type), &g_textReadObject);
    EXPECT_EQ(g_textReadRecord.size, size);
    // 2046 bytes is the largest text that needs no heap block; 2047 and 5000 each show one more
    // block during the read. The next check finds the old count again, so the buffer is gone once
    // the loader returns.
    EXPECT_EQ(g_textReadRecord.heapBlocksDuring - before, size <= 2046 ? 0 : 1);
    EXPECT_EQ(g_memTagStats[kMEMTAG_RsrcSystem].count.load(), before);
  }
  EXPECT_EQ(LoadTextResourceFile(Path("missing.ltx").c_str(), &type), nullptr);
}

}  // namespace
