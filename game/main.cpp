// Lanternvale: the game program.
#include "game/wisp_app.h"
#include "object/startup/object_model_startup.h"

int main(int argc, char** argv) {
  // The object model's records, names and script entries before anything
  // else runs, threads included.
  RegisterObjectModel();
  return RunLanternvale(argc, argv);
}
