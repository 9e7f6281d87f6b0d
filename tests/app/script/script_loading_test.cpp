// Chunks from Blobs: loadfile() and the host's loaders, over real packs and
// loose files under a scratch data root.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "resource/types/blob.h"
#include "tests/app/script/script_test_support.h"

namespace {

// Loads Lua chunks out of Blob resources in two ways and compares the outcomes: from a script
// through loadfile, and from C++ through LoadScriptResource and LoadScriptChunk. SetUp supplies
// packed and loose scripts, and the tests then check the chunk's name, the error text, the stack
// height or the counters of the resource row. The two ways treat a leading byte order mark
// differently: loadfile leaves it to the parser, which fails, while the host steps over it, so
// Marked.lua loads only through the host.
const std::string kByteOrderMark = "\xEF\xBB\xBF";

class ScriptLoading : public scripttest::ScriptResourceTest {
protected:
  void SetUp() override {
    // The base creates Win/Packs and Data/Scripts and opens the state, so it must run before
    // anything is written there.
    ScriptResourceTest::SetUp();
    MountBlobPack("Base.~p", {{"Data/Scripts/Packed.lua", "return 'packed'"},
                              {"Data/Scripts/Marked.lua", kByteOrderMark + "return 'marked'"}});
    PutFile("Data/Scripts/Loose.lua", "return 'loose', ...");
    PutFile("Data/Scripts/Broken.lua", "return = 1");
  }
  // loadfile(<argument text>) as "nil|<message>" or "function|<source>".
  std::string LoadFile(const std::string& argument) {
    // The argument is pasted in as Lua source: callers quote names themselves, and an empty one
    // calls loadfile with no argument.
    return Eval("(function() local f, m = loadfile(" + argument +
                ") if f then return 'function|' .. debug.getinfo(f, 'S').source end "
                "return tostring(f) .. '|' .. tostring(m) end)()");
  }
};

TEST_F(ScriptLoading, LoadfileReturnsTheChunkOfAPackedOrLooseBlobNamedByItsName) {
  EXPECT_EQ(LoadFile("'Data/Scripts/Packed.lua'"), "function|@Data/Scripts/Packed.lua");
  EXPECT_EQ(Eval("loadfile('Data/Scripts/Packed.lua')()"), "packed");
  // After C++ and Lua unescaping the name has single backslashes. Case and slash direction don't
  // matter for finding the file, yet the chunk keeps the caller's spelling.
  EXPECT_EQ(LoadFile("'data\\\\scripts\\\\LOOSE.lua'"), "function|@data\\scripts\\LOOSE.lua");
  // The chunk returns 'loose', 'a', 'b'; select drops the first and tostring reads only the next.
  EXPECT_EQ(Eval("select(2, loadfile('Data/Scripts/Loose.lua')('a', 'b'))"), "a");
}

TEST_F(ScriptLoading, LoadfileReportsNamesThatDoNotBindOrLoad) {
  EXPECT_EQ(LoadFile(""), "nil|cannot load : cannot bind");
  EXPECT_EQ(LoadFile("nil"), "nil|cannot load : cannot bind");
  EXPECT_EQ(LoadFile("{}"), "nil|cannot load : cannot bind");
  EXPECT_EQ(LoadFile("'Data/Scripts/Missing.lua'"), "nil|cannot load Data/Scripts/Missing.lua: cannot bind");
  // A loose file that goes away after it was bound cannot load.
  const s32 handle = ResolveBlobId("Data/Scripts/Gone.lua");
  EXPECT_EQ(handle, kRsNullHandle);
  PutFile("Data/Scripts/Gone.lua", "return 1");
  // The earlier miss isn't remembered: once the file exists, the same name binds.
  ASSERT_NE(ResolveBlobId("Data/Scripts/Gone.lua"), kRsNullHandle);
  ASSERT_EQ(std::remove(Path("Data/Scripts/Gone.lua").c_str()), 0);
  EXPECT_EQ(LoadFile("'Data/Scripts/Gone.lua'"), "nil|cannot load Data/Scripts/Gone.lua: Blob doesn't load");
}

TEST_F(ScriptLoading, LoadfileHandsAByteOrderMarkToTheParserAndGivesItsSyntaxError) {
  const std::string result = LoadFile("'Data/Scripts/Marked.lua'");
  // rfind from position 0 is a starts-with test, which leaves the parser's own wording open.
  EXPECT_EQ(result.rfind("nil|Data/Scripts/Marked.lua:1:", 0), 0u) << result;
  const std::string broken = LoadFile("'Data/Scripts/Broken.lua'");
  EXPECT_EQ(broken.rfind("nil|Data/Scripts/Broken.lua:1:", 0), 0u) << broken;
}

TEST_F(ScriptLoading, LoadfileLeavesNoReferenceSoTheBlobUnloads) {
  const s32 handle = ResolveBlobId("Data/Scripts/Packed.lua");
  ASSERT_NE(handle, kRsNullHandle);
  EXPECT_EQ(Eval("type(loadfile('Data/Scripts/Packed.lua'))"), "function");
  // The compiled function no longer needs the source text, so the row is back to no references, no
  // pins and no object.
  EXPECT_EQ(table->GetRefCount(RowOf(handle)), 0u);
  EXPECT_EQ(table->GetPinCount(RowOf(handle)), 0u);
  EXPECT_EQ(table->GetLoadedObject(RowOf(handle)), nullptr);
}

TEST_F(ScriptLoading, LoadfileOfOddNamesGivesNilAndAMessage) {
  const std::string longName(300, 'a');
  for (const std::string& name : {std::string(".."), std::string("/etc/hostname"), std::string("Data"),
                                  longName, std::string("Data/\x01\x02.lua")}) {
    lua_pushcfunction(state, &ScriptLoadFile);
    lua_pushlstring(state, name.data(), name.size());
    // Asking for two results pads a lone chunk with nil, so index -2 is the first result either
    // way.
    ASSERT_EQ(lua_pcall(state, 1, 2, 0), 0) << name;
    // Either a chunk (the path named a readable file) or nil and a text.
    if (lua_isnil(state, -2)) {
      EXPECT_EQ(lua_type(state, -1), LUA_TSTRING) << name;
    }
    lua_settop(state, 0);
  }
}

TEST_F(ScriptLoading, LoadScriptResourceSkipsTheMarkAndNamesTheChunkAfterTheProjectAndFile) {
  for (const char* project : {"", "Lanternvale"}) {
    SetScriptProjectFolder(project);
    ASSERT_EQ(LoadScriptResource(state, "Data/Scripts/Marked.lua"), 0) << lua_tostring(state, -1);
    lua_Debug info;
    // lua_getinfo with ">" pops the function it inspects; the copy keeps the chunk on the stack
    // for the call below.
    lua_pushvalue(state, -1);
    lua_getinfo(state, ">S", &info);
    // For a packed script the file is the pack, as in "@Lanternvale/Win/Packs/Base.~p", not the
    // script's own path.
    EXPECT_EQ(std::string(info.source), std::string("@") + project + "/Win/Packs/Base.~p");
    ASSERT_EQ(lua_pcall(state, 0, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(state, -1), "marked");
    EXPECT_EQ(lua_gettop(state), 1);
    lua_settop(state, 0);
  }
  // The row was pinned only for the parse.
  const s32 handle = ResolveBlobId("Data/Scripts/Marked.lua");
  EXPECT_EQ(table->GetPinCount(RowOf(handle)), 0u);
  EXPECT_EQ(table->GetRefCount(RowOf(handle)), 0u);
}

TEST_F(ScriptLoading, LoadScriptResourceReportsEachFailureWithOneMessage) {
  struct Case {
    const char* path;
    int status;
    const char* messageStart;
  };
  // Binding failures give the host's own status, a parse failure gives Lua's. No project folder is
  // set here, so the loose file's chunk name starts with the slash.
  const Case cases[] = {
      {"", kScriptLoadFileError, "cannot load : cannot bind"},
      {"Data/Scripts/Missing.lua", kScriptLoadFileError, "cannot load Data/Scripts/Missing.lua: cannot bind"},
      {"Data/Scripts/Broken.lua", LUA_ERRSYNTAX, "/Data/Scripts/Broken.lua:1:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadScriptResource(state, c.path), c.status) << c.path;
    ASSERT_EQ(lua_gettop(state), 1) << c.path;
    EXPECT_EQ(std::string(lua_tostring(state, -1)).rfind(c.messageStart, 0), 0u) << lua_tostring(state, -1);
    lua_settop(state, 0);
  }
  // An invalid handle has no name to show.
  EXPECT_EQ(LoadScriptChunk(state, kRsNullHandle), kScriptLoadFileError);
  EXPECT_STREQ(lua_tostring(state, -1), "cannot load (null): bad RsRef");
  lua_settop(state, 0);
  // Row 70000 above the low four bits gives 1120001, a handle that isn't null but is refused with
  // the same status.
  EXPECT_EQ(LoadScriptChunk(state, s32((70000u << 4) | 1u)), kScriptLoadFileError);
  lua_settop(state, 0);
}

TEST_F(ScriptLoading, ChunksWithNulBytesAndLargeBodiesLoad) {
  // Each line added below is 48 bytes, so passing 600000 takes 12500 of them, which is the number
  // the chunk returns.
  std::string large = "local t = {}\n";
  while (large.size() < 600000) large += "t[#t + 1] = 'some text to make the chunk large'\n";
  large += "return #t";
  PutFile("Data/Scripts/Large.lua", large);
  // The explicit length of 12 keeps the text whole; without it the string would end at the NUL.
  PutFile("Data/Scripts/Nul.lua", std::string("return 'a\0b'", 12));
  EXPECT_EQ(Eval("loadfile('Data/Scripts/Large.lua')() > 10000"), "true");
  EXPECT_EQ(Eval("#loadfile('Data/Scripts/Nul.lua')()"), "3");
  ASSERT_EQ(LoadScriptResource(state, "Data/Scripts/Nul.lua"), 0);
  lua_settop(state, 0);
}

}  // namespace
