/*
 * Collects costume changes under a lock and carries them out later in one pass. Queueing keeps a
 * single process-wide array sorted by index; processing copies that array out, empties it, and
 * then dresses the player through the inventory or a companion through its outfit component.
 * Nothing is reported back to the requester.
 */
#include "game/player/inventory/zuzirez_requests.h"

#include <new>

#include "core/containers/array.h"
#include "game/battle/battle_state.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/wisp_rules.h"
#include "object/entity/entity.h"
#include "platform/sync.h"

namespace {

struct ZuzirezRequest {
  s32 index;
  Name alias;
};

}  // namespace

template <>
struct IsRelocatable<ZuzirezRequest> : std::true_type {};

namespace {

struct RequestQueue {
  RequestQueue() { plat::InitializeCriticalSection(&lock, 0); }
  ~RequestQueue() { plat::DeleteCriticalSection(&lock); }
  plat::CriticalSection lock;
  InlineArray<ZuzirezRequest, 4> requests{kMEMTAG_Gameplay};
};

// Built on the first call, and C++ runs that construction once even when threads arrive together,
// so the critical section exists before anyone locks it.
RequestQueue& Queue() {
  static RequestQueue queue;
  return queue;
}

void ApplyRequest(WispRules& rules, CoInventory* inventory, const ZuzirezRequest& request) {
  if (request.index == 0) {
    inventory->EquipZuzirez(request.alias);
    return;
  }
  if (request.index < 0) return;
  // Companions count from 0 here: request index 3 reaches companion 2.
  Entity* companion = rules.GetCompanion(u32(request.index - 1));
  CoOutfit* outfit = companion != nullptr ? companion->GetComponent<CoOutfit>() : nullptr;
  if (outfit == nullptr) return;
  // Companions are dressed whatever the costume's flags say.
  if (const Zuzirez* costume = inventory->GetZuzirez(request.alias))
    outfit->ApplyOutfit(costume->Outfit, request.alias);
  else
    outfit->ApplyOutfit(outfit->Outfit, Name());
}

}  // namespace

void QueueZuzirezRequest(s32 index, const Name& alias) {
  RequestQueue& queue = Queue();
  plat::CriticalSectionLock hold(&queue.lock);
  u32 at = 0;
  while (at < queue.requests.Count() && queue.requests[at].index < index) ++at;
  if (at < queue.requests.Count() && queue.requests[at].index == index) {
    queue.requests[at].alias = alias;
    return;
  }
  const u32 count = queue.requests.Count();
  queue.requests.PushBack(ZuzirezRequest{index, alias});
  // A push that did not grow the array ends here, since the shift below would write one past its
  // end.
  if (queue.requests.Count() == count) return;
  // Shifts from the back so no entry is overwritten before it is copied. With 0, 2, 3 queued and 1
  // arriving, 3 and 2 move up and 1 lands at place 1.
  for (u32 i = count; i > at; --i) {
    queue.requests[i].index = queue.requests[i - 1].index;
    queue.requests[i].alias = queue.requests[i - 1].alias;
  }
  queue.requests[at].index = index;
  queue.requests[at].alias = alias;
}

void ProcessZuzirezRequests() {
  RequestQueue& queue = Queue();
  InlineArray<ZuzirezRequest, 4> taken(kMEMTAG_Gameplay);
  {
    plat::CriticalSectionLock hold(&queue.lock);
    if (queue.requests.Count() == 0) return;
    taken.Assign(queue.requests);
    queue.requests.Free();
  }
  // Tested after the queue was emptied, so a battle discards the requests and does not postpone
  // them.
  if (IsBattleActive()) return;
  WispRules* rules = GetCurrentWispRules();
  CoInventory* inventory = rules != nullptr ? rules->GetLocalInventory() : nullptr;
  if (inventory == nullptr) return;
  for (const ZuzirezRequest& request : taken) ApplyRequest(*rules, inventory, request);
}

u32 GetQueuedZuzirezRequestCount() {
  RequestQueue& queue = Queue();
  plat::CriticalSectionLock hold(&queue.lock);
  return queue.requests.Count();
}
