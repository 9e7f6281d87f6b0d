// TourStep: one subject of the run command's sample round.
//
// The sample round is what `Lanternvale` shows on the sample data folder
// (the level it loads, the tiles it walks, the climate, the campaign round
// and so on). It is not part of the game: the application only calls the
// round at a few fixed points, and each subject lives in a file of its own
// under game/tour/ as one TourStep. A new subject is one new file and one
// line in the list of game/tour/tour.cpp; steps run in that list's order at
// every point.
//
// Points, in the order a run reaches them:
//   OnRegisterTypes   while the application registers its types;
//   OnResourcesReady  inside start-up, once the packs and the clump database
//                     are in, before the session manager exists;
//   OnBeforeGame      at the end of start-up, before the first game starts;
//   OnGameStarted     once the first game started (or failed to), before
//                     bare worlds are made for want of a level;
//   OnStarted         at the end of start-up, once the worlds exist;
//   OnFrame           after each frame's update while the worlds step;
//   OnLastFrames      at shutdown, before the settled frame the closing
//                     reports read is drawn;
//   OnFinishing       at shutdown, before the worlds and the level go;
//   OnEnded           at the end of shutdown.
//
// Steps print to the context's stream (standard output in the program) and
// log through Log::Print as the rest of the program does. They are made
// and destroyed by the round (game/tour/tour.h) on the main thread; a step
// that cannot do its work prints nothing or one warning and the run goes
// on.
#pragma once

#include <cstdio>

#include "core/types.h"

class WispApp;

struct TourContext {
  WispApp& app;
  // Where the step's lines go.
  std::FILE* out;
};

class TourStep {
public:
  virtual ~TourStep() = default;
  // A short name for logs and tests ("level", "tiles", ...).
  virtual const char* GetName() const = 0;
  virtual void OnRegisterTypes(TourContext&) {}
  virtual void OnResourcesReady(TourContext&) {}
  virtual void OnBeforeGame(TourContext&) {}
  virtual void OnGameStarted(TourContext&) {}
  virtual void OnStarted(TourContext&) {}
  virtual void OnFrame(TourContext&) {}
  virtual void OnLastFrames(TourContext&) {}
  virtual void OnFinishing(TourContext&) {}
  virtual void OnEnded(TourContext&) {}
};
