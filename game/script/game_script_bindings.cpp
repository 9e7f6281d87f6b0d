/*
 * Gives Lua scripts their functions for moving, querying and attaching entities, pushing physics
 * bodies, playing animations and effects, and steering camera, fades, saves and world state. A
 * typical call checks the argument count, turns stack slots into entities, components or resource
 * handles through small readers, calls the engine, and returns the number of results it pushed.
 * Readers answer null or zero for what they cannot find, so a function leaves without a result
 * instead of raising a Lua error. Registration runs once and also routes console commands from
 * cameras and cutscenes through one function that chooses between local and lockstep execution.
 */
#include "game/script/game_script_bindings.h"

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "anim/blend/blend_node_control.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "app/developer_console.h"
#include "app/input_devices.h"
#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "camera/camera_controller.h"
#include "camera/camera_script.h"
#include "camera/co_camera.h"
#include "camera/debug_camera_controller.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/quat_from_rows.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_flow_commands.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "game/interaction/co_apple_bobbing_bucket.h"
#include "game/interaction/co_player_trigger.h"
#include "game/interaction/co_trigger_volume.h"
#include "game/interaction/co_waypoint_walking.h"
#include "game/battle/battle_movement_script.h"
#include "game/battle/battle_script_functions.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/co_team.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/locomotion/co_locomotion.h"
#include "game/player/outfit/co_outfit.h"
#include "game/script/effect_script.h"
#include "app/script/includer_script.h"
#include "game/script/simulation_script.h"
#include "game/session/game_profile.h"
#include "game/session/game_rules.h"
#include "game/session/team.h"
#include "game/session/game_session.h"
#include "game/session/ingame_gui_bindings.h"
#include "game/session/save_files.h"
#include "game/session/session_manager.h"
#include "game/session/sim_gamepad_table.h"
#include "nav/co_path_obstruction.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_message.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_type.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/physics_world.h"
#include "render/scene/scene_graph.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/packs/rs_pack_mount.h"
#include "resource/types/rs_descriptor_registry.h"
#include "world/level/level.h"
#include "world/tiles/tile_manager.h"

