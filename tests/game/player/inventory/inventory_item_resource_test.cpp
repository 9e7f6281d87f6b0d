// Item resources: the attribute table with its defaults and texts, the
// resource type, the kind names and the name lookup.
#include "game/player/inventory/inventory_item_resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/script_enums.h"
#include "object/reflection/attribute.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

// Each test reaches the descriptor through this function, so it can run alone or in any order. The
// registrations are repeated on each call and therefore have to tolerate being repeated.
RsTypeDescriptor* ItemType() {
  RegisterInventoryItemType();
  RegisterScriptEnums();
  return RsTypeOf<InventoryItemResource>::Descriptor();
}

// Reads a text through the type's descriptor, as the loader does.
struct ReadItem {
  // The object pointer starts as null and its address is passed, so the descriptor supplies the
  // object. If it supplies none, item stays null, which is why the tests assert on it before
  // reading any field.
  explicit ReadItem(const std::string& text) {
    RsTypeDescriptor* type = ItemType();
    TextInputDataStream in(text.c_str(), u32(text.size()));
    void* object = nullptr;
    type->ReadText(&object, in);
    item = static_cast<InventoryItemResource*>(object);
  }
  // The object came from the type's descriptor, so it goes back through the type's manager instead
  // of a plain delete. Pointers taken from item are good for as long as the ReadItem lives.
  ~ReadItem() { ItemType()->Manager->DestroyObject(ItemType(), item); }
  InventoryItemResource* item = nullptr;
};

