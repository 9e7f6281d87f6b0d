// Lanternvale: the game program.
#include "game/wisp_app.h"
#include "object/startup/object_model_startup.h"
#include "platform/gl/gl_api.h"

int main(int argc, char** argv) {
  // The object model's records, names and script entries before anything
  // else runs, threads included.
  RegisterObjectModel();
  // The program draws through OpenGL; tests keep the null device.
  gfx::SetApiFactory(&gfx::CreateGlApi);
  return RunLanternvale(argc, argv);
}