namespace {

// --- Readers and writers ----------------------------------------------------

int GameArgCount(lua_State* state) { return lua_gettop(state); }

// Argument `index` is present and not nil.
bool GameHasArg(lua_State* state, int index) { return lua_gettop(state) >= index && !lua_isnil(state, index); }

// lua_tonumber gives 0 for a missing or non-numeric slot and converts numeric strings, so a wrong
// type reads as 0 instead of stopping the script.
f32 GameArgFloat(lua_State* state, int index) { return f32(lua_tonumber(state, index)); }

// Takes three slots in a row starting at `first`. The caller checks the argument count beforehand,
// since a missing slot would quietly become 0.
vec3 GameArgVec3(lua_State* state, int first) {
  return {GameArgFloat(state, first), GameArgFloat(state, first + 1), GameArgFloat(state, first + 2)};
}

void GamePushFloat(lua_State* state, f32 value) { lua_pushnumber(state, lua_Number(value)); }

void GamePushVec3(lua_State* state, const vec3& v) {
  GamePushFloat(state, v.x);
  GamePushFloat(state, v.y);
  GamePushFloat(state, v.z);
}

// Integers such as team types travel as light userdata, not as Lua numbers: a script can compare
// two of them, but cannot do arithmetic on them, and one never equals a plain number. The value is
// sign-extended to pointer width, and 0 becomes a null userdata, which Lua still treats as true.
void GamePushInteger(lua_State* state, s32 value) {
  lua_pushlightuserdata(state, reinterpret_cast<void*>(std::intptr_t(value)));
}

// Passing Entity's own type to the lookup is what makes the static_cast valid. Callers must handle
// null.
Entity* GameArgEntity(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

// Null covers both a missing entity and an entity without the component, so callers need a single
// test.
CoTransform* GameArgTransform(lua_State* state, int index) {
  Entity* entity = GameArgEntity(state, index);
  return entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
}

CoPhysics* GameArgPhysics(lua_State* state, int index) {
  Entity* entity = GameArgEntity(state, index);
  return entity != nullptr ? entity->GetComponent<CoPhysics>() : nullptr;
}

// A resource or pack path stays under the data root: ".." would leave it.
bool GamePathAllowed(const char* path) {
  // An empty path is refused too, so callers can treat "no name" and "bad name" alike.
  if (path == nullptr || path[0] == '\0') return false;
  for (const char* p = path; *p != '\0'; ++p) {
    // A part starts at the beginning of the text or after either kind of slash. The test for p ==
    // path comes first because p[-1] would otherwise read before the text.
    const bool startsPart = p == path || p[-1] == '/' || p[-1] == '\\';
    // Only a whole part of two dots is refused: "a/../b" and "..\\b" fail, while "a..b" and "..b"
    // pass. Each character is read only after the one before it matched, so the check stops at the
    // terminator.
    if (startsPart && p[0] == '.' && p[1] == '.' && (p[2] == '\0' || p[2] == '/' || p[2] == '\\')) return false;
  }
  return true;
}

// The handle of a resource reference of the named type; kRsNullHandle when
// the type is not registered or the name does not resolve.
s32 GameArgResource(lua_State* state, int index, const char* typeName) {
  // The path is checked before anything is resolved, so a refused name does not reach the
  // resolver. Refusal, an unknown type and a failed lookup all come back as a handle for
  // GameHandleValid to test.
  const char* path = LuaToResourceName(state, index);
  if (!GamePathAllowed(path)) return kRsNullHandle;
  const RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName(typeName);
  if (descriptor == nullptr) return kRsNullHandle;
  return ResolveResourceIdLocked(path, descriptor);
}

// Bit 0 marks a usable handle: 7 passes, 6 does not.
bool GameHandleValid(s32 handle) { return (handle & 1) != 0; }

// --- Engine records ---------------------------------------------------------

SimWorld* GameWorld() {
  // Scripts work on world 0. Null is a normal answer before the manager or the world exists, so
  // users test it.
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(0) : nullptr;
}

// Null while no session runs. Callers fetch it anew for each call instead of keeping it.
GameSession* GameCurrentSession() {
  SessionManager* sessions = SessionManager::Get();
  return sessions != nullptr ? sessions->GetCurrentSession() : nullptr;
}

// The address points into the scene graph, which keeps ownership, so it is meant for use within
// the call.
SceneTargets* GameSceneTargets() {
  SceneGraph* scene = SceneGraph::Get();
  return scene != nullptr ? &scene->GetTargets() : nullptr;
}

// --- Transforms and attachment ----------------------------------------------

int SetAbsPosition(lua_State* state) {
  // Arguments are the entity, x, y, z and an optional flag that drops the position onto static
  // ground.
  const int args = GameArgCount(state);
  if (args != 4 && args != 5) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  vec3 position = GameArgVec3(state, 2);
  if (args == 5 && LuaToBool(5, state)) {
    SimWorld* world = GameWorld();
    PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
    f32 ground = 0.0f;
    // A ground hit at height 2.0 stores y = 2.05, slightly above the surface. Without a physics
    // world or a hit, the script's own y is kept.
    if (physics != nullptr && physics->GetGroundHeight(position, &ground, true, kQUERY_Static))
      position.y = ground + 0.05f;
  }
  transform->SetWorldPosition(position);
  return 0;
}

// The position comes back as three separate numbers, not as a table, which is why 3 is returned.
int GetAbsPosition(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  GamePushVec3(state, transform->GetWorldPosition());
  return 3;
}

// Sets the position in the parent's space, so the same numbers land elsewhere once the entity is
// attached to something.
int SetRelPosition(lua_State* state) {
  if (GameArgCount(state) != 4) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  transform->SetLocalPosition(GameArgVec3(state, 2));
  return 0;
}

int GetRelPosition(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  GamePushVec3(state, transform->GetLocalPosition());
  return 3;
}

// Reads x, y and z as they stand, without converting units. The orientation functions hand the
// result to FromEulerDegrees, so scripts give degrees.
Euler GameArgEuler(lua_State* state, int first) {
  return {GameArgFloat(state, first), GameArgFloat(state, first + 1), GameArgFloat(state, first + 2)};
}

void GamePushEuler(lua_State* state, const Euler& e) {
  GamePushFloat(state, e.x);
  GamePushFloat(state, e.y);
  GamePushFloat(state, e.z);
}

// The transform holds a quaternion, so the angles are converted on the way in and again on the way
// out. Reading them back can give different numbers for the same rotation, since several angle
// triples describe one orientation.
int SetAbsOrientation(lua_State* state) {
  if (GameArgCount(state) != 4) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  transform->SetWorldRotation(quat::FromEulerDegrees(GameArgEuler(state, 2)));
  return 0;
}

int GetAbsOrientation(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  GamePushEuler(state, quat::ToEulerDegrees(transform->GetWorldRotation()));
  return 3;
}

// Same conversion as SetAbsOrientation, but applied to the rotation relative to the parent.
int SetRelOrientation(lua_State* state) {
  if (GameArgCount(state) != 4) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  transform->SetLocalRotation(quat::FromEulerDegrees(GameArgEuler(state, 2)));
  return 0;
}

int GetRelOrientation(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  GamePushEuler(state, quat::ToEulerDegrees(transform->GetLocalRotation()));
  return 3;
}

// Arguments are the child, the parent or nil, an optional joint name and an optional keep flag.
// Success returns true; each failure returns no result, so a script sees nil.
int SetAttachParent(lua_State* state) {
  const int args = GameArgCount(state);
  if (args < 2 || args > 4) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  // Nil has to be handled before the parent is looked up, because there it would count as an
  // entity that was not found. It means detach, and any joint or keep argument is ignored.
  if (lua_isnil(state, 2)) {
    transform->SetParent(nullptr);
    lua_pushboolean(state, 1);
    return 1;
  }
  Entity* parent = GameArgEntity(state, 2);
  if (parent == nullptr) return 0;
  // A nil joint counts as absent, so a script can pass nil here and still give the keep flag as
  // the fourth argument.
  const bool hasJoint = GameHasArg(state, 3);
  const char* joint = hasJoint ? LuaToStringOrEmpty(3, state) : nullptr;
  const bool keep = GameHasArg(state, 4) && LuaToBool(4, state);
  Transform identity;
  // Without keep, the child gets a default Transform as its local one and takes its place directly
  // on the parent or joint. With keep, null is passed and no new local transform is imposed. The
  // pointer refers to a local variable, so it is good only during the attach call.
  const Transform* local = keep ? nullptr : &identity;
  // A given joint name commits to the skeleton: if there is no skeleton or the joint attach fails,
  // the call ends without falling back to the parent's transform.
  if (hasJoint) {
    CoSkeleton* skeleton = parent->GetComponent<CoSkeleton>();
    if (skeleton == nullptr) return 0;
    if (!skeleton->AttachToJointByName(transform, Name::Intern(joint), local)) return 0;
    lua_pushboolean(state, 1);
    return 1;
  }
  CoTransform* parentTransform = parent->GetComponent<CoTransform>();
  if (parentTransform == nullptr) return 0;
  transform->SetParent(parentTransform, local);
  lua_pushboolean(state, 1);
  return 1;
}

// Pushes nil for an entity without a parent entity, but returns nothing at all when the argument
// itself is wrong.
int GetAttachParent(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  CoTransform* parent = transform->GetParent();
  // A joint follower belongs to no entity: the entity is the one it rides on.
  while (parent != nullptr && parent->GetOwner() == nullptr) parent = parent->GetParent();
  PushPointerOrNil(parent != nullptr ? parent->GetOwner() : nullptr, state);
  return 1;
}

// Turns the first entity towards the second while keeping it upright. The optional third argument
// turns the facing by that many degrees about the y axis.
int FaceEntity(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 2 && args != 3) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  CoTransform* target = GameArgTransform(state, 2);
  if (transform == nullptr || target == nullptr) return 0;
  vec3 d = target->GetWorldPosition() - transform->GetWorldPosition();
  const f32 angle = args == 3 ? GameArgFloat(state, 3) : 0.0f;
  // The offset is applied to the direction before the axes are built, so the entity ends up facing
  // beside the target by that angle.
  d = quat::Rotate(quat::FromEulerDegrees(Euler(0.0f, angle, 0.0f)), d);
  const vec3 up(0.0f, 1.0f, 0.0f);
  // Crossing with the up axis removes the height difference. For d = (0, 5, 10) side becomes (1,
  // 0, 0) and forward (0, 0, 1), so a higher target does not tilt the entity.
  vec3 side = vec3::Cross(up, d);
  side.Normalize();
  vec3 forward = vec3::Cross(side, up);
  forward.Normalize();
  // The rows are the entity's x, y and z axes in that order. Swapping them would turn the model
  // onto another axis.
  transform->SetWorldRotation(QuatFromRows(side, up, forward));
  return 0;
}

// Arguments are the entity, three angles and a distance. The entity's z axis is turned by the
// angles and followed for that distance: from (1, 0, 0), facing along z with zero angles and a
// distance of 5, the result is (1, 0, 5).
int GetPosRelForwardVec(lua_State* state) {
  if (GameArgCount(state) != 5) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  const vec3 forward = Euler::Rotate(GameArgEuler(state, 2), transform->GetZAxis());
  GamePushVec3(state, transform->GetWorldPosition() + forward * GameArgFloat(state, 5));
  return 3;
}

// The offset is given in the entity's own axes and turned into the world by its rotation. Only
// rotation and position take part; scale is not applied.
int GetPosRelToEnt(lua_State* state) {
  if (GameArgCount(state) != 4) return 0;
  CoTransform* transform = GameArgTransform(state, 1);
  if (transform == nullptr) return 0;
  const vec3 offset = quat::Rotate(transform->GetWorldRotation(), GameArgVec3(state, 2));
  GamePushVec3(state, transform->GetWorldPosition() + offset);
  return 3;
}

// --- Distances and area queries ---------------------------------------------

// Both entities' world positions; false when either has no transform.
bool GameArgPositions(lua_State* state, vec3& a, vec3& b) {
  // Both transforms are fetched before either output is written, so a false return leaves a and b
  // untouched.
  CoTransform* first = GameArgTransform(state, 1);
  CoTransform* second = GameArgTransform(state, 2);
  if (first == nullptr || second == nullptr) return false;
  a = first->GetWorldPosition();
  b = second->GetWorldPosition();
  return true;
}

int GetDistBetween(lua_State* state) {
  vec3 a, b;
  // The count is tested first, so the entities are looked up only for a well-formed call. The
  // other distance functions use the same order.
  if (GameArgCount(state) != 2 || !GameArgPositions(state, a, b)) return 0;
  GamePushFloat(state, (b - a).Length());
  return 1;
}

// Ignores height: (0, 0, 0) and (3, 100, 4) are 5 apart.
f32 GameHorizontalDistance(const vec3& a, const vec3& b) {
  const f32 dx = b.x - a.x;
  const f32 dz = b.z - a.z;
  return std::sqrt(dx * dx + dz * dz);
}

int GetDistBetween2D(lua_State* state) {
  vec3 a, b;
  if (GameArgCount(state) != 2 || !GameArgPositions(state, a, b)) return 0;
  GamePushFloat(state, GameHorizontalDistance(a, b));
  return 1;
}

// Full 3D distance without the root, so a script must compare it with a squared limit: 5 units
// apart gives 25.
int GetDistanceSquared(lua_State* state) {
  vec3 a, b;
  if (GameArgCount(state) != 2 || !GameArgPositions(state, a, b)) return 0;
  GamePushFloat(state, (b - a).LengthSquared());
  return 1;
}

// Uses the horizontal distance and includes the limit itself. An entity far above the other still
// counts as close, unlike a test made with GetDistBetween.
int IsEntityCloseToEntity(lua_State* state) {
  vec3 a, b;
  if (GameArgCount(state) != 3 || !GameArgPositions(state, a, b)) return 0;
  lua_pushboolean(state, GameHorizontalDistance(a, b) <= GameArgFloat(state, 3));
  return 1;
}

// Arguments are the centre, the radius and an optional class name. A wrong count gives no result,
// while a search that finds nothing gives an empty table that a script can loop over.
int GetEntitiesInRadius(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 4 && args != 5) return 0;
  const vec3 centre = GameArgVec3(state, 1);
  const f32 radius = GameArgFloat(state, 4);
  const Name className = Name::Intern(args == 5 ? LuaToStringOrEmpty(5, state) : "Entity", kNAME_Find);
  // The table is made before the world is looked up, so the early exit without physics already has
  // an empty list to return.
  lua_newtable(state);
  SimWorld* world = GameWorld();
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  if (physics == nullptr) return 1;
  Array<EntityInfo> hits{kMEMTAG_Container};
  physics->QuerySphere(kQUERY_All, Sphere{centre, radius}, &hits);
  int next = 1;
  for (u32 i = 0; i < hits.Count(); ++i) {
    Entity* entity = hits[i].entity.Get();
    // A hit whose entity no longer resolves is skipped. An empty class name matches nothing, so
    // such a call returns an empty table and not everything in range.
    if (entity == nullptr || className.IsEmpty() || !TypeHasName(entity->GetType(), className)) continue;
    lua_pushlightuserdata(state, entity);
    // The index advances only for entities that are kept, so hits 0 and 2 land at 1 and 2 and the
    // Lua array has no holes. The call pops the entity and leaves the table on top.
    lua_rawseti(state, -2, next++);
  }
  return 1;
}

