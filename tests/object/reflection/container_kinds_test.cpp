/*
 * Tests how containers, tuples, enums, line codes and object pointers travel between text,
 * compiled records, Any values and fields. Kinds has one attribute for each type under test, and
 * the helpers Read, Written and Compile reach it by name. A table of texts sends most kinds
 * through the same routes, and the later tests take up single rules such as order, duplicates,
 * storage and errors. Object pointers need care: the Kinds destructor deletes what its containers
 * hold, and KindsItem counts its live instances so that the tests can prove that replaced objects
 * are deleted exactly once.
 */
#include "object/reflection/container_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/line_code.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "tests/object/reflection/reflection_fixtures.h"

using namespace refltest;

namespace {

// Elements of the object list: a base, a subclass and a stranger.
class KindsItem : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflKindsItem";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<KindsItem>(&RTTIObject::GetStaticType, &ClassFactory<KindsItem>,
                                       &KindsItem::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<KindsItem, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<u32>(KW_ATTRIBUTE_OFFSET(KindsItem, value), "Value"));
    });
  }
  KindsItem() {
    Type = GetStaticType();
    ++s_live;
  }
  // Runs for subclasses too, since the destructor is virtual. A KindsItemChild counts once,
  // because its base constructor did the adding.
  ~KindsItem() override { --s_live; }
  u32 value = 0;
  static inline int s_live = 0;  // items alive, for the ownership tests
};

class KindsItemChild : public KindsItem {
public:
  static constexpr const char* kTypeName = "ReflKindsItemChild";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<KindsItemChild>(&KindsItem::GetStaticType, &ClassFactory<KindsItemChild>,
                                            &KindsItemChild::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<KindsItemChild, KindsItem>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Name>(
                             KW_ATTRIBUTE_OFFSET(KindsItemChild, tag), "Tag"));
    });
  }
  // The base constructor has already set Type to the KindsItem record. Setting it again here makes
  // GetType name the real class.
  KindsItemChild() { Type = GetStaticType(); }
  Name tag;
};

// Every container and enum kind.
class Kinds : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflKinds";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<Kinds>(&RTTIObject::GetStaticType, &ClassFactory<Kinds>,
                                   &Kinds::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes();
  Kinds() { Type = GetStaticType(); }
  // The containers hold plain pointers, so this is where the objects end. A test that hands a
  // pointer to another owner has to empty the container first, or the object is deleted twice.
  // Null items are fine, as delete ignores them.
  ~Kinds() override {
    for (KindsItem* item : items) delete item;
    // Walks the slots and not the entries; a slot that is not in use has no valid pointer to
    // delete.
    for (u32 i = 0; i < owned.Capacity(); ++i)
      if (owned.IsUsed(i)) delete owned.ValueAt(i);
    for (auto& entry : ownedLists)
      for (KindsItem* item : entry.b) delete item;
  }

  Array<u32> list;
  Array<Name> names;
  Array<String> texts;
  Array<Array<f32>> nested;
  SortedArray<Name, s32> sorted;
  HashTable<Name, Array<s32>> table;
  HashTable<String, s32> byText;
  HashTable<s32, f32> byNumber;
  Tuple<String, String> pair;
  Array<Tuple<Name, s32>> pairs;
  WeatherKind weather = kWEATHER_Default;
  LineCode line;
  Array<LineCode> lines;
  Array<KindsItem*> items;  // owned by this class, not by the array
  HashTable<Name, KindsItem*> owned;  // the table's objects are the table's
  SortedArray<Name, Array<KindsItem*>> ownedLists;  // so are this table's
};

