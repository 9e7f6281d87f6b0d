// CoScript: the component that ties an entity to a script object table in
// the main script state, and the per-step script hook.
//
// Scripts bind a table with game.CoScript_Init(component, table) and find
// it again with game.CoScript_GetScriptFromEntity(entity). While bound, the
// table's raw field "__cpp_ref" holds the owner entity as light userdata,
// so every binding that takes an entity accepts the table. When the
// component leaves its entity the table's "onDestroyed" method runs (errors
// swallowed), "__cpp_ref" becomes false (the table is dead to every
// binding) and the registry reference is released. Binding a second table
// does the same to the first one before the new one takes over.
//
// Ownership: scripts own the tables; the component keeps its table alive
// through one registry reference while bound. The reference belongs to the
// main script state it was made in: when that state is no longer the
// current one, detaching only forgets it.
// Threads: the main thread, with the simulation.
// Failures: script errors are swallowed; a component argument that does not
// resolve, or a second argument that is no table, binds nothing.
#pragma once

#include "core/types.h"
#include "object/entity/component.h"

struct lua_State;

class CoScript : public Component {
public:
  static constexpr const char* kTypeName = "CoScript";
  // "CoScript": parent Component, a factory, the Component attribute list.
  static RTTIType* GetStaticType();
  RTTIType* GetType() const override { return GetStaticType(); }

  void OnDetached() override;

  // Binds the table at `index` of `state` (see the header comment).
  void Bind(lua_State* state, int index);
  // Tells the bound table it is gone, marks it dead and releases it.
  void Unbind();

  // The registry reference of the bound table, -1 when none.
  s32 GetScriptRef() const { return m_scriptRef; }
  // The state the reference belongs to, null when none is bound.
  lua_State* GetScriptState() const { return m_state; }

private:
  s32 m_scriptRef = -1;
  lua_State* m_state = nullptr;
};

// Calls the main state's global "ScriptSystem_Tick" with the step length,
// protected; nothing when it is no function or there is no main state.
void ScriptSystemTick(f32 stepSeconds);

// Fills game.CoScript_Init and game.CoScript_GetScriptFromEntity (once per
// process) and registers the CoScript type.
void RegisterScriptComponentBindings();
