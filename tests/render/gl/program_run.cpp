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
  std::ifstream mix(work / "write" / "Lanternvale.wav", std::ios::binary);
  unsigned char header[44];
  if (mix.read(reinterpret_cast<char*>(header), sizeof header)) {
    const unsigned long long bytes = header[40] | header[41] << 8 | header[42] << 16 | (unsigned long long)header[43] << 24;
    run.mixFrames = (long long)(bytes / 8);  // two 32-bit floats a frame
  }
  const size_t line = run.out.find("Mix of the run (");
  if (line != std::string::npos) run.mixSteps = std::atoll(run.out.c_str() + line + 16);
}