// T must be given by the caller and must be the field's exact type: the offset is a bare number,
// so the compiler cannot notice a mismatch.
template <class T>
void Add(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// Defined outside the class because it uses the Add helper, which is declared after it.
Array<Attribute*>* Kinds::GetAttributes() {
  return ClassAttributeList<Kinds, RTTIObject>([](Array<Attribute*>& list) {
    Add<Array<u32>>(list, KW_ATTRIBUTE_OFFSET(Kinds, list), "List");
    Add<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(Kinds, names), "Names");
    Add<Array<String>>(list, KW_ATTRIBUTE_OFFSET(Kinds, texts), "Texts");
    Add<Array<Array<f32>>>(list, KW_ATTRIBUTE_OFFSET(Kinds, nested), "Nested");
    Add<SortedArray<Name, s32>>(list, KW_ATTRIBUTE_OFFSET(Kinds, sorted), "Sorted");
    Add<HashTable<Name, Array<s32>>>(list, KW_ATTRIBUTE_OFFSET(Kinds, table), "Table");
    Add<HashTable<String, s32>>(list, KW_ATTRIBUTE_OFFSET(Kinds, byText), "ByText");
    Add<HashTable<s32, f32>>(list, KW_ATTRIBUTE_OFFSET(Kinds, byNumber), "ByNumber");
    Add<Tuple<String, String>>(list, KW_ATTRIBUTE_OFFSET(Kinds, pair), "Pair");
    Add<Array<Tuple<Name, s32>>>(list, KW_ATTRIBUTE_OFFSET(Kinds, pairs), "Pairs");
    Add<WeatherKind>(list, KW_ATTRIBUTE_OFFSET(Kinds, weather), "WeatherKind");
    Add<LineCode>(list, KW_ATTRIBUTE_OFFSET(Kinds, line), "Line");
    Add<Array<LineCode>>(list, KW_ATTRIBUTE_OFFSET(Kinds, lines), "Lines");
    Add<Array<KindsItem*>>(list, KW_ATTRIBUTE_OFFSET(Kinds, items), "Items");
    Add<HashTable<Name, KindsItem*>>(list, KW_ATTRIBUTE_OFFSET(Kinds, owned), "Owned");
    Add<SortedArray<Name, Array<KindsItem*>>>(list, KW_ATTRIBUTE_OFFSET(Kinds, ownedLists), "OwnedLists");
  });
}

// Runs before main, so that the enum and the classes are known by name to whichever test comes
// first. A class that nobody has used yet could not be found from its name in a text.
struct KindsRegistration {
  KindsRegistration() {
    WeatherEnum();
    Kinds::GetStaticType();
    KindsItemChild::GetStaticType();
  }
} s_kindsRegistration;

Attribute* KindsAttribute(const char* name) { return Find(*Kinds::GetAttributes(), name); }

// Works on the object as it is, without a reset, so several tests call it twice to see what a
// second text does to the first one's content.
void Read(Kinds& kinds, const char* attribute, const char* text) {
  TextInputDataStream in(text);
  KindsAttribute(attribute)->ReadMember(kinds.AttributeBase(), in);
}

std::string Written(const Kinds& kinds, const char* attribute) {
  TextOutputDataStream out;
  KindsAttribute(attribute)->WriteValue(kinds.AttributeBase(), out);
  return out.GetText();
}

// Takes the whole block with its class name, unlike Read, which takes the bare value of one
// attribute.
bool Compile(CompiledAttributes& record, const std::string& text) {
  WeatherEnum();
  TextInputDataStream in(text.c_str());
  return record.Compile(in, nullptr, Kinds::GetStaticType());
}

struct KindCase {
  const char* attribute;
  const char* text;
  // Differs from the input where the written form is stricter: a trailing comma goes, of two
  // entries for "x" the later stays, and a subclass object lists the inherited Value before its
  // own Tag whatever the order in the text.
  const char* written;
};

// Text forms of every kind: read, written back, compiled and applied.
const KindCase kKindCases[] = {
    {"List", "[]", "[]"},
    {"List", "[1,2,3]", "[1,2,3]"},
    {"Names", "[a,\"b c\",]", "[a,\"b c\"]"},
    {"Texts", "[\"x y\",z]", "[\"x y\",z]"},
    {"Nested", "[[1,2],[],[3.5]]", "[[1,2],[],[3.5]]"},
    {"Sorted", "{}", "{}"},
    {"Table", "{x=[1,2];x=[3];}", "{x=[3];}"},
    {"ByText", "{\"a key\"=4;}", "{\"a key\"=4;}"},
    {"ByNumber", "{7=0.5;}", "{7=0.5;}"},
    {"Pair", "<left,right>", "<left,right>"},
    {"Pairs", "[<a,1>,<b,2>]", "[<a,1>,<b,2>]"},
    {"WeatherKind", "kWEATHER_Snow", "kWEATHER_Snow"},
    {"Line", "HUDD056TEXT", "HUDD056TEXT"},
    {"Lines", "[HUDD001TEXT,HUDD002TEXT]", "[HUDD001TEXT,HUDD002TEXT]"},
    {"Items", "[ReflKindsItem{Value=3;},,ReflKindsItemChild{Tag=t;Value=4;}]",
     "[ReflKindsItem{Value=3;},,ReflKindsItemChild{Value=4;Tag=t;}]"},
};

}  // namespace

