/*
 * Drives the generic object manager with a small text type: an object is written to its compiled
 * form in memory, loaded back, and then loaded from damaged input. The compiled form is a
 * four-byte count followed by text, which the descriptor's writer and reader turn from and into a
 * TextThing. Two descriptors share one manager, and flag 0x800 on one of them leaves the creation
 * of the object to the reader.
 */
#include "resource/types/rs_object_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/data_stream.h"
#include "core/text/name.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_load_report.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/support/log_capture.h"

namespace {

struct TextThing {
  // No test stores -1, so a load that never reached the reader's ReadS32 would show.
  s32 value = -1;
  bool createdByReader = false;
};

void WriteTextThing(const void* object, OutputDataStream& stream) {
  stream.BeginBlock("TextThing");
  stream.WriteS32(static_cast<const TextThing*>(object)->value);
  stream.EndBlock();
}

void ReadTextThing(void** object, InputDataStream& stream) {
  // A null object asks the reader to make one; otherwise it fills the object it was passed. Only
  // the first path sets createdByReader, which lets the test tell who made it.
  if (*object == nullptr) {
    TextThing* made = new TextThing();
    made->createdByReader = true;
    *object = made;
  }
  stream.BeginBlock();
  stream.ReadS32(static_cast<TextThing*>(*object)->value);
  stream.EndBlock();
}

RsObjectManager<TextThing> g_textThingManager;

RsTypeDescriptor* TextThingType(bool readerCreates) {
  static RsTypeDescriptor plain{"ObjMgrThing", "omt", "test", 8, kRSC_Game, 0, 0, kRSK_Text, &g_textThingManager};
  static RsTypeDescriptor creating{"ObjMgrThingRC", "omr", "test", 8, kRSC_Game, 0x800, 0, kRSK_Text,
                                   &g_textThingManager};
  RsTypeDescriptor* type = readerCreates ? &creating : &plain;
  // Registration gives the descriptor its index, so later calls skip it and each descriptor is
  // registered once.
  if (type->TypeIndex == kRsNoType)
    Rs_DescriptorRegistry::Register(type, nullptr, &WriteTextThing, &ReadTextThing);
  return type;
}

TEST(ObjectManager, CompiledTextIsALittleEndianCountAndTextStartingWithOne) {
  RsTypeDescriptor* type = TextThingType(false);
  TextThing thing;
  thing.value = 42;
  MemFile* out = MemFile::CreateGrowable("compiled");
  RsCacheHelper helper(-16);
  u8 params[16];
  // The fill is nonzero so that the check after Write proves that the first four bytes were
  // cleared.
  std::memset(params, 0xAA, sizeof params);
  ASSERT_TRUE(type->Manager->Write(helper, type, nullptr, &thing, params, nullptr, out));
  EXPECT_EQ(params[0] | params[1] | params[2] | params[3], 0);

  const u8* bytes = out->GetBuffer();
  const u32 count = u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
  // The count leaves out its own four bytes: the text here has 15 characters, so the file is 19
  // bytes long.
  ASSERT_EQ(s64(count) + 4, out->GetSize());
  const std::string text(reinterpret_cast<const char*>(bytes + 4), count);
  EXPECT_EQ(text, "1TextThing{42;}");

  for (bool readerCreates : {false, true}) {
    SCOPED_TRACE(readerCreates);
    RsTypeDescriptor* loadType = TextThingType(readerCreates);
    MemFile segment("segment", out->GetBuffer(), u32(out->GetSize()), u32(out->GetSize()), false, false);
    auto* loaded = static_cast<TextThing*>(loadType->Manager->Load(loadType, nullptr, segment));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->value, 42);
    EXPECT_EQ(loaded->createdByReader, readerCreates);
    // The reader made its object with new, so the test deletes it; the other one goes back to the
    // manager.
    if (readerCreates)
      delete loaded;
    else
      loadType->Manager->DestroyObject(loadType, loaded);
  }
  delete out;
}

TEST(ObjectManager, ACountLargerThanTheSegmentIsCutAtItsEnd) {
  RsTypeDescriptor* type = TextThingType(false);
  // The count reads as 0x7FFFFFFF, but only the five characters "1{7;}" follow. The load must stop
  // at the segment's end and still read 7.
  u8 data[] = {0xFF, 0xFF, 0xFF, 0x7F, '1', '{', '7', ';', '}'};
  MemFile segment("segment", data, sizeof data, sizeof data, false, false);
  auto* loaded = static_cast<TextThing*>(type->Manager->Load(type, nullptr, segment));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->value, 7);
  type->Manager->DestroyObject(type, loaded);
}

// A text cut short (or otherwise unreadable) gives no object at all, and the
// resource's one warning says so after the reader's error with its line.
TEST(ObjectManager, ATextThatDoesNotReadIsRefusedAndNamedAfterItsFirstError) {
  RsTypeDescriptor* type = TextThingType(false);
  const std::string text = "1TextThing{7";
  std::string bytes(4, '\0');
  // The text has 12 characters, so its length fits the lowest count byte and the other three stay
  // zero. The count is right; what the text lacks is the ';' and '}' after the 7.
  bytes[0] = char(text.size());
  bytes += text;
  MemFile segment("segment", reinterpret_cast<u8*>(bytes.data()), u32(bytes.size()), u32(bytes.size()), false, false);
  LogCapture log;
  {
    // The inner scope ends the report before the log lines are counted.
    RsLoadReport report("ObjMgrThing", "Things/Spoilt", "Base.~p");
    void* loaded = type->Manager->Load(type, nullptr, segment);
    EXPECT_EQ(loaded, nullptr);
    if (loaded == nullptr) report.Failed();
  }
  EXPECT_EQ(log.CountContaining("WARN Rsrc: ObjMgrThing \"Things/Spoilt\" from \"Base.~p\" did not load: its text "
                                "does not read"),
            1);
  EXPECT_EQ(log.CountContaining("ERROR Stream: Expected delimeter ';', got '' (line 1)"), 1);
}

}  // namespace
