/*
 * Feeds prototype text to the parser and checks three stages: which prototypes a file defines, how
 * their bodies are stored, and what running a stored body does to an object. Parse only finds the
 * names, parents and balanced braces, so many faults in a body come up later, when Build applies
 * the chain to a ProtoThing and collects the components in created. Errors go to the log, which is
 * cleared before a test looks for a new message. Several tests run many cases on one fixture and
 * have to unregister prototypes between them so that names can be used again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "tests/object/prototype/prototype_test_support.h"

namespace {

using prototest::Deletions;
using prototest::ProtoGlow;
using prototest::ProtoLight;
using prototest::ProtoThing;

class PrototypeParserTest : public prototest::PrototypeTest {};

// Uses the stored length instead of stopping at a zero byte, so the comparison covers the whole
// body.
std::string StoredBodyOf(const RTTIPrototype* prototype) {
  String text;
  GetText(prototype, text);
  return std::string(text.CStr(), text.Length());
}

// Files and what they give: the result, the prototypes defined afterwards,
// those that must not be, and a text the log must show.
TEST_F(PrototypeParserTest, FilesGiveTheirPrototypesAndReportTheirErrors) {
  // An error ends the file at that point. What was defined before it stays, and the prototype with
  // the error and those after it are not defined, which is what the two name lists spell out.
  struct Case {
    const char* what;
    const char* text;
    bool ok;
    std::vector<const char*> defined;
    std::vector<const char*> missing;
    const char* message;
  } cases[] = {
      {"a parent chain", "Prototype A { }\nPrototype B : A { };\nPrototype C : B {}", true,
       {"A", "B", "C"}, {}, nullptr},
      {"a second definition without redefinition",
       "Prototype A { }\nPrototype B : A { }\nPrototype A { Override { Concrete=0; } }", false,
       {"A", "B"}, {}, "Prototype 'A' is already defined"},
      {"an unknown parent ends the file", "Prototype A : Nobody { }\nPrototype B { }", false, {},
       {"A", "B"}, "Unknown prototype 'Nobody'"},
      {"a Require without semicolon", "Prototype A { }\nRequire Common.proto\nPrototype B { }", false,
       {"A"}, {"B"}, "Expected 'file;'"},
      {"a Require without name", "Require ;", false, {}, {}, "Expected 'file;'"},
      {"a Require nobody answers", "Require \"Common.proto\";", false, {}, {},
       "Require of 'Common.proto' failed"},
      {"a stray keyword", "Prototype A { }\nPrototypes B { }", false, {"A"}, {"B"},
       "Expected 'Prototype' or 'Require'"},
      {"a stray brace", "Prototype A { } }", false, {"A"}, {},
       "Expected 'Prototype' or 'Require'"},
      {"a missing name", "Prototype", false, {}, {}, "Expected prototype name"},
      {"a missing parent name", "Prototype A :", false, {}, {"A"}, "Expected parent prototype name"},
      {"an unbalanced body", "Prototype A { }\nPrototype B { Add CoProtoGlow { }", false, {"A"},
       {"B"}, "Couldn't parse body of prototype 'B'"},
      {"a truncated file", "Prototype A", false, {}, {"A"}, "Couldn't parse body of prototype 'A'"},
      {"a body that is no block", "Prototype A Word", false, {}, {"A"},
       "Couldn't parse body of prototype 'A'"},
      {"non-UTF-8 bytes", "Prototype A { }\n\xff\xfe\x80 { }", false, {"A"}, {},
       "Expected 'Prototype' or 'Require'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    EXPECT_EQ(Parse(c.text), c.ok) << log.All();
    for (const char* name : c.defined) EXPECT_NE(Find(name), nullptr) << name;
    for (const char* name : c.missing) EXPECT_EQ(Find(name), nullptr) << name;
    if (c.message != nullptr) {
      EXPECT_TRUE(log.Has(c.message)) << log.All();
    }
    // Called by hand so that the next case can define 'A' again without meeting the old one. The
    // test framework calls it once more at the end, so TearDown has to cope with a fixture that is
    // already cleared.
    TearDown();
  }
}

TEST_F(PrototypeParserTest, ReportsSayWhatWasReadWhereAndNearWhat) {
  EXPECT_FALSE(Parse("Prototype A { }\n\nPrototype B : Nobody { }", false, "Data/Test.proto"));
  ASSERT_EQ(log.lines.size(), 1u) << log.All();
  EXPECT_NE(log.lines[0].find("Error while at top-level: Unknown prototype 'Nobody'\n\tline 3 of "
                              "Data/Test.proto, near '"),
            std::string::npos)
      << log.lines[0];
  // 32 characters before the cursor, line breaks turned into spaces.
  EXPECT_NE(log.lines[0].find("near 'type A { }  Prototype B : Nobody { }'"), std::string::npos)
      << log.lines[0];

  log.lines.clear();
  TearDown();
  // The text comes with its length, here 3, and a null file name has to be reported as <unknown>.
  EXPECT_FALSE(ParsePrototypeText("Bad", 3, defined, false, nullptr));
  EXPECT_TRUE(log.Has("line 1 of <unknown>, near 'Bad'")) << log.All();
}

TEST_F(PrototypeParserTest, RedefinitionUpdatesTheExistingObject) {
  ASSERT_TRUE(Parse("Prototype A : BaseEntity { Override { World=WORLD_FX; } }\n"
                    "Prototype B : A { }"));
  RTTIPrototype* a = Find("A");
  RTTIPrototype* b = Find("B");
  a->AddRef();  // a reference taken before the update
  ASSERT_TRUE(Parse("Prototype A : BaseEntity { Override { World=WORLD_Debug; } Add CoProtoGlow { } }",
                    true));
  // The object must stay the same one, because B's parent pointer and the reference taken above
  // both refer to it. Only its content is replaced.
  EXPECT_EQ(Find("A"), a);
  EXPECT_NE(StoredBodyOf(a).find("WORLD_Debug"), std::string::npos);

  // The child built through the same object sees the new body.
  ProtoThing thing;
  EXPECT_TRUE(Build("B", thing));
  EXPECT_NE(Created<ProtoGlow>(), nullptr);
  // B was parsed while A still said WORLD_FX and sets no World of its own, so this value comes
  // from A's new body.
  EXPECT_EQ(static_cast<Prototype*>(b)->World, WORLD_Debug);
  a->Release();
}

// B already derives from A, so A : B would close a ring and a walk up the parents would not end.
// The refusal has to leave A as it was, without a parent, so that B can still be built.
TEST_F(PrototypeParserTest, ARedefinitionThatWouldMakeAPrototypeItsOwnAncestorIsRefused) {
  ASSERT_TRUE(Parse("Prototype A { }\nPrototype B : A { }"));
  EXPECT_FALSE(Parse("Prototype A : B { }", true));
  EXPECT_TRUE(log.Has("Prototype 'A' cannot derive from itself"));
  EXPECT_EQ(Find("A")->ParentPrototype, nullptr);
  ProtoThing thing;
  EXPECT_TRUE(Build("B", thing));
}

// Comments vanish and runs of blanks shrink to one, but line feeds stay, even the one inside the
// block comment, which keeps the line count of the stored body. Quoted text is left alone, so the
// '//' and '#' in it survive. The stored body ends in '};' although the source has no semicolon.
TEST_F(PrototypeParserTest, BodiesAreStoredWithoutCommentsAndWithTheirLineFeeds) {
  ASSERT_TRUE(Parse("Prototype A  // the lamp\n"
                    "{\n"
                    "  # a comment line\n"
                    "  Add   CoProtoLight { Radius = 3; }  /* two\n"
                    "  lines */ Add CoProtoGlow { }\n"
                    "\n"
                    "  Apply B_Name \"quoted // text # kept\";\n"
                    "}\n"));
  EXPECT_EQ(StoredBodyOf(Find("A")),
            "{\n\nAdd CoProtoLight { Radius = 3; } \n Add CoProtoGlow { }\n\nApply B_Name \"quoted // "
            "text # kept\";\n};");
}

