/*
 * Makes a parameter object through its reflected type, checks its defaults, and then changes a
 * flag through the attribute found by its name.
 */
#include "resource/types/rs_munge_params.h"

#include <gtest/gtest.h>

#include "core/text/name.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/attribute.h"
#include "resource/types/resource_types.h"

namespace {

TEST(MungeParams, TheFactoryMakesParametersThatCompressAndAcceptEverySource) {
  RegisterResourceTypes();
  RTTIObject* object = RsMungeParams::GetStaticType()->CreateObject();
  ASSERT_NE(object, nullptr);
  auto* params = static_cast<RsMungeParams*>(object);
  EXPECT_TRUE(params->Compression);
  EXPECT_TRUE(params->IsValidFor("SourceData/any.tga", 0));
  EXPECT_EQ(params->GetType(), RsMungeParams::GetStaticType());
  EXPECT_EQ(RTTIType::FindByName(Name::Intern("RsMungeParams", kNAME_Find)), RsMungeParams::GetStaticType());

  Array<Attribute*>* list = RsMungeParams::GetAttributes();
  Attribute* compression = FindAttribute(Name::Intern("Compression"), *list);
  ASSERT_NE(compression, nullptr);
  EXPECT_STREQ(compression->GetTypeInfo()->name, "bool");
  // Attributes work from the address that AttributeBase gives, so both calls pass that and not the
  // object pointer. Reading "0" must clear the same member that was seen as true above.
  EXPECT_TRUE(compression->IsDefault(params->AttributeBase()));
  TextInputDataStream text("0");
  compression->ReadMember(params->AttributeBase(), text);
  EXPECT_FALSE(params->Compression);
  delete object;
}

}  // namespace
