// The "debug" namespace and its globals in a main state: resource
// attributes by row over a real instance table, loading, saving and the
// walks, clumps, the simulation period, overlays, the log and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/debug/debug_render_list.h"
#include "app/debug/debug_script_bindings.h"
#include "app/developer_console.h"
#include "app/script/script_namespaces.h"
#include "core/log/log.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_output_data_stream.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/environment/co_debug_render.h"
#include "render/environment/debug_shapes.h"
#include "resource/names/rs_file.h"
#include "resource/types/blob.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "tests/app/script/script_test_support.h"

// The values aren't consecutive, so a position used in place of a value would miss
// kDEBUGSHADE_Bright.
enum DebugTestShade : s32 { kDEBUGSHADE_Dim = 0, kDEBUGSHADE_Bright = 4 };
// The ListAttributes test expects this text as the type of Shade.
KW_TYPE_NAME(DebugTestShade, "DebugTestShade");

// A text resource with one attribute of every kind the functions convert.
class DebugTestLamp : public RTTIObject {
public:
  static constexpr const char* kTypeName = "DebugTestLamp";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<DebugTestLamp>(&RTTIObject::GetStaticType, &ClassFactory<DebugTestLamp>,
                                           &DebugTestLamp::GetAttributes, kMEMTAG_GameRsrc);
  }
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return GetStaticType(); }
  DebugTestLamp() { Type = GetStaticType(); }

  bool Lit = false;
  s32 Count = 0;
  u32 Mask = 0;
  f32 Power = 0;
  vec2 Offset;
  vec3 Position;
  Euler Facing;
  Color Tint;
  Name Label;
  String Title;
  DebugTestShade Shade = kDEBUGSHADE_Dim;
  RsRef<Blob> Icon;
  u64 Serial = 0;
};

