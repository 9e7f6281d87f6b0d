/*
 * Starts a second cutscene from a running one and ties its end to the command's lifetime. Start
 * has the manager create the vignette, fills in its play copy from the attributes and the current
 * cutscene, and only then starts it. The destructor uses the ref kept in m_cutscene to stop a
 * vignette that is still playing.
 */
#include "cutscene/cutscene_vignette_command.h"

#include "core/math/mat4.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

void CcPlayVignette::OwnAttributes(Array<Attribute*>& list) {
  using C = CcPlayVignette;
  DescribeCommandAttribute(AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, Name), "Name"),
           "Filename:RsRef<Cutscene>", "The full resource name of the vignette to play (eg, the Ctsn file)");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, OriginPosition), "OriginPosition"),
           "Vector3:vec3", "The (x,y,z) world position where the vignette will be placed");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, OriginOrientation), "OriginOrientation"),
           "Vector3:vec3", "The (x,y,z) Euler angle orientation for the vignette's local coordinate system");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, OriginRelative), "OriginRelative"),
           "Boolean:bool", "If true, then OriginPosition and OriginOrientation are relative to this cutscene's origin");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, StopOnCutsceneEnd), "StopOnCutsceneEnd"),
           "Boolean:bool:true", "If true, the vignette is stopped and/or skipped along with the current cutscene");
}

// The listener base is built fresh instead of copied, so a clone does not watch the vignette of
// its source.
CcPlayVignette::CcPlayVignette(const CcPlayVignette& other)
    : CutsceneCommandClass<CcPlayVignette, kCC_PlayVignette>(other),
      CutsceneManager::CutsceneListener(),
      Name(other.Name),
      OriginPosition(other.OriginPosition),
      OriginOrientation(other.OriginOrientation),
      OriginRelative(other.OriginRelative),
      StopOnCutsceneEnd(other.StopOnCutsceneEnd) {}

void CcPlayVignette::Start() {
  CutsceneManager* manager = CutsceneManager::Get();
  if (manager == nullptr || !Name.IsValid()) return;
  CutsceneRef* vignette = manager->CreateCutscene(Name, false);
  // Stored before the null test, so after a failed creation the destructor finds null and returns
  // early.
  m_cutscene = vignette;
  if (vignette == nullptr) return;
  manager->AddListener(this);

  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  const Cutscene* parent = helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
  Cutscene* copy = vignette->GetPlayCopy();
  vec3 position = OriginPosition;
  Euler angles(OriginOrientation.x, OriginOrientation.y, OriginOrientation.z);
  if (OriginRelative && parent != nullptr) {
    // Offset along the world axes: the parent's rotation turns only the
    // angles, not the offset.
    const vec3 at = parent->origin.Row3(3);
    position = {position.x + at.x, position.y + at.y, position.z + at.z};
    const Euler turned = mat4::ToEulerDegrees(parent->origin);
    // Angles are summed per axis, not composed as rotations: 30 on top of a parent's 90 gives 120
    // on that axis.
    angles = Euler(angles.x + turned.x, angles.y + turned.y, angles.z + turned.z);
  }
  copy->origin.m[3][0] = position.x;
  copy->origin.m[3][1] = position.y;
  copy->origin.m[3][2] = position.z;
  vignette->SetOriginOrientation(angles);
  if (parent != nullptr) {
    copy->domain = parent->domain;
    copy->teamTypeOverride = parent->teamTypeOverride;
    copy->namedActors = parent->namedActors;
    copy->worldIndex = parent->worldIndex;
  }
  // Without a parent the vignette cannot be skipped; with one, the parent has to be skippable too.
  copy->skippable = parent != nullptr && parent->skippable && !copy->playForever && !copy->canNeverBeSkipped;
  manager->StartCutscene(vignette);
}

CcPlayVignette::~CcPlayVignette() {
  CutsceneRef* vignette = m_cutscene;
  if (!started || vignette == nullptr) return;
  m_cutscene = nullptr;
  CutsceneManager* manager = CutsceneManager::Get();
  if (manager == nullptr) return;
  // Comes before the stop below, so the manager no longer calls a listener that is being
  // destroyed.
  manager->RemoveListener(this);
  if (!StopOnCutsceneEnd || !manager->IsPlaying(vignette)) return;
  Cutscene* copy = vignette->GetPlayCopy();
  // Worked out again without the parent's flag: a vignette that was unskippable only because of
  // its parent becomes skippable for this teardown.
  copy->skippable = !copy->playForever && !copy->canNeverBeSkipped;
  {
    // During Skip the helpers give the vignette as the current cutscene, so lookups such as the
    // disabled lighting groups use its data. The braces end this before StopCutscene.
    CutsceneHelpers::CurrentCutsceneScope current(copy);
    copy->Skip();
  }
  manager->StopCutscene(vignette, true);
}