// Shows the three targets of an override: a setting of the prototype, the object being built, and
// a component. A leading class name may be the object's own or a base, so ProtoThing:Level sets 4
// and RTTIObject:Level then sets the same member to 7.
TEST_F(PrototypeParserTest, OverridesSetPrototypeAttributesAndPathsIntoTheObject) {
  ASSERT_TRUE(Parse("Prototype Lamp : BaseEntity {\n"
                    "  Override {\n"
                    "    World=WORLD_FX;\n"
                    "    ProtoThing:Level=4;\n"            // leading class name
                    "    Shape:Width=5;\n"                 // nested record of the object
                    "  }\n"
                    "  Add CoProtoLight { Radius=2; }\n"
                    "}\n"
                    "Prototype Lamp2 : Lamp {\n"
                    "  Override { RTTIObject:Level=7; CoProtoLight:Shape:Height=9; CoProtoLight:Radius=; }\n"
                    "}\n"));
  ProtoThing thing;
  ASSERT_TRUE(Build("Lamp2", thing)) << log.All();
  EXPECT_EQ(thing.Level, 7);
  // Set by Lamp and left alone by Lamp2, whose Shape path starts with CoProtoLight and so reaches
  // the light's record, not the object's.
  EXPECT_EQ(thing.Shape.Width, 5.0f);
  ProtoLight* light = Created<ProtoLight>();
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->Shape.Height, 9.0f);
  EXPECT_EQ(light->Radius, 1.0f);  // the empty value reset it to its default
  // Lamp2 does not name a World. It takes over Lamp's when the chain is applied to it.
  EXPECT_EQ(static_cast<Prototype*>(Find("Lamp2"))->World, WORLD_FX);
  EXPECT_TRUE(log.lines.empty()) << log.All();
}

