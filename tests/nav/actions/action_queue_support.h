// Test helpers for entities that run actions through their action queue.
#pragma once

#include "nav/actions/co_action_queue.h"
#include "object/entity/entity.h"

// The entity's action queue (added on first use) and its current state.
inline KW::State* ActionQueueState(Entity* entity) {
  CoActionQueue* queue = entity->GetComponent<CoActionQueue>();
  if (queue == nullptr) {
    queue = new CoActionQueue();
    entity->AddComponent(queue);
  }
  return queue->GetStateMachine()->GetCurrentState();
}

// Calls `tick` until the entity's queue is idle; the number of ticks, or -1
// past `limit`.
template <typename Tick>
int TicksUntilQueueIdle(Entity* entity, int limit, Tick tick) {
  for (int i = 1; i <= limit; ++i) {
    tick();
    if (!ActionQueueState(entity)->HasActiveAction()) return i;
  }
  return -1;
}
