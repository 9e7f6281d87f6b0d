#pragma once
// The sample effect descriptions (data/ShaderSources) compiled by kwfx.
// Suites compile them once in SetUpTestSuite and load the bytes into each
// test's own device, so every test stays independent of the others.
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kwfx/kwfx.h"

// Compiles "<name>.fx" for each name into `files`, in order; the error of
// the first that fails (naming it), or empty.
inline std::string CompileSampleEffects(std::initializer_list<const char*> names, std::vector<std::vector<u8>>& files) {
  files.clear();
  for (const char* name : names) {
    std::ifstream in(std::string(KW_SHADER_SOURCES) + "/" + name + ".fx", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    files.emplace_back();
    if (!CompileEffect(text.str(), KW_SHADER_SOURCES, files.back(), error)) return std::string(name) + ": " + error;
  }
  return std::string();
}
