/*
 * Counts down on an entity and reports the end with a message, under the control of level data and
 * Lua scripts. m_remaining alone decides whether the timer runs: above zero it counts, otherwise
 * Update leaves it alone. The script functions check their arguments, find the timer on the entity
 * and call the same methods that C++ code uses.
 */
#include "game/interaction/co_timer.h"

extern "C" {
#include <lua.h>
}

#include <algorithm>

#include "app/script/script_marshalling.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"

RTTIType* TimerExpiredMessage::GetStaticType() {
  return StaticTypeRecord<TimerExpiredMessage>(&Message::GetStaticType, &ClassFactory<TimerExpiredMessage>, nullptr,
                                               kMEMTAG_Gameplay);
}

RTTIType* CoTimer::GetStaticType() {
  return StaticTypeRecord<CoTimer>(&Component::GetStaticType, &ClassFactory<CoTimer>, &CoTimer::GetAttributes,
                                   kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTimer::GetAttributes() {
  return ClassAttributeList<CoTimer, Component>([](Array<Attribute*>& list) {
    using C = CoTimer;
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("Duration", &C::GetDuration,
                                                                         &C::SetDurationAttribute));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("TimeElapsed", &C::GetElapsed));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("TimeRemaining", &C::GetRemaining));
  });
}

// Writing the Duration attribute changes only m_duration, so this copy is what starts a timer set
// up by level data.
void CoTimer::OnAttached() { m_remaining = m_duration; }

void CoTimer::Update(f32 dt) {
  Component::Update(dt);
  if (m_remaining <= 0.0f) return;
  m_remaining -= dt;
  if (m_remaining > 0.0f) return;
  // The expired mark is set before the message goes out, so a receiver that restarts the timer at
  // once does not have its new time overwritten.
  m_remaining = -1.0f;
  Message* message = new TimerExpiredMessage();
  SendMessage(&message, GetOwner());
}

void CoTimer::SetDuration(f32 seconds) {
  m_duration = seconds;
  m_remaining = seconds;
}

// With 2 s left, adding 5 gives 7; an expired timer at -1 counts as 0 and gives 5. The duration
// takes the same value, so the elapsed time reads 0 again.
void CoTimer::AddTime(f32 seconds) {
  m_remaining = std::max(m_remaining, 0.0f) + seconds;
  m_duration = m_remaining;
}

namespace {

CoTimer* TimerArgument(lua_State* state) {
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  return entity != nullptr ? entity->GetComponent<CoTimer>() : nullptr;
}

}  // namespace

int Game_SetTimerDuration(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  f32 seconds = 0.0f;
  CoTimer* timer = TimerArgument(state);
  if (timer == nullptr || !LuaToFiniteNumber(state, 2, seconds)) return 0;
  timer->SetDuration(seconds);
  return 0;
}

int Game_AddTimeToTimer(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  f32 seconds = 0.0f;
  CoTimer* timer = TimerArgument(state);
  if (timer == nullptr || !LuaToFiniteNumber(state, 2, seconds)) return 0;
  timer->AddTime(seconds);
  return 0;
}

int Game_GetRemainingTime(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  if (entity == nullptr) return 0;
  CoTimer* timer = entity->GetComponent<CoTimer>();
  // An entity without a timer yields 0, while an argument that is no entity yields no result. An
  // expired timer yields -1.
  lua_pushnumber(state, timer != nullptr ? timer->GetRemaining() : 0.0f);
  return 1;
}

void RegisterTimerScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_gameScriptBindings.Append("SetTimerDuration", &Game_SetTimerDuration);
  g_gameScriptBindings.Append("AddTimeToTimer", &Game_AddTimeToTimer);
  g_gameScriptBindings.Append("GetRemainingTime", &Game_GetRemainingTime);
}
