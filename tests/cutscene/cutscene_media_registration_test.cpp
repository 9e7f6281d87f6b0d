// The effect, dialogue, sound, music and interface command classes as
// authors meet them: their attributes with their hints and texts,
// reading and writing them as text (the placement hint by its enumerator
// name), and Clone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/type_registration.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_dialogue_commands.h"
#include "cutscene/cutscene_effect_commands.h"
#include "cutscene/cutscene_interface_commands.h"
#include "cutscene/cutscene_sound_commands.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_type.h"

namespace media_registration_test {

// Gives the names a class adds to the shared ones, for comparison with the expected rows. The five
// names skipped here can never appear in the result, so a row must not list them even if its class
// registers one itself. ActorName is not among them, which is why the two effect rows do list it.
std::vector<std::string> OwnAttributeNames(const Array<Attribute*>& list) {
  std::vector<std::string> names;
  for (const Attribute* attribute : list) {
    const std::string name = attribute->Name.Text();
    if (name == "StartTime" || name == "GroupID" || name == "CommandName" || name == "Description" ||
        name == "ActorType")
      continue;
    names.push_back(name);
  }
  // The list is kept in its lookup order, not the order of registration.
  std::sort(names.begin(), names.end());
  return names;
}

// Compares the whole name, case included, and returns the first match. The attribute still belongs
// to the list; null means no attribute has that name.
const Attribute* FindMediaAttribute(const Array<Attribute*>& list, const char* name) {
  for (const Attribute* attribute : list)
    if (std::strcmp(attribute->Name.Text(), name) == 0) return attribute;
  return nullptr;
}

// The result is null when the text gives no object. EXPECT_TRUE records that failure but lets the
// test run on, so a caller has to check the pointer before using it. The caller also owns the
// object and deletes it.
RTTIObject* ReadCommand(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  RTTIObject* object = nullptr;
  EXPECT_TRUE(ReadObjectText(in, object)) << text;
  return object;
}

std::string WriteCommand(RTTIObject* object) {
  TextOutputDataStream out;
  WriteObjectText(out, object);
  // The text is copied by pointer and length while the stream is still alive, so the string stays
  // valid after the stream is gone.
  return std::string(out.GetText(), out.GetLength());
}

}  // namespace media_registration_test

using namespace media_registration_test;

