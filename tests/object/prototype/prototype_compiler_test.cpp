/*
 * Compiles prototypes and checks the flattened record that results: the components in order, the
 * overrides in order, the prototype's own settings and the hash over the bodies. Compiled switches
 * the compiled path on and fetches the record by name, and the static helpers turn its lists into
 * short texts that a test can compare in one step. Parsing comes first and accepts bodies whose
 * content is faulty, so compile errors appear only when the record is asked for. Results, failures
 * included, stay in a cache shared by the calls of a test.
 */
#include "object/prototype/prototype_compiler.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/name.h"
#include "core/text/string.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/attribute.h"
#include "object/reflection/compiled_attributes.h"
#include "object/simulation/simulation_world.h"
#include "tests/object/prototype/entity_build_support.h"

namespace {

using buildtest::EntityBuildTest;

class PrototypeCompilerTest : public EntityBuildTest {
protected:
  // Switches compiling on with each call, since the lookup gives null while it is off. The cache
  // keeps the record, so callers must not delete it, and null stands both for a fault and for
  // Compile=0.
  CompiledPrototype* Compiled(const char* name) {
    SetCompiledPrototypesEnabled(true);
    return GetCompiledPrototype(Find(name));
  }
  static std::string ComponentsOf(const CompiledPrototype& record) {
    std::string text;
    for (const CompiledAttributes* entry : record.Components)
      text += std::string(text.empty() ? "" : ",") + entry->ObjectType->Name.Text();
    return text;
  }
  // Writes one entry for each override, as class and path joined by colons, with a trailing '='
  // for a reset, as in 'CoBuildGlow:Intensity='. Values are left out, so a match says which
  // attributes are overridden and in which order, but not to what.
  static std::string OverridesOf(const CompiledPrototype& record) {
    std::string text;
    for (const CompiledOverride* override : record.Overrides) {
      if (!text.empty()) text += ",";
      text += override->ComponentType->Name.Text();
      for (const Attribute* attribute : override->Path) text += std::string(":") + attribute->Name.Text();
      if (override->Reset) text += "=";
    }
    return text;
  }
  // Gives the body as the parser stored it, which is the form that goes into the record's hash,
  // not the text as typed in the test.
  static std::string BodyOf(const char* name) {
    String text;
    GetText(Find(name), text);
    return text.CStr();
  }
};

// BigLamp resets CoBuildGlow:Intensity before the Add that brings the glow in. Override blocks
// come first in a body, so a path may name a component that is added only further down.
const char kCompilerLamps[] =
    "Prototype Lamp : BaseEntity\n"
    "{\n"
    "  Add CoTransform { }\n"
    "  Add CoBuildLight { Radius=4; Label=Warm; }\n"
    "}\n"
    "Prototype Glowing : BaseEntity { Override { World=WORLD_FX; } Add CoBuildGlow { Intensity=7; } }\n"
    "Prototype BigLamp : Lamp {\n"
    "  Override { CoBuildLight:Radius=9; CoBuildLight:Shape:Width=3; CoBuildGlow:Intensity=; }\n"
    "  Add CoBuildGlow { Intensity=2; }\n"
    "}\n";

TEST_F(PrototypeCompilerTest, RecordHoldsTheChainParentsFirstWithAppliedPrototypesInPlace) {
  ASSERT_TRUE(Parse(std::string(kCompilerLamps) +
                    "Prototype GlowLamp : Lamp {\n"
                    "  Override { World=WORLD_Debug; RegisterForDebug=1; CoBuildLight:Radius=9; }\n"
                    "  Apply Glowing { Override { CoBuildGlow:Intensity=8; World=WORLD_FX; RegisterForDebug=0; } }\n"
                    "  Add CoRenderMesh { }\n"
                    "}\n"));
  CompiledPrototype* record = Compiled("GlowLamp");
  ASSERT_NE(record, nullptr) << log.All();
  // The glow comes before the mesh because GlowLamp's Apply stands above its Add. Lamp's two
  // components lead, as the parent is taken first.
  EXPECT_EQ(ComponentsOf(*record), "CoTransform,CoBuildLight,CoBuildGlow,CoRenderMesh");
  // World and RegisterForDebug also stand in the Override blocks but are settings of a prototype,
  // not component paths, so they do not appear in this list.
  EXPECT_EQ(OverridesOf(*record), "CoBuildLight:Radius,CoBuildGlow:Intensity");
  // An applied prototype's own settings and those of its Override stay its own.
  EXPECT_EQ(record->World, WORLD_Debug);
  EXPECT_TRUE(record->RegisterForDebug);
  EXPECT_EQ(record->Type, Find("GlowLamp")->OwnType);
  EXPECT_EQ(record->PrototypeName, objtest::N("GlowLamp"));
  // Each body as its closing brace is read: the parent's, the applied one's, then its own.
  u32 hash = 0x811C9DC5u;
  for (const char* name : {"Lamp", "Glowing", "GlowLamp"}) hash = HashText(hash, BodyOf(name).c_str());
  // Each result seeds the next call, so the order of the bodies counts. As the parent's and the
  // applied prototype's bodies take part, an edit to Lamp also shows in the hash of GlowLamp.
  EXPECT_EQ(record->Hash, hash);
}

// Both spellings must end as plain component paths: a leading 'Entity:' is dropped, and the empty
// parts in '::CoBuildLight::Label:' are skipped, which leaves CoBuildLight:Label.
TEST_F(PrototypeCompilerTest, OverridePathsDescendIntoNestedRecordsAndMayStartWithEntity) {
  ASSERT_TRUE(Parse(std::string(kCompilerLamps) +
                    "Prototype Prefixed : BigLamp { Override { Entity:CoBuildLight:Shape:Height=5; "
                    "::CoBuildLight::Label:=Cold; } }\n"));
  CompiledPrototype* record = Compiled("Prefixed");
  ASSERT_NE(record, nullptr) << log.All();
  // BigLamp's three overrides come first and the two of Prefixed after them, so where both set the
  // same attribute the child's value is written last.
  EXPECT_EQ(OverridesOf(*record),
            "CoBuildLight:Radius,CoBuildLight:Shape:Width,CoBuildGlow:Intensity=,"
            "CoBuildLight:Shape:Height,CoBuildLight:Label");
}

// CoBuildSpotLight derives from the light class and could not be added while the light is there.
// The removal in the Override block clears the way for the Add behind it.
TEST_F(PrototypeCompilerTest, ComponentOnlyKeyRemovesTheComponentAndItsFamilysOverrides) {
  ASSERT_TRUE(Parse(std::string(kCompilerLamps) +
                    "Prototype Spot : BigLamp { Override { Entity:CoBuildLight=; } Add CoBuildSpotLight { Angle=10; } }\n"
                    "Prototype SpotWithOverride : Spot { Override { CoBuildSpotLight:Angle=20; } }\n"));
  CompiledPrototype* record = Compiled("Spot");
  ASSERT_NE(record, nullptr) << log.All();
  EXPECT_EQ(ComponentsOf(*record), "CoTransform,CoBuildGlow,CoBuildSpotLight");
  // The Radius and Shape:Width overrides inherited from BigLamp go together with the light. Had
  // they stayed, they would match the new spot light, a subclass, and change a component they were
  // not written for.
  EXPECT_EQ(OverridesOf(*record), "CoBuildGlow:Intensity=");
  ASSERT_NE(Compiled("SpotWithOverride"), nullptr) << log.All();
  // A removal acts on what was collected up to that point. An override added by a later child is
  // kept.
  EXPECT_EQ(OverridesOf(*Compiled("SpotWithOverride")), "CoBuildGlow:Intensity=,CoBuildSpotLight:Angle");
}

// Every failure leaves the prototype uncompiled, with its first message
// in the log.
TEST_F(PrototypeCompilerTest, EachFaultIsReportedAndLeavesThePrototypeUncompiled) {
  struct Case {
    const char* body;
    const char* message;
  };
  // Each body is appended to 'Prototype FaultyN', with N the position in this table counted from
  // 0. The last case applies itself by name and is entry 16, so a case inserted above it means
  // changing Faulty16 too.
  const Case cases[] = {
      {": Lamp { Add CoBuildSpotLight { } }", "cannot add 'CoBuildSpotLight', component already exists"},
      {": BaseEntity { Add CoBuildGlow { } Override { } }",
       "Override block for base-class attributes must come first"},
      {": BaseEntity { Add CoBuildGlow { } Remove CoBuildGlow { } }",
       "prototype compiler got 'Remove', wanted Add/Apply/Override"},
      {": BaseEntity { Apply Nowhere; }", "cannot apply 'Nowhere', prototype does not exist"},
      {": BaseEntity { Apply Glowing { Add CoBuildLight { } } }", "expected 'Override'"},
      {": BaseEntity { Add CoBuildGlow { Brightness=2; } }", "failed to compile component, aborting"},
      {": BaseEntity { Add ; }", "unknown component type"},
      {": BaseEntity { Add Component { } }", "invalid component class 'Component'"},
      {": BaseEntity { Override { Entity:=1; } }", "override path 'Entity:' has no component"},
      {": BaseEntity { Override { CoNothing:Radius=1; } }", "unknown component class 'CoNothing'"},
      {": Lamp { Override { CoBuildLight:Brightness=1; } }",
       "bad override path 'CoBuildLight:Brightness': attribute 'Brightness' not found"},
      {": Lamp { Override { CoBuildLight:Radius:Deeper=1; } }",
       "bad override path 'CoBuildLight:Radius:Deeper': attribute 'Deeper' not found"},
      {": Lamp { Override { CoBuildLight:ReadOnlyLevel=1; } }",
       "bad override path 'CoBuildLight:ReadOnlyLevel': attribute 'ReadOnlyLevel' is read-only"},
      {": Lamp { Override { Entity:CoBuildLight=3; } }", "override of component 'CoBuildLight' had non-empty value"},
      {": BaseEntity { Override { Entity:CoBuildGlow=; } }",
       "cannot remove component 'CoBuildGlow', not added by this prototype"},
      {": Lamp { Override { CoBuildLight:Spawn=Prototype : Lamp { }; } }",
       "failed to compile override value, aborting"},
      {": BaseEntity { Apply Faulty16; }", "prototype 'Faulty16' applies itself"},
  };
  ASSERT_TRUE(Parse(kCompilerLamps));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A fresh name each round is needed, because a second definition of the same name is refused
    // and the cache would remember the earlier failure.
    const std::string name = "Faulty" + std::to_string(index++);
    ASSERT_TRUE(Parse("Prototype " + name + " " + c.body + "\n"));
    // Cleared after parsing, so the message found below must come from the compile.
    log.lines.clear();
    EXPECT_EQ(Compiled(name.c_str()), nullptr);
    EXPECT_TRUE(log.Has("Prototype '" + name + "' is not compiled: " + c.message)) << log.All();
  }
}

