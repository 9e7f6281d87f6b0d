/*
 * Forwards facing requests, which arrive with a plain Component, to that component when it is a
 * CoLocomotion, and ignores a push for other types.
 */
#include "game/player/locomotion/locomotion_facing_requests.h"

#include "game/player/locomotion/co_locomotion.h"
#include "nav/actions/facing_requests.h"

namespace {

class LocomotionFacingRequests : public FacingRequests {
public:
  void PushDirectionRequest(Component* locomotion, s32& slot, const vec3& direction, s32 priority) override {
    if (IsA(locomotion->GetType(), CoLocomotion::GetStaticType()))
      static_cast<CoLocomotion*>(locomotion)->PushDirectionRequest(slot, direction, priority);
  }
  void ReleaseDirectionRequest(Component* locomotion, s32& slot) override {
    if (IsA(locomotion->GetType(), CoLocomotion::GetStaticType()))
      static_cast<CoLocomotion*>(locomotion)->ReleaseRequest(slot);
    // The slot is reset whatever the component's type, so the caller is not left holding a
    // released index.
    slot = -1;
  }
};

}  // namespace

void InstallLocomotionFacingRequests() {
  static LocomotionFacingRequests requests;
  SetFacingRequests(&requests);
}
