// CoZipline: the interaction of a zipline's start. Only the pirate
// costume's power button rides it (the player controller routes that
// request here; the interact button passes it by). The ride itself, its
// cable and its landing are the zipline piece's; this component counts the
// rides it was asked for and starts no interaction.
//
// Record "CoZipline" (parent "CoInteraction", factory).
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "game/interaction/co_interaction.h"

class CoZipline : public CoInteraction {
public:
  static constexpr const char* kTypeName = "CoZipline";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoZipline() { Type = GetStaticType(); }

  void OnInteract() override { ++m_rides; }
  u32 GetRideCount() const { return m_rides; }

private:
  u32 m_rides = 0;
};