TEST_F(PrototypeCompilerTest, AnonymousInlinePrototypeCannotBeCompiled) {
  ASSERT_TRUE(Parse(std::string(kCompilerLamps) +
                    "Prototype Inline : BaseEntity { Add CoBuildLight { Spawn=Prototype : Lamp { }; } }\n"));
  EXPECT_EQ(Compiled("Inline"), nullptr);
  // Two messages are expected, the precise reason from the value being read and then the general
  // one that names the prototype.
  EXPECT_TRUE(log.Has("anonymous inline prototype is not allowed here")) << log.All();
  EXPECT_TRUE(log.Has("Prototype 'Inline' is not compiled: failed to compile component, aborting"));
}

TEST_F(PrototypeCompilerTest, CompileZeroOnlyCountsOnThePrototypeItselfAndIsNoFault) {
  ASSERT_TRUE(Parse(std::string(kCompilerLamps) +
                    "Prototype Kept : Lamp { Override { Compile=0; } }\n"
                    "Prototype Child : Kept { }\n"
                    "Prototype Applier : BaseEntity { Apply Kept; }\n"));
  // Kept opts out for itself. Child inherits from it and Applier applies it, yet both compile, so
  // the setting is not taken over through either route.
  EXPECT_EQ(Compiled("Kept"), nullptr);
  EXPECT_NE(Compiled("Child"), nullptr);
  EXPECT_NE(Compiled("Applier"), nullptr);
  EXPECT_FALSE(log.Has("is not compiled")) << log.All();
}

