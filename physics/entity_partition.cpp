#include "physics/entity_partition.h"

void EntityPartition::Update() {
  if (m_suspended) {
    // Entries move while the origin shifts; re-inserting them half way
    // would file them under the old frame.
    m_updatePending = true;
    return;
  }
  UpdateSerial();
}

void EntityPartition::UpdateSerial() {
  m_updatePending = false;
  ++m_updateCount;
}