// Sends each case through three routes into a fresh object: read directly, compiled and applied,
// and read into an Any and taken over from there. The first two must end in the same written text,
// and so must the third, apart from the object list.
TEST(ContainerKinds, EveryKindReadsWritesCompilesAndAppliesItsText) {
  StreamReports reports;
  WeatherEnum();
  KindsItemChild::GetStaticType();
  for (const KindCase& c : kKindCases) {
    Kinds read;
    Read(read, c.attribute, c.text);
    EXPECT_EQ(Written(read, c.attribute), c.written) << c.attribute << " " << c.text;

    CompiledAttributes record;
    ASSERT_TRUE(Compile(record, std::string("ReflKinds{") + c.attribute + "=" + c.text + ";}"))
        << c.text;
    Kinds applied;
    ASSERT_TRUE(record.Apply(applied.AttributeBase(), Kinds::GetStaticType())) << c.text;
    EXPECT_EQ(Written(applied, c.attribute), c.written) << c.attribute << " " << c.text;

    // Through an Any and back.
    Any value;
    TextInputDataStream in(c.text);
    KindsAttribute(c.attribute)->ReadValue(value, in);
    Kinds fromAny;
    ASSERT_TRUE(KindsAttribute(c.attribute)->FromAny(fromAny.AttributeBase(), value)) << c.text;
    if (std::string(c.attribute) == "Items") {
      // The Any's array and the object share the pointers: one owner only.
      fromAny.items.SetCount(0);
      // Deletes the objects once, through the Any's array, now that the destructor of fromAny
      // finds no items. The empty middle element of the case is a null, which delete accepts.
      for (KindsItem* item : *value.GetExact<Array<KindsItem*>>()) delete item;
      // The comparison below would see the list that has just been emptied.
      continue;
    }
    EXPECT_EQ(Written(fromAny, c.attribute), c.written) << c.attribute;
  }
  // Covers the odd but valid forms too, such as the trailing comma and the repeated key: none may
  // leave a report.
  EXPECT_EQ(reports.Errors(), 0);
}

// Storage follows the count exactly: six elements leave a capacity of 6, and an empty list
// afterwards brings it down to 0. The memory tag set by the owner has to outlive both reads.
TEST(ContainerKinds, EmptyListKeepsItsTagAndTrimsItsStorage) {
  Kinds kinds;
  kinds.list.SetTag(kMEMTAG_Gameplay);
  Read(kinds, "List", "[1,2,3,4,5,6]");
  EXPECT_EQ(kinds.list.Capacity(), 6u);
  Read(kinds, "List", "[]");
  EXPECT_EQ(kinds.list.Count(), 0u);
  EXPECT_EQ(kinds.list.Capacity(), 0u);
  EXPECT_EQ(kinds.list.Tag(), kMEMTAG_Gameplay);
  CompiledAttributes record;
  ASSERT_TRUE(Compile(record, "ReflKinds{List=[];}"));
  // An empty list still needs its count, a u32 of 0. Without it, applying could not tell "make it
  // empty" from missing data.
  ASSERT_EQ(record.Bytes.Count(), 4u);
  // Starts at 9 so that the 0 has to come from the record.
  u32 count = 9;
  std::memcpy(&count, record.Bytes.Data(), 4);
  EXPECT_EQ(count, 0u);
}