// The volume is found by its name in world 0. An unknown name, or an entity without a
// CoTriggerVolume, answers false; only a missing first entity gives no result.
int IsEntityInsideTV(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  Entity* entity = GameArgEntity(state, 1);
  if (entity == nullptr) return 0;
  bool inside = false;
  SimWorld* world = GameWorld();
  const Name volumeName = Name::Intern(LuaToStringOrEmpty(2, state), kNAME_Find);
  Entity* volume = world != nullptr && !volumeName.IsEmpty() ? world->GetNameTable().Find(volumeName) : nullptr;
  CoTriggerVolume* trigger = volume != nullptr ? volume->GetComponent<CoTriggerVolume>() : nullptr;
  if (trigger != nullptr) inside = trigger->ContainsEntity(entity);
  lua_pushboolean(state, inside);
  return 1;
}

// A box trigger made from the prototype "TriggerVolume": sizes x, y, z, the
// domain, then an optional name and position. The entity stands at the
// position and the box is centred on that position in the world: shapes
// are read relative to the entity, so the box is stored relative to where
// the entity actually stands (taking the position once more would put the
// box at twice the distance from the origin).
int CreateAxisAlignedTriggerBox(lua_State* state) {
  const int args = GameArgCount(state);
  if (args < 4 || args > 8) return 0;
  const vec3 size = GameArgVec3(state, 1);
  Domain* domain = ToDomainArg(state, 4);
  Name name;
  // Only a real string names the entity; a number here is ignored, although lua_tostring would
  // convert it.
  if (args > 4 && GameHasArg(state, 5) && lua_type(state, 5) == LUA_TSTRING)
    name = Name::Intern(lua_tostring(state, 5), kNAME_Copy);
  // Only x decides whether a position was given. A missing y or z reads as 0, so a lone sixth
  // argument of 10 places the box at (10, 0, 0).
  const vec3 position = args > 5 && GameHasArg(state, 6) ? GameArgVec3(state, 6) : vec3(0, 0, 0);
  RTTIPrototype* prototype = FindPrototypeByName("TriggerVolume");
  if (prototype == nullptr) return 0;
  Entity* entity = CreateEntityFromPrototype(nullptr, prototype, domain, true, position, quat::Identity());
  if (entity == nullptr) return 0;
  if (!name.IsEmpty()) entity->SetName(name);
  if (CoPlayerTrigger* trigger = entity->GetComponent<CoPlayerTrigger>()) {
    const vec3 half = size * 0.5f;
    // With size 4 on each axis and the trigger standing at the requested (100, 0, 0), centre is
    // (0, 0, 0) and the stored box runs from -2 to 2. If the trigger stands elsewhere, the
    // difference moves the box back to the requested place.
    const vec3 centre = position - trigger->GetWorldPosition();
    trigger->SetAABB(Box3(centre - half, centre + half));
  }
  // Two results: the entity and its name read back from the entity itself, which shows what it is
  // really called after creation.
  lua_pushlightuserdata(state, entity);
  lua_pushstring(state, entity->GetName().Text());
  return 2;
}

// Asks the trigger's geometry alone, whether it is active or not.
int IsEntityInTrigger(lua_State* state) {
  // Takes the trigger as an entity, not by name. A missing CoPlayerTrigger gives no result here,
  // where IsEntityInsideTV answers false.
  if (GameArgCount(state) != 2) return 0;
  Entity* entity = GameArgEntity(state, 1);
  Entity* volume = GameArgEntity(state, 2);
  CoPlayerTrigger* trigger = volume != nullptr ? volume->GetComponent<CoPlayerTrigger>() : nullptr;
  if (entity == nullptr || trigger == nullptr) return 0;
  lua_pushboolean(state, trigger->ContainsEntity(entity));
  return 1;
}

// --- Physics ----------------------------------------------------------------

int SetAngularVelocity(lua_State* state) {
  // The vector is passed on in world axes as given; nothing turns it into the body's frame.
  if (GameArgCount(state) != 4) return 0;
  CoPhysics* physics = GameArgPhysics(state, 1);
  if (physics == nullptr) return 0;
  physics->SetAngularVelocity(GameArgVec3(state, 2));
  return 0;
}

