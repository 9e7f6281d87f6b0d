// The visual-type table: its text, the keys it derives, the level-of-
// detail choice and the frame switches around it.
#include "render/scene/visual_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "render/scene/frame/mesh_culling.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/render_options.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

// Builds visual-type tables from text or in memory, and checks what loading derives from them and
// which level of detail they choose. This helper wraps a body in the type's outer braces, parses
// it through the type descriptor and can report whether errors occurred; TextOf goes the other
// way. WithThresholds skips the text, so it calls PostLoad itself to derive the fixed-point keys.
// The level tests turn projected size and distance into the same kind of key with ToFixedKey, then
// hand them to SelectLOD, or to ChooseLOD on a mesh instance, which also weighs the frame's
// switches.
VisualTypeDefinitions Read(const std::string& body, bool* errors = nullptr) {
  RegisterVisualTypeDefinitionsType();
  VisualTypeDefinitions table;
  // The reader takes the address of a pointer to the object; pointing it at the local table makes
  // it fill that one in place.
  void* target = &table;
  const std::string text = "VisualTypeDefinitions{" + body + "}";
  TextInputDataStream in(text.c_str(), text.size());
  VisualTypeDefinitionsDescriptor()->ReadText(&target, in);
  if (errors != nullptr) *errors = in.HasErrors();
  return table;
}