TEST(ContainerKinds, SortedTablesHoldNameOrderAndTheLaterDuplicate) {
  Kinds kinds;
  Read(kinds, "Sorted", "{b=2;a=1;}");
  ASSERT_EQ(kinds.sorted.Count(), 2u);
  // Checked with the table's own comparison: Names sort by hash, so "a" need not come before "b".
  EXPECT_TRUE(Less<Name>()(kinds.sorted[0].a, kinds.sorted[1].a));
  EXPECT_EQ(*kinds.sorted.Find(N("a")), 1);
  EXPECT_EQ(*kinds.sorted.Find(N("b")), 2);
  // The second text replaces the content and does not add to it. "b" is gone, and of the two
  // entries for "a" the value 3 remains.
  Read(kinds, "Sorted", "{a=1;a=3;}");
  ASSERT_EQ(kinds.sorted.Count(), 1u);
  EXPECT_EQ(*kinds.sorted.Find(N("a")), 3);

  CompiledAttributes record;
  ASSERT_TRUE(Compile(record, "ReflKinds{Sorted={b=2;a=1;b=5;};}"));
  // Compiling keeps the repeated "b". The duplicate is dropped when the record is applied, which
  // leaves two entries.
  EXPECT_EQ(record.Values.Count(), 3u);  // the Name keys
  Kinds applied;
  ASSERT_TRUE(record.Apply(applied.AttributeBase(), nullptr));
  EXPECT_EQ(applied.sorted.Count(), 2u);
  EXPECT_EQ(*applied.sorted.Find(N("b")), 5);
}

TEST(ContainerKinds, HashTablesWriteInSlotOrderAndApplyRebuildsWhenTooSmall) {
  Kinds kinds;
  Read(kinds, "Table", "{one=[1];two=[2];three=[3];four=[4];five=[5];six=[6];seven=[7];}");
  EXPECT_EQ(kinds.table.Count(), 7u);
  const std::string first = Written(kinds, "Table");
  EXPECT_EQ(Written(kinds, "Table"), first);
  // Builds the expected key order from the table itself, slot by slot, as the order depends on the
  // hashes.
  std::string slotOrder = "{";
  for (u32 i = 0; i < kinds.table.Capacity(); ++i)
    if (kinds.table.IsUsed(i)) slotOrder += std::string(kinds.table.KeyAt(i).Text()) + "=";
  std::string keysWritten = "{";
  // Picks the keys out of the written text: a key runs up to "=", and the next one starts after
  // the "]" and ";" that close its value. In "{one=[1];two=[2];}" the first key starts at 1, its
  // "=" is at 4, and the next key starts at 9. This works because the values are flat lists
  // without an inner "]".
  for (size_t at = 1; at < first.size();) {
    const size_t eq = first.find('=', at);
    keysWritten += first.substr(at, eq - at) + "=";
    at = first.find(';', first.find(']', eq)) + 1;
    if (first[at] == '}') break;
  }
  EXPECT_EQ(keysWritten, slotOrder);

  struct Case {
    const char* text;
    u32 before;  // capacity before applying
    u32 after;
  };
  // A table that is too small is rebuilt: one slot becomes 8 for one entry and 16 for seven. A
  // table with room enough keeps its size, as 32 does, and an empty text does not grow it.
  const Case cases[] = {
      {"{a=[1];b=[2];c=[3];d=[4];e=[5];f=[6];g=[7];}", 1, 16},  // 7 entries need 9 slots
      {"{a=[1];}", 1, 8},
      {"{a=[1];}", 32, 32},
      {"{}", 1, 1},
  };
  for (const Case& c : cases) {
    CompiledAttributes record;
    ASSERT_TRUE(Compile(record, std::string("ReflKinds{Table=") + c.text + ";}"));
    Kinds applied;
    applied.table.Rehash(c.before);
    // An entry that no text mentions. It must be gone afterwards even for "{}", so applying
    // replaces the content and does not merge into it.
    applied.table.Set(N("old"), Array<s32>());
    ASSERT_TRUE(record.Apply(applied.AttributeBase(), nullptr));
    EXPECT_EQ(applied.table.Capacity(), c.after) << c.text;
    EXPECT_EQ(applied.table.Find(N("old")), nullptr) << c.text;
  }
}

