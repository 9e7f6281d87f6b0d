#include "effects/effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

TEST(EffectType, IsARenderTextTypeWhoseBlockReadsAndWritesBackAndWhoseNullFormIsNoEffect) {
  RegisterEffectType();
  RegisterEffectType();
  const RsTypeDescriptor* type = RsTypeOf<Effect>::Descriptor();
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->TypeName, "Effect");
  EXPECT_STREQ(type->Extensions, "Effct");
  EXPECT_STREQ(type->Description, "Effect");
  EXPECT_EQ(type->CategoryMask, u32(kRSC_Render));
  EXPECT_EQ(type->Flags, 0u);
  EXPECT_EQ(type->Kind, u32(kRSK_Text));

  const std::string text = "Effect\n{\n}\n";
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  type->ReadText(&object, in);
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(in.HasErrors());
  TextOutputDataStream out;
  type->WriteText(object, out);
  EXPECT_EQ(std::string(out.GetText()).rfind("Effect", 0), 0u) << out.GetText();
  type->Manager->DestroyObject(type, object);

  TextOutputDataStream none;
  type->WriteText(nullptr, none);
  TextInputDataStream back(none.GetText(), std::strlen(none.GetText()));
  void* nothing = nullptr;
  type->ReadText(&nothing, back);
  EXPECT_EQ(nothing, nullptr);
}
