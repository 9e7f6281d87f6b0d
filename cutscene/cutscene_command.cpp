/*
 * Holds what cutscene commands share: their reflected fields, their order on the timeline, the
 * actions they keep for restoring the scene, and the descriptive texts attached to their classes.
 * A command collects restore actions while it works and owns them until its destructor deletes
 * them. The texts come from rows of a static command table, which can also be searched by class
 * name. Registration builds the type records of the base class and the concrete commands.
 */
#include "cutscene/cutscene_command.h"

#include <cstring>

#include "cutscene/actors/actor_commands.h"
#include "cutscene/actors/actor_presentation_commands.h"
#include "cutscene/cutscene_climate_commands.h"
#include "cutscene/cutscene_climate_overrides.h"
#include "cutscene/cutscene_flow_commands.h"
#include "cutscene/cutscene_light_commands.h"
#include "cutscene/cutscene_media_commands.h"
#include "cutscene/cutscene_object.h"
#include "cutscene/cutscene_origin_commands.h"
#include "cutscene/cutscene_restore.h"
#include "cutscene/cutscene_vignette_command.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"

namespace {

void CommandTable(Array<Attribute*>& list) {
  using C = CutsceneCommand;
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, StartTime), "StartTime");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(C, GroupID), "GroupID");
}

// A pseudo-attribute: read-only, not saved, its value the empty name; its
// description is the text that matters.
Attribute* AddPseudoAttribute(Array<Attribute*>& list, const char* name, const char* text) {
  // Backed by a getter and not by a field, so it takes no room in the command. The getter gives
  // the same empty name for each pseudo-attribute, which is why a reader must look at the
  // description.
  Attribute* attribute = AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Name, CutsceneCommand>(
                                                name, &CutsceneCommand::GetEmptyName));
  if (attribute == nullptr) return nullptr;
  attribute->Flags |= kATTR_ReadOnly;
  attribute->SetDescription(text);
  return attribute;
}

}  // namespace

// The match is exact and case-sensitive. A null or unknown name gives null, so callers must test
// the result.
const CutsceneCommandInfo* FindCutsceneCommandInfo(const char* className) {
  if (className == nullptr) return nullptr;
  for (const CutsceneCommandInfo& row : kCutsceneCommandTable)
    if (std::strcmp(row.className, className) == 0) return &row;
  return nullptr;
}

RTTIType* CutsceneCommand::GetStaticType() {
  return StaticTypeRecord<CutsceneCommand>(&RTTIObject::GetStaticType, nullptr, &CutsceneCommand::GetAttributes,
                                           kMEMTAG_Object);
}

Array<Attribute*>* CutsceneCommand::GetAttributes() {
  return ClassAttributeList<CutsceneCommand, RTTIObject>(&CommandTable);
}

CutsceneCommand::~CutsceneCommand() {
  // Goes from the newest action to the oldest, so one that builds on an earlier action is deleted
  // before it. With three actions the loop visits 2, 1 and 0, and the test before the decrement
  // ends it without using a wrapped index.
  for (u32 i = m_restoreActions.Count(); i-- > 0;) delete m_restoreActions[i];
  m_restoreActions.SetCount(0);
}

// A command whose Type was not set reports the base command type, so the result does not depend on
// Type being filled in.
RTTIType* CutsceneCommand::GetType() const { return Type != nullptr ? Type : GetStaticType(); }

bool CutsceneCommand::Preload(f32, bool) { return true; }

// The command takes ownership, and its destructor deletes the action. Add an action only once and
// do not delete it elsewhere, or it would be freed twice.
void CutsceneCommand::AddRestoreAction(CutsceneObject* action) {
  if (action != nullptr) m_restoreActions.PushBack(action);
}

