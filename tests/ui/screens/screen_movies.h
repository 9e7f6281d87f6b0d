// A scratch read root with the interface's resource types, a movie
// manager over the kit's CPU rasteriser and a way to put small movies as
// "UI/Flash/<Folder>/<Name>" records, for the screens' tests.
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
#include "tests/support/scratch_read_root.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_resources.h"

class ScreenMovieFiles : public ScratchReadRoot {
public:
  ScreenMovieFiles() : ScratchReadRoot("/tmp/kw_screens_XXXXXX", &RegisterFlashResourceTypes) {}

  // "UI/Flash/<folder>/<name>" over a movie with two frames that counts
  // the frames it entered in `frames`; `extra` is more of its source.
  void PutMovie(const std::string& folder, const std::string& name, const std::string& extra = "") {
    const std::string source =
        "Stage{width=64,height=32,frameRate=30,background=0x102030}\n"
        "Shape{name=\"box\",x=0,y=0,width=8,height=8,color=0xFFFF0000}\n"
        "frames = 0\n"
        "function onEnterFrame() frames = frames + 1 end\n"
        "Frame{label=\"one\"}\nFrame{label=\"two\"}\nFrame{label=\"three\"}\n" +
        extra;
    PutBlob("Data/UI/" + name + "/Opt/" + name + ".gfx", source);
    PutTextResource("UI/Flash/" + folder + "/" + name + ".dui", RsTypeOf<DUIMovie>::Descriptor(),
                    "DUIMovie{FlashFile=\"/Shared/" + name + ".gfx\";Textures=[];}");
  }
  // A movie of the data, put where the game looks for it: `record` is
  // "UI/Flash/<Folder>/<Name>", `file` the data's base/ui file stem.
  void PutDataMovie(const std::string& folder, const std::string& name, const std::string& file) {
    PutBlob("Data/UI/" + name + "/Opt/" + name + ".gfx", DataFile("ui/" + file + ".gfx"));
    PutTextResource("UI/Flash/" + folder + "/" + name + ".dui", RsTypeOf<DUIMovie>::Descriptor(),
                    DataFile("ui/" + file + ".dui"));
  }
  static std::string DataFile(const std::string& name) {
    std::ifstream in(std::string(KW_DATA_FOLDER) + "/PackSources/base/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// The movie manager made over a fresh script state, its kit set up for a
// 200 x 100 target drawn by the CPU rasteriser.
class ScreenManager {
public:
  ScreenManager() {
    state = luaL_newstate();
    luaL_openlibs(state);
    FlashMovieManager::Initialize(state);
    manager = FlashMovieManager::Get();
    if (manager == nullptr) return;
    manager->SetTargetSize(200, 100);
    manager->InitializeKit(0);
  }
  ~ScreenManager() {
    FlashMovieManager::Shutdown();
    lua_close(state);
  }
  lua_State* state = nullptr;
  FlashMovieManager* manager = nullptr;
};

inline int CurrentFrameOf(FlashMovie* movie) {
  FlashLockHold hold;
  return movie != nullptr && movie->GetView() != nullptr ? movie->GetView()->CurrentFrame() : -1;
}

inline bool IsActiveRequested(FlashMovie* movie) {
  FlashLockHold hold;
  return movie != nullptr && movie->activeRequested;
}