// Registers the type first, as Read does, so a test can write a table without having read one.
std::string TextOf(const VisualTypeDefinitions& table) {
  RegisterVisualTypeDefinitionsType();
  TextOutputDataStream out;
  VisualTypeDefinitionsDescriptor()->WriteText(&table, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

// A table whose every row has these thresholds, keys derived.
VisualTypeDefinitions WithThresholds(const f32 (&diagonal)[4], const f32 (&distance)[4]) {
  VisualTypeDefinitions table;
  for (VisualTypeDefinition& row : table.VisualTypeDefs)
    for (int k = 0; k < 4; ++k) {
      row.DiagonalLODThresholds[k] = diagonal[k];
      row.DistanceLODThresholds[k] = distance[k];
    }
  // Level selection works on the derived keys, so thresholds set by hand have no effect until this
  // has run.
  table.PostLoad();
  return table;
}

TEST(VisualTypeText, KeyedRowsFillTheirEnumeratorsRowAndLeaveTheRestDefault) {
  const VisualTypeDefinitions table = Read(
      "VisualTypeDefs={kVT_SetDressingHumanScale=VisualTypeDefinition{DistanceLODThresholds=[1,2,3,4];};"
      "kVT_Character=VisualTypeDefinition{LODThresholds=[0.5,0.25,0.1,0.05];DiagonalCullingRange=<0.01,0.02>;};};");
  const VisualTypeDefinition& human = table.VisualTypeDefs[12];
  EXPECT_EQ(human.DistanceLODThresholds[3], 4.0f);
  // Keys have 14 fractional bits, so 2.0 becomes 32768. The fraction left over is cut off: 0.05 *
  // 16384 is 819.2 and gives 819.
  EXPECT_EQ(human.distanceKeys[1], 2 * 16384) << "keys are derived after loading";
  const VisualTypeDefinition& character = table.VisualTypeDefs[kVT_Character];
  EXPECT_EQ(character.DiagonalLODThresholds[0], 0.5f) << "LODThresholds reads into the diagonal thresholds";
  EXPECT_EQ(character.diagonalKeys[3], s64(0.05f * 16384.0f));
  EXPECT_EQ(character.DiagonalCullingRange.y, 0.02f);
  const VisualTypeDefinition& untouched = table.VisualTypeDefs[kVT_Vista];
  EXPECT_EQ(untouched.DistanceCullingRange.x, 10000.0f);
  EXPECT_EQ(untouched.DistanceLODThresholds[0], kLargestFloat) << "no distance coarsening unless named";
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(untouched.DiagonalLODThresholds[k], 1.0f) << "thresholds below 0.00001 become 1";
}

TEST(VisualTypeText, WritesOnlyTheDiagonalNameAndReadsBackTheSame) {
  VisualTypeDefinitions table;
  table.VisualTypeDefs[3].DiagonalLODThresholds[1] = 0.25f;
  table.VisualTypeDefs[3].DistanceShaderLODRange = vec2(5, 6);
  table.VisualTypeDefs[13].DistanceLODThresholds[2] = 700.0f;
  const std::string text = TextOf(table);
  EXPECT_EQ(text.find("LODThresholds=", 0) != std::string::npos, true);
  size_t at = 0;
  // The shorter name is also the tail of both longer ones, so each match is judged by the eight
  // characters before it; "Diagonal" and "Distance" are both that long. The assertion on the
  // position keeps the subtraction from wrapping below zero.
  while ((at = text.find("LODThresholds=", at)) != std::string::npos) {
    ASSERT_GT(at, 8u);
    EXPECT_TRUE(text.compare(at - 8, 8, "Diagonal") == 0 || text.compare(at - 8, 8, "Distance") == 0)
        << "the older name is never written";
    ++at;
  }
  VisualTypeDefinitions back;
  void* target = &back;
  TextInputDataStream in(text.c_str(), text.size());
  VisualTypeDefinitionsDescriptor()->ReadText(&target, in);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(back.VisualTypeDefs[3].DiagonalLODThresholds[1], 0.25f);
  EXPECT_EQ(back.VisualTypeDefs[3].DistanceShaderLODRange.y, 6.0f);
  EXPECT_EQ(back.VisualTypeDefs[13].DistanceLODThresholds[2], 700.0f);
}

TEST(VisualTypeText, TheSampleTableNamesEveryRow) {
  const std::string path = std::string(KW_DATA_FOLDER) + "/PackSources/base/renderer/visual_types.VsTyp";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string prefix = "VisualTypeDefinitions{";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  // Starts as true, so the check below passes only if Read really stores a result.
  bool errors = true;
  // Read adds the outer name and braces itself, so they are cut off here. Searching for the last
  // brace also drops whatever follows it, such as a final newline.
  const VisualTypeDefinitions table = Read(text.substr(prefix.size(), text.rfind('}') - prefix.size()), &errors);
  EXPECT_FALSE(errors);
  const VisualTypeDefinitions defaults;
  for (s32 i = 0; i < kVT_Count; ++i) {
    // A row missing from the file would keep the default start of 10000, so this relies on the
    // sample using another value in each row. Such a row would also fail the next check: its
    // default thresholds are equal, and so are their keys.
    EXPECT_NE(table.VisualTypeDefs[i].DistanceCullingRange.x, defaults.VisualTypeDefs[i].DistanceCullingRange.x)
        << "row " << i << " is named";
    EXPECT_LT(table.VisualTypeDefs[i].distanceKeys[0], table.VisualTypeDefs[i].distanceKeys[3]) << i;
  }
}

TEST(VisualTypeText, TheSampleTableDrawsACharacterAtItsNearLevelAtSixMetres) {
  const std::string path = std::string(KW_DATA_FOLDER) + "/PackSources/base/renderer/visual_types.VsTyp";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string prefix = "VisualTypeDefinitions{";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  const VisualTypeDefinitions table = Read(text.substr(prefix.size(), text.rfind('}') - prefix.size()));
  // A 1.8 m character (bounding radius 0.9) through the game camera's
  // 50-degree lens at 16:9 (size factor 1.05): near at the camera's six
  // metres and wherever a companion strays on the street (its skeleton
  // animates at the level its mesh is drawn at), coarser far beyond.
  struct Case {
    f32 distance;
    s32 level;
  };
  for (const Case& c : {Case{6.0f, 0}, Case{12.0f, 0}, Case{60.0f, 0}, Case{100.0f, 2}}) {
    // Size and distance both follow from the one distance, as in a real frame, so either kind of
    // threshold can be what coarsens the level.
    const f32 share = ScreenDiagonalFraction(c.distance, 0.9f, 1.05f);
    EXPECT_EQ(table.SelectLOD(kVT_Character, ToFixedKey(share), ToFixedKey(c.distance)), c.level) << c.distance;
  }
}

TEST(VisualTypeText, SurplusPositionalRowsLandInTheLastRow) {
  std::string rows;
  // Sixteen rows go into a table of fourteen. Rows 13, 14 and 15 of the text are written to index
  // 13 in turn, and the last one, with 15, remains.
  for (int i = 0; i < 16; ++i)
    rows += "VisualTypeDefinition{DistanceCullingRange=<" + std::to_string(i) + ",100>;},";
  const VisualTypeDefinitions table = Read("VisualTypeDefs=[" + rows + "];");
  EXPECT_EQ(table.VisualTypeDefs[0].DistanceCullingRange.x, 0.0f);
  EXPECT_EQ(table.VisualTypeDefs[12].DistanceCullingRange.x, 12.0f);
  EXPECT_EQ(table.VisualTypeDefs[13].DistanceCullingRange.x, 15.0f);
}

TEST(VisualTypeText, BadRowNamesAndNonListsAreReported) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The enumerator for "invalid" and an unknown name both come out as -1, and the limit of 14 is
  // the number of rows.
  const Case cases[] = {
      {"VisualTypeDefs={kVT_Invalid=VisualTypeDefinition{DistanceCullingRange=<1,2>;};};",
       "invalid enum value (kVT_Invalid = -1, limit 14)"},
      {"VisualTypeDefs={kVT_Bogus=VisualTypeDefinition{};};", "invalid enum value (kVT_Bogus = -1, limit 14)"},
      // Read (not compiled), the reader names what it found instead.
      {"VisualTypeDefs=7;", "xpected token '['"},
  };
  for (const Case& c : cases) {
    // Capturing starts before the read and anew for each case, so the count of 1 covers this body
    // alone.
    LogCapture log;
    bool errors = false;
    const VisualTypeDefinitions table = Read(c.body, &errors);
    EXPECT_TRUE(errors) << c.body;
    EXPECT_EQ(log.CountContaining(c.message), 1) << c.body;
    // A refused row must not end up in row 0, which keeps its default.
    EXPECT_EQ(table.VisualTypeDefs[0].DistanceCullingRange.x, 10000.0f) << c.body;
  }
}

TEST(VisualTypeKeys, SaturateInsteadOfOverflowing) {
  EXPECT_EQ(ToFixedKey(0.5f), 8192);
  EXPECT_EQ(ToFixedKey(-0.5f), -8192);
  // Converting a float beyond the range of s64 is undefined in C++, so the key has to be clamped
  // before the cast. This matters for ordinary tables, whose unnamed distance thresholds hold this
  // very value. NaN goes to the top as well, so it compares as a huge key.
  EXPECT_EQ(ToFixedKey(kLargestFloat), std::numeric_limits<s64>::max());
  EXPECT_EQ(ToFixedKey(std::numeric_limits<f32>::quiet_NaN()), std::numeric_limits<s64>::max());
  EXPECT_EQ(ToFixedKey(-std::numeric_limits<f32>::infinity()), std::numeric_limits<s64>::min());
}

TEST(VisualTypeLOD, SelectsByProjectedSizeThenDistance) {
  struct Case {
    f32 diagonal[4];
    f32 distance[4];
    f32 size;
    f32 d;
    s32 lod;
  };
  // A level is kept if the size is above its diagonal threshold and the distance is below its
  // distance threshold; otherwise the next is tried, up to 4. Size 0.3 fails 0.5 but passes 0.25,
  // giving 1. Size 0.6 would give 0, but 2500 lies past 1000 and 2000, giving 2. Equality fails
  // both tests: distance 0 against thresholds of 0 gives 4, as does size 1.0 against 1.0.
  const Case cases[] = {
      {{0.5f, 0.25f, 0.1f, 0.05f}, {1000, 2000, 3000, 4000}, 0.6f, 10, 0},
      {{0.5f, 0.25f, 0.1f, 0.05f}, {1000, 2000, 3000, 4000}, 0.3f, 10, 1},
      {{0.5f, 0.25f, 0.1f, 0.05f}, {1000, 2000, 3000, 4000}, 0.01f, 10, 4},
      {{0.5f, 0.25f, 0.1f, 0.05f}, {1000, 2000, 3000, 4000}, 0.6f, 2500, 2},
      {{0.001f, 0.001f, 0.001f, 0.001f}, {50, 100, 200, 400}, 0.5f, 120, 2},
      {{0.5f, 0.25f, 0.1f, 0.05f}, {0, 0, 0, 0}, 0.9f, 0, 4},
      // All zero: 1.0 after loading, which no projected size exceeds.
      {{0, 0, 0, 0}, {1000, 2000, 3000, 4000}, 1.0f, 10, 4},
  };
  for (const Case& c : cases) {
    const VisualTypeDefinitions table = WithThresholds(c.diagonal, c.distance);
    EXPECT_EQ(table.SelectLOD(kVT_Building, ToFixedKey(c.size), ToFixedKey(c.d)), c.lod)
        << "size " << c.size << " at " << c.d;
  }
}

TEST(VisualTypeLOD, ChooseLODFollowsTheFrameSwitches) {
  const VisualTypeDefinitions table = WithThresholds({0.5f, 0.25f, 0.1f, 0.05f}, {1000, 2000, 3000, 4000});
  MeshInstance instance;
  instance.visualType = kVT_Vehicle;
  // By the table this size gives level 1, so a result of 0, 2, 3 or -1 shows that a switch
  // decided.
  const s64 size = ToFixedKey(0.3f);
  const s64 near = ToFixedKey(10.0f);
  struct Case {
    const char* what;
    void (*change)(FrameLODSwitches&);
    bool fullDetail;
    s32 lod;
  };
  // A forced level comes before the type's own switch. A request for full detail counts while
  // fullDetailCount is above zero and is otherwise ignored. The -1 is the level of an instance on
  // which SetLOD has not been called.
  const Case cases[] = {
      {"by the table", [](FrameLODSwitches&) {}, false, 1},
      {"LOD switch off", [](FrameLODSwitches& s) { s.lodEnabled = false; }, false, 0},
      {"full detail asked while counted", [](FrameLODSwitches& s) { s.fullDetailCount = 1; }, true, 0},
      {"full detail asked, none counted", [](FrameLODSwitches&) {}, true, 1},
      {"LOD by type off keeps the current", [](FrameLODSwitches& s) { s.lodByVisualType = false; }, false, -1},
      {"the type's switch off", [](FrameLODSwitches& s) { s.typeLOD[kVT_Vehicle] = false; }, false, 0},
      {"forced", [](FrameLODSwitches& s) { s.forcedLOD = 3; }, false, 3},
      {"forced over a type switched off",
       [](FrameLODSwitches& s) {
         s.forcedLOD = 2;
         s.typeLOD[kVT_Vehicle] = false;
       },
       false, 2},
  };
  for (const Case& c : cases) {
    // Fresh switches for each case, so that one case's change does not carry over to the next.
    FrameLODSwitches switches;
    c.change(switches);
    EXPECT_EQ(instance.ChooseLOD(switches, table, size, near, c.fullDetail), c.lod) << c.what;
  }
}

TEST(VisualTypeLOD, FrameSwitchesComeFromTheRenderOptions) {
  RenderOptions options;
  options.lodByVisualType = 0;
  options.fullDetailCount = 2;
  options.meshLOD[kVT_Bird] = 0;
  // The options hold numbers, and zero becomes false. Fields not touched above show the defaults:
  // levels enabled, each type's switch on, and a forced level of -1, which forces nothing.
  const FrameLODSwitches switches = FrameLODSwitches::From(options);
  EXPECT_FALSE(switches.lodByVisualType);
  EXPECT_EQ(switches.fullDetailCount, 2);
  EXPECT_FALSE(switches.typeLOD[kVT_Bird]);
  EXPECT_TRUE(switches.typeLOD[kVT_Vista]);
  EXPECT_TRUE(switches.lodEnabled);
  EXPECT_EQ(switches.forcedLOD, -1);
}

}  // namespace