// Pushes bodies around the source outwards, with less force the farther away they are. The source
// itself is left out.
int ApplyRadialImpulse(lua_State* state) {
  if (GameArgCount(state) != 3) return 0;
  Entity* source = GameArgEntity(state, 1);
  CoTransform* sourceTransform = source != nullptr ? source->GetComponent<CoTransform>() : nullptr;
  if (sourceTransform == nullptr) return 0;
  const f32 radius = GameArgFloat(state, 2);
  const f32 strength = GameArgFloat(state, 3);
  SimWorld* world = source->GetWorld();
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  // A radius of 0 or less reaches nobody (and would divide by zero).
  if (physics != nullptr && radius > 0.0f) {
    const vec3 centre = sourceTransform->GetWorldPosition();
    Array<EntityInfo> hits{kMEMTAG_Container};
    physics->QuerySphere(kQUERY_All, Sphere{centre, radius}, &hits);
    for (u32 i = 0; i < hits.Count(); ++i) {
      Entity* entity = hits[i].entity.Get();
      if (entity == nullptr || entity == source) continue;
      CoPhysics* body = entity->GetComponent<CoPhysics>();
      if (body == nullptr) continue;
      vec3 d = body->GetWorldPosition() - centre;
      // Normalize returns the length from before the scaling, which the falloff below still needs.
      const f32 length = d.Normalize();
      // A body at the very centre has no direction to be pushed in, so it gets no impulse.
      if (length <= 1e-5f) continue;
      // Adds lift, then normalizes again so that the lift changes the direction and not the
      // strength: (1, 0, 0) becomes about (0.89, 0.45, 0).
      d.y += 0.5f;
      d.Normalize();
      // Linear falloff: with strength 10 and radius 8, a body 2 units away gets 10 * (1 - 2/8) =
      // 7.5.
      body->AddImpulse(d * (strength * (1.0f - length / radius)));
    }
  }
  // True says that the source was usable, not that anything was hit; it is also returned when the
  // radius reaches nobody.
  lua_pushboolean(state, 1);
  return 1;
}

int ApplyLinearImpulse(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 4 && args != 5) return 0;
  Entity* entity = GameArgEntity(state, 1);
  CoPhysics* physics = entity != nullptr ? entity->GetComponent<CoPhysics>() : nullptr;
  if (physics == nullptr) return 0;
  vec3 impulse = GameArgVec3(state, 2);
  // An omitted flag means the body's own axes, so scripts must pass false to push along world
  // axes.
  const bool local = args == 5 ? LuaToBool(5, state) : true;
  if (local) impulse = quat::Rotate(physics->GetWorldRotation(), impulse);
  physics->AddImpulse(impulse);
  return 0;
}

// Arguments 2 to 4 are the point, 5 to 7 the impulse, and the optional eighth says whether both
// are local, which is the default.
int ApplyPointImpulse(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 7 && args != 8) return 0;
  CoPhysics* physics = GameArgPhysics(state, 1);
  if (physics == nullptr) return 0;
  vec3 point = GameArgVec3(state, 2);
  vec3 impulse = GameArgVec3(state, 5);
  const bool local = args == 8 ? LuaToBool(8, state) : true;
  if (local) {
    const quat rotation = physics->GetWorldRotation();
    impulse = quat::Rotate(rotation, impulse);
    // A local point is an offset from the body's position, so it is turned and then moved there. A
    // world point is used unchanged. Both vectors must be converted together, or the push would
    // act in one frame at a point from the other.
    point = physics->GetWorldPosition() + quat::Rotate(rotation, point);
  }
  physics->AddImpulseAtPoint(impulse, point);
  return 0;
}

int ApplyAngularImpulse(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 4 && args != 5) return 0;
  CoPhysics* physics = GameArgPhysics(state, 1);
  if (physics == nullptr) return 0;
  vec3 impulse = GameArgVec3(state, 2);
  // Here an omitted flag means world axes, the opposite of the linear and point impulses.
  const bool local = args == 5 && LuaToBool(5, state);
  if (local) {
    // The three values are read as a turn in degrees. Its axis is rotated into the world while its
    // angle stays the same, and the result is written back as three angles.
    AxisAngle turn = quat::ToAxisAngle(quat::FromEulerDegrees(Euler(impulse.x, impulse.y, impulse.z)));
    turn.axis = quat::Rotate(physics->GetWorldRotation(), turn.axis);
    const Euler world = AxisAngleToEulerDegrees(turn);
    impulse = vec3(world.x, world.y, world.z);
  }
  physics->AddTorqueImpulse(impulse);
  return 0;
}

// --- Prototypes and animation -----------------------------------------------

int ApplyPrototype(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  Entity* entity = GameArgEntity(state, 1);
  RTTIPrototype* prototype = LuaToPrototype(state, 2);
  // Both arguments are resolved before anything is applied, so a bad one leaves the entity
  // unchanged. The script gets no result either way.
  if (entity == nullptr || prototype == nullptr) return 0;
  prototype->Apply(entity, false, vec3(), quat::Identity(), 1.0f);
  return 0;
}

int DestroyCompiledPrototypesScript(lua_State*) {
  DestroyCompiledPrototypes();
  return 0;
}

// Arguments are the entity, animation, layer, blend time, loop, root motion, hold and joint name;
// from the blend time on they are optional.
int PlayAnim(lua_State* state) {
  const int args = GameArgCount(state);
  if (args < 3 || args > 8) return 0;
  Entity* entity = GameArgEntity(state, 1);
  if (entity == nullptr) return 0;
  const s32 animation = GameArgResource(state, 2, "AnimResource");
  if (!GameHandleValid(animation)) return 0;
  const s32 layer = LuaToInt(3, state);
  f32 blendTime = args >= 4 ? GameArgFloat(state, 4) : -1.0f;
  // An omitted or negative blend time becomes 0.1. An explicit 0 is kept.
  if (blendTime < 0.0f) blendTime = 0.1f;
  const bool loop = args >= 5 && LuaToBool(5, state);
  // Root motion is on unless a script passes false, while loop and hold are off unless it passes
  // true.
  const bool rootMotion = args >= 6 ? LuaToBool(6, state) : true;
  const bool hold = args >= 7 && LuaToBool(7, state);
  const char* joint = args >= 8 ? LuaToStringOrEmpty(8, state) : "Root";
  CoSkeleton* skeleton = entity->GetComponent<CoSkeleton>();
  BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
  // All checks that can fail come before the node is created, so none of these early exits has a
  // node to free.
  if (stack == nullptr) return 0;
  auto* node = new BlendNode_Control(RsRef<AnimResource>(animation), loop, Name::Intern(joint),
                                     rootMotion ? kRMF_Rotation | kRMF_Translation : 0u);
  if (node == nullptr) return 0;
  // Set before the node is handed to the stack, so the node is fully configured when it joins its
  // layer.
  node->holdAtEnd = hold ? 1 : 0;
  stack->AddNode(layer, node, blendTime, 0.1f, -1.0f);
  return 0;
}

