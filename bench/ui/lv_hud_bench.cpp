// One frame of the game HUD in battle: LVHUD::Update with its five movies
// loaded, a talk bubble up and the battle flow's writer filling the battle
// HUD movie's queue of the frame as a full battle does (six actors' bars,
// names, positions, popups and the status texts: 96 values), then the
// frame's queues dropped as the next frame's start does. Timed against the
// same number of variable writes made straight into a
// std::unordered_map<std::string, double> whose keys exist. The aim is
// within 3x, and no heap block asked for in a steady frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/support/allocation_count.h"
#include "core/math/mat4.h"
#include "core/text/name.h"
#include "object/entity/entity.h"
#include "render/scene/movie_variable_queue.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/lv_hud.h"

namespace {

constexpr int kFramesPerRun = 100;
constexpr int kActors = 6;

class BenchGame : public LVHUDGameLink {
public:
  bool HasLocalPlayer() override { return true; }
  bool IsDLCGame() override { return false; }
  bool IsCutscenePlaying() override { return false; }
  s32 GetWorldType(Entity*) override { return 3; }
  vec3 GetWorldPosition(Entity*) override { return vec3(0.25f, 0.5f, 0.5f); }
  bool GetBodyHeight(Entity*, f32* height) override {
    *height = 0.1f;
    return true;
  }
  bool LocateJoint(Entity*, const Name&, vec3* position) override {
    *position = vec3(0.25f, 0.5f, 0.5f);
    return true;
  }
  bool GetMainCameraWorldToClip(mat4* worldToClip) override {
    *worldToClip = mat4::Identity();
    return true;
  }
  void GetPromptKeys(s32* a, s32* shift, s32* x) override {
    *a = 65;
    *shift = 16;
    *x = 88;
  }
};

struct BattleNames {
  std::vector<Name> members;
  std::vector<Name> texts;
  std::vector<Name> elements;
  std::vector<Name> elementTexts;
};

BattleNames& Battle() {
  static BattleNames names = [] {
    BattleNames n;
    for (int i = 0; i < 24; ++i) n.members.push_back(Name::Intern(("BattleValue" + std::to_string(i)).c_str(), kNAME_Copy));
    for (int i = 0; i < 6; ++i) n.texts.push_back(Name::Intern(("BattleText" + std::to_string(i)).c_str(), kNAME_Copy));
    for (int i = 0; i < 8; ++i) n.elements.push_back(Name::Intern(("BattleBar" + std::to_string(i)).c_str(), kNAME_Copy));
    for (int i = 0; i < 2; ++i)
      n.elementTexts.push_back(Name::Intern(("BattleBarText" + std::to_string(i)).c_str(), kNAME_Copy));
    return n;
  }();
  return names;
}

// 24 numbers, 6 texts, 8 x 6 numbers by actor, 2 x 6 texts by actor: the
// 90 writes of a full battle's update beside its six popup values.
constexpr int kBattleWrites = 24 + 6 + 8 * kActors + 2 * kActors + 6;

void WriteFullBattle(MovieVariableQueue& queue) {
  const BattleNames& n = Battle();
  for (size_t i = 0; i < n.members.size(); ++i) queue.SetMemberNumber(n.members[i], f64(i));
  queue.SetMemberText("Press A to swing", n.texts[0]);
  queue.SetMemberText("Attack", n.texts[1]);
  queue.SetMemberText("Special", n.texts[2]);
  queue.SetMemberText("", n.texts[3]);
  queue.SetMemberText("Trowbog takes a swing!", n.texts[4]);
  queue.SetMemberText("Press A", n.texts[5]);
  for (const Name& bar : n.elements)
    for (int actor = 0; actor < kActors; ++actor) queue.SetMemberElementNumber(bar, f64(actor), actor);
  for (int actor = 0; actor < kActors; ++actor) {
    queue.SetMemberElementText("*HUDD001TEXT", n.elementTexts[0], actor);
    queue.SetMemberElementText("L1TrowbogMelee", n.elementTexts[1], actor);
  }
  static const Name popups = Name::Intern("BattlePopupNumbers");
  for (int k = 0; k < 6; ++k) queue.SetMemberElementNumber(popups, f64(k), k);
}

// What the HUD itself writes in a battle frame with the battle bubble up:
// "interaction_show", "bTalkBubbleActive" and the bubble's nine.
constexpr int kHUDWrites = 2 + 9;

struct HUDBench {
  BenchGame game;
  std::unique_ptr<FlashMovieManager> movies;
  std::unique_ptr<LVHUD> hud;
  std::unique_ptr<Entity> speaker;
  std::unordered_map<std::string, double> plain;
  std::vector<std::string> keys;

  HUDBench() {
    CreateSceneGraph(0);
    movies = std::make_unique<FlashMovieManager>();
    SetLVHUDGameLink(&game);
    LVHUD::SetBattleHUDUpdater(&WriteFullBattle);
    hud = std::make_unique<LVHUD>();
    speaker = std::make_unique<Entity>();
    hud->SetTalkBubble("Grr, the lanterns are mine!", "Trowbog", speaker.get(), true, 0, Name::Intern("Head"),
                       vec2(0, 0));
    hud->mode = 1;
    for (int i = 0; i < kBattleWrites + kHUDWrites; ++i) {
      keys.push_back("Variable" + std::to_string(i));
      plain[keys.back()] = 0.0;
    }
  }
  ~HUDBench() {
    hud.reset();
    movies.reset();
    SetLVHUDGameLink(nullptr);
    LVHUD::SetBattleHUDUpdater(nullptr);
    DestroySceneGraph();
  }

  void Frame() {
    hud->Update();
    // The next frame starts with empty queues (their storage kept).
    if (SceneFrame* frame = SceneGraph::Get()->GetBuildFrame()) frame->movieQueues.Reset();
  }

  void Plain(int frame) {
    for (size_t i = 0; i < keys.size(); ++i) plain[keys[i]] = double(frame) + double(i);
    benchmark::DoNotOptimize(plain);
  }
};

void BM_LVHUDBattleFrameVersusStringMap(benchmark::State& state) {
  HUDBench bench;
  // Warm: the movies load, the queues and their text blocks exist.
  for (int i = 0; i < 3; ++i) bench.Frame();
  RunPairedBenchmark(
      state, kFramesPerRun,
      [&] {
        for (int i = 0; i < kFramesPerRun; ++i) bench.Frame();
      },
      [&] {
        for (int i = 0; i < kFramesPerRun; ++i) bench.Plain(i);
      });
  StartCountingAllocations();
  bench.Frame();
  const std::int64_t blocks = StopCountingAllocations();
  state.counters["heap_blocks_per_frame"] = double(blocks);
  state.counters["writes_per_frame"] = double(kBattleWrites + kHUDWrites);
  state.SetLabel(AllocationVerdict(blocks));
}
BENCHMARK(BM_LVHUDBattleFrameVersusStringMap)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
