// CoOutfit: what an entity wears: the outfit resource its body is dressed
// in and, when a costume put it on, that costume's name.
//
// SetOutfit switches the resource (only when it differs, unless forced);
// ApplyCostume switches it the same way and records the costume's name,
// which is what the party reports as the wearer's costume. Every switch is
// counted, so that a re-dress can be told from a no-op.
//
// The registered record "CoOutfit" (parent Component, a factory, tag
// Gameplay) has the attribute "Outfit", the resource worn from the start.
//
// Ownership: the entity owns the component; resources are named, not
// held. Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/component.h"

class CoOutfit : public Component {
public:
  static constexpr const char* kTypeName = "CoOutfit";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoOutfit();

  // Dresses the wearer in `outfit` when it is not worn already, or always
  // with `force`.
  void SetOutfit(const Name& outfit, bool force);
  // Dresses the wearer in the costume's outfit (when it differs) and
  // records the costume's name.
  void ApplyCostume(const Name& outfit, const Name& costumeName);

  const Name& GetOutfit() const { return Outfit; }
  const Name& GetCostumeName() const { return CostumeName; }
  u32 GetSwitchCount() const { return m_switches; }

  Name Outfit;
  Name CostumeName;

private:
  u32 m_switches = 0;
};