TEST(ContainerKinds, AnObjectARepeatedKeyReplacesIsDeleted) {
  const char* text = "{a=ReflKindsItem{Value=1;};b=ReflKindsItem{Value=2;};a=ReflKindsItem{Value=3;};}";
  // The live counts are taken relative to this, so objects that exist before the test do not
  // disturb it.
  const int before = KindsItem::s_live;
  {
    Kinds kinds;
    Read(kinds, "Owned", text);
    ASSERT_EQ(kinds.owned.Count(), 2u);
    EXPECT_EQ((*kinds.owned.Find(N("a")))->value, 3u) << "the later one wins";
    // Three objects were made, and the second "a" has pushed out the first.
    EXPECT_EQ(KindsItem::s_live, before + 2) << "the replaced object is gone";
    Read(kinds, "Owned", "{b=ReflKindsItem{Value=4;};}");
    // Reading into a hash table merges: "a" stays because the text does not name it, the old "b"
    // is deleted and a new one comes in, so the count is still two.
    EXPECT_EQ(KindsItem::s_live, before + 2) << "and so is one a later text replaces";

    CompiledAttributes record;
    ASSERT_TRUE(Compile(record, std::string("ReflKinds{Owned=") + text + ";}"));
    Kinds applied;
    ASSERT_TRUE(record.Apply(applied.AttributeBase(), nullptr));
    ASSERT_EQ(applied.owned.Count(), 2u);
    EXPECT_EQ((*applied.owned.Find(N("a")))->value, 3u);
    // Two objects belong to kinds and two to applied. The record adds none, as it holds compiled
    // attributes and not finished objects.
    EXPECT_EQ(KindsItem::s_live, before + 4);
  }
  // Both owners have been destroyed by now. A higher count would mean a leaked object, a lower one
  // a double delete.
  EXPECT_EQ(KindsItem::s_live, before);
}

TEST(ContainerKinds, TheObjectListsOfASortedTableThatARepeatedKeyDropsAreDeleted) {
  // In key order or not, the later list of a key stays; every list that
  // goes takes its objects with it.
  // Names sort by hash: which of the two comes first is the table's.
  const bool aFirst = Less<Name>()(N("a"), N("b"));
  const std::string first = aFirst ? "a" : "b";
  const std::string second = aFirst ? "b" : "a";
  // The repeated key comes directly after its first use. Four objects are made, and the two of the
  // first list are dropped.
  const std::string inOrder = "{" + first + "=[ReflKindsItem{Value=1;},ReflKindsItem{Value=1;}];" + first +
                              "=[ReflKindsItem{Value=3;}];" + second + "=[ReflKindsItem{Value=2;}];}";
  // Here both keys come twice and the larger one starts, so entries have to be found again further
  // back in the table. The second list of the larger key is empty, which must still replace the
  // one before it.
  const std::string outOfOrder = "{" + second + "=[ReflKindsItem{Value=2;}];" + first +
                                 "=[ReflKindsItem{Value=1;}];" + second + "=[];" + first +
                                 "=[ReflKindsItem{Value=3;}];}";
  const int before = KindsItem::s_live;
  for (const std::string& text : {inOrder, outOfOrder}) {
    SCOPED_TRACE(text);
    {
      Kinds kinds;
      Read(kinds, "OwnedLists", text.c_str());
      ASSERT_EQ(kinds.ownedLists.Count(), 2u);
      const Array<KindsItem*>* kept = kinds.ownedLists.Find(Name::Intern(first.c_str()));
      ASSERT_NE(kept, nullptr);
      ASSERT_EQ(kept->Count(), 1u);
      EXPECT_EQ((*kept)[0]->value, 3u) << "the later list wins";
      const int held = KindsItem::s_live - before;
      // In order, one object stays under each key, which makes 2. Out of order, the larger key
      // ends with an empty list and only the object with value 3 is left, which makes 1.
      EXPECT_EQ(held, text == inOrder ? 2 : 1) << "the dropped lists' objects are gone";
      Read(kinds, "OwnedLists", "{c=[ReflKindsItem{Value=4;}];}");
      // A sorted table is replaced as a whole, unlike the hash table in the test above, so the
      // object under "c" is the only one left.
      EXPECT_EQ(KindsItem::s_live, before + 1) << "and so are those a later text replaces";

      CompiledAttributes record;
      ASSERT_TRUE(Compile(record, "ReflKinds{OwnedLists=" + text + ";}"));
      Kinds applied;
      ASSERT_TRUE(record.Apply(applied.AttributeBase(), nullptr));
      ASSERT_EQ(applied.ownedLists.Count(), 2u);
      EXPECT_EQ((*applied.ownedLists.Find(Name::Intern(first.c_str())))[0]->value, 3u);
      // The 1 is the object that kinds still holds under "c"; the rest belongs to applied and must
      // match what reading the same text left.
      EXPECT_EQ(KindsItem::s_live, before + 1 + held) << "applying drops the same lists";
    }
    EXPECT_EQ(KindsItem::s_live, before);
  }
}

