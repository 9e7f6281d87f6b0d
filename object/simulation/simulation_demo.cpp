/*
 * Drives the simulation manager through one complete run, from initialisation to shutdown. A
 * caller may tick the manager itself between StartSimulation and FinishSimulation, or let
 * RunSimulationFrames do all three steps.
 */
#include "object/simulation/simulation_demo.h"

#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

void StartSimulation() {
  SimulationManager* manager = SimulationManager::Get();
  manager->Init();
  manager->CreateWorlds();
  manager->SetRunning(1);
}

void FinishSimulation(u32 frames, SimulationRunResult* result, std::FILE* out) {
  SimulationRunResult local = {};
  SimulationManager* manager = SimulationManager::Get();
  // Taken from the caller, not measured, so a caller that ticks by itself must pass the number it
  // ran.
  local.frames = frames;
  for (s32 i = 0; i < 4; ++i) {
    SimWorld* world = manager->GetWorld(i);
    // Read before Shutdown, while the worlds can still be asked; a missing world reports 0.
    local.steps[i] = world != nullptr ? world->GetStepCount() : 0;
  }
  manager->Shutdown();
  if (out != nullptr)
    std::fprintf(out, "Simulated %u frames: WORLD_Game %u, WORLD_FX %u, WORLD_Debug %u, WORLD_Anvilworks %u steps\n",
                 local.frames, local.steps[0], local.steps[1], local.steps[2], local.steps[3]);
  if (result != nullptr) *result = local;
}

void RunSimulationFrames(u32 frames, f32 frameSeconds, SimulationRunResult* result, std::FILE* out) {
  StartSimulation();
  SimulationManager* manager = SimulationManager::Get();
  for (u32 frame = 0; frame < frames; ++frame) manager->Tick(frameSeconds);
  FinishSimulation(frames, result, out);
}
