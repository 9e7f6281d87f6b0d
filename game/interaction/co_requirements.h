// CoRequirements: spawns or removes its owner entity by the entity's
// prerequisites. The campaign rules evaluate every such component of the
// game world once per tick, in the world's order.
//
// The prerequisite checks belong to the interaction code; for now an
// evaluation is counted (per component and process-wide, in order) so that
// the rules' tick can be followed.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none reported.
#pragma once

#include "object/entity/component.h"

class CoRequirements : public Component {
public:
  static constexpr const char* kTypeName = "CoRequirements";
  static RTTIType* GetStaticType();

  CoRequirements();

  static void Evaluate(CoRequirements* component);

  // Evaluations of this component, and the process-wide evaluation number
  // of the last one (1, 2, ...).
  u32 evaluationCount = 0;
  u32 lastEvaluationNumber = 0;
  static u32 GetEvaluationTotal();
};