TEST(ContainerKinds, TuplesReadWithOrWithoutBracketsButCompileOnlyWithThem) {
  StreamReports reports;
  Kinds kinds;
  // One pair and not two elements: the tuple takes "x" and then, across the comma, 5.
  Read(kinds, "Pairs", "[x,5]");  // inside a list the brackets may go
  ASSERT_EQ(kinds.pairs.Count(), 1u);
  EXPECT_EQ(kinds.pairs[0].a, N("x"));
  EXPECT_EQ(kinds.pairs[0].b, 5);
  TextInputDataStream in("[a,b]");
  // Puts the stream inside a list first, since the form without brackets is tested there.
  in.BeginList();
  Tuple<String, String> pair;
  ValueKind<Tuple<String, String>>::Read(in, pair);
  EXPECT_STREQ(pair.a.CStr(), "a");
  EXPECT_STREQ(pair.b.CStr(), "b");

  CompiledAttributes withBrackets;
  ASSERT_TRUE(Compile(withBrackets, "ReflKinds{Pair=<ab,cde>;}"));
  // Each text is a length of 4 bytes followed by its characters, 2 for "ab" and 3 for "cde". The
  // brackets and the comma leave nothing in the record.
  EXPECT_EQ(withBrackets.Bytes.Count(), 4u + 2 + 4 + 3);
  CompiledAttributes without;
  // The same kind of bare pair that reading accepts inside a list is refused here.
  EXPECT_FALSE(Compile(without, "ReflKinds{Pair=ab,cde;}"));
}

// A growable list is held to the same opening bracket, with the same message, as a fixed array.
TEST(ContainerKinds, ListCompileWithoutBracketReportsTheTokenError) {
  StreamReports reports;
  CompiledAttributes record;
  EXPECT_FALSE(Compile(record, "ReflKinds{List=5;}"));
  EXPECT_TRUE(reports.Has("expected token '[', got something else"));
}

// The text ends before the closing bracket or brace. What was complete by then stays in the
// object, so a caller who needs the whole value must ask the stream for errors and not judge by
// the content.
TEST(ContainerKinds, UnclosedContainersKeepWhatWasReadAndCountTheError) {
  StreamReports reports;
  struct Case {
    const char* attribute;
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"List", "[1,2", "[1,2]"},
      {"Sorted", "{a=1;", "{a=1;}"},
      {"Table", "{x=[1];", "{x=[1];}"},
  };
  for (const Case& c : cases) {
    Kinds kinds;
    // Makes its own stream, because the Read helper would discard the error state that is checked
    // here.
    TextInputDataStream in(c.text);
    KindsAttribute(c.attribute)->ReadMember(kinds.AttributeBase(), in);
    EXPECT_TRUE(in.HasErrors()) << c.text;
    EXPECT_EQ(Written(kinds, c.attribute), c.written) << c.text;
  }
}

