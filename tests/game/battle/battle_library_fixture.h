// A battle with scripts: the battle fixture's campaign game plus a scratch
// data root holding the test's "Data/Script/Battle/_Init.lua" (in a pack
// mounted there), the camera operators "Battle/Cameras/Default" and a
// cutscene and an effect to play. Chunks run in the battle's own script
// state once BeginBattle made it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "camera/camera_operator_data.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_manager.h"
#include "effects/effect.h"
#include "effects/effect_ref.h"
#include "game/battle/battle_camera.h"
#include "resource/packs/rs_pack_mount.h"
#include "resource/types/blob.h"
#include "tests/game/battle/battle_fixture.h"
#include "tests/game/session/scratch_resources.h"
#include "tools/kwpack/kwpack.h"

namespace battlelibtest {

// The dispatcher every battle script has, printing nothing.
inline const char* const kDispatcherScript = R"(
_callbackWakeFns = {}
heard = {}
function internalCallback(fn, mayRun)
  if fn == nil then return nil end
  return fn()
end
function internalRunCoroutines() end
function internalUpdateActors() end
)";

// Operators: fixed views, one on the actor and one that follows whoever
// acted last.
inline const char* const kCameraOperators =
    "CameraOperatorData{Entries={"
    "PlayerTurn1=CamOpEntry{FOV=30;Position=<0,4,-10>;Anchor=origin;AnchorOffset=<0,1,0>;MotionAnchor=origin;};"
    "Wide=CamOpEntry{FOV=60;Position=<10,4,0>;Anchor=Origin;AnchorOffset=<0,1,0>;MotionAnchor=ORIGIN;};"
    "Low=CamOpEntry{Position=<0,-3,-10>;Anchor=nothing;AnchorOffset=<0,0,5>;};"
    "OnActor=CamOpEntry{FOV=40;Position=<0,2,-4>;Anchor=ACTOR;MotionAnchor=Actor;PositionRelative=1;"
    "MotionScale=<0,0,0>;};"
    "Follow=CamOpEntry{FOV=40;Position=<0,3,-6>;Anchor=auto;MotionAnchor=Auto;PositionRelative=1;"
    "MotionScale=<1,1,1>;};"
    "};}";

class BattleLibraryFixture : public battletest::BattleFixture {
protected:
  void SetUp() override {
    BattleFixture::SetUp();
    if (HasFatalFailure()) return;
    scratch = new ScratchResources();
    RegisterCameraOperatorDataType();
    RegisterCutsceneType();
    RegisterEffectType();
    CutsceneManager::Create();
    scratch->PutTextResource("Battle/Cameras/Default.CamOp", RsTypeOf<CameraOperatorData>::Descriptor(),
                             kCameraOperators);
    scratch->PutTextResource("Battle/Cameras/Other.CamOp", RsTypeOf<CameraOperatorData>::Descriptor(),
                             "CameraOperatorData{Entries={Wide=CamOpEntry{FOV=50;Position=<3,3,3>;};};}");
    // Half a second in cutscene mode.
    scratch->PutTextResource("Sample/Intro.Ctsn", RsTypeOf<Cutscene>::Descriptor(),
                             "Cutscene{Name=Intro;CutsceneMode=true;Timeline=CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;},CcStartShot{StartTime=0.5;GroupID=0;}];};}");
    scratch->PutTextResource("Effects/Spark.Effct", RsTypeOf<Effect>::Descriptor(), "Effect{}");
  }

  void TearDown() override {
    EndBattle();
    CutsceneManager::Destroy();
    delete scratch;
    scratch = nullptr;
    BattleFixture::TearDown();
  }

  // Mounts a pack with the start-up script (the dispatcher, then `extra`).
  void UseInitScript(const std::string& extra) {
    const std::string text = std::string(kDispatcherScript) + extra;
    kwpack::PackInput in;
    in.name = "Data/Script/Battle/_Init.lua";
    in.type = RsTypeOf<Blob>::Descriptor();
    in.compression = 1;
    in.main.assign(text.begin(), text.end());
    const std::string file = "battle_" + std::to_string(++m_packs) + ".pak~p";
    std::string error;
    ASSERT_TRUE(kwpack::WritePack(scratch->Root() + "/" + file, {in}, kwpack::PackOptions{}, &error)) << error;
    ASSERT_NE(MountPack(file.c_str(), false), nullptr);
  }

  // A battle against the named enemies (empty: the default two), run until
  // its first turn began.
  void StartBattle(const std::string& init = "", const Name& e1 = battletest::kEmpty,
                   const Name& e2 = battletest::kEmpty, const Name& e3 = battletest::kEmpty) {
    UseInitScript(init);
    if (HasFatalFailure()) return;
    BeginBattle(e1, e2, e3, false);
    ASSERT_TRUE(TickUntil(kBATTLE_Start));
    ASSERT_NE(GetBattleScriptState(), nullptr);
  }

  lua_State* L() { return GetBattleScriptState(); }

  // Runs a chunk in the battle state; the error text, or "".
  std::string Run(const std::string& chunk) {
    if (luaL_dostring(L(), chunk.c_str()) == 0) return "";
    std::string error = lua_tostring(L(), -1) != nullptr ? lua_tostring(L(), -1) : "?";
    lua_pop(L(), 1);
    return error;
  }

  // tostring of every result of the expression list, joined by ",".
  std::string Eval(const std::string& expression) {
    const int top = lua_gettop(L());
    std::string out;
    if (luaL_dostring(L(), ("return " + expression).c_str()) != 0) {
      out = std::string("error: ") + lua_tostring(L(), -1);
    } else {
      for (int i = top + 1; i <= lua_gettop(L()); ++i) {
        lua_getglobal(L(), "tostring");
        lua_pushvalue(L(), i);
        lua_call(L(), 1, 1);
        if (!out.empty()) out += ",";
        out += lua_tostring(L(), -1);
        lua_pop(L(), 1);
      }
    }
    lua_settop(L(), top);
    return out;
  }

  ScratchResources* scratch = nullptr;

private:
  int m_packs = 0;
};

}  // namespace battlelibtest
