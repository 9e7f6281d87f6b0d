// Lanternvale: the game program.
#include <string>

#include "app/application.h"
#include "game/wisp_app.h"
#include "object/startup/object_model_startup.h"
#include "platform/gl/gl_api.h"
#include "resource/files/file_roots.h"

namespace {

// Headless, the frame is drawn (and its picture saved) at the back-buffer
// size the command line asks for ("-width", "-height"); a window keeps the
// desktop's display modes. The device is made once the switches are read.
// The shaders known to compile are kept in the write folder, so that a
// start compiles only those its frames draw.
gfx::Api* CreateLanternvaleGlApi(void* window) {
  const char* write = GetFileRoot(kFileRoot_Write);
  if (write != nullptr && write[0] != '\0') gfx::SetShaderCacheFile((std::string(write) + "/Lanternvale.shaders").c_str());
  if (g_app == nullptr) return gfx::CreateGlApi(window);
  return gfx::CreateGlApi(window, u32(g_app->GetWidth()), u32(g_app->GetHeight()));
}

}  // namespace

int main(int argc, char** argv) {
  // The object model's records, names and script entries before anything
  // else runs, threads included.
  RegisterObjectModel();
  // The program draws through OpenGL; tests keep the null device.
  gfx::SetApiFactory(&CreateLanternvaleGlApi);
  return RunLanternvale(argc, argv);
}
