#include "game/interaction/co_requirements.h"

namespace {
u32 g_evaluations = 0;
}  // namespace

RTTIType* CoRequirements::GetStaticType() {
  return StaticTypeRecord<CoRequirements>(&Component::GetStaticType, &ClassFactory<CoRequirements>, nullptr,
                                          kMEMTAG_Gameplay);
}

CoRequirements::CoRequirements() { Type = GetStaticType(); }

void CoRequirements::Evaluate(CoRequirements* component) {
  if (component == nullptr) return;
  ++component->evaluationCount;
  component->lastEvaluationNumber = ++g_evaluations;
}

u32 CoRequirements::GetEvaluationTotal() { return g_evaluations; }
