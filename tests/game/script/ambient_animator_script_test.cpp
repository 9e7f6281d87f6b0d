/*
 * Runs EnableAmbientAnimator from Lua and reads the result straight from the entity's animator
 * component. One state and one animator serve the whole table of calls, so each row starts from
 * what the row before it left.
 */
#include "game/script/ambient_animator_script.h"

#include <gtest/gtest.h>

#include <lauxlib.h>
#include <lua.h>

#include <cstring>
#include <memory>

#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "nav/actions/action_types.h"
#include "nav/actions/co_ambient_animator.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"

namespace {

TEST(AmbientAnimatorScript, EnableAmbientAnimatorSwitchesTheAnimatorAndIgnoresOddCalls) {
  RegisterNavigationActionTypes();
  RegisterAmbientAnimatorScriptFunctions();
  // Registered a second time on purpose: the binding table must still hold a single entry of this
  // name.
  RegisterAmbientAnimatorScriptFunctions();
  u32 entries = 0;
  for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i)
    if (std::strcmp(g_gameScriptBindings.entries[i].name, "EnableAmbientAnimator") == 0) ++entries;
  EXPECT_EQ(entries, 1u) << "appended once";

  lua_State* state = OpenScriptState(ScriptStateKind::kMain);
  ASSERT_NE(state, nullptr);
  RegisterScriptNamespaces(state);
  auto entity = std::make_unique<Entity>();
  entity->AddComponentOfType(CoTransform::GetStaticType());
  auto* animator =
      static_cast<CoAmbientAnimator*>(entity->AddComponentOfType(CoAmbientAnimator::GetStaticType()));
  auto bare = std::make_unique<Entity>();
  lua_pushlightuserdata(state, entity.get());
  lua_setglobal(state, "e");
  lua_pushlightuserdata(state, bare.get());
  lua_setglobal(state, "bare");

  // The number 1 is true in Lua and switches the animator on. The last row passes nil, which still
  // counts as a second argument and switches it off again.
  struct Step {
    const char* call;
    bool enabled;
  } steps[] = {
      {"game.EnableAmbientAnimator(e, false)", false}, {"game.EnableAmbientAnimator(e)", false},
      {"game.EnableAmbientAnimator(e, true, 1)", false}, {"game.EnableAmbientAnimator(bare, true)", false},
      {"game.EnableAmbientAnimator(nil, true)", false}, {"game.EnableAmbientAnimator(e, 1)", true},
      {"game.EnableAmbientAnimator(e, nil)", false},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(luaL_dostring(state, step.call), 0) << step.call;
    EXPECT_EQ(animator->IsEnabled(), step.enabled) << step.call;
  }
  // The globals hold bare pointers to both entities, so the state closes before they are freed.
  lua_close(state);
  entity.reset();
  bare.reset();
  FlushDestroyedComponents();
}

}  // namespace