TEST_F(PrototypeParserTest, AnEmptyValueOnAComponentPathRemovesTheComponent) {
  ASSERT_TRUE(Parse("Prototype Lit { Add CoProtoLight { } Add CoProtoGlow { } }\n"
                    "Prototype Dark : Lit { Override { ProtoThing:CoProtoLight=; } }\n"));
  ProtoThing thing;
  // The counter is shared between tests, so it is set to zero before the build whose deletions are
  // counted.
  Deletions() = 0;
  ASSERT_TRUE(Build("Dark", thing)) << log.All();
  EXPECT_EQ(Created<ProtoLight>(), nullptr);
  EXPECT_NE(Created<ProtoGlow>(), nullptr);
  // The light must leave the created list as well as be deleted. An entry left behind would point
  // to a freed object.
  EXPECT_EQ(created.Count(), 1u);
  EXPECT_EQ(Deletions(), 1);
}

TEST_F(PrototypeParserTest, OverridesThatCannotApplyAreReported) {
  // These bodies parse without complaint and fail only when built. In the case 'CoProtoGlow=;' the
  // leading object class is missing, so the key is looked up as a setting of the prototype and not
  // taken as a removal.
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"{ Override { Nothing=1; } }", "Cannot find property 'Nothing' on Prototype 'Bad'"},
      {"{ Override { CoProtoGlow:Missing=1; } Add CoProtoGlow { } }",
       "Unable to apply override 'CoProtoGlow:Missing'"},
      {"{ Override { CoProtoGlow:Intensity=1; } }", "Unable to apply override 'CoProtoGlow:Intensity'"},
      {"{ Override { NoClass:Level=1; } }", "Unable to apply override 'NoClass:Level'"},
      {"{ Override { Name Level; } }", "Expected 'Key=' in Override body"},
      {"{ Override { CoProtoGlow=; } Add CoProtoGlow { } }",
       "Cannot find property 'CoProtoGlow' on Prototype 'Bad'"},
      {"{ Override { =1; } }", "Expected override property name"},
      {"{ Apply Nobody; }", "Unknown prototype 'Nobody'"},
      {"{ Apply; }", "Expected Prototype name"},
      {"{ Apply Other Add CoProtoGlow { } }", "Expected '{' or ';' after Apply"},
      {"{ Apply Other { Add } }", "Expected 'Override' after Apply"},
      {"{ Apply Other { Override { } Add CoProtoGlow { } } }", "Expected '}' after Apply"},
      {"{ Remove CoProtoGlow { } }", "Expected 'Add' or 'Apply'"},
  };
  // Other has to exist, so that the cases which apply it fail on the syntax after the name and not
  // on an unknown prototype.
  ASSERT_TRUE(Parse("Prototype Other { }"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    log.lines.clear();
    ASSERT_TRUE(Parse(std::string("Prototype Bad ") + c.body)) << log.All();
    ProtoThing thing;
    EXPECT_FALSE(Build("Bad", thing));
    EXPECT_TRUE(log.Has(c.message)) << log.All();
    EXPECT_TRUE(log.Has("Error while parsing prototype Bad")) << log.All();
    // A failed build can leave components behind in the list. They are dropped here so that the
    // next case starts empty.
    ClearCreated();
    // Each case defines Bad anew, which would be refused as a second definition if the old one
    // were still registered.
    UnregisterPrototypeType(Find("Bad"));
  }
}

