/*
 * Resolves actor names, makes and removes actors, hides bystanders and turns cutscene space into
 * world space. Code that runs a cutscene opens a CurrentCutsceneScope first; lookups, conversions
 * and CreateActor then read that cutscene's actors, origin and domain through m_currentCutscene,
 * while HideNonActors takes its cutscene as an argument. CreateActor joins the parts: it looks the
 * name up, converts the place, creates the entity and binds it, so that FindActor and RemoveActor
 * can reach it by name later.
 */
#include "cutscene/cutscene_helpers.h"

#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_timeline.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// Read when Make runs, so a factory set afterwards does not replace a service that already exists.
CutsceneHelpers::Factory g_helpersFactory = nullptr;

// The Name is allocated and kept for the life of the process, so the static references bound to it
// stay valid even during static destruction.
const Name& KeptHelperName(const char* text) { return *new Name(Name::Intern(text, kNAME_Static)); }

void SendTo(Entity* entity, Message* message) {
  Message* sent = message;
  SendMessage(&sent, entity);
}

SimWorld* WorldOf(u32 index) {
  SimulationManager* simulation = SimulationManager::Get();
  return simulation != nullptr ? simulation->GetWorld(s32(index)) : nullptr;
}

}  // namespace

CutsceneHelpers* CutsceneHelpers::Get() {
  CutsceneManager* manager = CutsceneManager::Get();
  return manager != nullptr ? manager->GetHelpers() : nullptr;
}

void CutsceneHelpers::SetFactory(Factory factory) { g_helpersFactory = factory; }

CutsceneHelpers* CutsceneHelpers::Make() {
  return g_helpersFactory != nullptr ? g_helpersFactory() : new CutsceneHelpers;
}

// Keeps the service pointer so the destructor restores the value on the same object; the service
// must outlive the scope. Nested scopes unwind in reverse: A, then B inside it, goes back to A and
// then to the value before A.
CutsceneHelpers::CurrentCutsceneScope::CurrentCutsceneScope(Cutscene* cutscene)
    : m_helpers(CutsceneHelpers::Get()), m_previous(nullptr) {
  if (m_helpers == nullptr) return;
  m_previous = m_helpers->GetCurrentCutscene();
  m_helpers->SetCurrentCutscene(cutscene);
}

CutsceneHelpers::CurrentCutsceneScope::~CurrentCutsceneScope() {
  if (m_helpers != nullptr) m_helpers->SetCurrentCutscene(m_previous);
}

// Works from render meshes, not entities: an entity with two matching meshes gets two hide
// messages and two entries in out. An empty type list hides nothing, and earlier entries in out
// are kept.
Array<EntityRef>& CutsceneHelpers::HideNonActors(Array<EntityRef>& out, Cutscene& cutscene,
                                                 const Array<Name>& types) {
  SimWorld* world = WorldOf(cutscene.worldIndex);
  static const Name& renderMeshName = KeptHelperName("CoRenderMesh");
  const RTTIType* renderMesh = RTTIType::FindByName(renderMeshName);
  if (world == nullptr || renderMesh == nullptr) return out;
  Array<Entity*> actors{kMEMTAG_Container};
  cutscene.namedActors.CollectEntities(actors);
  Array<Component*> meshes{kMEMTAG_Container};
  world->GetComponentsOfType(renderMesh, meshes);
  for (Component* mesh : meshes) {
    Entity* entity = mesh->GetOwner();
    if (entity == nullptr || entity->IsDeleteQueued() || actors.Find(entity) >= 0) continue;
    bool matches = false;
    for (const Name& type : types)
      if (entity->IsOfPrototype(type)) {
        matches = true;
        break;
      }
    if (!matches) continue;
    Hide(entity);
    out.PushBack(EntityRef::FromEntity(entity));
  }
  return out;
}

void CutsceneHelpers::Hide(Entity* entity) {
  if (entity == nullptr) return;
  SendTo(entity, new HideMessage);
}

void CutsceneHelpers::Unhide(Entity* entity) {
  if (entity == nullptr) return;
  SendTo(entity, new UnhideMessage);
}

void CutsceneHelpers::DisableActor(CutsceneCommand* command, Entity* entity) {
  DisableController(command, entity);
  StopInteraction(command, entity);
  DisablePhysics(command, entity);
}