// Stops the nodes of one layer with a 0.1 blend out. Other layers keep playing, and a layer that
// does not exist is ignored.
int ClearBlendStack(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  Entity* entity = GameArgEntity(state, 1);
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  if (skeleton == nullptr) return 0;
  BlendStack* stack = skeleton->GetRootSkeleton();
  BlendLayer* layer = stack != nullptr ? stack->GetLayer(LuaToInt(2, state)) : nullptr;
  if (layer != nullptr) layer->StopAll(0.1f);
  return 0;
}

// --- Players and teams ------------------------------------------------------

int GetLocalPlayerIndex(lua_State* state) {
  // Can be negative when there is no local player; GetLocalPlayer tests for that before using the
  // value.
  GamePushFloat(state, f32(GetSessionHooks().GetLocalPlayerIndex()));
  return 1;
}

int GetCommandPlayerIndex(lua_State* state) {
  s32 player = GetConsoleCommandPlayer();
  // A negative command player means that no particular player issued the running command, so the
  // local one stands in.
  if (player < 0) player = GetSessionHooks().GetLocalPlayerIndex();
  GamePushFloat(state, f32(player));
  return 1;
}

// A console command: through the input gateway when a lockstep game runs
// and the command is not for this machine only, so that every peer runs it
// on the same tick; otherwise here and now. Without a game session there is
// no game for it to act on, and nothing runs.
void SubmitConsoleCommand(const char* text, bool runHere) {
  GameSession* session = GameCurrentSession();
  if (session == nullptr) return;
  InputGateway* gateway = session->GetInputGateway();
  // The lockstep path returns after sending, so the command is not also run directly on this
  // machine.
  if (!runHere && gateway != nullptr && gateway->IsLockstepActive()) {
    auto* command = new InputMessage_DebugCommand;
    if (command == nullptr) return;
    command->command.SetText(text);
    gateway->SendLocalInput(command);
    return;
  }
  if (DeveloperConsole* console = DeveloperConsole::Current()) console->RunCommand(text, -1);
}

int QueueCommand(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  // The second argument is the "run here only" flag: true skips the lockstep input even while a
  // lockstep game runs.
  SubmitConsoleCommand(LuaToStringOrEmpty(1, state), LuaToBool(2, state));
  return 0;
}

// The entity of a player slot for the player functions; false for no result.
bool GamePlayerEntity(s32 index, Entity** out) {
  SessionHooks& session = GetSessionHooks();
  // The sign is tested before the cast, because -1 as unsigned would be a huge index. With 4
  // players, 0 to 3 are accepted.
  if (!session.HasLocalPlayer() || index < 0 || u32(index) >= session.GetPlayerCount()) return false;
  *out = session.GetPlayerEntity(u32(index));
  return true;
}

// An index out of range gives no result, while a valid slot whose entity is null gives nil.
int GetPlayer(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  Entity* entity = nullptr;
  if (!GamePlayerEntity(LuaToInt(1, state), &entity)) return 0;
  PushPointerOrNil(entity, state);
  return 1;
}

// Pushes exactly one value whatever the state of the session, with nil standing for no local
// player.
int GetLocalPlayer(lua_State* state) {
  SessionHooks& session = GetSessionHooks();
  const s32 index = session.GetLocalPlayerIndex();
  Entity* entity = index >= 0 && u32(index) < session.GetPlayerCount() ? session.GetPlayerEntity(u32(index)) : nullptr;
  PushPointerOrNil(entity, state);
  return 1;
}

int GetNumPlayers(lua_State* state) {
  if (GameArgCount(state) != 0) return 0;
  GamePushFloat(state, f32(GetSessionHooks().GetPlayerCount()));
  return 1;
}

int CyclePlayer(lua_State*) {
  GameSession* session = GameCurrentSession();
  // The gateway is tested separately, because a session can be present without one.
  if (session != nullptr && session->GetInputGateway() != nullptr) session->GetInputGateway()->CyclePlayer();
  return 0;
}

int GetTeamType(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  Entity* entity = GameArgEntity(state, 1);
  if (entity == nullptr) return 0;
  // The result is light userdata, so a script should compare it with another team value and not
  // with a number.
  GamePushInteger(state, TeamOfEntity(entity, 0));
  return 1;
}

int GetFaction(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  Entity* entity = GameArgEntity(state, 1);
  if (entity == nullptr) return 0;
  CoTeam* team = entity->GetComponent<CoTeam>();
  // An entity without a CoTeam answers 0; only a missing entity gives no result.
  GamePushInteger(state, team != nullptr ? team->GetFaction() : 0);
  return 1;
}

int SetTeam(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  Entity* entity = GameArgEntity(state, 1);
  CoTeam* team = entity != nullptr ? entity->GetComponent<CoTeam>() : nullptr;
  // An entity without a CoTeam is left alone; no component is added for it.
  if (team != nullptr) team->SetTeam(LuaToInt(2, state));
  return 0;
}

// The members of `team` in the current rules whose class is named
// `className` (exact) or derives from it, in list order; `domain` limits
// them to one domain when given. Stops after the first when `firstOnly`.
void GameTeamMatches(const Name& className, s32 team, bool exact, const Domain* domain, bool limitDomain,
                     bool firstOnly, std::vector<Entity*>& out) {
  GameRules* rules = GetCurrentRules();
  ::Team* record = rules != nullptr ? rules->GetTeam(team) : nullptr;
  // Without rules or without such a team, `out` stays as it was, so callers see an empty list and
  // need no separate error case.
  if (record == nullptr) return;
  for (u32 i = 0; i < record->GetMembers().Count(); ++i) {
    Entity* entity = record->GetMembers()[i];
    // Members waiting for deletion are still in the list; skipping them keeps a script from being
    // handed an entity that is about to go.
    if (entity == nullptr || entity->IsDeleteQueued()) continue;
    const RTTIType* type = entity->GetType();
    const bool matches = exact ? type != nullptr && type->Name == className : TypeHasName(type, className);
    // limitDomain is separate from `domain` because null is itself a value to compare with: when
    // limited to null, only members whose domain is null match.
    if (!matches || (limitDomain && entity->GetDomain() != domain)) continue;
    out.push_back(entity);
    if (firstOnly) return;
  }
}

void GamePushEntityList(lua_State* state, const std::vector<Entity*>& entities) {
  // The array part is sized up front. An empty vector still leaves a table on the stack.
  lua_createtable(state, int(entities.size()), 0);
  for (size_t i = 0; i < entities.size(); ++i) {
    lua_pushlightuserdata(state, entities[i]);
    // Lua lists start at 1, so entity 0 goes to index 1 and the order of the members is kept.
    lua_rawseti(state, -2, int(i + 1));
  }
}

int GetEntityOnTeamOfType(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 2 && args != 3) return 0;
  const Name className = Name::Intern(LuaToStringOrEmpty(1, state), kNAME_Copy);
  // An exact class match is the default; passing false also accepts derived classes.
  const bool exact = args == 3 ? LuaToBool(3, state) : true;
  std::vector<Entity*> matches;
  // The search stops at the first match, so which entity is returned depends on the order of the
  // team's member list.
  GameTeamMatches(className, LuaToInt(2, state), exact, nullptr, false, true, matches);
  if (matches.empty()) return 0;
  lua_pushlightuserdata(state, matches[0]);
  return 1;
}

