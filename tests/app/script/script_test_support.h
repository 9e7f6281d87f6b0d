// Fixtures of the script tests: a main script state with helpers to run
// chunks and read results, and a scratch data root with a fresh instance
// table whose I/O threads load Blobs from packs and loose files written
// there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "core/log/log.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/packs/rs_pack_mount.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tools/kwpack/kwpack.h"
#include "tests/support/log_capture.h"

namespace scripttest {

// Runs `chunk` in `state`; the error text, or "" when it ran.
inline std::string RunChunk(lua_State* state, const std::string& chunk) {
  if (luaL_dostring(state, chunk.c_str()) == 0) return "";
  std::string error = lua_tostring(state, -1) != nullptr ? lua_tostring(state, -1) : "(no text)";
  lua_pop(state, 1);
  return error;
}

// "return <expression>" as text (tostring of the result).
inline std::string Eval(lua_State* state, const std::string& expression) {
  const int top = lua_gettop(state);
  std::string chunk = "return tostring(" + expression + ")";
  std::string out;
  if (luaL_dostring(state, chunk.c_str()) != 0)
    out = std::string("error: ") + lua_tostring(state, -1);
  else
    out = lua_tostring(state, -1) != nullptr ? lua_tostring(state, -1) : "(null)";
  lua_settop(state, top);
  return out;
}


// A main state per test.
class ScriptStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    state = OpenScriptState(ScriptStateKind::kMain);
    ASSERT_NE(state, nullptr);
  }
  void TearDown() override {
    if (state != nullptr) lua_close(state);
    state = nullptr;
  }
  std::string Run(const std::string& chunk) { return RunChunk(state, chunk); }
  std::string Eval(const std::string& expression) { return scripttest::Eval(state, expression); }

  lua_State* state = nullptr;
};

// A scratch data root with a running instance table, plus a main state.
class ScriptResourceTest : public ResourceFolderTest {
protected:
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Win");
    MakeFolder("Win/Packs");
    MakeFolder("Data");
    MakeFolder("Data/Config");
    MakeFolder("Data/Scripts");
    state = OpenScriptState(ScriptStateKind::kMain);
    ASSERT_NE(state, nullptr);
  }
  void TearDown() override {
    if (state != nullptr) lua_close(state);
    state = nullptr;
    table->StopResourceThread();
    SetResourceNameSettings(RsNameSettings{});
    SetScriptProjectFolder("");
    ResourceFolderTest::TearDown();
  }

  // Writes "Win/Packs/<file>" from (name, bytes) pairs as stored Blobs and
  // mounts it.
  void MountBlobPack(const std::string& file, const std::vector<std::pair<std::string, std::string>>& blobs) {
    std::vector<kwpack::PackInput> entries;
    for (const auto& [name, bytes] : blobs) {
      kwpack::PackInput in;
      in.name = name;
      in.type = RsTypeOf<Blob>::Descriptor();
      in.compression = 1;
      in.main.assign(bytes.begin(), bytes.end());
      entries.push_back(std::move(in));
    }
    std::string error;
    ASSERT_TRUE(kwpack::WritePack(Path("Win/Packs/" + file), entries, kwpack::PackOptions{}, &error)) << error;
    ASSERT_NE(MountPack(("Win/Packs/" + file).c_str(), false), nullptr);
  }
  std::string Run(const std::string& chunk) { return RunChunk(state, chunk); }
  std::string Eval(const std::string& expression) { return scripttest::Eval(state, expression); }
  u32 RowOf(s32 handle) const { return u32(handle) >> 4; }

  lua_State* state = nullptr;
};

}  // namespace scripttest