// Checks the classes by a table: each row's type makes an object through reflection, and that
// object's key and its class's attribute list are held against the row. Registration comes first
// because the table already asks for types and lists while it is being built.
TEST(CutsceneMediaCommands, EveryClassHasItsKeyAndItsOwnAttributes) {
  RegisterCutsceneType();
  // The type and the attribute list are only borrowed. The names in `own` may stand in any order,
  // since both sides are sorted before they are compared.
  struct Row {
    RTTIType* type;
    Array<Attribute*>* attributes;
    u32 key;
    std::vector<std::string> own;
  };
  const Row rows[] = {
      {CcCreateEffect::GetStaticType(), CcCreateEffect::GetAttributes(), 0x4000,
       {"ActorName", "Effect", "Orientation", "KeepAliveAfterCutscene", "Position", "GoreOnly", "NoGoreOnly",
        "NoProfanityOnly"}},
      {CcActorCreateEffect::GetStaticType(), CcActorCreateEffect::GetAttributes(), 0x4010,
       {"ActorName", "Attach", "Effect", "Orientation", "KeepAliveAfterCutscene", "Position", "GoreOnly",
        "NoGoreOnly", "NoProfanityOnly"}},
      {CcStopAllVoices::GetStaticType(), CcStopAllVoices::GetAttributes(), 0x8500, {}},
      {CcPlayLineCode::GetStaticType(), CcPlayLineCode::GetAttributes(), 0x9030,
       {"LineCode", "ActorToSpeak", "PlacementHint", "AttachJoint", "ScreenOffset"}},
      {CcPlayLineFromDialogSet::GetStaticType(), CcPlayLineFromDialogSet::GetAttributes(), 0x9038,
       {"DialogSetName", "ActorToSpeak", "DialogSet"}},
      {CcPlaySound::GetStaticType(), CcPlaySound::GetAttributes(), 0x9040, {"CueName", "StopAtEnd", "Position"}},
      {CcPlayVideo::GetStaticType(), CcPlayVideo::GetAttributes(), 0x9050,
       {"VideoFile", "AllowPause", "AllowCancel", "SkipCutscenesOnCancel"}},
      {CcPlayMusic::GetStaticType(), CcPlayMusic::GetAttributes(), 0x9060,
       {"MusicState", "Skippable", "StopAtEnd", "MusicSet"}},
      {CcSetCategoryVolume::GetStaticType(), CcSetCategoryVolume::GetAttributes(), 0x9070,
       {"Category", "Volume", "Duration"}},
      {CcToggleHUD::GetStaticType(), CcToggleHUD::GetAttributes(), 0xA010, {"ShowHUD", "RestoreOnCleanUp"}},
      {CcShowTutorialCard::GetStaticType(), CcShowTutorialCard::GetAttributes(), 0xB000, {"CardName"}},
      {CcPlayFlashMovie::GetStaticType(), CcPlayFlashMovie::GetAttributes(), 0xB010, {"FlashMovie", "Transparent"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type->Name.Text());
    EXPECT_EQ(row.type->Parent, CutsceneCommand::GetStaticType());
    auto* made = static_cast<CutsceneCommand*>(row.type->CreateObject());
    // An ASSERT leaves the whole test, not just this round of the loop, so the rows after a type
    // that cannot be created are not checked.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetKey(), row.key);
    // The object has only been created here, never started, and must already report that it is
    // done.
    EXPECT_TRUE(made->IsDone()) << "an instant command";
    delete made;
    std::vector<std::string> own = row.own;
    // Brings the row into the order OwnAttributeNames returns: the CcToggleHUD row says ShowHUD,
    // RestoreOnCleanUp and is compared as RestoreOnCleanUp, ShowHUD.
    std::sort(own.begin(), own.end());
    EXPECT_EQ(OwnAttributeNames(*row.attributes), own);
  }

  // The group command's actor is a pseudo-attribute without a text; the
  // actor command's is its own attribute, also without one.
  const Attribute* group = FindMediaAttribute(*CcCreateEffect::GetAttributes(), "ActorName");
  ASSERT_NE(group, nullptr);
  EXPECT_STREQ(group->TypeHint, "ControllingActor");
  EXPECT_EQ(group->Description, nullptr);
  // Both commands call this attribute ActorName, so the name alone cannot tell them apart. The
  // group command's is read-only with the hint "ControllingActor"; the actor command's is writable
  // and its hint ends in ":Name".
  EXPECT_NE(group->Flags & kATTR_ReadOnly, 0u);
  const Attribute* actor = FindMediaAttribute(*CcActorCreateEffect::GetAttributes(), "ActorName");
  ASSERT_NE(actor, nullptr);
  EXPECT_STREQ(actor->TypeHint, "ControllingActor:Name");
  EXPECT_EQ(actor->Description, nullptr);
  EXPECT_EQ(actor->Flags & kATTR_ReadOnly, 0u);

  // The lookups run while the array is built and may put null into it; the loop below checks each
  // pointer before reading its hint. The last part of the enum hint, kSLPH_NONE, is also the value
  // a new CcPlayLineCode holds, so the two have to change together.
  const std::pair<const Attribute*, const char*> hints[] = {
      {FindMediaAttribute(*CcPlayLineCode::GetAttributes(), "PlacementHint"), "Enum:SayLinePlacementHint:kSLPH_NONE"},
      {FindMediaAttribute(*CcPlayLineCode::GetAttributes(), "ScreenOffset"), "Vector2:vec2:vec2(0,0)"},
      {FindMediaAttribute(*CcPlayLineFromDialogSet::GetAttributes(), "DialogSet"), "DialogSetsFilename:RsRef<DialogSets>"},
      {FindMediaAttribute(*CcPlayMusic::GetAttributes(), "MusicSet"), "MusicFilename:RsRef<MusicSet>"},
      {FindMediaAttribute(*CcSetCategoryVolume::GetAttributes(), "Duration"), "Numeric:float:-1.0f"},
      {FindMediaAttribute(*CcPlayFlashMovie::GetAttributes(), "FlashMovie"), "DUIFilename:RsRef<DUIMovie>"},
      {FindMediaAttribute(*CcActorCreateEffect::GetAttributes(), "Effect"), "Filename:RsRef<Effect>"},
  };
  for (const auto& [attribute, hint] : hints) {
    ASSERT_NE(attribute, nullptr) << hint;
    EXPECT_STREQ(attribute->TypeHint, hint);
  }
  // Can be read without a null check, because the loop above has already asserted that MusicSet is
  // found.
  EXPECT_EQ(FindMediaAttribute(*CcPlayMusic::GetAttributes(), "MusicSet")->Description, nullptr);
  EXPECT_EQ(FindMediaAttribute(*CcPlaySound::GetAttributes(), "Position")->Flags & kATTR_Flag2, 0u);
  // Compared character by character, so the registered description and this literal must be
  // changed together.
  EXPECT_STREQ(FindMediaAttribute(*CcPlayVideo::GetAttributes(), "SkipCutscenesOnCancel")->Description,
               "If true, and the user cancels video playback, all eligable cutscenes will also be skipped");
}

// Follows one command from text to object and back to text. The hint is read as kSLPH_LEFT, which
// differs from the kSLPH_NONE of a new command, so an attribute that was skipped in reading would
// show.
TEST(CutsceneMediaCommands, ALineCommandReadsAndWritesItsPlacementHintByName) {
  RegisterEngineTypes();
  RegisterCutsceneType();
  RTTIObject* object = ReadCommand(
      "CcPlayLineCode{StartTime=1;GroupID=0;LineCode=CutsceneLineOne;ActorToSpeak=PlayerOne;PlacementHint=kSLPH_LEFT;"
      "AttachJoint=Head;ScreenOffset=<0.25,-0.5>;}");
  ASSERT_NE(object, nullptr);
  // The cast is unchecked and relies on the text above naming CcPlayLineCode.
  auto* line = static_cast<CcPlayLineCode*>(object);
  EXPECT_EQ(line->PlacementHint, kSLPH_LEFT);
  EXPECT_STREQ(LineCode::GetName(line->LineCode), "CutsceneLineOne");
  EXPECT_STREQ(line->ActorToSpeak.Text(), "PlayerOne");
  EXPECT_STREQ(line->AttachJoint.Text(), "Head");
  // An exact comparison works because -0.5 has an exact binary form.
  EXPECT_EQ(line->ScreenOffset.y, -0.5f);
  const std::string written = WriteCommand(object);
  // Searches for just this one attribute, so the order and layout of the rest of the text may
  // change freely.
  EXPECT_NE(written.find("PlacementHint=kSLPH_LEFT"), std::string::npos) << written;
  // Writing again after a change shows that the name comes from the current value and is not kept
  // from the text that was read.
  line->PlacementHint = kSLPH_RIGHT;
  EXPECT_NE(WriteCommand(object).find("PlacementHint=kSLPH_RIGHT"), std::string::npos);
  // `line` points to the same object and is not to be used after this.
  delete object;

  // Unset, the line is the null line and the hint none.
  CcPlayLineCode empty;
  EXPECT_FALSE(empty.LineCode.IsValid());
  EXPECT_EQ(empty.PlacementHint, kSLPH_NONE);
}

// Each block fills in attributes, clones, and then checks both the copied values and that the
// run-time member is at its idle value: a null pointer, false, or -1 for the ducking id. The
// originals live on the stack, while each clone belongs to the test and is deleted by it.
TEST(CutsceneMediaCommands, CloneCopiesTheAttributesAndNoneOfTheRunTimeState) {
  RegisterCutsceneType();
  CcPlaySound sound;
  sound.CueName = Name::Intern("Cutscenes/Test/Bell");
  sound.StopAtEnd = true;
  sound.Position = vec3(1.0f, 2.0f, 3.0f);
  auto* soundCopy = static_cast<CcPlaySound*>(sound.Clone());
  ASSERT_NE(soundCopy, nullptr);
  EXPECT_EQ(soundCopy->CueName, sound.CueName);
  EXPECT_TRUE(soundCopy->StopAtEnd);
  EXPECT_EQ(soundCopy->Position.z, 3.0f);
  EXPECT_EQ(soundCopy->GetPlayingSound().pool, nullptr);
  delete soundCopy;

  CcToggleHUD hud;
  hud.ShowHUD = true;
  // The one place where the source carries run-time state when it is cloned. A Clone that copied
  // every member would pass the check of ShowHUD and fail the check of hid.
  hud.hid = true;
  auto* hudCopy = static_cast<CcToggleHUD*>(hud.Clone());
  EXPECT_TRUE(hudCopy->ShowHUD);
  EXPECT_FALSE(hudCopy->hid);
  delete hudCopy;

  CcSetCategoryVolume volume;
  volume.Category = Name::Intern("music");
  volume.Volume = 0.25f;
  volume.Duration = 60.0f;
  auto* volumeCopy = static_cast<CcSetCategoryVolume*>(volume.Clone());
  EXPECT_EQ(volumeCopy->Category, volume.Category);
  EXPECT_EQ(volumeCopy->Volume, 0.25f);
  EXPECT_EQ(volumeCopy->Duration, 60.0f);
  EXPECT_EQ(volumeCopy->GetDuckingId(), -1);
  delete volumeCopy;

  CcActorCreateEffect effect;
  effect.ActorName = Name::Intern("Lamp");
  effect.Attach = true;
  effect.KeepAliveAfterCutscene = true;
  // The three flags are set together because Clone has to carry each one over as it stands,
  // without settling between them.
  effect.GoreOnly = effect.NoGoreOnly = effect.NoProfanityOnly = true;
  effect.Orientation = vec3(0.0f, 90.0f, 0.0f);
  auto* effectCopy = static_cast<CcActorCreateEffect*>(effect.Clone());
  EXPECT_EQ(effectCopy->ActorName, effect.ActorName);
  EXPECT_TRUE(effectCopy->Attach && effectCopy->KeepAliveAfterCutscene);
  EXPECT_TRUE(effectCopy->GoreOnly && effectCopy->NoGoreOnly && effectCopy->NoProfanityOnly);
  EXPECT_EQ(effectCopy->Orientation.y, 90.0f);
  EXPECT_EQ(effectCopy->GetPreloadClump(), nullptr);
  delete effectCopy;

  CcPlayFlashMovie movie;
  movie.Transparent = false;
  auto* movieCopy = static_cast<CcPlayFlashMovie*>(movie.Clone());
  EXPECT_FALSE(movieCopy->Transparent);
  EXPECT_EQ(movieCopy->GetMovie(), nullptr);
  delete movieCopy;
}