// Binary mode hands over the line ends as they are stored. A file that cannot be opened gives an
// empty string and no error at this point.
std::string DataFile(const char* path) {
  std::ifstream in(std::string(KW_DATA_FOLDER) + "/" + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InventoryItemResource, AnEmptyTextGivesTheDefaults) {
  ReadItem read("InventoryItemResource{}");
  ASSERT_NE(read.item, nullptr);
  const InventoryItemResource& item = *read.item;
  // The two Num enumerators serve as the defaults for a kind or power that the text does not set,
  // so code reading an item has to expect them beside the real values.
  EXPECT_EQ(item.ItemType, kIIT_Num);
  EXPECT_TRUE(item.ItemAlias.IsEmpty());
  EXPECT_EQ(item.SellerCount, 1u);
  EXPECT_EQ(item.eActivePower, kAPT_Num);
  EXPECT_EQ(item.UnlockLevel, 0u);
  EXPECT_EQ(item.CandyAmount, 0u);
  EXPECT_EQ(item.OutfitResource.Handle(), -16);
  EXPECT_EQ(item.InventoryUIInfo.Name.Index, LineCode::kNone);
}

TEST(InventoryItemResource, HasItsAttributesWithTheirTexts) {
  ItemType();
  const Array<Attribute*>& list = *InventoryItemResource::GetAttributes();
  // The exact count makes an added or removed attribute fail here, even one that the cases below
  // do not name.
  EXPECT_EQ(list.Count(), 26u);
  struct Case {
    const char* name;
    const char* description;
  };
  // A null description stands for an attribute that has no text, which is checked as a null
  // pointer because it differs from an empty string. The texts are compared character by
  // character, including the two spaces after "treasures.".
  const Case cases[] = {
      {"ItemType", nullptr},
      {"SellerCount", "Used for battle items. Number of stamps Wilda has for sale"},
      {"eActivePower",
       "Does the costume have a power with an active effect instead of just a stance change? If so, what is it "
       "called"},
      {"StatusBarLineCode",
       "Used only for items found in treasures.  What to display at the bottom of the screen (see CoTreasure)"},
      {"InventoryUIInfo", "Linecodes for name and descriptions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Attribute* attribute = FindAttribute(Name::Intern(c.name), list);
    // A missing attribute ends the test at once, since the checks after this line read through the
    // pointer. The trace above tells which name it was.
    ASSERT_NE(attribute, nullptr);
    if (c.description == nullptr)
      EXPECT_EQ(attribute->Description, nullptr);
    else
      EXPECT_STREQ(attribute->Description, c.description);
  }
  EXPECT_EQ(InventoryUIInfo::GetAttributes()->Count(), 5u);
}

TEST(InventoryItemResource, IsAGameResourceTypeOfItsOwnExtension) {
  const RsTypeDescriptor* type = ItemType();
  EXPECT_STREQ(type->TypeName, "InventoryItemResource");
  // The extension is held without a dot. It is the ending of the sample file read further down.
  EXPECT_STREQ(type->Extensions, "ItemR");
  EXPECT_STREQ(type->Description, "Describes the items and costumes a player has in their inventory.");
  EXPECT_EQ(type->CategoryMask, 0x2u);
  EXPECT_EQ(type->Flags, 0u);
}

TEST(InventoryItemResource, KindNamesReadAndUnknownOnesAreReported) {
  struct Case {
    const char* kind;
    InventoryItemType expected;
  };
  const Case cases[] = {{"kIIT_CandyBag", kIIT_CandyBag},   {"kIIT_BattleItem", kIIT_BattleItem},
                        {"kIIT_ZuzirezPiece", kIIT_ZuzirezPiece}, {"kIIT_ZuzirezPattern", kIIT_ZuzirezPattern},
                        {"kIIT_TrickyTreatCard", kIIT_TrickyTreatCard}, {"kIIT_VividItem", kIIT_VividItem},
                        {"kIIT_Zuzirez", kIIT_Zuzirez},     {"kIIT_Candy", kIIT_Candy},
                        {"kIIT_Num", kIIT_Num}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ReadItem read(std::string("InventoryItemResource{ItemType=") + c.kind + ";}");
    ASSERT_NE(read.item, nullptr);
    EXPECT_EQ(read.item->ItemType, c.expected);
  }
  // The capture starts after the loop of known kinds, so the count below concerns the unknown one.
  LogCapture log;
  // ItemAlias stands after the bad value on purpose: it can be read only if the reader carries on
  // past a kind it does not know.
  ReadItem unknown("InventoryItemResource{ItemType=kIIT_Sock;ItemAlias=Sock;}");
  ASSERT_NE(unknown.item, nullptr);
  EXPECT_GE(log.CountContaining("kIIT_Sock"), 1);
  EXPECT_EQ(unknown.item->ItemAlias, Name::Intern("Sock")) << "the rest of the text still reads";
}

TEST(InventoryItemResource, ASampleCostumeReadsAndWritesBackWhatItRead) {
  ReadItem read(DataFile("InventoryItems/Zuzirez_Pumpkin.ItemR"));
  ASSERT_NE(read.item, nullptr);
  EXPECT_EQ(read.item->ItemType, kIIT_Zuzirez);
  EXPECT_EQ(read.item->ItemAlias, Name::Intern("Zuzirez_Pumpkin"));
  ASSERT_EQ(read.item->ZuzirezPieces.Count(), 2u);
  EXPECT_EQ(read.item->ZuzirezPieces[1], Name::Intern("ZuzirezPattern_Pumpkin"));
  EXPECT_TRUE(read.item->bHasActivePower);
  EXPECT_EQ(read.item->eActivePower, kAPT_Eye);

  // The round trip compares fields and not texts, so the written form may differ from the sample
  // file in layout.
  TextOutputDataStream out;
  ItemType()->WriteText(read.item, out);
  ReadItem again(out.CopyText().CStr());
  ASSERT_NE(again.item, nullptr);
  EXPECT_EQ(again.item->ZuzirezPieces.Count(), 2u);
  EXPECT_EQ(again.item->eActivePower, kAPT_Eye);
  // 1 is also the default, so this holds whether the writer puts the value in the text or leaves
  // it out.
  EXPECT_EQ(again.item->SellerCount, 1u);
}

TEST(InventoryItemResource, AnEmptyNameResolvesToTheNullHandle) {
  ItemType();
  // Empty and null names are treated alike, and the handle equals the one an unset OutfitResource
  // has in the defaults test. Looking up an item through a null reference gives a null pointer, so
  // callers can chain the two calls and check once at the end.
  EXPECT_EQ(ResolveInventoryItemName("").Handle(), -16);
  EXPECT_EQ(ResolveInventoryItemName(nullptr).Handle(), -16);
  EXPECT_EQ(GetInventoryItem(RsRef<InventoryItemResource>()), nullptr);
}

}  // namespace
