#include "tests/render/gl/program_run.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <stb_image.h>

void RunProgramCommand(const std::filesystem::path& work, const std::string& command, ProgramRun& run) {
  run.status = std::system(command.c_str());
  std::ifstream out(work / "out.txt"), log(work / "log.txt");
  run.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  run.log.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  int channels = 0;
  if (stbi_uc* picture = stbi_load((work / "write" / "Lanternvale.png").c_str(), &run.width, &run.height, &channels, 4)) {
    run.pixels.assign(picture, picture + size_t(run.width) * size_t(run.height) * 4);
    stbi_image_free(picture);
  }
}
