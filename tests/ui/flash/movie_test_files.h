// Loose movie files for the interface tests: a scratch read root with the
// Flash resource types, where a test puts movie files (Blobs) and their
// DUIMovie records, hand-written or as the data folder has them, and a
// movie manager over a fresh script state with the kit set up on a
// headless target.
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "resource/types/blob.h"
#include "tests/ui/localisation/localisation_resources.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_resources.h"

class MovieTestFiles : public LocalisationResources {
public:
  MovieTestFiles() { RegisterFlashResourceTypes(); }
  // "UI/Flash/<name>/<name>" over a movie of that source.
  void PutMovieSource(const std::string& name, const std::string& source) {
    PutBlob("Data/UI/" + name + "/Opt/" + name + ".gfx", source);
    Put("UI/Flash/" + name + "/" + name + ".dui", RsTypeOf<DUIMovie>::Descriptor(),
        "DUIMovie{FlashFile=\"/Shared/" + name + ".gfx\";Textures=[];}");
  }
  // A movie and its record as the data folder's base pack has them.
  void PutDataMovie(const std::string& name, const std::string& file) {
    PutBlob("Data/UI/" + name + "/Opt/" + name + ".gfx", DataFile("ui/" + file + ".gfx"));
    Put("UI/Flash/" + name + "/" + name + ".dui", RsTypeOf<DUIMovie>::Descriptor(), DataFile("ui/" + file + ".dui"));
  }
  static std::string DataFile(const std::string& name) {
    std::ifstream in(std::string(KW_DATA_FOLDER) + "/PackSources/base/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

class MovieManagerFixture : public testing::Test {
protected:
  void SetUp() override {
    state = luaL_newstate();
    luaL_openlibs(state);
    ASSERT_TRUE(FlashMovieManager::Initialize(state));
    manager = FlashMovieManager::Get();
    manager->SetTargetSize(320, 180);
    manager->InitializeKit(0);
  }
  void TearDown() override {
    FlashMovieManager::Shutdown();
    lua_close(state);
  }
  // What the script state makes of `code`, as text, or "error: " and why.
  std::string Eval(const std::string& code) {
    if (luaL_dostring(state, ("return tostring((" + code + "))").c_str()) != 0) {
      std::string error = lua_tostring(state, -1);
      lua_pop(state, 1);
      return "error: " + error;
    }
    std::string out = lua_tostring(state, -1);
    lua_pop(state, 1);
    return out;
  }
  // What a root variable of the movie's view holds, as text (numbers %g).
  static std::string ViewValue(FlashMovie* movie, const char* path) {
    uikit::Value value;
    if (movie == nullptr || movie->GetView() == nullptr || !movie->GetView()->GetVariable(path, &value)) return "?";
    if (value.kind == uikit::Value::kNumber) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", value.number);
      return text;
    }
    if (value.kind == uikit::Value::kWideText) return uikit::Utf16ToUtf8(value.wideText);
    return value.text;
  }

  MovieTestFiles files;
  lua_State* state = nullptr;
  FlashMovieManager* manager = nullptr;
};
