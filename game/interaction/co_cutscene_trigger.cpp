/*
 * Starts a cutscene when the trigger becomes occupied and, if configured, stops it when the
 * trigger empties. NotifyListeners routes each occupancy change to PlayNextCutscene or
 * StopForExit, and OnCutsceneDone makes the trigger ready again when the manager reports the end.
 * m_playing blocks overlapping plays, while m_hasPlayed is never cleared and so enforces PlayOnce.
 */
#include "game/interaction/co_cutscene_trigger.h"

#include "cutscene/cutscene.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"

RTTIType* CoCutsceneTrigger::GetStaticType() {
  return StaticTypeRecord<CoCutsceneTrigger>(&CoPlayerTrigger::GetStaticType, &ClassFactory<CoCutsceneTrigger>,
                                             &CoCutsceneTrigger::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoCutsceneTrigger::GetAttributes() {
  using C = CoCutsceneTrigger;
  return ClassAttributeList<C, CoPlayerTrigger>([](Array<Attribute*>& list) {
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, PlayOnce), "PlayOnce");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, PlayForever), "PlayForever");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, StopOnExit), "StopOnExit");
    // This goes through accessors because there is no separate field: it reads and writes entry 0
    // of Cutscenes, so both attributes share the same storage.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<RsRef<Cutscene>, C>(
                           "Cutscene", &C::GetFirstCutscene, &C::SetFirstCutscene))
        ->SetDescription("Custscene to play when entering the trigger.");
    AddReferenceAttribute<Array<RsRef<Cutscene>>>(list, KW_ATTRIBUTE_OFFSET(C, Cutscenes), "Cutscenes")
        ->SetDescription("Random custscene to play when entering the trigger.");
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, CutsceneAliases), "CutsceneAliases");
    AddReferenceAttribute<Array<EntityRef>>(list, KW_ATTRIBUTE_OFFSET(C, CutsceneEntities), "CutsceneEntities");
    AddReferenceAttribute<EntityRef>(list, KW_ATTRIBUTE_OFFSET(C, TransformEntity), "TransformEntity");
  });
}

CoCutsceneTrigger::CoCutsceneTrigger() : CoPlayerTrigger(true) { Type = GetStaticType(); }

CoCutsceneTrigger::~CoCutsceneTrigger() {
  // A set m_cutscene means this trigger registered as a listener; removing it keeps the manager
  // from holding a pointer to a destroyed object.
  if (m_cutscene != nullptr)
    if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
}

RsRef<Cutscene> CoCutsceneTrigger::GetFirstCutscene() const {
  return Cutscenes.Count() != 0 ? Cutscenes[0] : RsRef<Cutscene>();
}

void CoCutsceneTrigger::SetFirstCutscene(RsRef<Cutscene> cutscene) {
  if (Cutscenes.Count() != 0)
    Cutscenes[0] = cutscene;
  else
    Cutscenes.PushBack(cutscene);
}

void CoCutsceneTrigger::AddCutsceneEntity(Entity* entity, const Name& alias) {
  if (entity == nullptr) return;
  // Both lists grow together because playback pairs them by index.
  CutsceneEntities.PushBack(EntityRef::FromEntity(entity));
  CutsceneAliases.PushBack(alias);
}

void CoCutsceneTrigger::OnDetached() {
  // This has an effect only with StopOnExit set; otherwise a running cutscene carries on after the
  // detach.
  StopForExit();
  CoPlayerTrigger::OnDetached();
}

void CoCutsceneTrigger::NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) {
  CoPlayerTrigger::NotifyListeners(entered, exited);
  if (HasEntitiesInside())
    PlayNextCutscene();
  else
    StopForExit();
}

void CoCutsceneTrigger::PlayNextCutscene() {
  if (m_playing || (PlayOnce && m_hasPlayed)) return;
  m_hasPlayed = true;
  m_playing = true;
  CutsceneManager* manager = CutsceneManager::Get();
  // An empty list has nothing to play (and nothing to take a modulo of).
  if (manager == nullptr || Cutscenes.Count() == 0) return;
  // The list is public and may have shrunk since the index was stored, hence the modulo on reading
  // too: a stored 2 with two entries left picks entry 0. With three entries the order is 0, 1, 2,
  // 0.
  const RsRef<Cutscene> next = Cutscenes[m_nextIndex % Cutscenes.Count()];
  m_nextIndex = (m_nextIndex + 1) % Cutscenes.Count();
  CutsceneRef* instance = manager->CreateCutscene(next);
  if (instance == nullptr) return;
  m_current = instance;
  m_cutscene = instance;
  // Listening begins before StartCutscene, so an end reported during the start would already find
  // this trigger registered.
  manager->AddListener(this);
  Entity* owner = GetOwner();
  instance->GetPlayCopy()->domain = owner != nullptr ? owner->GetDomain() : nullptr;
  if (Entity* place = TransformEntity.Get()) {
    if (CoTransform* transform = place->GetComponent<CoTransform>()) {
      // The origin matrix carries only the position; the rotation is passed separately as Euler
      // angles in degrees.
      instance->SetOriginTransform(mat4::FromQuatPosition(quat::Identity(), transform->GetWorldPosition()));
      instance->SetOriginOrientation(quat::ToEulerDegrees(transform->GetWorldRotation()));
    }
  }
  // Surplus entries in the longer list are ignored: three aliases and two entities bind two
  // actors.
  const u32 pairs = std::min(CutsceneAliases.Count(), CutsceneEntities.Count());
  for (u32 i = 0; i < pairs; ++i)
    if (Entity* actor = CutsceneEntities[i].Get()) instance->AddNamedEntity(actor, CutsceneAliases[i]);
  if (PlayForever) {
    instance->GetPlayCopy()->playForever = true;
    instance->GetPlayCopy()->finished = false;
  }
  manager->StartCutscene(instance);
}

void CoCutsceneTrigger::StopForExit() {
  if (!m_playing || !StopOnExit) return;
  CutsceneManager* manager = CutsceneManager::Get();
  if (m_current != nullptr && manager != nullptr) {
    // The listener is removed before the stop, so the trigger clears its own state below instead
    // of waiting for OnCutsceneDone.
    manager->RemoveListener(this);
    m_cutscene = nullptr;
    // The manager is asked first, because the instance may be neither playing nor waiting to start
    // any more.
    if (manager->IsPlaying(m_current) || manager->IsCreated(m_current)) manager->StopCutscene(m_current, true);
  }
  m_current = nullptr;
  m_playing = false;
}

void CoCutsceneTrigger::OnCutsceneDone() {
  // Drops the pointer to an instance the manager owns, so a later exit does not try to stop a
  // finished cutscene.
  m_current = nullptr;
  m_playing = false;
}