// Same search as GetEntityOnTeamOfType without the early stop. No match gives an empty table here,
// not a missing result.
int GetEntitiesOnTeamOfType(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 2 && args != 3) return 0;
  const Name className = Name::Intern(LuaToStringOrEmpty(1, state), kNAME_Copy);
  const bool exact = args == 3 ? LuaToBool(3, state) : true;
  std::vector<Entity*> matches;
  GameTeamMatches(className, LuaToInt(2, state), exact, nullptr, false, false, matches);
  GamePushEntityList(state, matches);
  return 1;
}

int GetEntitiesOnTeamOfTypeInDomain(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 3 && args != 4) return 0;
  const Name className = Name::Intern(LuaToStringOrEmpty(1, state), kNAME_Copy);
  // The domain takes the third slot, which moves the optional exact flag to the fourth.
  const Domain* domain = ToDomainArg(state, 3);
  const bool exact = args == 4 ? LuaToBool(4, state) : true;
  std::vector<Entity*> matches;
  GameTeamMatches(className, LuaToInt(2, state), exact, domain, true, false, matches);
  GamePushEntityList(state, matches);
  return 1;
}

// --- Camera, screen and effects ---------------------------------------------

int DoGlobalCameraShake(lua_State* state) {
  const int args = GameArgCount(state);
  if (args < 2 || args > 8) return 0;
  // Defaults depend on the number of arguments, not on nil: a nil given to reach a later argument
  // reads as 0. With (1, 2, nil, nil, 30) the fade-out time is 0 and not 1.
  auto arg = [&](int index, f32 fallback) { return args >= index ? GameArgFloat(state, index) : fallback; };
  CameraShakeData shake;
  shake.Strength = GameArgFloat(state, 1);
  shake.Duration = GameArgFloat(state, 2);
  shake.FadeInTime = arg(3, 0.0f);
  shake.FadeOutTime = arg(4, 1.0f);
  shake.Frequency = arg(5, 15.0f);
  shake.InnerOuterRange = Range<f32>{0.0f, 0.0f};
  shake.Movement = vec3(0.5f, 1.0f, 0.5f);
  shake.Rotation = vec3(5.0f, 3.0f, 2.0f);
  shake.ControllerRumble.Duration = arg(6, 0.0f);
  shake.ControllerRumble.LowFrequencyStrength = arg(7, 0.0f);
  shake.ControllerRumble.HighFrequencyStrength = arg(8, 0.0f);
  shake.ControllerRumble.Priority = 0.5f;
  ShakeAllCameras(vec3(0.0f, 0.0f, 0.0f), shake);
  return 0;
}

// Reads argument 1, so it fits only functions that take the camera's entity first.
CoCameraController* GameArgCameraController(lua_State* state) {
  Entity* entity = GameArgEntity(state, 1);
  return entity != nullptr ? entity->GetComponent<CoCameraController>() : nullptr;
}

// The value goes straight into the controller's field, so it holds until something writes that
// field again.
int SetCamRotationSensitivity(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  if (CoCameraController* controller = GameArgCameraController(state))
    controller->RotationSensitivity = GameArgFloat(state, 2);
  return 0;
}

int SetCamMoveSensitivity(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  if (CoCameraController* controller = GameArgCameraController(state))
    controller->MovementSensitivity = GameArgFloat(state, 2);
  return 0;
}

int SetVibrationLevel(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  // The scale belongs to the device manager and not to one player's device.
  if (g_inputDeviceManager != nullptr) g_inputDeviceManager->rumbleScale = GameArgFloat(state, 1);
  return 0;
}

int SetAlphaFadeoutScript(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  SceneTargets* targets = GameSceneTargets();
  if (targets == nullptr) return 0;
  const bool on = LuaToBool(1, state);
  targets->SetAlphaFadeout(on);
  // Switching the fade on also sets alpha to 1, replacing any earlier strength. Switching it off
  // leaves alpha as it was. A script that wants another strength must call SetFadeoutStrength
  // after this.
  if (on) targets->SetAlpha(1.0f);
  return 0;
}

// A fade value from a script: the only argument, and finite.
bool GameArgFadeValue(lua_State* state, f32* value) {
  // With a wrong count the output stays untouched; with a value that is not finite it has already
  // been written, so callers use it only after a true return. Lua's 0/0 is one such value.
  if (GameArgCount(state) != 1) return false;
  *value = GameArgFloat(state, 1);
  return std::isfinite(*value);
}

int SetFadeoutStrength(lua_State* state) {
  f32 alpha = 0.0f;
  if (!GameArgFadeValue(state, &alpha)) return 0;
  if (SceneTargets* targets = GameSceneTargets()) targets->SetAlpha(alpha);
  return 0;
}

int SetFadeHoldPeriod(lua_State* state) {
  f32 seconds = 0.0f;
  if (!GameArgFadeValue(state, &seconds)) return 0;
  if (SceneTargets* targets = GameSceneTargets()) targets->RaiseHold(seconds);
  return 0;
}

int SetOverlayTextureScript(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  SceneTargets* targets = GameSceneTargets();
  if (targets == nullptr) return 0;
  const char* name = LuaToResourceName(state, 1);
  const f32 seconds = GameArgFloat(state, 2);
  // An empty name or no time (NaN included) shows no image.
  const bool shown = name != nullptr && name[0] != '\0' && seconds >= 1e-5f;
  // The texture is resolved only when it will be shown. A name that does not resolve gives the
  // null handle as well, so it clears the overlay just like an empty name.
  const s32 texture = shown ? GameArgResource(state, 1, "Texture") : kRsNullHandle;
  targets->SetOverlayImage(shown ? texture : kRsNullHandle, seconds);
  return 0;
}

// The effect comes first, then the position in 2 to 4 and the angles in degrees in 5 to 7; an
// optional ninth argument is the owning entity.
int CreateEffect(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 8 && args != 9) return 0;
  const s32 effect = GameArgResource(state, 1, "Effect");
  if (!GameHandleValid(effect)) return 0;
  const vec3 position = GameArgVec3(state, 2);
  const Euler rotation = GameArgEuler(state, 5);
  Entity* owner = args == 9 ? GameArgEntity(state, 9) : nullptr;
  // The owner decides which world type the effect plays in; without an owner or its world, type 0
  // is used.
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  // The handle lives only for this call and is not returned, so the script cannot stop or move the
  // effect through it.
  PoolHandle handle;
  PlayEffect(EffectManager::Get(), handle, RsRef<Effect>(effect), position, 1.0f, quat::FromEulerDegrees(rotation),
             world != nullptr ? s32(world->GetWorldType()) : 0, owner, -1, 1.0f, true);
  return 0;
}

// --- Simulation, world state and saves --------------------------------------

int GetGameTime(lua_State* state) {
  if (GameArgCount(state) != 0) return 0;
  SimWorld* world = GameWorld();
  if (world == nullptr) return 0;
  // Simulated time of world 0, narrowed to f32, so fine steps get coarser as the value grows.
  GamePushFloat(state, f32(world->GetSimulatedTime()));
  return 1;
}

int GetNumThreads(lua_State* state) {
  if (GameArgCount(state) != 0) return 0;
  // A constant: it does not depend on how many threads are running.
  lua_pushnumber(state, 1);
  return 1;
}