TEST_F(PrototypeParserTest, ApplyRunsTheAppliedChainAndItsOverrideWorksOnACopy) {
  ASSERT_TRUE(Parse("Prototype GlowBase : BaseEntity { Add CoProtoGlow { Intensity=1; } }\n"
                    "Prototype Glow : GlowBase { Override { RegisterForDebug=0; } }\n"
                    "Prototype Lamp : BaseEntity {\n"
                    "  Add CoProtoLight { }\n"
                    "  Apply Glow { Override { RegisterForDebug=1; CoProtoGlow:Intensity=6; CoProtoLight:Radius=3; } }\n"
                    "  Apply GlowBase;\n"
                    "}\n"));
  ProtoThing thing;
  ASSERT_TRUE(Build("Lamp", thing)) << log.All();
  // The light, the glow of Glow's chain, the glow of GlowBase.
  ASSERT_EQ(created.Count(), 3u);
  // GlowBase creates this glow with 1, and the Override behind Apply Glow then sets 6. The third
  // component comes from the later Apply GlowBase, after that override has run, so it keeps 1.
  EXPECT_EQ(static_cast<ProtoGlow*>(created[1])->Intensity, 6.0f);
  EXPECT_EQ(static_cast<ProtoGlow*>(created[2])->Intensity, 1.0f);
  // The light was added by Lamp itself, before the Apply. An override there may therefore reach
  // components made earlier in the build, not just those of the applied chain.
  EXPECT_EQ(Created<ProtoLight>()->Radius, 3.0f);
  // The override's prototype attributes went to a copy.
  EXPECT_FALSE(static_cast<Prototype*>(Find("Glow"))->RegisterForDebug);
}

TEST_F(PrototypeParserTest, APrototypeThatAppliesItselfFailsInsteadOfRecursing) {
  ASSERT_TRUE(Parse("Prototype Loop { Apply Loop; }\n"
                    "Prototype Ping { }\n"
                    "Prototype Pong : Ping { Apply Ping; }\n"));
  // Applying Ping inside Pong's chain is fine: Ping's own chain has ended.
  ProtoThing thing;
  EXPECT_TRUE(Build("Pong", thing)) << log.All();
  EXPECT_FALSE(Build("Loop", thing));
  EXPECT_TRUE(log.Has("Prototype 'Loop' is already being applied")) << log.All();

  // A cycle through two prototypes, made by redefinition.
  ASSERT_TRUE(Parse("Prototype Ping { Apply Pong; }", true));
  // Ping applies Pong, whose chain begins with its parent Ping, and that one is still being
  // applied. The parser accepts such a cycle, as it does not follow Apply, so the check has to
  // happen during the build.
  EXPECT_FALSE(Build("Ping", thing));
}