// A name that already resolves wins over the other arguments: a second request for a bound name
// returns the first entity and ignores the new prototype, place and team.
Entity* CutsceneHelpers::CreateActor(const Name& prototype, const Name& name, u32 worldIndex,
                                     const vec3& position, const quat& rotation, s32 team) {
  Cutscene* cutscene = m_currentCutscene;
  if (cutscene == nullptr) return nullptr;
  if (Entity* bound = FindActor(name)) return bound;
  if (prototype.IsEmpty()) return nullptr;
  // Without a domain of its own the play creates into the mission's.
  Domain* domain = cutscene->domain != nullptr ? cutscene->domain : GetKnownDomain(kKD_GameMission);
  RTTIPrototype* record = FindPrototype(prototype);
  if (record == nullptr) return nullptr;
  Entity* entity = CreateEntityFromPrototype(WorldOf(worldIndex), record, domain, true, ToWorldPoint(position),
                                             ToWorldRotation(rotation));
  if (entity == nullptr) return nullptr;
  // -2 means no team was asked for; other values, negative ones included, are passed on.
  if (team != -2) SetTeam(entity, team);
  // Binding comes last, so a failed creation leaves the name free for a later attempt.
  cutscene->AddNamedEntity(entity, name);
  return entity;
}

void CutsceneHelpers::RemoveActor(const Name& name) {
  // Looked up before the name is unbound, because the lookup needs that binding.
  Entity* entity = FindActor(name);
  if (m_currentCutscene != nullptr) m_currentCutscene->namedActors.Remove(name);
  if (entity != nullptr && !entity->IsDeleteQueued()) entity->QueueDelete();
}

s32 CutsceneHelpers::AdjustSceneCutsceneCount(s32 delta) {
  m_sceneCutsceneCount += delta;
  return m_sceneCutsceneCount;
}

// The camera names, and PlayerOne outside multiplayer, resolve without a current cutscene; other
// names need one. In multiplayer PlayerOne is searched for as $Avatar among the cutscene's actors.
Entity* CutsceneHelpers::FindActor(const Name& name) {
  static const Name& global = KeptHelperName("global");
  static const Name& camera = KeptHelperName("camera");
  static const Name& playerOne = KeptHelperName("PlayerOne");
  static const Name& avatar = KeptHelperName("$Avatar");
  if (name == global || name == camera) return GetMainCamera();
  const Name* lookup = &name;
  if (name == playerOne) {
    if (!IsMultiplayerGame()) return MapActor(GetLocalPlayerEntity());
    lookup = &avatar;
  }
  if (m_currentCutscene == nullptr) return nullptr;
  return m_currentCutscene->FindNamedEntity(*lookup);
}

vec3 CutsceneHelpers::ToWorldPoint(const vec3& point) const {
  if (m_currentCutscene == nullptr) return point;
  return mat4::TransformPoint3(m_currentCutscene->origin, point);
}

quat CutsceneHelpers::ToWorldRotation(const quat& q) const {
  if (m_currentCutscene == nullptr) return q;
  const quat& o = m_currentCutscene->originRotation;
  // Quaternion product with the origin on the left. With origin and q both 90 degrees about z, (0,
  // 0, 0.707, 0.707), z becomes 0.5 + 0.5 = 1 and w becomes 0.5 - 0.5 = 0: 180 degrees about z.
  return {o.w * q.x + o.x * q.w + o.y * q.z - o.z * q.y, o.w * q.y - o.x * q.z + o.y * q.w + o.z * q.x,
          o.w * q.z + o.x * q.y - o.y * q.x + o.z * q.w, o.w * q.w - o.x * q.x - o.y * q.y - o.z * q.z};
}

// Without a current cutscene the position and rotation are dropped and the identity comes back,
// unlike the point and rotation conversions, which return their input.
mat4 CutsceneHelpers::ToWorldMatrix(const vec3& position, const quat& rotation) const {
  if (m_currentCutscene == nullptr) return mat4::Identity();
  return mat4::FromQuatPosition(rotation, position) * m_currentCutscene->origin;
}

void CutsceneHelpers::SetOrigin(const vec3& position, const Euler& degrees) {
  if (m_currentCutscene == nullptr) return;
  // Set before the matrix that is built from it. ToWorldRotation reads this quaternion and
  // ToWorldPoint the matrix, so changing one alone would make positions and facings disagree.
  m_currentCutscene->originRotation = quat::FromEulerDegrees(degrees);
  m_currentCutscene->origin = mat4::FromQuatPosition(m_currentCutscene->originRotation, position);
}

// Appends without clearing out. The pointers still belong to the timeline and must not be kept
// past it.
void CutsceneHelpers::FindCommandsOfType(const RTTIType* type, Array<CutsceneCommand*>& out) const {
  if (m_currentCutscene == nullptr || m_currentCutscene->Timeline == nullptr || type == nullptr) return;
  for (CutsceneCommand* command : m_currentCutscene->Timeline->GetCommands())
    if (IsA(command->GetType(), type)) out.PushBack(command);
}