TileManager* GameTileManager() {
  SimulationManager* manager = SimulationManager::Get();
  // The cast is unchecked, so it relies on the manager holding a TileManager for the game world.
  return manager != nullptr ? static_cast<TileManager*>(manager->GetGameWorldTileManager()) : nullptr;
}

// The level holds the world's game state while one is loaded.
Level* GameLevel() {
  SimulationManager* manager = SimulationManager::Get();
  RTTIObject* level = manager != nullptr ? manager->GetLevel() : nullptr;
  // The manager hands out a general object, so its type is checked before the cast; anything other
  // than a Level counts as no level.
  return level != nullptr && IsA(level->GetType(), Level::GetStaticType()) ? static_cast<Level*>(level) : nullptr;
}

// The simulation bubble follows the viewer in the tile manager's mode 1
// and is locked in mode 0.
int LockSimBubble(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  TileManager* tiles = GameTileManager();
  if (tiles == nullptr) return 0;
  const s32 mode = LuaToBool(1, state) ? 0 : 1;
  // SetMode is called only on a real change, so a script may repeat the call without setting the
  // same mode again.
  if (mode != tiles->GetMode()) tiles->SetMode(mode);
  return 0;
}

// The locked bubble's centre is the mission origin; a following bubble,
// or none, answers the origin.
int GetMissionCenter(lua_State* state) {
  TileManager* tiles = GameTileManager();
  // Three numbers come back in every case, so a script cannot tell a bubble locked at the origin
  // from one that is not locked.
  GamePushVec3(state, tiles != nullptr && tiles->GetMode() == 0 ? tiles->GetMissionOrigin() : vec3(0.0f, 0.0f, 0.0f));
  return 3;
}

int GetGameState(lua_State* state) {
  Level* level = GameLevel();
  // An empty string stands for no level, so the script gets a string either way.
  lua_pushstring(state, level != nullptr ? level->GameStateName.Text() : "");
  return 1;
}

int SetGameState(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  Name name;
  if (!ScriptNameArg(state, 1, kNAME_Copy, name)) return 0;
  Level* level = GameLevel();
  // Setting the current state again ends here, so the tile manager is told about real changes
  // only. Without a level it is not told at all.
  if (level == nullptr || level->GameStateName == name) return 0;
  // The level is updated first, so it already holds the new name when the tile manager reacts.
  level->GameStateName = name;
  if (TileManager* tiles = GameTileManager()) tiles->SetGameState(name);
  return 0;
}

int ClearSaveGames(lua_State*) {
  SessionManager* sessions = SessionManager::Get();
  GameProfile* profile = sessions != nullptr ? sessions->GetProfile() : nullptr;
  // Without a save queue nothing is deleted, even if save files exist on disk.
  if (profile == nullptr || profile->GetSaveQueue() == nullptr) return 0;
  // The lock covers the whole deletion. An early return added between Lock and Unlock would leave
  // the profile locked.
  profile->Lock();
  DeleteAllSaveFiles();
  profile->Unlock();
  return 0;
}

// The save device is the save folder, chosen when the profile starts.
int SelectSaveDevice(lua_State*) { return 0; }

int GetPlatform(lua_State* state) {
  if (GameArgCount(state) != 0) return 0;
  lua_pushstring(state, "PC");
  return 1;
}

// --- Render tuning ----------------------------------------------------------

int SetCullingScaleForType(lua_State* state) {
  SceneGraph* scene = SceneGraph::Get();
  // The scene graph may be missing; then the call is dropped and the setting is not remembered for
  // later.
  if (GameArgCount(state) != 2 || scene == nullptr) return 0;
  scene->GetRenderOptions().SetCullingScaleForType(LuaToInt(1, state), GameArgFloat(state, 2));
  return 0;
}

// (entity, boolean): switches the entity's path obstruction.
int SetDynamicPathObstructionActive(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  Entity* entity = GameArgEntity(state, 1);
  CoPathObstruction* obstruction = entity != nullptr ? entity->GetComponent<CoPathObstruction>() : nullptr;
  // Plain Lua truth: only nil and false switch the obstruction off, so the number 0 switches it
  // on.
  if (obstruction != nullptr) obstruction->SetActive(lua_toboolean(state, 2) != 0);
  return 0;
}

int SetMeshLODForType(lua_State* state) {
  SceneGraph* scene = SceneGraph::Get();
  if (GameArgCount(state) != 2 || scene == nullptr) return 0;
  scene->GetRenderOptions().SetMeshLODForType(LuaToInt(1, state), LuaToBool(2, state));
  return 0;
}

// --- Other namespaces -------------------------------------------------------

int SetEntityForVG(lua_State* state) {
  if (GameArgCount(state) != 2) return 0;
  // A number, truncated (and held within the integers).
  const s32 index = lua_type(state, 1) == LUA_TNUMBER ? LuaToInt(1, state) : 0;
  Entity* entity = GameArgEntity(state, 2);
  // An entity that has not been placed in a world is not bound.
  if (entity == nullptr || entity->GetWorld() == nullptr) return 0;
  SimGamepadTable::Get().Bind(entity, index);
  return 0;
}

// Arguments are the slave entity, the master or nil, and an optional animation map.
int SetMaster(lua_State* state) {
  const int args = GameArgCount(state);
  if (args != 2 && args != 3) return 0;
  Entity* entity = GameArgEntity(state, 1);
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  if (skeleton == nullptr) return 0;
  // Nil releases the current master. It is told apart from an entity that cannot be found, which
  // leaves the current master in place.
  if (lua_isnil(state, 2)) {
    skeleton->SetMaster(nullptr, kRsNullHandle);
    return 0;
  }
  Entity* master = GameArgEntity(state, 2);
  if (master == nullptr) return 0;
  // A map that does not resolve becomes the null handle, and the master is still set, just as if
  // no map had been given.
  const s32 map = args == 3 ? GameArgResource(state, 3, "AnimMap") : kRsNullHandle;
  skeleton->SetMaster(master, map);
  return 0;
}

// The version in the "debug" table: unlike the "game" one, it may be called without an index.
int DebugGetPlayer(lua_State* state) {
  const int args = GameArgCount(state);
  if (args > 1) return 0;
  if (!GetSessionHooks().HasLocalPlayer()) return 0;
  const s32 index = args == 1 ? LuaToInt(1, state) : -1;
  // No argument and an explicit -1 both mean the local player. Other negative values go on to the
  // range check and give no result.
  if (index == -1) {
    PushPointerOrNil(GetLocalPlayerEntity(), state);
    return 1;
  }
  Entity* entity = nullptr;
  if (!GamePlayerEntity(index, &entity)) return 0;
  PushPointerOrNil(entity, state);
  return 1;
}

int RegisterPackfile(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  const char* path = LuaToStringOrEmpty(1, state);
  // A refused path stops at the first test and does not reach MountPack. The script gets false for
  // both a refused path and a failed mount.
  const bool mounted = GamePathAllowed(path) && MountPack(path, false) != nullptr;
  lua_pushboolean(state, mounted);
  return 1;
}