template <class T>
Attribute* DebugTestMember(Array<Attribute*>& list, s32 offset, const char* name) {
  // The new attribute is handed back so that the caller can add hints to it. GetAttributes checks
  // it for null before doing so.
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

Array<Attribute*>* DebugTestLamp::GetAttributes() {
  // The lambda adds just this class's own members. The list it fills is the one the bindings
  // search by name and ListAttributes prints.
  return ClassAttributeList<DebugTestLamp, RTTIObject>([](Array<Attribute*>& list) {
    using L = DebugTestLamp;
    DebugTestMember<bool>(list, KW_ATTRIBUTE_OFFSET(L, Lit), "Lit");
    DebugTestMember<s32>(list, KW_ATTRIBUTE_OFFSET(L, Count), "Count");
    DebugTestMember<u32>(list, KW_ATTRIBUTE_OFFSET(L, Mask), "Mask");
    // The hint comes out in the metadata as "uihint=slider", which two tests look for.
    if (Attribute* power = DebugTestMember<f32>(list, KW_ATTRIBUTE_OFFSET(L, Power), "Power"))
      power->AppendTypeHint("slider");
    DebugTestMember<vec2>(list, KW_ATTRIBUTE_OFFSET(L, Offset), "Offset");
    DebugTestMember<vec3>(list, KW_ATTRIBUTE_OFFSET(L, Position), "Position");
    DebugTestMember<Euler>(list, KW_ATTRIBUTE_OFFSET(L, Facing), "Facing");
    DebugTestMember<Color>(list, KW_ATTRIBUTE_OFFSET(L, Tint), "Tint");
    DebugTestMember<Name>(list, KW_ATTRIBUTE_OFFSET(L, Label), "Label");
    DebugTestMember<String>(list, KW_ATTRIBUTE_OFFSET(L, Title), "Title");
    DebugTestMember<DebugTestShade>(list, KW_ATTRIBUTE_OFFSET(L, Shade), "Shade");
    DebugTestMember<RsRef<Blob>>(list, KW_ATTRIBUTE_OFFSET(L, Icon), "Icon");
    DebugTestMember<u64>(list, KW_ATTRIBUTE_OFFSET(L, Serial), "Serial");
  });
}

namespace {

// The manager and the descriptor below are globals that outlive a single test, so SetUp has to
// allow for a type that an earlier test already registered.
RsObjectManager<DebugTestLamp> g_debugTestLampManager;
RsTypeDescriptor g_debugTestLampType{"DebugTestLamp", "lamp", "Debug test lamp", 64, kRSC_Game, 0, 0, kRSK_Text,
                                     &g_debugTestLampManager};

// This is registered as the type's writer. WriteObjectText takes a non-const object, hence the
// const_cast. The pointer must be that of an RTTIObject, because a cast from void* can't adjust
// it.
void DebugTestWriteLamp(const void* object, OutputDataStream& stream) {
  WriteObjectText(stream, static_cast<RTTIObject*>(const_cast<void*>(object)));
}

// A one-resource file at a path under the read root.
class DebugTestLampFile : public RsFile {
public:
  explicit DebugTestLampFile(const char* path) { SetPath(path); }
  const char* GetName(u32) override { return "Lamp"; }
  const RsTypeDescriptor* GetDescriptor(u32) override { return &g_debugTestLampType; }
  // With a count of 1 the file takes one row, so the row that AddFile returns is the lamp's, and
  // the index arguments above can be ignored.
  u32 GetCount() override { return 1; }
};

// Tests get a Lua state and a real instance table from the base and put lamps into it with
// AddLamp. They then call the script functions through Results, or through the base's Eval and
// Run.
class DebugBindings : public scripttest::ScriptResourceTest {
protected:
  void SetUp() override {
    ScriptResourceTest::SetUp();
    // Shade is read and written by these names, so both have to be registered before a script uses
    // them.
    EnumRegistry::Register(EnumKeyOf<DebugTestShade>(), "kDEBUGSHADE_Dim", kDEBUGSHADE_Dim);
    EnumRegistry::Register(EnumKeyOf<DebugTestShade>(), "kDEBUGSHADE_Bright", kDEBUGSHADE_Bright);
    // The type keeps its index from the first registration, so this runs once per process although
    // SetUp runs before every test.
    if (g_debugTestLampType.TypeIndex == kRsNoType)
      Rs_DescriptorRegistry::Register(&g_debugTestLampType, &DebugTestLamp::GetAttributes, &DebugTestWriteLamp,
                                      nullptr);
    // The table's shutdown frees every type's extensions.
    if (g_debugTestLampType.ExtensionEntries == nullptr) AddTypeExtensions("lamp", &g_debugTestLampType);
    RegisterScriptNamespaces(state);
  }
  // A loaded lamp in a row of its own file; the row's decimal text.
  std::string AddLamp(const char* path = "Data/Lamp.lamp") {
    // The steps build on each other: the file gives the row, the row gets its type, then the
    // object goes in. The row comes back as text because the script functions take it that way. A
    // second call points `lamp` at the newer object, and the older one stays in its own row.
    lamp = static_cast<DebugTestLamp*>(g_debugTestLampManager.CreateObject(&g_debugTestLampType));
    const u32 row = table->AddFile(1, new DebugTestLampFile(path));
    table->SetRowType(row, g_debugTestLampType.TypeIndex);
    table->InstallObject(row, lamp);
    return std::to_string(row);
  }
  // Runs one call in Lua and joins its results with spaces. No result gives an empty text, while a
  // nil result gives "nil", so the two can be told apart.
  std::string Results(const std::string& call) {
    // select('#', ...) counts nils as well, even at the end, where the length operator could stop
    // short.
    const std::string chunk = "local function pack(...) return {n = select('#', ...), ...} end local r = pack(" +
                              call + ") local out = {} for i = 1, r.n do out[i] = tostring(r[i]) end "
                              "return table.concat(out, ' ')";
    // The stack goes back to this height at the end. The text is copied into `out` before that,
    // because Lua's pointer is good just while the value is on the stack.
    const int top = lua_gettop(state);
    std::string out;
    if (luaL_dostring(state, chunk.c_str()) != 0)
      out = std::string("error: ") + lua_tostring(state, -1);
    else
      out = lua_tostring(state, -1);
    lua_settop(state, top);
    return out;
  }

  DebugTestLamp* lamp = nullptr;
};

TEST_F(DebugBindings, EverySeventyFiveFunctionAndTheGlobalsAreRegistered) {
  // The script counts the listed names that are functions. A missing one lowers the result below
  // 75, but a function added to the namespace and not to this list goes unnoticed.
  EXPECT_EQ(Eval("(function() local n = 0 for _, name in ipairs({"
                 "'TestAssert','TestErrorMessage','DumpContext','DumpComponentAccess','SetTerrainDebugEnabled',"
                 "'SetTerrainUpdateLockEnabled','SetTerrainDebugLevel','CycleTerrainDebugLevel','DRR',"
                 "'ClearWatchedAssets','ReloadRenderAssets','DumpUsedAssets','QueryMemoryStatistics',"
                 "'StopProfiling','AssetInfo','StopProfileCapture','DumpEntityHandles','SetBreakAlloc',"
                 "'WatchAsset','DumpWatchedAllocs','DumpAllocCounts','StartProfileCapture',"
                 "'GetTerrainDebugEnabled','GetTerrainUpdateLockEnabled','StartProfiling',"
                 "'DebugRender_GetGroupEnabled','IsPlayerStuck','DumpJoints','TestSegFault','GetLevelName',"
                 "'Sleep','SetSimulationPeriod','RegisterEntity','DeregisterEntity',"
                 "'DebugEntity_SetGroupEnabled','DebugEntity_GetGroupEnabled','DebugRender_SetGroupEnabled',"
                 "'ComputeMaxHeightAt','GetHeightAt','GetGroundPos','GetMaterial','StartRsLog','StopRsLog',"
                 "'SetAttribute','GetAttribute','ListAttributes','GetAttributeMetadata',"
                 "'GetArrayElementMetadata','LoadResource','SaveResource','GarbageCollect','TestEnt','GCL','SCL',"
                 "'CreateDebugLine','CreateDebugSphere','ClearDebugEntities','ProfileComponentTick','CopyPose',"
                 "'LoadClump','PreloadClump','DeleteClump','AddClumpReference','RemoveClumpReference',"
                 "'LoadTexture','UnloadTexture','IsTextureLoaded','UnloadAssets','PreloadAsset',"
                 "'PreloadAllAssets','MungeAssets','WaitForAllPending','Allocate','FreeWastedMemory',"
                 "'TestEntityHandles'}) do if type(debug[name]) == 'function' then n = n + 1 end end "
                 "return n end)()"),
            "75");
  for (const char* global : {"slomo", "TestTrace", "Trace", "SetOutputLevel", "GenerateMemoryDump"})
    EXPECT_EQ(Eval(std::string("type(") + global + ")"), "function") << global;
  // Both binding tables must report that no entry was left out for lack of room.
  EXPECT_FALSE(g_debugScriptBindings.Overflowed());
  EXPECT_FALSE(g_globalDebugScriptBindings.Overflowed());
  // The standard library's functions stay beside them.
  EXPECT_EQ(Eval("type(debug.traceback)"), "function");
}

TEST_F(DebugBindings, FunctionsWithoutAnEffectAnswerAsDocumented) {
  // An empty text means that the call returned no value, or an empty string. GetHeightAt below
  // does return a value, and it is nil.
  EXPECT_EQ(Results("debug.TestAssert(1, 2)"), "");
  EXPECT_EQ(Results("debug.GetTerrainDebugEnabled()"), "false");
  EXPECT_EQ(Results("debug.StartProfiling('x', 3)"), "false");
  EXPECT_EQ(Results("debug.DebugRender_GetGroupEnabled(2)"), "false");
  EXPECT_EQ(Results("debug.IsPlayerStuck('NoSuchEntity')"), "");
  EXPECT_EQ(Results("debug.GetArrayElementMetadata('1', 'a', 'b')"), "");
  // The position comes back as it was given, as three separate results.
  EXPECT_EQ(Results("debug.GetGroundPos(1, 2, 3)"), "1 2 3");
  EXPECT_EQ(Results("debug.GetHeightAt(1, 2, 3)"), "nil");
  EXPECT_EQ(Results("debug.GetMaterial(1, 2, 3)"), "0");
}

TEST_F(DebugBindings, AttributesReadByRowInEveryConvertedForm) {
  const std::string row = AddLamp();
  lamp->Lit = true;
  lamp->Count = -7;
  lamp->Mask = 9;
  lamp->Power = 2.5f;
  lamp->Offset = vec2(1, 2);
  lamp->Position = vec3(3, 4, 5);
  lamp->Facing = Euler(10, 20, 30);
  lamp->Tint = Color{0.5f, 0.25f, 1.0f, 0.75f};
  lamp->Label = Name::Intern("Porch", kNAME_Copy);
  lamp->Title = String("Front lamp");
  lamp->Shade = kDEBUGSHADE_Bright;
  // This number needs more than 32 bits, so a conversion through a 32-bit integer would change the
  // printed digits.
  lamp->Serial = 12345678901ull;
  // Vectors, angles and colours answer one Lua value per component, so "3 4 5" is three results.
  // An enum answers its registered name. An unknown attribute answers a text and raises no script
  // error.
  struct Case {
    const char* attribute;
    const char* results;
  } cases[] = {
      {"Lit", "true"},          {"Count", "-7"},
      {"Mask", "9"},            {"Power", "2.5"},
      {"Offset", "1 2"},        {"Position", "3 4 5"},
      {"Facing", "10 20 30"},   {"Tint", "0.5 0.25 1 0.75"},
      {"Label", "Porch"},       {"Title", "Front lamp"},
      {"Shade", "kDEBUGSHADE_Bright"}, {"Serial", "12345678901"},
      {"Nope", "Unknown Attribute"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Results("debug.GetAttribute('" + row + "', '" + c.attribute + "')"), c.results) << c.attribute;
}

TEST_F(DebugBindings, RowsOutsideTheTableOrWithoutTypeAreUnknownResources) {
  AddLamp();
  // A number that parses is repeated in the message, as with -5 and 99999. Twenty digits don't
  // fit, 'lamp' isn't a number and {} isn't text, so these three are reported as -1.
  struct Case {
    const char* row;
    const char* answer;
  } cases[] = {
      {"'-5'", "Unknown resource '-5'"},
      {"'99999'", "Unknown resource '99999'"},
      {"'99999999999999999999'", "Unknown resource '-1'"},
      {"'lamp'", "Unknown resource '-1'"},
      {"{}", "Unknown resource '-1'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Results(std::string("debug.GetAttribute(") + c.row + ", 'Count')"), c.answer) << c.row;
    // SetAttribute has no results on success, so this message is how a script learns that the row
    // was wrong.
    EXPECT_EQ(Results(std::string("debug.SetAttribute(") + c.row + ", 'Count', 1)"), c.answer) << c.row;
    EXPECT_EQ(Results(std::string("debug.ListAttributes(") + c.row + ")"), "") << c.row;
    // Saving reports failure as 0, where the attribute functions use a message.
    EXPECT_EQ(Results(std::string("debug.SaveResource(") + c.row + ")"), "0") << c.row;
  }
}

TEST_F(DebugBindings, AttributesAreSetFromArgumentsOfTheirType) {
  const std::string row = AddLamp();
  const std::string set = "debug.SetAttribute('" + row + "', ";
  // An empty result doesn't prove the value was set, since rejected arguments give the same. The
  // fields are therefore checked below.
  ASSERT_EQ(Results(set + "'Lit', true)"), "");
  // The fraction is cut off towards zero: -12.9 becomes -12.
  ASSERT_EQ(Results(set + "'Count', -12.9)"), "");
  // 1e20 is beyond 32 bits and is held at the largest value, 0xFFFFFFFF.
  ASSERT_EQ(Results(set + "'Mask', 1e20)"), "");
  ASSERT_EQ(Results(set + "'Power', 0.5)"), "");
  ASSERT_EQ(Results(set + "'Offset', 6, 7)"), "");
  ASSERT_EQ(Results(set + "'Position', 1, 2, 3)"), "");
  ASSERT_EQ(Results(set + "'Facing', 90, 0, 45)"), "");
  ASSERT_EQ(Results(set + "'Tint', 1, 0, 0, 1)"), "");
  ASSERT_EQ(Results(set + "'Label', 'Gate')"), "");
  ASSERT_EQ(Results(set + "'Title', 'Back lamp')"), "");
  ASSERT_EQ(Results(set + "'Shade', 'kDEBUGSHADE_Bright')"), "");
  // The 64-bit value is passed as text. A Lua number that is a double holds whole numbers exactly
  // just up to 2^53.
  ASSERT_EQ(Results(set + "'Serial', '42')"), "");
  EXPECT_TRUE(lamp->Lit);
  EXPECT_EQ(lamp->Count, -12);
  EXPECT_EQ(lamp->Mask, 0xFFFFFFFFu);
  EXPECT_EQ(lamp->Power, 0.5f);
  // Checking a later component shows that the arguments after the first were used too.
  EXPECT_EQ(lamp->Offset.y, 7.0f);
  EXPECT_EQ(lamp->Position.z, 3.0f);
  EXPECT_EQ(lamp->Facing.z, 45.0f);
  EXPECT_EQ(lamp->Tint.r, 1.0f);
  EXPECT_STREQ(lamp->Label.Text(), "Gate");
  EXPECT_STREQ(lamp->Title.CStr(), "Back lamp");
  EXPECT_EQ(lamp->Shade, kDEBUGSHADE_Bright);
  EXPECT_EQ(lamp->Serial, 42u);
  // A constant names an enum value too.
  lua_pushlightuserdata(state, reinterpret_cast<void*>(uintptr_t(kDEBUGSHADE_Dim)));
  lua_setglobal(state, "DIM");
  ASSERT_EQ(Results(set + "'Shade', DIM)"), "");
  EXPECT_EQ(lamp->Shade, kDEBUGSHADE_Dim);
}

TEST_F(DebugBindings, ArgumentsOfTheWrongTypeOrUnknownNamesSetNothing) {
  const std::string row = AddLamp();
  // Count and Shade start away from their defaults, so a failed call that reset them to 0 would be
  // noticed.
  lamp->Count = 3;
  lamp->Shade = kDEBUGSHADE_Bright;
  const std::string set = "debug.SetAttribute('" + row + "', ";
  // No conversion is attempted between kinds: 1 isn't a bool for Lit, 5 isn't a text for Title,
  // and a plain 17 isn't a value for Shade. A mistyped component in the middle leaves Position.y
  // at 0.
  for (const char* call : {"'Count', 'ten')", "'Lit', 1)", "'Position', 1, 'x', 3)", "'Title', 5)",
                           "'Shade', 'kNOPE')", "'Shade', 17)", "'Nope', 1)"})
    EXPECT_EQ(Results(set + call), "") << call;
  EXPECT_EQ(lamp->Count, 3);
  EXPECT_FALSE(lamp->Lit);
  EXPECT_EQ(lamp->Position.y, 0.0f);
  EXPECT_EQ(lamp->Shade, kDEBUGSHADE_Bright);
}

TEST_F(DebugBindings, ListAttributesJoinsNameTypeAndMetadataWithControlBytes) {
  const std::string row = AddLamp();
  const std::string list = Eval("debug.ListAttributes('" + row + "')");
  String extensions;
  // The expected extensions come from the registry itself, so the test holds whichever ones the
  // type has.
  GetTypeExtensions(extensions, RsTypeOf<Blob>::Descriptor());
  // The literal is split because a hex escape takes in every hex digit that follows: "\x01float"
  // would read the f as part of the number. The same goes for the d, e and D after the other
  // escapes.
  EXPECT_NE(list.find(std::string("Power\x01") + "float\x01" + "uihint=slider\x02"), std::string::npos);
  EXPECT_NE(list.find(std::string("Shade\x01") + "DebugTestShade\x01" + "enumValues="), std::string::npos);
  EXPECT_NE(list.find(std::string("Icon\x01") + "class RsRef<class Blob>\x01" + "extensions=" + extensions.CStr() +
                      "\x02"),
            std::string::npos);
  // Count has no metadata, yet the byte after its type is still there, so an entry has the same
  // three parts either way.
  EXPECT_NE(list.find(std::string("Count\x01int\x01")), std::string::npos);
  // One entry per attribute, separated by 0x03.
  size_t separators = 0;
  for (char c : list) separators += c == '\x03' ? 1 : 0;
  // The bytes stand between entries with none after the last, so their number is one less than the
  // attributes.
  EXPECT_EQ(separators, DebugTestLamp::GetAttributes()->Count() - 1);
  // This is the third part of the Power entry alone, with its closing 0x02. An unknown attribute
  // gives an empty text.
  EXPECT_EQ(Eval("debug.GetAttributeMetadata('" + row + "', 'Power')"), "uihint=slider\x02");
  EXPECT_EQ(Eval("debug.GetAttributeMetadata('" + row + "', 'Nope')"), "");
  EXPECT_EQ(Eval("debug.ListAttributes('-1')"), "");
}

TEST_F(DebugBindings, TheDeveloperConsoleReachesDebugAndGame) {
  const std::string row = AddLamp();
  // The console shares the test's Lua state, so it sees the namespaces that SetUp registered.
  DeveloperConsole console(state);
  console.RunCommand(("debug.ListAttributes('" + row + "')").c_str(), -1);
  console.RunCommand("type(game.SetStat), type(debug.LoadResource)", -1);
  DeveloperConsole::Line lines[DeveloperConsole::kMaxLines];
  // Two commands leave two lines, one for the results of each.
  ASSERT_EQ(console.CopyLines(lines, DeveloperConsole::kMaxLines), 2);
  EXPECT_EQ(std::string(lines[0].text).rfind("> ", 0), 0u);
  // The control bytes reach the console line unchanged.
  EXPECT_NE(std::string(lines[0].text).find("Count\x01int\x01"), std::string::npos);
  // Several results of one command share a line, joined by a comma and a space.
  EXPECT_STREQ(lines[1].text, "> function, function");
}

TEST_F(DebugBindings, LoadResourceAnswersTheRowMinusOneOrZero) {
  MountBlobPack("Debug.~p", {{"Scripts/Hello", "return 1"}});
  const s32 handle = ResolveBlobId("Scripts/Hello");
  ASSERT_GE(handle, 0);
  const std::string row = Eval("debug.LoadResource('Scripts/Hello', 'Blob')");
  // The row is the handle without its low four bits: handle 37 would be row 2, since 37 >> 4 is 2.
  ASSERT_EQ(row, std::to_string(handle >> 4));
  // The row number alone would not show that anything was loaded, so the table is asked for the
  // object.
  EXPECT_NE(table->GetLoadedObject(u32(handle >> 4)), nullptr);
  // -1 means that the type is known but no such resource exists; 0 means that no type could be
  // found. Without a type argument the extension decides: .lamp is registered and gives -1,
  // .nothing gives 0. In 'Lamps.dir/Far' the dot belongs to the folder, so there is no extension.
  // The fourfold backslashes reach the function as single ones.
  struct Case {
    const char* call;
    const char* answer;
  } cases[] = {
      {"debug.LoadResource('Scripts/Missing', 'Blob')", "-1"},
      {"debug.LoadResource('', 'Blob')", "-1"},
      // A name that climbs out of the data folders reaches no file.
      {"debug.LoadResource('../../etc/passwd', 'Blob')", "-1"},
      {"debug.LoadResource('Scripts\\\\..\\\\..\\\\..\\\\etc/passwd', 'Blob')", "-1"},
      {"debug.LoadResource('Lamps/Far.lamp')", "-1"},
      {"debug.LoadResource('Scripts/Hello', 'NoSuchType')", "0"},
      {"debug.LoadResource('Lamps/Far.nothing')", "0"},
      {"debug.LoadResource('Lamps.dir/Far')", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.call), c.answer) << c.call;
}

TEST_F(DebugBindings, SaveResourceWritesTheObjectOverItsOwnExistingFile) {
  // The old content is longer than the new, so a save that didn't cut the file would leave a tail
  // and fail the comparison below.
  PutFile("Data/Lamp.lamp", "old text that is longer than what is written over it .........................");
  const std::string row = AddLamp();
  // A value other than the default shows that the file holds this object's state.
  lamp->Count = 31;
  EXPECT_EQ(Eval("debug.SaveResource('" + row + "')"), "1");
  TextOutputDataStream expected;
  // The saved file is in the pretty form, so the expected text must be produced with the same
  // setting.
  expected.Pretty = true;
  WriteObjectText(expected, lamp);
  EXPECT_EQ(ReadBack("Data/Lamp.lamp"), expected.CopyText().CStr());
  // A missing file is not created.
  const std::string other = AddLamp("Data/Missing.lamp");
  // The row and its object are valid here, so the missing file is what makes the save answer 0.
  EXPECT_EQ(Eval("debug.SaveResource('" + other + "')"), "0");
  EXPECT_FALSE(Exists("Data/Missing.lamp"));
}

TEST_F(DebugBindings, WalksCountWhatTheyVisit) {
  MountBlobPack("Walk.~p", {{"Scripts/A", "a"}, {"Scripts/B", "b"}});
  // Counts the table's blob rows. The answers below can be read as "these two scripts" just as
  // long as the table has no other blob, which the assertion after it makes sure of.
  const u32 blobs = [&] {
    u32 n = 0;
    for (u32 row = 0; row < table->GetRowCount(); ++row) n += table->GetRowDescriptor(row) == RsTypeOf<Blob>::Descriptor();
    return n;
  }();
  ASSERT_EQ(blobs, 2u);
  EXPECT_EQ(Eval("debug.PreloadAsset('Blob')"), "2");
  // An unknown type name matches nothing here. UnloadAssets treats such a name differently, as its
  // last call in this test shows.
  EXPECT_EQ(Eval("debug.PreloadAsset('Nothing')"), "0");
  EXPECT_EQ(Eval("debug.PreloadAsset(nil, 0)"), "0");
  // Lets the preloads finish, so that none is still under way when the unloading below is counted.
  ASSERT_EQ(Run("debug.WaitForAllPending(true)"), "");
  EXPECT_EQ(Eval("debug.MungeAssets('Blob')"), "0");
  // Blobs are unloadable: the unpinned one goes, the pinned one is not
  // even counted.
  const u32 a = u32(std::stoul(Eval("debug.LoadResource('Scripts/A', 'Blob')")));
  const u32 b = u32(std::stoul(Eval("debug.LoadResource('Scripts/B', 'Blob')")));
  table->Pin(a);
  EXPECT_EQ(Eval("debug.UnloadAssets('Blob')"), "1");
  EXPECT_NE(table->GetLoadedObject(a), nullptr);
  EXPECT_EQ(table->GetLoadedObject(b), nullptr);
  // A type without the flag is counted and left alone; a name that is no
  // type walks every type.
  const u32 lampRow = u32(std::stoul(AddLamp()));
  EXPECT_EQ(Eval("debug.UnloadAssets('DebugTestLamp')"), "1");
  EXPECT_NE(table->GetLoadedObject(lampRow), nullptr);
  // An unknown name raises the count above the single lamp of the previous call, because the walk
  // is no longer held to one type.
  EXPECT_EQ(Eval("debug.UnloadAssets('NoSuchType')"), "2");
  // Gives back the pin taken above, so that the row isn't left held when the table is shut down.
  table->Unlock(a, RsTypeOf<Blob>::Descriptor());
}

TEST_F(DebugBindings, ClumpFunctionsActOnlyOnClumpsLoadClumpMade) {
  // Pointers the script did not get from LoadClump are ignored.
  int notAClump = 0;
  // The address is a valid one but belongs to a plain int. If a function took it for a clump and
  // changed it, the check for 0 below could show that.
  lua_pushlightuserdata(state, &notAClump);
  lua_setglobal(state, "FAKE");
  for (const char* call : {"debug.PreloadClump(FAKE)", "debug.AddClumpReference(FAKE)",
                           "debug.RemoveClumpReference(FAKE)", "debug.DeleteClump(FAKE)", "debug.DeleteClump(1)"})
    EXPECT_EQ(Run(call), "") << call;
  EXPECT_EQ(notAClump, 0);
  // An unknown name gives no result at all; a nil would have shown up as "nil".
  EXPECT_EQ(Results("debug.LoadClump('NoSuchClump')"), "");
}

TEST_F(DebugBindings, AllocateKeepsKilobyteBlocksOrOneBlockUntilFreed) {
  // The blocks are kept outside the Lua state, so some could remain from earlier. The totals below
  // need to start from zero.
  ASSERT_EQ(Run("debug.FreeWastedMemory()"), "");
  // The totals add up from case to case, so the order matters. Allocate(4) makes four blocks of
  // 1024 bytes. With true it makes one block of 4096, for 5 blocks and 8192 bytes. Zero, negative
  // and huge sizes and 0/0, which is NaN in Lua, add nothing.
  struct Case {
    const char* call;
    u32 blocks;
    u64 bytes;
  } cases[] = {
      {"debug.Allocate(4)", 4, 4096},
      {"debug.Allocate(4, true)", 5, 8192},
      {"debug.Allocate(0)", 5, 8192},
      {"debug.Allocate(-3)", 5, 8192},
      {"debug.Allocate(1e30)", 5, 8192},
      {"debug.Allocate(0/0)", 5, 8192},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.call), "");
    EXPECT_EQ(GetDebugMemoryBlockCount(), c.blocks) << c.call;
    EXPECT_EQ(GetDebugMemoryBytes(), c.bytes) << c.call;
  }
  ASSERT_EQ(Run("debug.FreeWastedMemory()"), "");
  EXPECT_EQ(GetDebugMemoryBlockCount(), 0u);
}

TEST_F(DebugBindings, TraceWritesTextsAsTheyAreToTheirChannelAndLevel) {
  LogCapture capture;
  const int lua = Log::GetLevel(kLOGCHAN_Lua);
  const int zero = Log::GetLevel(kLOGCHAN_0);
  // At level 2 the plain traces and the error get through while TL_Spam is held back. Both
  // channels are set because Trace and TestTrace don't share one.
  Log::SetLevel(kLOGCHAN_Lua, 2);
  Log::SetLevel(kLOGCHAN_0, 2);
  // The text contains format directives but no arguments go with it. It has to come out letter for
  // letter, since formatting it would read arguments that don't exist.
  ASSERT_EQ(Run("Trace('boot %s %d step')"), "");
  ASSERT_EQ(Run("TestTrace('format %s %n kept')"), "");
  ASSERT_EQ(Run("Trace(TT_Lua, TL_Spam, 'too verbose')"), "");
  ASSERT_EQ(Run("Trace(TT_Lua, TL_Error, 'an error')"), "");
  // Levels belong to the process, so the old ones are put back for the tests that follow.
  Log::SetLevel(kLOGCHAN_Lua, lua);
  Log::SetLevel(kLOGCHAN_0, zero);
  EXPECT_EQ(capture.CountContaining("Lua: boot %s %d step"), 1);
  EXPECT_EQ(capture.CountContaining("format %s %n kept"), 1);
  EXPECT_EQ(capture.CountContaining("too verbose"), 0);
  EXPECT_EQ(capture.CountContaining("an error"), 1);
}

TEST_F(DebugBindings, SetOutputLevelTwentyEightSetsChannelsTwoToTwentySeven) {
  // The calls below change many channels at once, so the levels of all of them are saved here and
  // restored at the end.
  int saved[kLOGCHAN_Count];
  for (int i = 0; i < kLOGCHAN_Count; ++i) saved[i] = Log::GetLevel(i);
  ASSERT_EQ(Run("SetOutputLevel(TT_All, TL_Error)"), "");
  // The loop starts at 2 because TT_All leaves the first two channels alone. Channel 0 is then
  // compared with its saved level.
  for (int i = 2; i < kLOGCHAN_Count; ++i) EXPECT_EQ(Log::GetLevel(i), 0) << i;
  EXPECT_EQ(Log::GetLevel(0), saved[0]);
  // TT_Physics is channel 7 and takes level 3. The numbers 0 and 29 name no channel that can be
  // set, so those calls change nothing and raise no error.
  ASSERT_EQ(Run("SetOutputLevel(TT_Physics, 3) SetOutputLevel(0, 4) SetOutputLevel(29, 4)"), "");
  EXPECT_EQ(Log::GetLevel(7), 3);
  EXPECT_EQ(Log::GetLevel(0), saved[0]);
  for (int i = 0; i < kLOGCHAN_Count; ++i) Log::SetLevel(i, saved[i]);
}

TEST_F(DebugBindings, RenderGroupMaskAndProfiledComponentAreKept) {
  ASSERT_EQ(Run("debug.DebugRender_SetGroupEnabled(RG_Camera, true) debug.DebugRender_SetGroupEnabled(3, true)"
                " debug.DebugRender_SetGroupEnabled(3, false) debug.DebugRender_SetGroupEnabled(99, true)"),
            "");
  // RG_Camera is bit 20. The test masks out the other bits, as they may have been set elsewhere.
  // Group 99 has no bit in a 32-bit mask; where shifts wrap at 32 it would land on 99 - 96 = 3,
  // and bit 3 is checked to be clear.
  EXPECT_EQ(GetDebugRenderGroupMask() & ((1u << 20) | (1u << 3)), 1u << 20);
  // The mask outlives the Lua state, so the bit is cleared again for later tests.
  ASSERT_EQ(Run("debug.DebugRender_SetGroupEnabled(RG_Camera, false)"), "");
  ASSERT_EQ(Run("debug.ProfileComponentTick('CoScript')"), "");
  EXPECT_STREQ(GetProfiledComponentName(), "CoScript");
}

// --- over a simulation -------------------------------------------------------------

int g_debugSimTestMade = 0;
EntityDebugRenderInfo* DebugSimTestMake() {
  ++g_debugSimTestMade;
  return MakeLVDebugRenderInfo();
}

// This fixture uses the base without a resource table and adds worlds of several types, since
// these functions act on entities and simulation steps.
class DebugSimulationBindings : public scripttest::ScriptStateTest {
protected:
  void SetUp() override {
    ScriptStateTest::SetUp();
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    // The period test addresses worlds by number and the shape test needs the debug world, so one
    // world alone would not do.
    for (WorldType type : {WORLD_Game, WORLD_FX, WORLD_Debug, WORLD_Anvilworks}) manager.AddWorld(new SimWorld(type));
    SimulationManager::SetGlobal(&manager);
    DebugRenderList::Get().SetMakeFunction(&DebugSimTestMake);
    g_debugSimTestMade = 0;
    RegisterScriptNamespaces(state);
  }
  void TearDown() override {
    ScriptStateTest::TearDown();
    // The shapes are entities of the debug world, so they are cleared while that world still
    // exists. The overlays, which refer to entities, go next, and the manager shuts down after
    // both.
    ClearDebugEntities();
    DebugRenderList::Get().Clear();
    DebugRenderList::Get().SetMakeFunction(nullptr);
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  SimulationManager manager;
};

TEST_F(DebugSimulationBindings, SimulationPeriodIsClampedAndSetWithItsInverse) {
  // The period is held between 0.0005 and 1 second: 0 is raised to the lower limit and 5 cut to
  // the upper one. NaN also ends at 0.0005. The second argument picks the world, which is 0 when
  // left out.
  struct Case {
    const char* call;
    s32 world;
    f32 period;
  } cases[] = {
      {"debug.SetSimulationPeriod(0)", 0, 0.0005f},   {"debug.SetSimulationPeriod(5)", 0, 1.0f},
      {"debug.SetSimulationPeriod(0.1, 2)", 2, 0.1f}, {"debug.SetSimulationPeriod(0/0)", 0, 0.0005f},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.call), "");
    SimWorld* world = manager.GetWorld(c.world);
    EXPECT_FLOAT_EQ(world->GetStepLength(), c.period) << c.call;
    // Both values are stored in the world, so they must change together: a period of 0.1 goes with
    // 10 steps per second.
    EXPECT_FLOAT_EQ(world->GetStepsPerSecond(), 1.0f / c.period) << c.call;
  }
  // There is no world 9 or -1. Such calls are ignored and raise no script error.
  EXPECT_EQ(Run("debug.SetSimulationPeriod(0.2, 9) debug.SetSimulationPeriod(0.2, -1)"), "");
}

TEST_F(DebugSimulationBindings, RegisteredEntitiesGetForcedOverlays) {
  Entity* hero = Entity::Create(Name::Intern("HeroProto", kNAME_Copy), manager.GetWorld(WORLD_Game),
                                GetKnownDomain(kKD_Player));
  hero->SetName(Name::Intern("Hero", kNAME_Copy));
  // The entity is looked up by its own name, not by the prototype's. No entity is called 'Nobody',
  // so the second call adds nothing and the count is 1.
  ASSERT_EQ(Run("debug.RegisterEntity('Hero') debug.RegisterEntity('Nobody')"), "");
  DebugRenderList& list = DebugRenderList::Get();
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_TRUE(list.At(0)->forced);
  ASSERT_EQ(Run("debug.DeregisterEntity('Hero')"), "");
  // Deregistering empties the slot but keeps it in the list, so At(0) can still be read.
  EXPECT_EQ(list.At(0)->entity.Get(), nullptr);
  ASSERT_EQ(Run("debug.DebugEntity_SetGroupEnabled(EG_Misc, true)"), "");
  // EG_Misc and the number 6 name the same group, as switching it on by name and asking by number
  // shows.
  EXPECT_EQ(Eval("debug.DebugEntity_GetGroupEnabled(6)"), "true");
  EXPECT_EQ(Eval("debug.DebugEntity_GetGroupEnabled(5)"), "false");
  // This fixture's TearDown doesn't switch groups off, so the test does it itself.
  ASSERT_EQ(Run("debug.DebugEntity_SetGroupEnabled(EG_Misc, false)"), "");
}

TEST_F(DebugSimulationBindings, DebugShapesAreEntitiesOfTheDebugWorldUntilCleared) {
  // The shape is handed to the script as a userdata. The rejected calls below return no value at
  // all, which select('#') reports as 0.
  EXPECT_EQ(Eval("type(debug.CreateDebugLine(0, 0, 0, 1, 2, 3))"), "userdata");
  EXPECT_EQ(Eval("type(debug.CreateDebugSphere(1, 1, 1, 2, 0.5, 0.5, 0.5, 0.25))"), "userdata");
  // Wrong counts and mistyped arguments make nothing.
  for (const char* call : {"debug.CreateDebugLine(0, 0, 0, 1, 2)", "debug.CreateDebugLine(0, 0, 0, 1, 2, 'x')",
                           "debug.CreateDebugLine(0, 0, 0, 1, 2, 3, {}, 1, 1)", "debug.CreateDebugSphere(1, 1)",
                           "debug.CreateDebugSphere(1, 1, 1, 2, 1)", "debug.CreateDebugSphere(1, nil, 1)"})
    EXPECT_EQ(Eval(std::string("select('#', ") + call + ")"), "0") << call;
  // Shapes are listed in the order they were made, so the line is first. A count of 2 also shows
  // that the rejected calls left no entity behind.
  Array<EntityRef>& list = GetDebugEntities();
  ASSERT_EQ(list.Count(), 2u);
  Entity* line = list[0].Get();
  Entity* sphere = list[1].Get();
  ASSERT_NE(line, nullptr);
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(line->GetWorld(), manager.GetWorld(WORLD_Debug));
  auto* lineShape = line->GetComponent<CoDebugRender>();
  auto* sphereShape = sphere->GetComponent<CoDebugRender>();
  ASSERT_NE(lineShape, nullptr);
  ASSERT_NE(sphereShape, nullptr);
  EXPECT_EQ(lineShape->renderType, RT_Line);
  EXPECT_EQ(lineShape->LineEnd.z, 3.0f);
  // The line was made without a colour and gets full alpha. The sphere's last argument was its
  // alpha of 0.25, and the fourth its radius of 2.
  EXPECT_EQ(lineShape->GetAlpha(), 1.0f);
  EXPECT_EQ(sphereShape->GetAlpha(), 0.25f);
  EXPECT_EQ(sphereShape->Radius, 2.0f);
  ASSERT_EQ(Run("debug.ClearDebugEntities()"), "");
  EXPECT_EQ(GetDebugEntities().Count(), 0u);
  // Clearing empties the list at once but just queues the entities for deletion, so this pointer
  // can still be used until the world flushes.
  EXPECT_TRUE(line->IsDeleteQueued());
}

TEST_F(DebugSimulationBindings, TestEntAndGarbageCollectDeleteTheTestEntity) {
  // The count is taken first because the test compares the difference, whatever the world had
  // queued before.
  const u32 before = manager.GetWorld(WORLD_Game)->GetPendingDeletions().Count();
  ASSERT_EQ(Run("debug.TestEnt()"), "");
  // TestEnt leaves one more entity waiting for deletion. GarbageCollect then flushes the queue,
  // which brings the count to 0.
  EXPECT_EQ(manager.GetWorld(WORLD_Game)->GetPendingDeletions().Count(), before + 1);
  ASSERT_EQ(Run("debug.GarbageCollect()"), "");
  EXPECT_EQ(manager.GetWorld(WORLD_Game)->GetPendingDeletions().Count(), 0u);
}

}  // namespace