// An existing queue is returned as it is and no action is recorded for it; only a queue added here
// gets a restore action. The result is null without an entity, without a registered queue type or
// when the action cannot be allocated.
Component* CutsceneCommand::EnsureActionQueue(Entity* entity) {
  // Interned on the first call and never freed, so the reference stays valid until the process
  // ends. The type itself is looked up on each call.
  static const Name& queueName = *new Name(Name::Intern("CoActionQueue", kNAME_Static));
  RTTIType* queueType = RTTIType::FindByName(queueName);
  if (entity == nullptr || queueType == nullptr) return nullptr;
  if (Component* queue = entity->GetComponentOfType(queueType)) return queue;
  auto* action = new CutsceneResource::AddComponentToEntity(queueType, entity);
  if (action == nullptr) return nullptr;
  // Handed over before the component is read, so the action is owned whatever GetAdded returns.
  AddRestoreAction(action);
  return action->GetAdded();
}

// Equal start times fall back to the key, which keeps the order definite: at 1.0 seconds, key 3
// comes before key 7. Two commands equal in both give false either way, as a sort's comparison
// must.
bool CutsceneCommandBefore(const CutsceneCommand* a, const CutsceneCommand* b) {
  if (a->StartTime < b->StartTime) return true;
  if (a->StartTime > b->StartTime) return false;
  return a->GetKey() < b->GetKey();
}

// Accepts null, so the result of an attribute add that failed can be passed straight in.
void DescribeCommandAttribute(Attribute* attribute, const char* hint, const char* text) {
  if (attribute == nullptr) return;
  attribute->AppendTypeHint(hint);
  attribute->SetDescription(text);
}

void AddCutsceneCommandDescription(Array<Attribute*>& list, const CutsceneCommandInfo& row) {
  // A class below another command class replaces the texts it inherited.
  for (u32 i = list.Count(); i-- > 0;) {
    // Running from the end keeps the indices still to be visited valid after a removal. Only the
    // list's pointer is dropped; the attribute object is not deleted here.
    const char* name = list[i]->Name.Text();
    if (name != nullptr &&
        (std::strcmp(name, "CommandName") == 0 || std::strcmp(name, "Description") == 0 ||
         std::strcmp(name, "ActorType") == 0))
      list.RemoveAt(i);
  }
  AddPseudoAttribute(list, "CommandName", row.commandName);
  AddPseudoAttribute(list, "Description", row.description);
  AddPseudoAttribute(list, "ActorType", row.actorType);
}

void AddGroupActorPseudoAttribute(Array<Attribute*>& list) {
  // Has no description text: the type hint carries the meaning here.
  if (Attribute* attribute = AddPseudoAttribute(list, "ActorName", nullptr))
    attribute->AppendTypeHint("ControllingActor");
}

// Asking for a class's static type builds its record. A new command class needs a call here or in
// one of the three group functions at the end.
void RegisterCutsceneCommandTypes() {
  CutsceneCommand::GetStaticType();
  CcStartShot::GetStaticType();
  CcCreateLightingGroup::GetStaticType();
  CcEndCutscene::GetStaticType();
  CcNullCommand::GetStaticType();
  CcLuaCommand::GetStaticType();
  CcFreezeTerrainLOD::GetStaticType();
  CcSetCutsceneOrigin::GetStaticType();
  CcSetCutsceneOriginToActor::GetStaticType();
  CcSetCutsceneOriginToLocator::GetStaticType();
  CcRemoveEntity::GetStaticType();
  CcPlayVignette::GetStaticType();
  CcScreenFade::GetStaticType();
  CcSetTimeOfDay::GetStaticType();
  CcOverrideClimate::GetStaticType();
  CcForceWeather::GetStaticType();
  CcSetWeatherEffects::GetStaticType();
  CcOverrideSunDirection::GetStaticType();
  CcOverrideSunParams::GetStaticType();
  CcOverrideSkyParams::GetStaticType();
  CcOverrideRimParams::GetStaticType();
  CcOverridePostEffects::GetStaticType();
  CcOverrideFogSettings::GetStaticType();
  CcDisableAllLights::GetStaticType();
  CcPointLightSetProperties::GetStaticType();
  CcProjectedLightSetProperties::GetStaticType();
  CcSetShadowRange::GetStaticType();
  RegisterCutsceneActorCommandTypes();
  RegisterActorPerformanceCommandTypes();
  RegisterCutsceneMediaCommandTypes();
}
