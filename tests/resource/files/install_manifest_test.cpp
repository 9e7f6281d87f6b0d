/*
 * Reads an install manifest from its text form, checks the three lists, and writes it back to
 * confirm that the names survive the round trip.
 */
#include "resource/files/install_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/name.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/object_text.h"
#include "resource/types/resource_types.h"

namespace {

TEST(InstallManifest, ReadsAndWritesItsThreeListsOfFileNames) {
  // Registration has to come first, so that the reader can find the type from its name in the
  // text.
  RegisterResourceTypes();
  TextInputDataStream in("InstallManifest{Packfiles=[Main.pack,\"Loc fr.pack\"];SoundBanks=[Music];Ps3Sfo=[];}");
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObjectText(in, object));
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(object->GetType(), InstallManifest::GetStaticType());
  auto* manifest = static_cast<InstallManifest*>(object);
  ASSERT_EQ(manifest->Packfiles.Count(), 2u);
  // A name with a space needs quotes in the text, but they aren't part of the stored value.
  EXPECT_STREQ(manifest->Packfiles[1].CStr(), "Loc fr.pack");
  ASSERT_EQ(manifest->SoundBanks.Count(), 1u);
  EXPECT_STREQ(manifest->SoundBanks[0].CStr(), "Music");
  EXPECT_EQ(manifest->Ps3Sfo.Count(), 0u);

  TextOutputDataStream out;
  WriteObjectText(out, manifest);
  const std::string text = out.CopyText().CStr();
  EXPECT_NE(text.find("Packfiles=[Main.pack,\"Loc fr.pack\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("SoundBanks=[Music]"), std::string::npos) << text;
  // Searching backwards from position 0 can match at the very start alone, making this a prefix
  // check.
  EXPECT_EQ(text.rfind("InstallManifest{", 0), 0u) << text;
  delete object;
}

}  // namespace
