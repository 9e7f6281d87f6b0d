// Makes a test's simulation the global one, with the game world stepping on
// the calling thread, and puts the previous global back at the end.
#pragma once

#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

class GlobalSimulationSwap {
public:
  void Install(SimulationManager* simulation) {
    SimWorld::SetGameWorldWorkerCount(0);
    m_previous = SimulationManager::Get();
    SimulationManager::SetGlobal(simulation);
  }
  void Restore() {
    SimulationManager::SetGlobal(m_previous);
    SimWorld::SetGameWorldWorkerCount(2);
  }

private:
  SimulationManager* m_previous = nullptr;
};
