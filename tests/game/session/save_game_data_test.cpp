/*
 * Checks the text form of the saved-game record: what a fresh record writes, that a filled one
 * survives writing and reading, and how the record names its type. SaveGameDataText is the common
 * step; the round trip compares its output before and after reading, which covers every field the
 * writer puts out.
 */
#include "game/session/save_game_data.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/session/checkpoint_records.h"
#include "object/reflection/object_text.h"

namespace {

std::string SaveGameDataText(SaveGameData& record) {
  TextOutputDataStream out;
  WriteObjectText(out, &record);
  return out.CopyText().CStr();
}

TEST(SaveGameData, ANewRecordStandsAtTheOriginWithIdentityOrientations) {
  SaveGameData record;
  const std::string text = SaveGameDataText(record);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("SaveGameData{", 0), 0u) << text;
  for (const char* entry : {"PlayerPosition=<0,0,0>;", "PlayerOrientation=<0,0,0,1>;", "CameraPosition=<0,0,0>;",
                            "CameraOrientation=<0,0,0,1>;", "CompletedPrimaryMissions=[];",
                            "CompletedSecondaryMissions=[];", "GameState=;"}) {
    EXPECT_NE(text.find(entry), std::string::npos) << entry << " in " << text;
  }
}

TEST(SaveGameData, RoundTripsThroughTextMadeByClassName) {
  // Has to come before ReadObjectText, which gets only a base pointer and makes the object from
  // the class name in the text.
  RegisterCheckpointRecordTypes();
  SaveGameData record;
  record.GameState = Name::Intern("Night");
  // These numbers are exact in binary, so they print short and read back equal.
  record.PlayerPosition = vec3(12.5f, -3.0f, 400.0f);
  record.PlayerOrientation = quat(0.0f, 0.5f, 0.0f, 0.75f);
  record.CameraOrientation = quat(0.25f, 0.0f, -0.5f, 1.0f);
  record.CompletedPrimaryMissions.PushBack(Name::Intern("M01_Arrival"));
  record.CompletedPrimaryMissions.PushBack(Name::Intern("M02_Lanterns"));
  record.CompletedSecondaryMissions.PushBack(Name::Intern("S07_Candy"));
  const std::string text = SaveGameDataText(record);
  // Orientations as <x,y,z,w>.
  EXPECT_NE(text.find("PlayerOrientation=<0,0.5,0,0.75>;"), std::string::npos) << text;
  EXPECT_NE(text.find("CameraOrientation=<0.25,0,-0.5,1>;"), std::string::npos) << text;

  // The reader allocates the object and the test owns it, hence the delete at the end.
  RTTIObject* read = nullptr;
  TextInputDataStream in(text.c_str());
  ASSERT_TRUE(ReadObjectText(in, read));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetType(), SaveGameData::GetStaticType());
  auto* back = static_cast<SaveGameData*>(read);
  EXPECT_EQ(SaveGameDataText(*back), text);
  ASSERT_EQ(back->CompletedPrimaryMissions.Count(), 2u);
  EXPECT_EQ(back->CompletedPrimaryMissions[1], Name::Intern("M02_Lanterns"));
  delete read;
}

TEST(SaveGameData, WithoutATypeRecordItAnswersItsOwnClass) {
  SaveGameData record;
  // GetType must still find the class when the record's own type pointer is null.
  record.Type = nullptr;
  EXPECT_EQ(record.GetType(), SaveGameData::GetStaticType());
}

}  // namespace
