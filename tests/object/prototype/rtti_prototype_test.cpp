/*
 * Tests what happens to prototypes once they are parsed: the types registered for them, their
 * reference counts, copying, building through a chain of ancestors, and how body text is stored.
 * Most tests parse a short text through the fixture, look the prototypes up by name and then build
 * or copy them. The fixture releases what Parse defined, while prototypes made directly with
 * CreateObject are either added to its list or released by the test. The storage tests skip
 * registration and put a generated body straight into a new prototype.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/string.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/reflection/attribute.h"
#include "tests/object/prototype/prototype_test_support.h"

namespace {

using prototest::Deletions;
using prototest::ProtoGlow;
using prototest::ProtoLight;
using prototest::ProtoThing;

class RttiPrototypeTest : public prototest::PrototypeTest {};

TEST_F(RttiPrototypeTest, PrototypeTypesHangUnderTheirAncestorsAndBuildNothing) {
  ASSERT_TRUE(Parse("Prototype Root { }\n"
                    "Prototype Child : Root { }\n"
                    "Prototype Lamp : BaseEntity { }\n"));
  RTTIPrototype* root = Find("Root");
  RTTIPrototype* child = Find("Child");
  RTTIPrototype* lamp = Find("Lamp");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(child, nullptr);
  ASSERT_NE(lamp, nullptr);

  // No parent, no class: under AbstractPrototypeBase, which has no
  // factory, so the type is abstract.
  EXPECT_EQ(root->OwnType->Parent, AbstractPrototypeBase::GetStaticType());
  EXPECT_TRUE(root->OwnType->NoFactory);
  // Asking a type without a factory for an object is allowed and gives null.
  EXPECT_EQ(root->OwnType->CreateObject(), nullptr);

  EXPECT_EQ(child->OwnType->Parent, root->OwnType);
  EXPECT_EQ(child->OwnType->Depth, root->OwnType->Depth + 1);
  EXPECT_TRUE(IsA(child->OwnType, root->OwnType));
  // Ancestry goes one way: the child counts as its parent's type, never the reverse.
  EXPECT_FALSE(IsA(root->OwnType, child->OwnType));

  // Under an entity class: concrete, with a factory that yields null.
  EXPECT_TRUE(IsA(lamp->OwnType, GetBaseEntityPrototype()->OwnType));
  EXPECT_TRUE(IsA(lamp->OwnType, Entity::GetStaticType()));
  EXPECT_FALSE(lamp->OwnType->NoFactory);
  EXPECT_EQ(lamp->OwnType->CreateObject(), nullptr);

  // The names are types.
  EXPECT_EQ(RTTIType::FindByName(Name::Intern("Child")), child->OwnType);
}

TEST_F(RttiPrototypeTest, AnAbstractPrototypeGetsATypeWithoutFactoryOfItsOwn) {
  auto* prototype = static_cast<RTTIPrototype*>(Prototype::GetStaticType()->CreateObject());
  ASSERT_NE(prototype, nullptr);
  // Both members are set before registration, because that is when the type is made. An entity
  // class alone would give a type with a factory, as for Lamp in the test above; Concrete=false
  // takes it away.
  prototype->ClassType = Entity::GetStaticType();
  prototype->Concrete = false;
  RegisterPrototypeType("AbstractLamp", prototype);
  // Hands the reference from CreateObject to the fixture, whose TearDown releases and unregisters
  // the prototype.
  defined.PushBack(prototype);
  ASSERT_NE(prototype->OwnType, nullptr);
  EXPECT_TRUE(prototype->OwnType->NoFactory);
}

TEST_F(RttiPrototypeTest, UnregisteringClearsTheEntryAndDropsOnlyTheTablesReference) {
  ASSERT_TRUE(Parse("Prototype Gone { }"));
  RTTIPrototype* gone = Find("Gone");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->RefCount.load(), 2);  // the file's and the table's
  // Only the difference is compared, so the test does not depend on how many other prototypes are
  // registered.
  const u32 before = GetPrototypeCount();

  UnregisterPrototypeType(gone);
  EXPECT_EQ(Find("Gone"), nullptr);
  // The remaining reference belongs to the fixture's list, which is why gone can still be read
  // after the table let go of it.
  EXPECT_EQ(gone->RefCount.load(), 1);
  EXPECT_EQ(GetPrototypeCount(), before - 1);

  // A second unregistration finds no entry of its own and releases nothing.
  UnregisterPrototypeType(gone);
  EXPECT_EQ(gone->RefCount.load(), 1);
}

TEST_F(RttiPrototypeTest, PrototypeAttributesReadTheWorldByNameAndCopyWithCopyFrom) {
  ASSERT_TRUE(Parse("Prototype Marker : BaseEntity {\n"
                    "  Override { World=WORLD_Debug; RegisterForDebug=1; NoOptimize=1; Compile=0; }\n"
                    "}\n"));
  auto* marker = static_cast<Prototype*>(Find("Marker"));
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->World, WORLD_Game);  // bodies act when applied
  EXPECT_TRUE(marker->Compile);

  ProtoThing thing;
  // The build is needed only to run the body. Its Override names attributes of the prototype, so
  // marker changes and thing, which has no World, does not.
  ASSERT_TRUE(Build("Marker", thing));
  EXPECT_EQ(marker->World, WORLD_Debug);
  EXPECT_TRUE(marker->RegisterForDebug);
  EXPECT_TRUE(marker->NoOptimize);
  EXPECT_FALSE(marker->Compile);

  auto* copy = static_cast<Prototype*>(Prototype::GetStaticType()->CreateObject());
  ASSERT_NE(copy, nullptr);
  // With false the text stays behind: attributes and parent are copied, but the size is 0 and the
  // text pointer null.
  copy->CopyFrom(*marker, false);
  EXPECT_EQ(copy->World, WORLD_Debug);
  EXPECT_TRUE(copy->RegisterForDebug);
  EXPECT_TRUE(copy->NoOptimize);
  EXPECT_FALSE(copy->Compile);
  EXPECT_EQ(copy->ParentPrototype, marker->ParentPrototype);
  EXPECT_EQ(copy->TextSize, 0u);
  EXPECT_EQ(copy->Text, nullptr);
  // This copy was never added to the fixture's list, so it must be released here.
  copy->Release();
}

TEST_F(RttiPrototypeTest, CopyWithoutTextSharesTheParentWithOneMoreReference) {
  ASSERT_TRUE(Parse("Prototype Base { }\nPrototype Kid : Base { Add CoProtoGlow { } }"));
  RTTIPrototype* base = Find("Base");
  RTTIPrototype* kid = Find("Kid");
  const s32 before = base->RefCount.load();
  // GetType is the class of the prototype object itself, while OwnType is the type registered
  // under its name. The copy has to come from the former, since the latter's CreateObject yields
  // no object.
  auto* copy = static_cast<RTTIPrototype*>(kid->GetType()->CreateObject());
  copy->CopyFrom(*kid, false);
  EXPECT_EQ(copy->ParentPrototype, base);
  EXPECT_EQ(base->RefCount.load(), before + 1);
  EXPECT_EQ(copy->TextSize, 0u);
  copy->CopyFrom(*kid, true);
  EXPECT_EQ(copy->TextSize, kid->TextSize);
  // The second CopyFrom meets a copy that already refers to the parent. The count must stay at
  // before + 1, not climb to before + 2, or the parent would never be freed.
  EXPECT_EQ(base->RefCount.load(), before + 1);
  copy->Release();
  EXPECT_EQ(base->RefCount.load(), before);
}

TEST_F(RttiPrototypeTest, ConcreteSwitchOfAncestorsDoesNotReachTheTarget) {
  ASSERT_TRUE(Parse("Prototype Abstract { Override { Concrete=0; } Add CoProtoGlow { } }\n"
                    "Prototype Real : Abstract { Add CoProtoLight { } }\n"));
  RTTIPrototype* abstract = Find("Abstract");
  RTTIPrototype* real = Find("Real");

  ProtoThing thing;
  EXPECT_TRUE(real->ApplyChain(&thing, real, created));
  EXPECT_TRUE(real->Concrete);
  // One glow from the ancestor's body and one light from its own: the ancestor's Concrete=0 does
  // not stop the build, but its components still arrive.
  EXPECT_EQ(created.Count(), 2u);
  ClearCreated();

  // Its own body makes the target abstract: the build fails.
  EXPECT_FALSE(abstract->ApplyChain(&thing, abstract, created));
  EXPECT_FALSE(abstract->Concrete);
}

TEST_F(RttiPrototypeTest, AFailedBuildDestroysWhatItCreated) {
  ASSERT_TRUE(Parse("Prototype Abstract { Override { Concrete=0; } Add CoProtoGlow { } }\n"
                    "Prototype Half : Abstract { Add CoProtoLight { } Override { } }\n"));
  ProtoThing thing;
  // thing belongs to a counted class too, but it dies after the last check, so the numbers below
  // cover components only.
  Deletions() = 0;
  // No list of created objects is passed in, so the caller could not free them; the call has to
  // clean up after a failure itself.
  EXPECT_FALSE(ApplyWithDefaults(Find("Abstract"), &thing));
  EXPECT_EQ(Deletions(), 1);  // the glow added before the failure

  // A body that fails half way (the misplaced Override) fails the build;
  // both components made so far go.
  Deletions() = 0;
  EXPECT_FALSE(ApplyWithDefaults(Find("Half"), &thing));
  EXPECT_EQ(Deletions(), 2);
}

// A body of `total` stored characters (the ";" appended included): a
// quoted value of `fill` bytes, repetitive or not.
std::string ProtoBodyOfLength(size_t total, bool repetitive) {
  const std::string head = "{Override{Level=\"";
  const std::string tail = "\";}}";
  std::string fill;
  u32 seed = 12345;
  // The head has 17 characters and the tail 4, and one is kept for the appended semicolon. A total
  // of 200 thus gives 178 fill bytes and a body of 199. The total must be at least 22, because the
  // unsigned subtraction would wrap to a huge length below that.
  while (fill.size() < total - 1 - head.size() - tail.size()) {
    // A fixed starting seed and wrapping 32-bit arithmetic give the same bytes in every run, so
    // the outcome of compression does not vary.
    seed = seed * 1103515245u + 12345u;
    // The upper half of the seed is used because the low bits of such a generator repeat quickly.
    // The remainder is 0 to 254, so adding 1 gives 1 to 255 and no zero byte gets into the text.
    char c = repetitive ? 'a' : static_cast<char>(1 + (seed >> 16) % 255);
    // A quote would end the value early and a backslash could start an escape; either would spoil
    // the exact length.
    if (c == '"' || c == '\\') c = 'q';
    fill += c;
  }
  return head + fill + tail;
}

TEST_F(RttiPrototypeTest, StoredBodiesAreCompressedOnlyWhenItPays) {
  struct Case {
    const char* what;
    size_t length;
    bool repetitive;
    bool named;
    bool compressed;
  } cases[] = {
      {"200 repetitive characters", 200, true, true, true},
      {"63 repetitive characters", 63, true, true, false},
      {"64 repetitive characters", 64, true, true, true},
      {"200 characters that do not compress", 200, false, true, false},
      {"an inline body", 300, true, false, false},
  };
  // The cases close in on the length limit from both sides, 63 stored plain and 64 compressed, and
  // show that an unnamed body stays plain even at 300.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = ProtoBodyOfLength(c.length, c.repetitive);
    String text;
    ASSERT_TRUE(PreprocessPrototypeBody(body.data(), u32(body.size()), text));
    // Guards the helper's arithmetic: with a wrong length the cases at the limit would prove
    // nothing.
    ASSERT_EQ(text.Length(), c.length);
    auto* made = static_cast<RTTIPrototype*>(RTTIPrototype::GetStaticType()->CreateObject());
    StorePrototypeBody(made, text.CStr(), text.Length(), c.named);
    EXPECT_EQ(made->TextSize, c.length);
    // Equal sizes mean the text is stored plain, different sizes that it is compressed.
    EXPECT_EQ(made->StoredSize != made->TextSize, c.compressed);
    if (c.compressed) {
      // Compression has to save at least 8 bytes, so a 64-character body may take up 56 at most.
      EXPECT_LE(made->StoredSize + 8, made->TextSize);
    }
    String back;
    GetText(made, back);
    EXPECT_EQ(back.Length(), made->TextSize);
    EXPECT_EQ(std::string(back.CStr(), back.Length()), std::string(text.CStr(), text.Length()));
    made->Release();
  }
}

TEST_F(RttiPrototypeTest, ABodyThatDoesNotInflateToItsSizeGivesNoText) {
  const std::string body = ProtoBodyOfLength(300, true);
  String text;
  ASSERT_TRUE(PreprocessPrototypeBody(body.data(), u32(body.size()), text));
  auto* made = static_cast<RTTIPrototype*>(RTTIPrototype::GetStaticType()->CreateObject());
  StorePrototypeBody(made, text.CStr(), text.Length(), true);
  // The rest only makes sense for a compressed body, as plain text is never inflated.
  ASSERT_NE(made->StoredSize, made->TextSize);

  String back;
  // A size that claims more than the bytes hold.
  made->TextSize += 10;
  GetText(made, back);
  EXPECT_EQ(back.Length(), 0u);
  EXPECT_TRUE(log.Has("does not inflate"));
  // The size is put right again so that the next failure comes from the bytes alone.
  made->TextSize -= 10;

  // Bytes that are no zlib stream at all.
  made->Text[0] ^= 0xFF;
  made->Text[1] ^= 0xFF;
  GetText(made, back);
  EXPECT_EQ(back.Length(), 0u);

  // Applying such a body fails instead of reading garbage.
  ProtoThing thing;
  // The bytes are still damaged here, so the body cannot be unpacked and the build must report
  // failure.
  EXPECT_FALSE(made->ApplyPrototypeBody(&thing, made, created));
  made->Release();
}

}  // namespace