TEST_F(PrototypeCompilerTest, CacheRemembersFailuresUntilDestroyed) {
  ASSERT_TRUE(Parse(std::string(kCompilerLamps) + "Prototype Broken : BaseEntity { Apply Nowhere; }\n"));
  CompiledPrototype* lamp = Compiled("Lamp");
  ASSERT_NE(lamp, nullptr);
  // The same pointer has to come back, which shows that the second call took the record from the
  // cache and did not compile again.
  EXPECT_EQ(Compiled("Lamp"), lamp);
  EXPECT_EQ(Compiled("Broken"), nullptr);
  log.lines.clear();
  EXPECT_EQ(Compiled("Broken"), nullptr);
  EXPECT_FALSE(log.Has("is not compiled")) << "a failure is compiled once";
  // Lamp and Broken make two, as a failure takes up a cache entry just like a record does.
  EXPECT_EQ(GetCompiledPrototypeCount(), 2u);
  // The records go with the cache, so the pointer in lamp must not be used after this call.
  DestroyCompiledPrototypes();
  EXPECT_EQ(GetCompiledPrototypeCount(), 0u);

  SetCompiledPrototypesEnabled(false);
  // While compiling is off the lookup neither compiles nor adds a cache entry, so the count stays
  // at 0.
  EXPECT_EQ(GetCompiledPrototype(Find("Lamp")), nullptr);
  EXPECT_EQ(GetCompiledPrototypeCount(), 0u);
}

TEST_F(PrototypeCompilerTest, FindsTheFirstComponentOfAClassOrItsSubclasses) {
  ASSERT_TRUE(Parse("Prototype Spotted : BaseEntity { Add CoTransform { } Add CoBuildSpotLight { } }\n"));
  CompiledPrototype* record = Compiled("Spotted");
  ASSERT_NE(record, nullptr);
  // The result is an index into Components. The spot light at 1 answers for its base class
  // BuildLight, the transform is at 0, and a class without an entry gives -1.
  EXPECT_EQ(FindCompiledComponent(*record, buildtest::BuildLight::GetStaticType()), 1);
  EXPECT_EQ(FindCompiledComponent(*record, CoTransform::GetStaticType()), 0);
  EXPECT_EQ(FindCompiledComponent(*record, buildtest::BuildGlow::GetStaticType()), -1);
}

}  // namespace