// Seven values are read from one block, so each read must use up exactly its own value. If one
// stopped early, as with the junk after Lamp or the nested block, the next key would be wrong.
TEST_F(PrototypeParserTest, ReferencesReadNamesAndInlinePrototypes) {
  ASSERT_TRUE(Parse("Prototype Lamp : BaseEntity { Add CoProtoLight { } }"));
  const char text[] =
      "{ a=Lamp; b=Nobody; c=; d=Prototype : Lamp { Override { ProtoThing:Level=3; } }; e=Prototype : "
      "Nobody { }; f=Lamp junk; g={ x=1; }; }";
  TextInputDataStream stream(text);
  stream.BeginBlock();
  // Must start as null, since reading into a reference releases what it held before.
  RTTIPrototype* refs[7] = {};
  for (RTTIPrototype*& ref : refs) {
    char* key = nullptr;
    ASSERT_TRUE(stream.ReadAllocatedKey(&key));
    // The key was allocated for the caller, which has to free it.
    MemDelete(key);
    ReadPrototypeReference(stream, ref);
  }
  EXPECT_TRUE(stream.IsBlockEnd());
  RTTIPrototype* lamp = Find("Lamp");
  EXPECT_EQ(refs[0], lamp);
  EXPECT_EQ(refs[1], nullptr);
  EXPECT_EQ(refs[2], nullptr);
  ASSERT_NE(refs[3], nullptr);
  EXPECT_EQ(refs[3]->ParentPrototype, lamp);
  // An inline prototype has no name and no type of its own, so it lives only through the reference
  // just read, which is why its count is 1.
  EXPECT_EQ(refs[3]->OwnType, nullptr);
  EXPECT_EQ(refs[3]->RefCount.load(), 1);
  EXPECT_EQ(refs[4], nullptr);
  EXPECT_TRUE(log.Has("Unknown prototype name 'Nobody'")) << log.All();
  EXPECT_EQ(refs[5], lamp);  // what follows the name is skipped with it
  // A block that does not start with 'Prototype' is no reference. It is skipped as a whole and
  // gives null.
  EXPECT_EQ(refs[6], nullptr);

  ProtoThing thing;
  // An inline prototype is applied like a named one: Lamp's body comes first and adds the light,
  // then its own override sets Level to 3.
  EXPECT_TRUE(refs[3]->ApplyChain(&thing, refs[3], created));
  EXPECT_EQ(thing.Level, 3);
  EXPECT_NE(Created<ProtoLight>(), nullptr);

  TextOutputDataStream out;
  // A named prototype is written as its name alone, an anonymous one in full with parent and body.
  // Nothing is put between the two, so the texts run together as 'LampPrototype'.
  WritePrototypeReference(refs[0], out);
  WritePrototypeReference(refs[3], out);
  const std::string written = out.CopyText().CStr();
  EXPECT_EQ(written, "LampPrototype : Lamp{ Override { ProtoThing:Level=3; } };");

  // Reading over a held reference releases it.
  const s32 before = lamp->RefCount.load();
  TextInputDataStream again("Lamp");
  ReadPrototypeReference(again, refs[0]);
  // Reading drops the old reference to Lamp and takes a new one, so the count ends where it began.
  // A missing release would leave it one higher.
  EXPECT_EQ(lamp->RefCount.load(), before);
  // Each entry that is not null holds a reference of its own, also where two of them point to
  // Lamp, so each is released separately.
  for (RTTIPrototype* ref : refs)
    if (ref != nullptr) ref->Release();
}

}  // namespace