TEST(ContainerKinds, ObjectListsCompileOneRecordPerElementAndMakeNewObjects) {
  StreamReports reports;
  KindsItemChild::GetStaticType();
  CompiledAttributes record;
  ASSERT_TRUE(Compile(record,
                      "ReflKinds{Items=[ReflKindsItem{Value=1;},ReflKindsItemChild{Value=2;Tag=z;},];}"));
  // Bytes holds nothing but the element count. Each element is a compiled record of its own inside
  // Values.
  EXPECT_EQ(record.Bytes.Count(), 4u);
  ASSERT_EQ(record.Values.Count(), 2u);
  EXPECT_NE(record.Values[0].GetExact<CompiledAttributes>(), nullptr);
  // Applies the same record twice. The first round's objects are deleted with their owner, so the
  // second passes only if applying makes new ones.
  for (int round = 0; round < 2; ++round) {
    Kinds applied;
    ASSERT_TRUE(record.Apply(applied.AttributeBase(), nullptr));
    ASSERT_EQ(applied.items.Count(), 2u);
    EXPECT_EQ(applied.items[0]->GetType(), KindsItem::GetStaticType());
    EXPECT_EQ(applied.items[0]->value, 1u);
    EXPECT_EQ(applied.items[1]->GetType(), KindsItemChild::GetStaticType());
    EXPECT_EQ(static_cast<KindsItemChild*>(applied.items[1])->tag, N("z"));
  }

  // An element of a class that is no KindsItem is reported and left out.
  Sample::GetStaticType();
  reports.lines.clear();
  Kinds kinds;
  Read(kinds, "Items", "[ReflSample{Count=1;},ReflKindsItem{Value=6;}]");
  ASSERT_EQ(kinds.items.Count(), 2u);
  // A null keeps the refused element's place, so the elements after it keep their index. Code that
  // walks such a list has to expect nulls.
  EXPECT_EQ(kinds.items[0], nullptr);
  EXPECT_EQ(kinds.items[1]->value, 6u);
  EXPECT_TRUE(reports.Has("'ReflSample' is not a 'ReflKindsItem'"));
  CompiledAttributes wrong;
  // Compiling is stricter than reading: one element of the wrong class fails the whole record.
  EXPECT_FALSE(Compile(wrong, "ReflKinds{Items=[ReflSample{Count=1;}];}"));
}

TEST(ContainerKinds, EnumsTravelByNameAndUnnamedValuesWriteAMissingText) {
  Kinds kinds;
  kinds.weather = kWEATHER_Vortex;
  EXPECT_EQ(Written(kinds, "WeatherKind"), "kWEATHER_Vortex");
  kinds.weather = static_cast<WeatherKind>(42);
  // No enum name belongs to 42, so the value is written as empty, and the number itself is lost
  // from the text.
  EXPECT_EQ(Written(kinds, "WeatherKind"), ";");
  CompiledAttributes record;
  ASSERT_TRUE(Compile(record, "ReflKinds{WeatherKind=kWEATHER_RainStorm;}"));
  ASSERT_EQ(record.Bytes.Count(), 4u);
  s32 raw = 0;
  std::memcpy(&raw, record.Bytes.Data(), 4);
  // The name is resolved while compiling; the record holds the enum's number in four bytes and no
  // text.
  EXPECT_EQ(raw, 2);
  // A held enum answers for its own type only.
  Any held;
  kinds.weather = kWEATHER_Rain;
  KindsAttribute("WeatherKind")->ToAny(held, kinds.AttributeBase());
  EXPECT_TRUE(held.Is<WeatherKind>());
  // The exact type counts, even though the enum is stored as a number of the same size as an s32.
  EXPECT_FALSE(held.Is<s32>());
  EXPECT_EQ(KindsAttribute("WeatherKind")->Flags, 0x81001Eu);
  EXPECT_EQ(KindsAttribute("WeatherKind")->Size, 4u);
}

TEST(ContainerKinds, LineCodesTravelAsTheirTextAndCompileToTheIndex) {
  Kinds kinds;
  Read(kinds, "Line", "\"\"");
  // An empty text stands for no code and gives -1, which is written back as nothing.
  EXPECT_EQ(kinds.line.Index, -1);
  EXPECT_EQ(Written(kinds, "Line"), "");
  Read(kinds, "Line", "LINE000TEXT");
  // Interning the same text again must lead to the index that reading stored, or the two codes
  // would not be equal.
  const LineCode code = LineCode::Intern("LINE000TEXT");
  EXPECT_EQ(kinds.line, code);
  CompiledAttributes record;
  ASSERT_TRUE(Compile(record, "ReflKinds{Line=LINE000TEXT;}"));
  // Starts at a value that differs from the -1 of an empty code, so that neither can be mistaken
  // for the compiled index.
  s32 index = -5;
  std::memcpy(&index, record.Bytes.Data(), 4);
  EXPECT_EQ(index, code.Index);
}