int SetLocalizedPackFile(lua_State* state) {
  if (GameArgCount(state) != 1) return 0;
  const s32 language = LuaToInt(1, state);
  // The render thread keeps off resources meanwhile. The main thread owns
  // textures and meshes, so the waits finish their construction here.
  AcquireSceneDevice();
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get())
    for (int i = 0; i < 4; ++i) table->WaitForAllPending(true, nullptr);
  MountLocalizedPack(u32(language));
  // Must be reached once the device is acquired, since the render thread is held off until then.
  // That is why the argument count is checked before AcquireSceneDevice.
  ReleaseSceneDevice();
  return 0;
}

}  // namespace

void RegisterGameScriptBindings() {
  // The tables are appended to and not replaced, so the flag keeps a second call from entering
  // every function twice.
  static bool registered = false;
  if (registered) return;
  registered = true;

  // Entities cache these components in their slots only when the classes
  // are known before the first entity looks them up.
  CoPhysics::GetStaticType();
  CoSkeleton::GetStaticType();
  CoTeam::GetStaticType();
  CoControllerPlayer::GetStaticType();
  CoCameraController::GetStaticType();
  CoCamera::GetStaticType();
  CoTriggerVolume::GetStaticType();
  CoPlayerTrigger::GetStaticType();
  CoLocomotion::GetStaticType();

  // Pairs a script name with its function. The two can differ: "SetAlphaFadeout" is served by
  // SetAlphaFadeoutScript and "GetDomain" by GetDomainFromEntity.
  struct Entry {
    const char* name;
    ScriptFunction function;
  };
  // A function defined above is unreachable from the "game" table until it has a row here.
  static const Entry kGameEntries[] = {
      {"SetAbsPosition", &SetAbsPosition},
      {"GetAbsPosition", &GetAbsPosition},
      {"SetRelPosition", &SetRelPosition},
      {"GetRelPosition", &GetRelPosition},
      {"SetAbsOrientation", &SetAbsOrientation},
      {"GetAbsOrientation", &GetAbsOrientation},
      {"SetRelOrientation", &SetRelOrientation},
      {"GetRelOrientation", &GetRelOrientation},
      {"SetAttachParent", &SetAttachParent},
      {"GetAttachParent", &GetAttachParent},
      {"FaceEntity", &FaceEntity},
      {"GetPosRelForwardVec", &GetPosRelForwardVec},
      {"GetPosRelToEnt", &GetPosRelToEnt},
      {"GetDistBetween", &GetDistBetween},
      {"GetDistBetween2D", &GetDistBetween2D},
      {"GetDistanceSquared", &GetDistanceSquared},
      {"IsEntityCloseToEntity", &IsEntityCloseToEntity},
      {"GetEntitiesInRadius", &GetEntitiesInRadius},
      {"IsEntityInsideTV", &IsEntityInsideTV},
      {"CreateAxisAlignedTriggerBox", &CreateAxisAlignedTriggerBox},
      {"IsEntityInTrigger", &IsEntityInTrigger},
      {"SetAngularVelocity", &SetAngularVelocity},
      {"ApplyRadialImpulse", &ApplyRadialImpulse},
      {"ApplyLinearImpulse", &ApplyLinearImpulse},
      {"ApplyPointImpulse", &ApplyPointImpulse},
      {"ApplyAngularImpulse", &ApplyAngularImpulse},
      {"ApplyPrototype", &ApplyPrototype},
      {"DestroyCompiledPrototypes", &DestroyCompiledPrototypesScript},
      {"PlayAnim", &PlayAnim},
      {"ClearBlendStack", &ClearBlendStack},
      {"GetLocalPlayerIndex", &GetLocalPlayerIndex},
      {"GetCommandPlayerIndex", &GetCommandPlayerIndex},
      {"QueueCommand", &QueueCommand},
      {"GetPlayer", &GetPlayer},
      {"GetLocalPlayer", &GetLocalPlayer},
      {"GetNumPlayers", &GetNumPlayers},
      {"CyclePlayer", &CyclePlayer},
      {"GetTeamType", &GetTeamType},
      {"GetFaction", &GetFaction},
      {"SetTeam", &SetTeam},
      {"GetEntityOnTeamOfType", &GetEntityOnTeamOfType},
      {"GetEntitiesOnTeamOfType", &GetEntitiesOnTeamOfType},
      {"GetEntitiesOnTeamOfTypeInDomain", &GetEntitiesOnTeamOfTypeInDomain},
      {"DoGlobalCameraShake", &DoGlobalCameraShake},
      {"SetCamRotationSensitivity", &SetCamRotationSensitivity},
      {"SetCamMoveSensitivity", &SetCamMoveSensitivity},
      {"SetVibrationLevel", &SetVibrationLevel},
      {"SetAlphaFadeout", &SetAlphaFadeoutScript},
      {"SetFadeoutStrength", &SetFadeoutStrength},
      {"SetFadeHoldPeriod", &SetFadeHoldPeriod},
      {"SetOverlayTexture", &SetOverlayTextureScript},
      {"CreateEffect", &CreateEffect},
      {"GetGameTime", &GetGameTime},
      {"GetNumThreads", &GetNumThreads},
      {"LockSimBubble", &LockSimBubble},
      {"GetMissionCenter", &GetMissionCenter},
      {"GetGameState", &GetGameState},
      {"SetGameState", &SetGameState},
      {"ClearSaveGames", &ClearSaveGames},
      {"SelectSaveDevice", &SelectSaveDevice},
      {"GetDomain", &GetDomainFromEntity},
      {"GetPlatform", &GetPlatform},
      {"SetCullingScaleForType", &SetCullingScaleForType},
      {"SetMeshLODForType", &SetMeshLODForType},
      {"SetDynamicPathObstructionActive", &SetDynamicPathObstructionActive},
  };
  // Entries are appended in the order of the rows, ahead of those added by the other modules
  // below.
  for (const Entry& entry : kGameEntries) g_gameScriptBindings.Append(entry.name, entry.function);
  RegisterCameraScriptBindings();
  // Passing false lets a camera's command travel through the lockstep input when such a game runs,
  // so that all peers execute it.
  SetCameraConsoleCommandSink([](const char* command) { SubmitConsoleCommand(command, false); });
  // A cutscene's script line runs here only, never through the lockstep input.
  SetCutsceneConsoleCommandSink([](const char* command) { SubmitConsoleCommand(command, true); });
  RegisterLocomotionScriptBindings();
  RegisterWaypointScriptBindings();
  RegisterSimulationScriptBindings();
  RegisterIncluderScriptBindings();
  RegisterControllerScriptBindings();
  RegisterWispPlayerScriptBindings();
  RegisterAppleBobbingScriptBindings();
  RegisterEffectScriptBindings();
  RegisterBattleMovementScriptBindings();
  RegisterBattleScriptFunctions();
  RegisterOutfitScriptBindings();
  RegisterInventoryScriptBindings();
  RegisterIngameGUIScriptBindings();
  // These go to other script tables. "GetPlayer" therefore exists twice, in "game" and in "debug",
  // with different rules for its argument.
  g_inputScriptBindings.Append("SetEntityForVG", &SetEntityForVG);
  g_animScriptBindings.Append("SetMaster", &SetMaster);
  g_debugScriptBindings.Append("GetPlayer", &DebugGetPlayer);
  g_rsScriptBindings.Append("RegisterPackfile", &RegisterPackfile);
  g_rsScriptBindings.Append("SetLocalizedPackFile", &SetLocalizedPackFile);
}
