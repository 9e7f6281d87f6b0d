// kwfx <description.fx> <output.fxo>: compiles an effect description and
// its GLSL sources (in the description's folder) into a compiled effect
// file. Exit code 0 on success, 1 with a message otherwise.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kwfx/kwfx.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kwfx <description.fx> <output.fxo>\n");
    return 1;
  }
  const std::string input = argv[1];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kwfx: cannot read %s\n", input.c_str());
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const size_t slash = input.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : input.substr(0, slash);
  std::vector<u8> bytes;
  std::string error;
  if (!CompileEffect(text.str(), folder, bytes, error)) {
    std::fprintf(stderr, "kwfx: %s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "kwfx: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
