/*
 * Gives scripts two groups of functions: one creates, starts, adjusts and stops cutscene plays,
 * the other runs a single debug preview and reads or edits its actors, camera and lights. A script
 * holds a play as a bare pointer, so functions that take one pass it through ScriptCutscene, which
 * finds it again in the manager before it is used. Settings made on a play go mostly into its play
 * copy. The debug calls that start a preview record it in the manager; later ones look it up
 * afresh, since it may have ended in between.
 */
#include "game/script/cutscene_script_library.h"

#include <lua.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "camera/camera_manager.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "render/device/texture_ref.h"
#include "render/environment/co_light.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"

namespace {

// A preview advanced further than this would hold the main thread for
// ever; past the last command nothing more starts anyway.
constexpr f32 kMaxPreviewSeconds = 3600.0f;

int Count(lua_State* state) { return lua_gettop(state); }

// A number argument as a float: beyond the float range an infinity, never
// an out-of-range conversion.
f32 ScriptFloat(lua_State* state, int index) {
  const double value = lua_tonumber(state, index);
  if (value > double(FLT_MAX)) return INFINITY;
  if (value < -double(FLT_MAX)) return -INFINITY;
  // NaN fails both range tests above and comes through here as NaN, while 1e39 has already left as
  // infinity. A caller that needs an ordinary number must test for it, as
  // PreviewCutsceneAndPauseAtTime does.
  return f32(value);
}

// The play a cutscene argument names: its address compared with the play
// list and the preview, never read; null for anything else.
CutsceneRef* ScriptCutscene(lua_State* state, int index) {
  CutsceneManager* manager = CutsceneManager::Get();
  if (manager == nullptr) return nullptr;
  void* pointer = nullptr;
  // Light userdata carries the address itself. Any other value has to unwrap as a C++ reference,
  // and a failure there ends the lookup.
  if (lua_type(state, index) == LUA_TLIGHTUSERDATA)
    pointer = lua_touserdata(state, index);
  else if (ReadCppRef(index, state, &pointer) != 1)
    return nullptr;
  // A play that has ended is no longer found and gives null, so a script may hold on to an old
  // value: its later calls then do nothing.
  return CutsceneRef::Cast(manager->FindRef(pointer));
}

RsRef<Cutscene> ScriptCutsceneResource(lua_State* state, int index) {
  return Cutscene::FindByName(LuaToResourceName(state, index));
}

// An optional boolean: used when present and not nil.
bool OptionalBool(lua_State* state, int index, bool fallback) {
  // The count has to be tested as well as nil. A missing argument is not nil to Lua, and
  // lua_toboolean reads it as false, so StopCutscene called with the play alone would get false
  // instead of its fallback of true.
  if (Count(state) < index || lua_isnil(state, index)) return fallback;
  return lua_toboolean(state, index) != 0;
}

// Text is interned so that it can be compared with the names the engine holds. Empty text, and an
// argument that is no string, give a default Name instead.
Name TextName(lua_State* state, int index) {
  const char* text = LuaToStringOrEmpty(index, state);
  return text[0] != '\0' ? Name::Intern(text) : Name();
}

// Pushes one result in either case: the play, or nil when there is none.
int PushRef(lua_State* state, CutsceneRef* ref) {
  PushPointerOrNil(ref, state);
  return 1;
}

// ---- "cutscenes" ------------------------------------------------------------------------------

int Lua_StopAllCutscenesInDomain(lua_State* state) {
  if (Count(state) != 1) return 0;
  CutsceneManager* manager = CutsceneManager::Get();
  Domain* domain = ToDomainArg(state, 1);
  // An argument that names no domain stops nothing; it is not taken to mean all domains, for which
  // StopAllCutscenes exists.
  if (manager != nullptr && domain != nullptr) manager->StopAllCutscenesInDomain(domain);
  return 0;
}

int Lua_StopAllCutscenes(lua_State* state) {
  if (Count(state) != 0) return 0;
  CutsceneManager::StopAll();
  return 0;
}

// Shared body of StartCutscene and LoadAndPauseCutscene. With start false the play is created and
// returned but not begun, so a script can set its origin, actors and flags first and then call
// PlayCutscene.
int CreateFromResource(lua_State* state, bool start) {
  if (Count(state) != 1 && Count(state) != 2) return 0;
  const RsRef<Cutscene> resource = ScriptCutsceneResource(state, 1);
  CutsceneManager* manager = CutsceneManager::Get();
  // An unknown resource gives no result at all, while a creation that fails further down gives
  // nil.
  if (!resource.IsValid() || manager == nullptr) return 0;
  CutsceneRef* ref = manager->CreateCutscene(resource, OptionalBool(state, 2, false));
  if (ref != nullptr && start) manager->StartCutscene(ref);
  return PushRef(state, ref);
}

int Lua_StartCutscene(lua_State* state) { return CreateFromResource(state, true); }
int Lua_LoadAndPauseCutscene(lua_State* state) { return CreateFromResource(state, false); }

int Lua_HasCutsceneBeenViewed(lua_State* state) {
  if (Count(state) != 1) return 0;
  const RsRef<Cutscene> resource = ScriptCutsceneResource(state, 1);
  CutsceneManager* manager = CutsceneManager::Get();
  if (!resource.IsValid() || manager == nullptr) return 0;
  // False means known but not yet viewed; an unknown resource has already left without a result.
  return LuaReturnBool(state, manager->HasBeenViewed(resource));
}

int Lua_SetOriginPosition(lua_State* state) {
  if (Count(state) != 4) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  mat4& origin = ref->GetPlayCopy()->origin;
  // Row 3 of the origin matrix is its translation. The rotation rows are left alone, so moving the
  // origin does not turn it.
  origin.m[3][0] = ScriptFloat(state, 2);
  origin.m[3][1] = ScriptFloat(state, 3);
  origin.m[3][2] = ScriptFloat(state, 4);
  return 0;
}

int Lua_SetOriginOrientation(lua_State* state) {
  if (Count(state) != 4) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  // The angles are in degrees, as MoveOriginToPlayer passes them from ToEulerDegrees. The play
  // does the work because its copy holds both an origin matrix and an originRotation, which the
  // preview functions expect to agree.
  ref->SetOriginOrientation(Euler(ScriptFloat(state, 2), ScriptFloat(state, 3), ScriptFloat(state, 4)));
  return 0;
}

int Lua_AddNamedEntity(lua_State* state) {
  if (Count(state) != 3) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  RTTIObject* object = LuaToEntity(3, state, Entity::GetStaticType());
  if (object == nullptr) return 0;
  // The order turns round here: the script passes the name second and the entity third, the play
  // takes the entity first.
  ref->AddNamedEntity(static_cast<Entity*>(object), TextName(state, 2));
  return 0;
}

int Lua_GetEntityByName(lua_State* state) {
  if (Count(state) != 2) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  // Nil says that the play is there but has no entity of that name; a play that has ended gives no
  // result instead.
  PushPointerOrNil(ref->GetEntityByName(TextName(state, 2)), state);
  return 1;
}

int Lua_LeaveNonActors(lua_State* state) {
  if (Count(state) != 2) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  // True empties the list of hidden types, including those HideNonActorsOfType has added, and
  // false asks for the default list. A type to hide must therefore be added after this call, not
  // before it.
  if (lua_toboolean(state, 2) != 0)
    ref->GetPlayCopy()->hiddenTypes.SetCount(0);
  else
    ref->GetPlayCopy()->SetDefaultHiddenTypes();
  return 0;
}

int Lua_HideNonActorsOfType(lua_State* state) {
  if (Count(state) != 2) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  // Appended without a search for the same name, so hiding a type twice stores it twice.
  ref->GetPlayCopy()->hiddenTypes.PushBack(TextName(state, 2));
  return 0;
}

// The functions that set one flag of the play copy from argument 2.
template <bool Cutscene::*kFlag>
int SetCopyFlag(lua_State* state) {
  if (Count(state) != 2) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  // The member is a template argument, so each flag yields a separate function of the plain
  // signature the binding table stores. As usual in Lua, nil and false clear the flag and other
  // values, 0 included, set it.
  ref->GetPlayCopy()->*kFlag = lua_toboolean(state, 2) != 0;
  return 0;
}

int Lua_ForceCutsceneMode(lua_State* state) {
  if (Count(state) != 1) return 0;
  // Works one way only: there is no argument to switch the mode off again for this play.
  if (CutsceneRef* ref = ScriptCutscene(state, 1)) ref->GetPlayCopy()->CutsceneMode = true;
  return 0;
}

int Lua_PlayCutscene(lua_State* state) {
  if (Count(state) != 1) return 0;
  // The manager is used without a null test because ScriptCutscene returns a play only when there
  // is one. The other functions that hold a play from it rely on the same rule.
  if (CutsceneRef* ref = ScriptCutscene(state, 1)) CutsceneManager::Get()->StartCutscene(ref);
  return 0;
}

int Lua_IsPlaying(lua_State* state) {
  if (Count(state) != 1) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  return LuaReturnBool(state, CutsceneManager::Get()->IsPlaying(ref));
}

int Lua_GetCutsceneDuration(lua_State* state) {
  if (Count(state) != 1) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  return LuaReturnNumber(state, ref->GetDuration());
}

int Lua_StopCutscene(lua_State* state) {
  if (Count(state) != 1 && Count(state) != 2) return 0;
  if (CutsceneRef* ref = ScriptCutscene(state, 1))
    CutsceneManager::Get()->StopCutscene(ref, OptionalBool(state, 2, true));
  return 0;
}

int Lua_SetCutscenePlayForever(lua_State* state) {
  if (Count(state) != 1) return 0;
  if (CutsceneRef* ref = ScriptCutscene(state, 1)) {
    // Both fields go together: a play that does not end by itself is also marked as not skippable,
    // which leaves stopping it to a script or the engine.
    ref->GetPlayCopy()->playForever = true;
    ref->GetPlayCopy()->skippable = false;
  }
  return 0;
}

int Lua_SetCutsceneCanNeverBeSkipped(lua_State* state) {
  if (Count(state) != 1) return 0;
  if (CutsceneRef* ref = ScriptCutscene(state, 1)) {
    // Sets a flag of its own beside clearing skippable; SetCutscenePlayForever clears skippable
    // without touching this one.
    ref->GetPlayCopy()->canNeverBeSkipped = true;
    ref->GetPlayCopy()->skippable = false;
  }
  return 0;
}

int Lua_SkipAllCutscenes(lua_State* state) {
  if (Count(state) != 0) return 0;
  if (CutsceneManager* manager = CutsceneManager::Get()) manager->SkipAllCutscenes();
  return 0;
}

int Lua_SetCutsceneDomain(lua_State* state) {
  if (Count(state) != 2) return 0;
  if (CutsceneRef* ref = ScriptCutscene(state, 1)) ref->GetPlayCopy()->domain = ToDomainArg(state, 2);
  return 0;
}

int Lua_OverrideAllCutsceneDomains(lua_State* state) {
  if (Count(state) != 1) return 0;
  // A null domain here has the same effect as ClearCutsceneDomainOverride, which stores null in
  // the same field.
  if (CutsceneManager* manager = CutsceneManager::Get()) manager->domainOverride = ToDomainArg(state, 1);
  return 0;
}

int Lua_ClearCutsceneDomainOverride(lua_State* state) {
  if (Count(state) != 0) return 0;
  if (CutsceneManager* manager = CutsceneManager::Get()) manager->domainOverride = nullptr;
  return 0;
}

int Lua_ChainCutscene(lua_State* state) {
  if (Count(state) != 2) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  CutsceneRef* next = ScriptCutscene(state, 2);
  // Both plays must still be known to the manager, otherwise an earlier link stays. A play has one
  // successor, so a second call replaces the first.
  if (ref != nullptr && next != nullptr) ref->chained = next;
  return 0;
}

int Lua_SetCutsceneTeamTypeOverride(lua_State* state) {
  if (Count(state) != 2) return 0;
  CutsceneRef* ref = ScriptCutscene(state, 1);
  if (ref == nullptr) return 0;
  // Stays 0 for an argument that is neither a number nor light userdata.
  s32 team = 0;
  if (lua_type(state, 2) == LUA_TNUMBER)
    team = ScriptNumberToInt32(lua_tonumber(state, 2));
  else if (lua_type(state, 2) == LUA_TLIGHTUSERDATA)
    team = s32(u32(reinterpret_cast<intptr_t>(lua_touserdata(state, 2))));
  ref->GetPlayCopy()->teamTypeOverride = team;
  return 0;
}

int Lua_IsCutscenePlaying(lua_State* state) {
  if (Count(state) > 1) return 0;
  if (Count(state) == 1 && !lua_isnil(state, 1))
    if (CutsceneRef* ref = ScriptCutscene(state, 1)) return LuaReturnBool(state, CutsceneManager::Get()->IsPlaying(ref));
  return LuaReturnBool(state, CutsceneManager::IsCutscenePlaying());
}

int Lua_ClearAllNonActorTypes(lua_State* state) {
  if (Count(state) != 1) return 0;
  ScriptCutscene(state, 1);
  return 0;
}

// ---- "debug" ----------------------------------------------------------------------------------

// The play's origin at the local player's world position (zero without
// one), turned to the player's rotation.
void MoveOriginToPlayer(CutsceneRef& ref) {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* player = helpers != nullptr ? helpers->GetLocalPlayerEntity() : nullptr;
  CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
  vec3 position{0.0f, 0.0f, 0.0f};
  quat rotation = quat::Identity();
  if (transform != nullptr) {
    position = transform->GetWorldPosition();
    rotation = transform->GetWorldRotation();
  }
  mat4& origin = ref.GetPlayCopy()->origin;
  origin.m[3][0] = position.x;
  origin.m[3][1] = position.y;
  origin.m[3][2] = position.z;
  ref.SetOriginOrientation(quat::ToEulerDegrees(rotation));
}

// Stops everything, then makes the text's cutscene the preview.
CutsceneRef* CreatePreviewFromText(lua_State* state) {
  CutsceneManager* manager = CutsceneManager::Get();
  if (manager == nullptr) return nullptr;
  CutsceneManager::StopAll();
  manager->GetHelpers()->previewing = true;
  CutsceneRef* ref = manager->CreateCutsceneFromText(LuaToStringOrEmpty(1, state));
  manager->SetPreview(ref);
  return ref;
}

int Lua_PreviewCutsceneAndPauseAtTime(lua_State* state) {
  if (Count(state) != 2) return 0;
  if (CutsceneManager::Get() == nullptr) return 0;
  CutsceneRef* ref = CreatePreviewFromText(state);
  if (ref != nullptr) {
    f32 seconds = ScriptFloat(state, 2);
    if (!(seconds > 0.0f)) seconds = 0.0f;
    if (seconds > kMaxPreviewSeconds) seconds = kMaxPreviewSeconds;
    CutsceneManager::Get()->AdvancePreview(seconds);
  }
  // Advancing may have ended and deleted it.
  return PushRef(state, CutsceneManager::Get()->FindRef(ref));
}

int RunString(lua_State* state, bool atPlayer) {
  if (Count(state) != 1) return 0;
  if (CutsceneManager::Get() == nullptr) return 0;
  CutsceneRef* ref = CreatePreviewFromText(state);
  if (ref != nullptr) {
    if (atPlayer) MoveOriginToPlayer(*ref);
    CutsceneManager::Get()->StartCutscene(ref);
  }
  return PushRef(state, ref);
}

int Lua_RunCutsceneStringAtPlayer(lua_State* state) { return RunString(state, true); }
int Lua_RunCutsceneString(lua_State* state) { return RunString(state, false); }

int Lua_SetPreviewCutscenePlayForever(lua_State* state) {
  if (Count(state) != 0) return 0;
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* preview = manager != nullptr ? manager->GetLivePreview() : nullptr;
  if (preview != nullptr) {
    preview->GetPlayCopy()->playForever = true;
    preview->GetPlayCopy()->skippable = false;
  }
  return 0;
}

// The live preview's play copy, or null.
Cutscene* PreviewCopy() {
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* preview = manager != nullptr ? manager->GetLivePreview() : nullptr;
  return preview != nullptr ? preview->GetPlayCopy() : nullptr;
}

// The actor of that name with the live preview (or nothing) as the current
// cutscene.
Entity* FindPreviewActor(const Name& name) {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (helpers == nullptr) return nullptr;
  CutsceneHelpers::CurrentCutsceneScope current(PreviewCopy());
  return helpers->FindActor(name);
}

// Where the actor is in the preview's cutscene space (its world transform
// without a preview).
bool ActorCutsceneTransform(const Name& name, vec3& position, quat& rotation) {
  Entity* actor = FindPreviewActor(name);
  CoTransform* transform = actor != nullptr ? actor->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return false;
  position = transform->GetWorldPosition();
  rotation = transform->GetWorldRotation();
  if (const Cutscene* copy = PreviewCopy()) {
    const mat4& origin = copy->origin;
    const vec3 d{position.x - origin.m[3][0], position.y - origin.m[3][1], position.z - origin.m[3][2]};
    position = {d.x * origin.m[0][0] + d.y * origin.m[0][1] + d.z * origin.m[0][2],
                d.x * origin.m[1][0] + d.y * origin.m[1][1] + d.z * origin.m[1][2],
                d.x * origin.m[2][0] + d.y * origin.m[2][1] + d.z * origin.m[2][2]};
    rotation = quat::Multiply(quat::Conjugate(copy->originRotation), rotation);
  }
  return true;
}

// The render camera's transform in the space of the preview (any preview
// the manager holds), or in the world without one.
bool CameraTransform(vec3& position, quat& rotation) {
  CameraManager* cameras = CameraManager::Get();
  Entity* camera = cameras != nullptr ? cameras->GetRenderCamera() : nullptr;
  CoTransform* transform = camera != nullptr ? camera->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return false;
  position = transform->GetWorldPosition();
  rotation = transform->GetWorldRotation();
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* preview = manager != nullptr ? manager->FindRef(manager->GetPreview()) : nullptr;
  if (preview != nullptr) {
    const Cutscene* copy = preview->GetPlayCopy();
    const vec3 d{position.x - copy->origin.m[3][0], position.y - copy->origin.m[3][1],
                 position.z - copy->origin.m[3][2]};
    position = quat::Rotate(quat::Conjugate(copy->originRotation), d);
    rotation = quat::Multiply(quat::Conjugate(copy->originRotation), rotation);
  }
  return true;
}

int PushText3(lua_State* state, f32 x, f32 y, f32 z) {
  char text[256];
  std::snprintf(text, sizeof text, "%f, %f, %f", double(x), double(y), double(z));
  lua_pushstring(state, text);
  return 1;
}

const Name& CameraName() {
  static const Name& name = *new Name(Name::Intern("camera", kNAME_Static));
  return name;
}

int Lua_GetCutsceneActorPosition(lua_State* state) {
  if (Count(state) != 1) return 0;
  const Name name = TextName(state, 1);
  vec3 position;
  quat rotation;
  if (name == CameraName() && CameraTransform(position, rotation)) return PushText3(state, position.x, position.y, position.z);
  if (!ActorCutsceneTransform(name, position, rotation)) {
    lua_pushstring(state, "");
    return 1;
  }
  return PushText3(state, position.x, position.y, position.z);
}

int Lua_GetCutsceneActorOrientation(lua_State* state) {
  if (Count(state) != 1) return 0;
  const Name name = TextName(state, 1);
  vec3 position;
  quat rotation;
  if (!(name == CameraName() && CameraTransform(position, rotation)) &&
      !ActorCutsceneTransform(name, position, rotation)) {
    lua_pushstring(state, "");
    return 1;
  }
  const Euler angles = quat::ToEulerDegrees(rotation);
  return PushText3(state, angles.x, angles.y, angles.z);
}

int Lua_ControlCutsceneEntity(lua_State* state) {
  if (Count(state) != 1) return 0;
  CutsceneManager* manager = CutsceneManager::Get();
  Entity* actor = manager != nullptr && manager->GetLivePreview() != nullptr ? FindPreviewActor(TextName(state, 1))
                                                                              : nullptr;
  if (actor == nullptr) return LuaReturnBool(state, false);
  manager->BeginDebugControl(actor);
  return LuaReturnBool(state, true);
}

int Lua_EndCutsceneEntityControl(lua_State* state) {
  if (Count(state) != 0) return 0;
  if (CutsceneManager* manager = CutsceneManager::Get()) manager->EndDebugControl();
  return 0;
}

template <class Light>
Light* PreviewLight(lua_State* state) {
  Entity* actor = FindPreviewActor(TextName(state, 1));
  return actor != nullptr ? actor->GetComponent<Light>() : nullptr;
}

int Lua_GetPointLightProperties(lua_State* state) {
  if (Count(state) != 1) return 0;
  const CoPointLight* light = PreviewLight<CoPointLight>(state);
  if (light == nullptr) {
    lua_pushstring(state, "");
    return 1;
  }
  char text[512];
  std::snprintf(text, sizeof text, "%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f", double(light->Color.x),
                double(light->Color.y), double(light->Color.z), double(light->Brightness), double(light->FlickerRate),
                double(light->FlickerScale), double(light->InnerColor.x), double(light->InnerColor.y),
                double(light->InnerColor.z), double(light->InnerBrightness), double(light->InnerRadius),
                double(light->Radius), double(light->ShadowAttenuation), double(light->SpecularIntensity));
  lua_pushstring(state, text);
  return 1;
}

int Lua_SetPointLightProperties(lua_State* state) {
  if (Count(state) != 15) return 0;
  CoPointLight* light = PreviewLight<CoPointLight>(state);
  if (light == nullptr) return 0;
  f32* const fields[] = {&light->Color.x,     &light->Color.y,           &light->Color.z,
                         &light->Brightness,  &light->FlickerRate,       &light->FlickerScale,
                         &light->InnerColor.x, &light->InnerColor.y,     &light->InnerColor.z,
                         &light->InnerBrightness, &light->InnerRadius,   &light->Radius,
                         &light->ShadowAttenuation, &light->SpecularIntensity};
  for (int i = 0; i < 14; ++i) *fields[i] = ScriptFloat(state, i + 2);
  return 0;
}

int Lua_GetProjectedLightProperties(lua_State* state) {
  if (Count(state) != 1) return 0;
  const CoProjectedLight* light = PreviewLight<CoProjectedLight>(state);
  if (light == nullptr) {
    lua_pushstring(state, "");
    return 1;
  }
  const char* texture = nullptr;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (light->Texture.IsValid() && table != nullptr && light->Texture.Row() < table->GetRowCount())
    texture = table->GetResourceName(light->Texture.Row());
  char text[1024];
  std::snprintf(text, sizeof text, "%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%s", double(light->ProjectionVector.x),
                double(light->ProjectionVector.y), double(light->ProjectionVector.z), double(light->UpVector.x),
                double(light->UpVector.y), double(light->UpVector.z), double(light->Diameter),
                double(light->Color.x), double(light->Color.y), double(light->Color.z), double(light->Brightness),
                double(light->SpecularIntensity), texture != nullptr ? texture : "");
  lua_pushstring(state, text);
  return 1;
}

int Lua_SetProjectedLightProperties(lua_State* state) {
  if (Count(state) != 14) return 0;
  CoProjectedLight* light = PreviewLight<CoProjectedLight>(state);
  if (light == nullptr) return 0;
  vec3 projection{ScriptFloat(state, 2), ScriptFloat(state, 3), ScriptFloat(state, 4)};
  vec3 up{ScriptFloat(state, 5), ScriptFloat(state, 6), ScriptFloat(state, 7)};
  projection.Normalize();
  up.Normalize();
  light->ProjectionVector = projection;
  light->UpVector = up;
  light->Diameter = ScriptFloat(state, 8);
  light->Color = {ScriptFloat(state, 9), ScriptFloat(state, 10), ScriptFloat(state, 11)};
  light->Brightness = ScriptFloat(state, 12);
  light->SpecularIntensity = ScriptFloat(state, 13);
  const char* name = LuaToStringOrEmpty(14, state);
  const RsTypeDescriptor* textures = RsTypeOf<Texture>::Descriptor();
  light->Texture = RsRef<Texture>(textures != nullptr ? ResolveResourceIdLocked(name, textures) : -16);
  light->dirty = true;
  return 0;
}

int Lua_StartCutscenePreview(lua_State* state) {
  if (Count(state) != 1 && Count(state) != 2) return 0;
  const RsRef<Cutscene> resource = ScriptCutsceneResource(state, 1);
  CutsceneManager* manager = CutsceneManager::Get();
  if (!resource.IsValid() || manager == nullptr) return 0;
  if (CutsceneRef* old = manager->FindRef(manager->GetPreview())) manager->StopCutscene(old, true);
  manager->GetHelpers()->previewing = true;
  CutsceneRef* ref = manager->CreateCutscene(resource, false);
  manager->SetPreview(ref);
  if (ref != nullptr) {
    if (OptionalBool(state, 2, false)) MoveOriginToPlayer(*ref);
    manager->StartCutscene(ref);
  }
  return PushRef(state, ref);
}

}  // namespace

void RegisterCutsceneScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  static const ScriptBindingEntry kCutscenesEntries[] = {
      {"StopAllCutscenesInDomain", &Lua_StopAllCutscenesInDomain},
      {"StopAllCutscenes", &Lua_StopAllCutscenes},
      {"StartCutscene", &Lua_StartCutscene},
      {"HasCutsceneBeenViewed", &Lua_HasCutsceneBeenViewed},
      {"LoadAndPauseCutscene", &Lua_LoadAndPauseCutscene},
      {"SetOriginPosition", &Lua_SetOriginPosition},
      {"SetOriginOrientation", &Lua_SetOriginOrientation},
      {"AddNamedEntity", &Lua_AddNamedEntity},
      {"GetEntityByName", &Lua_GetEntityByName},
      {"LeaveNonActors", &Lua_LeaveNonActors},
      {"HideNonActorsOfType", &Lua_HideNonActorsOfType},
      {"ShutPlayerUp", &SetCopyFlag<&Cutscene::shutPlayerUp>},
      {"DetachPlayer", &SetCopyFlag<&Cutscene::detachPlayer>},
      {"ForceCutsceneMode", &Lua_ForceCutsceneMode},
      {"PlayCutscene", &Lua_PlayCutscene},
      {"IsPlaying", &Lua_IsPlaying},
      {"GetCutsceneDuration", &Lua_GetCutsceneDuration},
      {"StopCutscene", &Lua_StopCutscene},
      {"SetCutscenePlayForever", &Lua_SetCutscenePlayForever},
      {"SetCutsceneCanNeverBeSkipped", &Lua_SetCutsceneCanNeverBeSkipped},
      {"SetCutsceneDestroyHotrods", &SetCopyFlag<&Cutscene::destroyHotrods>},
      {"SkipAllCutscenes", &Lua_SkipAllCutscenes},
      {"SetCutsceneDomain", &Lua_SetCutsceneDomain},
      {"OverrideAllCutsceneDomains", &Lua_OverrideAllCutsceneDomains},
      {"ClearCutsceneDomainOverride", &Lua_ClearCutsceneDomainOverride},
      {"ChainCutscene", &Lua_ChainCutscene},
      {"SetCutsceneTeamTypeOverride", &Lua_SetCutsceneTeamTypeOverride},
      {"IsCutscenePlaying", &Lua_IsCutscenePlaying},
      {"ClearAllNonActorTypes", &Lua_ClearAllNonActorTypes},
  };
  for (const ScriptBindingEntry& entry : kCutscenesEntries)
    g_cutscenesScriptBindings.Append(entry.name, entry.function);
  static const ScriptBindingEntry kDebugEntries[] = {
      {"PreviewCutsceneAndPauseAtTime", &Lua_PreviewCutsceneAndPauseAtTime},
      {"RunCutsceneStringAtPlayer", &Lua_RunCutsceneStringAtPlayer},
      {"RunCutsceneString", &Lua_RunCutsceneString},
      {"SetPreviewCutscenePlayForever", &Lua_SetPreviewCutscenePlayForever},
      {"GetCutsceneActorPosition", &Lua_GetCutsceneActorPosition},
      {"GetCutsceneActorOrientation", &Lua_GetCutsceneActorOrientation},
      {"ControlCutsceneEntity", &Lua_ControlCutsceneEntity},
      {"EndCutsceneEntityControl", &Lua_EndCutsceneEntityControl},
      {"GetPointLightProperties", &Lua_GetPointLightProperties},
      {"SetPointLightProperties", &Lua_SetPointLightProperties},
      {"GetProjectedLightProperties", &Lua_GetProjectedLightProperties},
      {"SetProjectedLightProperties", &Lua_SetProjectedLightProperties},
      {"StartCutscenePreview", &Lua_StartCutscenePreview},
  };
  for (const ScriptBindingEntry& entry : kDebugEntries) g_debugScriptBindings.Append(entry.name, entry.function);
}