namespace {

TEST_F(PrototypeParserTest, ReportsOfAnonymousPrototypesNameTheirNearestNamedAncestor) {
  ASSERT_TRUE(Parse("Prototype Lamp : BaseEntity { }"));
  TextInputDataStream stream("Prototype : Lamp { Apply Nobody; }");
  RTTIPrototype* inline_ = nullptr;
  // The value ends with the text here and not with a semicolon, and still has to be accepted.
  ReadPrototypeReference(stream, inline_);
  ASSERT_NE(inline_, nullptr);
  ProtoThing thing;
  EXPECT_FALSE(inline_->ApplyChain(&thing, inline_, created));
  EXPECT_TRUE(log.Has("Error while parsing anonymous prototype (:Lamp): Unknown prototype 'Nobody'"))
      << log.All();

  // Without a named ancestor the class names it.
  auto* orphan = static_cast<RTTIPrototype*>(Prototype::GetStaticType()->CreateObject());
  const char body[] = "{ Apply Nobody; }";
  // The size of the array includes the closing zero, which is not part of the body and is left out
  // by the - 1.
  StorePrototypeBody(orphan, body, sizeof body - 1, false);
  // The orphan has neither a name nor a parent, so the report can only fall back on its class,
  // Prototype.
  EXPECT_FALSE(orphan->ApplyChain(&thing, orphan, created));
  EXPECT_TRUE(log.Has("Error while parsing anonymous Prototype prototype: Unknown prototype 'Nobody'"))
      << log.All();
  // The test holds the reference to both prototypes, and as neither is registered under a name,
  // nothing else would release them.
  orphan->Release();
  inline_->Release();
}

TEST_F(PrototypeParserTest, DeepNestingIsReportedInsteadOfExhaustingTheStack) {
  std::string text = "Prototype P0 { Add CoProtoGlow { } }\n";
  // Builds a chain in which P299 has 299 ancestors. P100, with 100, has to work while P299 is
  // refused, so the limit on nesting lies somewhere between the two.
  for (int i = 1; i < 300; ++i)
    text += "Prototype P" + std::to_string(i) + " : P" + std::to_string(i - 1) + " { }\n";
  // The parser has to match 5000 nested braces without recursing so deep that the stack runs out,
  // and without calling the file wrong.
  text += "Prototype Braces " + std::string(5000, '{') + std::string(5000, '}') + "\n";
  ASSERT_TRUE(Parse(text)) << log.All();

  ProtoThing thing;
  EXPECT_TRUE(Build("P100", thing)) << log.All();
  ClearCreated();
  EXPECT_FALSE(Build("P299", thing));
  EXPECT_TRUE(log.Has("nests too deep")) << log.All();
  ClearCreated();
  // The build does not descend into the braces. The second one stands where a keyword is due, so
  // it fails there at once.
  EXPECT_FALSE(Build("Braces", thing));
  EXPECT_TRUE(log.Has("Expected 'Add' or 'Apply'")) << log.All();
}

}  // namespace

namespace {

// Found by the fuzz target: a file of no bytes was read up to a zero byte
// that is not there.
TEST_F(PrototypeParserTest, AnEmptyFileIsReadAsNothing) {
  char* unterminated = static_cast<char*>(MemNew(1, kMEMTAG_TitleMisc));
  unterminated[0] = 'P';
  // The buffer holds a 'P' and no closing zero, but the length given is 0. Looking at that byte
  // would turn it into a stray keyword and an error, whereas an empty file has to succeed and
  // define nothing.
  EXPECT_TRUE(ParsePrototypeText(unterminated, 0, defined, false, "empty.proto"));
  EXPECT_EQ(defined.Count(), 0u);
  MemFree(unterminated);
}

}  // namespace
