/*
 * Loads small Lua movies from memory and checks what the kit makes of them. A source goes into the
 * MapOpener under a file name, the Loader turns that name into a definition, and the definition
 * creates the MovieView that a test drives with Advance, events or variable calls. Results come
 * back through script variables, the captured warnings or recording handlers. A frame's action
 * runs only when the timeline reaches that frame, so tests of actions must call Advance first,
 * while top-level script code has already run when Play returns.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/uikit.h"
#include "tests/platform/uikit/uikit_test_support.h"

namespace {

using uikit_test::CaptureLog;
using uikit_test::MapOpener;

// One loader with its own files, log and renderer, so warnings counted in one kit cannot come from
// another. The opener has to be declared before the loader: members are initialised in declaration
// order, and the loader is built from it.
struct MovieKit {
  std::shared_ptr<MapOpener> opener = std::make_shared<MapOpener>();
  std::shared_ptr<CaptureLog> log = std::make_shared<CaptureLog>();
  std::shared_ptr<uikit::CpuRenderer> renderer = uikit::MakeCpuRenderer();
  uikit::Loader loader{opener};
  MovieKit() {
    loader.SetLog(log);
    loader.SetRenderer(renderer);
    // Small enough that the endless loops in these tests are cut off quickly.
    loader.SetScriptBudget(200000);
  }
  // Returns null when the movie does not load, so callers assert on the view before using it. A
  // second movie in the same kit should get its own name, as the allocator test does.
  std::shared_ptr<uikit::MovieView> Play(const std::string& source, const char* name = "UI/test.gfx") {
    opener->Add(name, source);
    auto def = loader.CreateMovie(name);
    return def != nullptr ? def->CreateInstance() : nullptr;
  }
};

// The expectations here do not stop the test; after a failed read the caller still gets whatever
// number the Value holds, and the path in the message shows which read went wrong.
double Number(uikit::MovieView& view, const std::string& path) {
  uikit::Value v;
  EXPECT_TRUE(view.GetVariable(path, &v)) << path;
  EXPECT_EQ(v.kind, uikit::Value::kNumber) << path;
  return v.number;
}

// Unlike Number, this does not check the kind, so a test that cares about the type has to look at
// the Value itself.
std::string Text(uikit::MovieView& view, const std::string& path) {
  uikit::Value v;
  EXPECT_TRUE(view.GetVariable(path, &v)) << path;
  return v.text;
}

// Four frames at 10 per second, 0.1 s each. Frame 1 counts its visits in entered and frame 3 in
// looped, while frame 4 sends the timeline back to frame 3. The tests below rely on these numbers.
const char* kTimeline = R"(
Stage{width = 100, height = 50, frameRate = 10}
entered = 0
Frame{label = "intro", action = function() entered = entered + 1 end}
Frame{}
Frame{label = "loop", action = function() looped = (looped or 0) + 1 end}
Frame{action = function() gotoAndPlay("loop") end}
)";

// Every case must give a null definition and exactly one warning, whether it fails at opening,
// parsing, running or checking the stage. The loops that wrap pcall matter most: a script must not
// be able to catch the end of its budget and carry on.
TEST(UiKitMovie, MoviesThatCannotLoadAreRefusedWithOneWarning) {
  struct Case {
    const char* what;
    const char* source;  // null: no such file
  } cases[] = {
      {"missing file", nullptr},
      {"syntax error", "Stage{width = 10, height = 10"},
      {"precompiled chunk", "\x1bLuaQ\x00\x01\x04\x08"},
      {"error while running", "Stage{width = 10, height = 10}; error('no')"},
      {"no stage", "Frame{}"},
      {"zero-sized stage", "Stage{width = 0, height = 10}"},
      {"stage beyond the largest", "Stage{width = 100000, height = 10}"},
      {"no frame rate", "Stage{width = 10, height = 10, frameRate = 0}"},
      {"runaway chunk", "Stage{width = 10, height = 10}; while true do end"},
      {"runaway chunk catching its end", "Stage{width = 10, height = 10}; while true do pcall(function() while true do end end) end"},
      {"runaway chunk in a coroutine", "Stage{width = 10, height = 10}; coroutine.wrap(function() while true do pcall(error) end end)()"},
      {"the file library", "Stage{width = 10, height = 10}; io.open('/etc/passwd')"},
      {"the system library", "Stage{width = 10, height = 10}; os.exit(1)"},
      {"loading other chunks", "Stage{width = 10, height = 10}; loadstring('x = 1')()"},
      {"reading files", "Stage{width = 10, height = 10}; dofile('/etc/passwd')"},
      {"runaway memory", "Stage{width = 10, height = 10}; local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 1e6) .. i end"},
  };
  for (const Case& c : cases) {
    MovieKit kit;
    // The precompiled chunk holds a zero byte after its first five, where strlen would stop, so
    // its full length of 9 is given. It is recognised by its leading escape byte. A null source
    // adds no file at all.
    if (c.source != nullptr) kit.opener->Add("UI/bad.gfx", std::string(c.source, c.source[0] == '\x1b' ? 9 : std::strlen(c.source)));
    EXPECT_EQ(kit.loader.CreateMovie("UI/bad.gfx"), nullptr) << c.what;
    EXPECT_EQ(kit.log->warnings.size(), 1u) << c.what;
  }
}

// The script collects the name of each forbidden global it can find, so an empty string means none
// is reachable, and a failure prints which ones are. The ok flag guards the other side: the
// ordinary string, table and math functions must still be there.
TEST(UiKitMovie, ScriptsSeeOnlyTheSafeLibraries) {
  MovieKit kit;
  auto view = kit.Play(R"(
Stage{width = 10, height = 10}
seen = ""
for _, name in ipairs{"io", "os", "debug", "package", "dofile", "loadfile", "load", "loadstring", "require"} do
  if _G[name] ~= nil then seen = seen .. name .. " " end
end
if string.dump ~= nil then seen = seen .. "string.dump" end
ok = type(string.format) == "function" and type(table.insert) == "function" and type(math.floor) == "function"
)");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Text(*view, "seen"), "");
  uikit::Value ok;
  ASSERT_TRUE(view->GetVariable("ok", &ok));
  EXPECT_TRUE(ok.boolean);
}

TEST(UiKitMovie, StageAndTimelineComeFromTheMovie) {
  MovieKit kit;
  kit.opener->Add("UI/t.gfx", kTimeline);
  uikit::MovieInfo info;
  // Reads the movie's properties without creating an instance from the test's side; the four
  // frames are counted from the Frame calls.
  ASSERT_TRUE(kit.loader.GetMovieInfo("UI/t.gfx", &info));
  EXPECT_EQ(info.width, 100);
  EXPECT_EQ(info.height, 50);
  EXPECT_FLOAT_EQ(info.frameRate, 10.0f);
  EXPECT_EQ(info.frameCount, 4);
}

TEST(UiKitMovie, AdvanceStepsOneFrameTimeAtMostAndNeverCatchesUp) {
  MovieKit kit;
  auto view = kit.Play(kTimeline);
  ASSERT_NE(view, nullptr);
  view->Advance(0.0f);  // the first advance shows frame 1
  EXPECT_EQ(view->CurrentFrame(), 1);
  EXPECT_EQ(Number(*view, "entered"), 1);
  view->Advance(0.05f);
  EXPECT_EQ(view->CurrentFrame(), 1);
  // Time adds up across calls: 0.05 + 0.06 = 0.11 s passes the 0.1 s of one frame, which neither
  // call would do alone.
  view->Advance(0.06f);
  EXPECT_EQ(view->CurrentFrame(), 2);
  view->Advance(5.0f);  // many frame times: still one step
  EXPECT_EQ(view->CurrentFrame(), 3);
  EXPECT_EQ(view->CurrentLabel(), "loop");
  EXPECT_EQ(Number(*view, "looped"), 1);
  view->Advance(0.1f);  // frame 4's action jumps back to "loop" at once
  EXPECT_EQ(view->CurrentFrame(), 3);
  // The jump runs the action of the frame it lands on within the same Advance, so looped goes from
  // 1 to 2 although the frame number looks unchanged.
  EXPECT_EQ(Number(*view, "looped"), 2);
}

TEST(UiKitMovie, GotoPlayAndStopMoveTheTimeline) {
  MovieKit kit;
  auto view = kit.Play(kTimeline);
  ASSERT_NE(view, nullptr);
  view->Advance(0);
  EXPECT_TRUE(view->GotoLabeledFrame("loop"));
  EXPECT_EQ(view->CurrentFrame(), 3);
  EXPECT_FALSE(view->GotoLabeledFrame("nowhere"));
  // Frames count from 1, so with four frames both 0 and 5 are out of range. A refused move leaves
  // the current frame alone, as the check after them shows.
  EXPECT_FALSE(view->GotoFrame(0));
  EXPECT_FALSE(view->GotoFrame(5));
  EXPECT_EQ(view->CurrentFrame(), 3);
  view->Stop();
  view->Advance(0.1f);
  view->Advance(0.1f);
  EXPECT_EQ(view->CurrentFrame(), 3);
  EXPECT_TRUE(view->GotoFrame(1));
  // Going to a frame runs its action even while the timeline is stopped: the first Advance made
  // entered 1, this makes it 2.
  EXPECT_EQ(Number(*view, "entered"), 2);
  view->Play();
  view->Advance(0.1f);
  EXPECT_EQ(view->CurrentFrame(), 2);
}

// Frames 2, 3 and 4 each fail in their own way, yet the timeline goes on and onEnterFrame still
// runs every time. The first Advance shows frame 1 and the next four move one frame each, so five
// calls end on frame 5 with steps at 5 and one warning per failing frame.
TEST(UiKitMovie, ARunawayOrFailingScriptEndsOnlyThatCall) {
  MovieKit kit;
  auto view = kit.Play(R"(
Stage{width = 10, height = 10, frameRate = 10}
steps = 0
Frame{}
Frame{action = function() while true do end end}
Frame{action = function() error("broken") end}
Frame{action = function() while true do pcall(function() while true do end end) end end}
Frame{}
function onEnterFrame() steps = steps + 1 end
)");
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 5; ++i) view->Advance(0.1f);
  EXPECT_EQ(view->CurrentFrame(), 5);
  EXPECT_EQ(Number(*view, "steps"), 5);
  ASSERT_EQ(kit.log->warnings.size(), 3u);
  EXPECT_NE(kit.log->warnings[0].find("budget"), std::string::npos) << kit.log->warnings[0];
  EXPECT_NE(kit.log->warnings[1].find("broken"), std::string::npos) << kit.log->warnings[1];
  // The loop in frame 4 catches errors with pcall, but it must still be ended by the budget.
  EXPECT_NE(kit.log->warnings[2].find("budget"), std::string::npos) << kit.log->warnings[2];
}

// The rows share one view and depend on their order: score.child is refused because the first row
// has made score a number, which cannot hold members. A missing parent is not created on the way,
// and an empty path part is refused.
TEST(UiKitMovie, VariablesAreSetByDottedPath) {
  MovieKit kit;
  auto view = kit.Play(R"(
Stage{width = 10, height = 10}
g_Navigator = {buttons = {}}
ReadOnly{"version"}
version = 3
)");
  ASSERT_NE(view, nullptr);
  using uikit::Value;
  struct Case {
    const char* path;
    Value value;
    bool ok;
    Value::Kind readKind;
  } cases[] = {
      {"score", Value::Number(12.5), true, Value::kNumber},
      {"g_Navigator.stick_x", Value::Number(-1), true, Value::kNumber},
      {"_root.title", Value::Text("Lanternvale"), true, Value::kText},
      {"name", Value::WideText(u"Vess\u00e4 \U0001F56F"), true, Value::kText},
      {"flag", Value::Bool(true), true, Value::kBool},
      {"nothing", Value::Null(), true, Value::kNull},
      {"_global.shared", Value::Number(7), true, Value::kNumber},
      {"missing.child", Value::Number(1), false, Value::kUndefined},
      {"score.child", Value::Number(1), false, Value::kUndefined},
      {"a..b", Value::Number(1), false, Value::kUndefined},
      {"version", Value::Number(4), false, Value::kNumber},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view->SetVariable(c.path, c.value, uikit::SetType::kNormal), c.ok) << c.path;
    Value read;
    // Refused rows are read back only if the variable exists anyway. That is the read-only
    // version, which must still be a number.
    if (c.ok || c.readKind != Value::kUndefined) {
      ASSERT_TRUE(view->GetVariable(c.path, &read)) << c.path;
      EXPECT_EQ(read.kind, c.readKind) << c.path;
    }
  }
  EXPECT_EQ(Text(*view, "name"), "Vess\xc3\xa4 \xf0\x9f\x95\xaf");  // UTF-16 in, UTF-8 inside
  EXPECT_EQ(Number(*view, "version"), 3);                          // read-only kept its value
  EXPECT_TRUE(view->Invoke("copied = _global.shared * 2"));
  // Shows that a value set from outside under _global is visible to script code by the same path:
  // 7 * 2 = 14.
  EXPECT_EQ(Number(*view, "copied"), 14);
}

// Indexes given from C++ start at 0 while Lua's start at 1. Setting element 3 of count replaces
// the number 5 with an array of size 4, and the script finds the 9 at count[4].
TEST(UiKitMovie, ElementSetsGrowArraysAndTurnValuesIntoArrays) {
  MovieKit kit;
  auto view = kit.Play("Stage{width = 10, height = 10}\ncount = 5\nlist = {1, 2}\n");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->SetVariableArrayElement("count", 3, uikit::Value::Number(9), uikit::SetType::kSticky));
  EXPECT_EQ(view->GetVariableArraySize("count"), 4);
  EXPECT_TRUE(view->Invoke("fourth = count[4]; first = count[1]"));
  EXPECT_EQ(Number(*view, "fourth"), 9);
  uikit::Value first;
  ASSERT_TRUE(view->GetVariable("first", &first));
  EXPECT_EQ(first.kind, uikit::Value::kNull);  // new elements before the one set are null
  EXPECT_TRUE(view->SetVariableArrayElement("list", 1, uikit::Value::Number(20)));
  EXPECT_EQ(view->GetVariableArraySize("list"), 2);
  // Index 16777216 must be refused rather than filled up with that many nulls.
  EXPECT_FALSE(view->SetVariableArrayElement("list", 1 << 24, uikit::Value::Number(1)));
  // No variable named score exists in this movie; that reads as -1, not as an empty array of size
  // 0.
  EXPECT_EQ(view->GetVariableArraySize("score"), -1);
}

// A handle can be taken before its variable exists, and the first set creates it. Later sets may
// change its type: the number 40 becomes an array of three when element 2 is set, and index -1
// replaces that whole array with text. Read-only variables refuse a set through a handle too, as
// does a default-made handle.
TEST(UiKitMovie, MemberHandlesSetRootVariablesAndTheirElements) {
  MovieKit kit;
  auto view = kit.Play("Stage{width = 10, height = 10}\nReadOnly{\"locked\"}\nlocked = 1\n");
  ASSERT_NE(view, nullptr);
  uikit::MemberHandle hp = view->GetMember("hp");
  ASSERT_TRUE(hp.IsResolved());
  EXPECT_TRUE(hp.SetNumber(40));
  EXPECT_EQ(Number(*view, "hp"), 40);
  EXPECT_TRUE(hp.SetBool(true, 2));
  EXPECT_EQ(view->GetVariableArraySize("hp"), 3);
  EXPECT_TRUE(hp.SetWideText(u"x", -1));
  EXPECT_EQ(Text(*view, "hp"), "x");
  EXPECT_FALSE(view->GetMember("locked").SetNumber(2));
  EXPECT_EQ(Number(*view, "locked"), 1);
  EXPECT_FALSE(uikit::MemberHandle().SetNumber(1));
}

TEST(UiKitMovie, KeyAndMouseEventsReachTheMovieHandlers) {
  MovieKit kit;
  auto view = kit.Play(R"(
Stage{width = 200, height = 100}
function onKeyDown(code, char, wchar) down = code .. "/" .. char .. "/" .. wchar end
function onKeyUp(code) up = code end
function onMouse(kind, x, y, delta) mouse = kind .. ":" .. x .. "," .. y .. ":" .. delta end
)");
  ASSERT_NE(view, nullptr);
  uikit::KeyEvent key;
  key.code = 38;
  key.ascii = 38;
  key.wcharCode = 38;
  view->HandleEvent(key);
  // The same event is sent again as a key release; the first one kept its default type, which
  // reaches onKeyDown.
  key.type = uikit::KeyEvent::kKeyUp;
  view->HandleEvent(key);
  EXPECT_EQ(Text(*view, "down"), "38/38/38");
  EXPECT_EQ(Number(*view, "up"), 38);
  // A 400 x 400 buffer shows the 200 x 100 stage at scale 2, centred.
  uikit::Viewport vp;
  vp.bufferWidth = vp.width = 400;
  vp.bufferHeight = vp.height = 400;
  view->SetViewport(vp);
  uikit::MouseEvent mouse;
  mouse.kind = 4;
  mouse.x = 200;
  mouse.y = 200;
  mouse.wheelDelta = -3;
  view->HandleEvent(mouse);
  // At scale 2 the stage covers 400 x 200 of the buffer, leaving 100 above it. The point (200,
  // 200) is therefore at (200 / 2, (200 - 100) / 2) = (100, 50) on the stage.
  EXPECT_EQ(Text(*view, "mouse"), "4:100,50:-3");
  EXPECT_EQ(Number(*view, "_xmouse"), 100);
}

// A 200 x 100 stage in a 400 x 300 viewport could grow by 2 across or 3 down. Show-all takes the
// smaller factor and leaves 50 above and below; no-border takes the larger, so 600 wide overhangs
// by 100 on each side. Exact fit uses both factors and needs no offset, and no-scale centres the
// stage at its own size.
TEST(UiKitMovie, ViewportModesScaleAndCentreTheStage) {
  MovieKit kit;
  auto view = kit.Play("Stage{width = 200, height = 100}");
  ASSERT_NE(view, nullptr);
  uikit::Viewport vp;
  vp.bufferWidth = vp.width = 400;
  vp.bufferHeight = vp.height = 300;
  view->SetViewport(vp);
  struct Case {
    uikit::ScaleMode mode;
    float sx, sy, ox, oy;
  } cases[] = {
      {uikit::ScaleMode::kNoScale, 1, 1, 100, 100},
      {uikit::ScaleMode::kShowAll, 2, 2, 0, 50},
      {uikit::ScaleMode::kNoBorder, 3, 3, -100, 0},
      {uikit::ScaleMode::kExactFit, 2, 3, 0, 0},
  };
  for (const Case& c : cases) {
    view->SetViewScaleMode(c.mode);
    float sx, sy, ox, oy;
    view->StageToBuffer(&sx, &sy, &ox, &oy);
    EXPECT_FLOAT_EQ(sx, c.sx) << int(c.mode);
    EXPECT_FLOAT_EQ(sy, c.sy) << int(c.mode);
    EXPECT_FLOAT_EQ(ox, c.ox) << int(c.mode);
    EXPECT_FLOAT_EQ(oy, c.oy) << int(c.mode);
  }
}

// The tag goes in front of every recorded call, so a command that reached the wrong movie's
// handler is visible in the text.
struct RecordingCommands : uikit::FSCommandHandler {
  std::string tag;
  std::vector<std::string> seen;
  void Callback(uikit::MovieView&, const char* command, const char* args) override {
    seen.push_back(tag + ":" + command + "(" + args + ")");
  }
};

struct RecordingEvents : uikit::UserEventHandler {
  std::vector<int> seen;
  void HandleEvent(uikit::MovieView&, const uikit::UserEvent& event) override { seen.push_back(event.type); }
};

// Both movies run the same script, so only the definition an instance came from can decide which
// handler is called. Handlers are set on the definitions before the instances are made. Movie b
// has no user event handler, so its event must not turn up in the list of movie a.
TEST(UiKitMovie, CommandsAndUserEventsGoToTheirDefinitionsHandlers) {
  MovieKit kit;
  const char* source = R"(
Stage{width = 10, height = 10}
Frame{action = function() fscommand("L:Call", "Open") userEvent(3) end}
)";
  kit.opener->Add("UI/a.gfx", source);
  kit.opener->Add("UI/b.gfx", source);
  auto a = kit.loader.CreateMovie("UI/a.gfx");
  auto b = kit.loader.CreateMovie("UI/b.gfx");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto commandsA = std::make_shared<RecordingCommands>();
  commandsA->tag = "a";
  auto commandsB = std::make_shared<RecordingCommands>();
  commandsB->tag = "b";
  auto events = std::make_shared<RecordingEvents>();
  a->SetFSCommandHandler(commandsA);
  a->SetUserEventHandler(events);
  b->SetFSCommandHandler(commandsB);
  auto viewA = a->CreateInstance();
  auto viewB = b->CreateInstance();
  viewA->Advance(0);
  viewB->Advance(0);
  EXPECT_EQ(commandsA->seen, std::vector<std::string>{"a:L:Call(Open)"});
  EXPECT_EQ(commandsB->seen, std::vector<std::string>{"b:L:Call(Open)"});
  EXPECT_EQ(events->seen, std::vector<int>{3});
}

// Keeps each request for inspection and returns answer, which is null unless a test sets it; null
// means the creator declines.
struct StubImages : uikit::ImageCreator {
  std::vector<uikit::ImageRequest> requests;
  std::shared_ptr<uikit::ImageInfo> answer;
  std::shared_ptr<uikit::ImageInfo> CreateImage(const uikit::ImageRequest& request) override {
    requests.push_back(request);
    return answer;
  }
};

// A 2 x 1 uncompressed 32-bit TGA: one red, one green pixel.
std::string TinyTga() {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 2;
  tga[14] = 1;
  tga[16] = 32;
  tga[17] = 0x28;  // top-left origin, 8 alpha bits
  // The length is passed because the pixels contain zero bytes, which would end a plain C string.
  // With the 18-byte header the file is 26 bytes long.
  tga += std::string("\x00\x00\xff\xff\x00\xff\x00\xff", 8);  // BGRA
  return tga;
}

// Covers an image embedded in the script, one loaded from a file and an export without an image.
// The raw string leaves the backslashes to Lua, which reads \255 and \0 as decimal byte values,
// four bytes for the one pixel.
TEST(UiKitMovie, ExportsAndImageFilesComeFromTheCreatorOrTheKit) {
  MovieKit kit;
  auto creator = std::make_shared<StubImages>();
  kit.loader.SetImageCreator(creator);
  kit.opener->Add("icons/key.tga", TinyTga());
  auto view = kit.Play(R"(
Stage{width = 10, height = 10}
Export{name = "LoadingTexture", image = {width = 1, height = 1, pixels = "\255\0\0\255"}}
Export{name = "imgKEY_A", file = "icons/key.tga"}
Export{name = "Panel", kind = "sprite"}
)", "UI/Flash/PC_Keys/PC_Keys.gfx");
  ASSERT_NE(view, nullptr);
  uikit::MovieDef& def = view->Definition();
  uikit::ExportedResource* loading = def.GetExport("LoadingTexture");
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->typeCode, 256);
  ASSERT_NE(loading->image, nullptr);
  EXPECT_EQ(loading->image->width, 1);
  // The creator was asked first, with the movie's own name; it declined,
  // so the kit decoded the file itself.
  ASSERT_EQ(creator->requests.size(), 1u);
  EXPECT_EQ(creator->requests[0].filePath, "icons/key.tga");
  // The folders and the extension are stripped from UI/Flash/PC_Keys/PC_Keys.gfx. The single
  // request also shows that the embedded image was made without asking the creator.
  EXPECT_EQ(creator->requests[0].sourceMovie, "PC_Keys");
  uikit::ExportedResource* key = def.GetExport("imgKEY_A");
  ASSERT_NE(key, nullptr);
  ASSERT_NE(key->image->texture, nullptr);
  EXPECT_EQ(key->image->width, 2);
  EXPECT_EQ(def.GetExport("Panel")->typeCode, 1);
  EXPECT_EQ(def.GetExport("Panel")->image, nullptr);
  EXPECT_EQ(def.GetExport("Nothing"), nullptr);
}

// The hooks are plain function pointers and cannot capture, so they reach the counters through the
// user pointer. The test first loads a movie normally, then makes every allocation fail and
// expects the load to end in a null view and one warning.
TEST(UiKitMovie, AllocationsGoThroughTheInstalledHooksAndFailuresReachTheHandler) {
  struct Counts {
    int allocs = 0, frees = 0, outOfMemory = 0;
    bool fail = false;
  } counts;
  uikit::AllocatorHooks hooks;
  hooks.user = &counts;
  hooks.alloc = [](size_t size, void* user) -> void* {
    auto* c = static_cast<Counts*>(user);
    if (c->fail) return nullptr;
    ++c->allocs;
    return std::malloc(size);
  };
  hooks.realloc = [](void* block, size_t size, void* user) -> void* {
    auto* c = static_cast<Counts*>(user);
    return c->fail ? nullptr : std::realloc(block, size);
  };
  hooks.free = [](void* block, void* user) {
    ++static_cast<Counts*>(user)->frees;
    std::free(block);
  };
  hooks.outOfMemory = [](size_t, void* user) { ++static_cast<Counts*>(user)->outOfMemory; };
  uikit::SetAllocator(&hooks);
  {
    // The kit lives in its own block so that its memory is released through the hooks while they
    // are still installed; otherwise the final comparison would not balance.
    MovieKit kit;
    EXPECT_NE(kit.Play("Stage{width = 10, height = 10}"), nullptr);
    EXPECT_GT(counts.allocs, 0);
    counts.fail = true;
    EXPECT_EQ(kit.Play("Stage{width = 10, height = 10}", "UI/second.gfx"), nullptr);
    EXPECT_GT(counts.outOfMemory, 0);
    EXPECT_EQ(kit.log->warnings.size(), 1u);
    counts.fail = false;
  }
  // Must happen before the test returns, because the hooks point at the local counts.
  uikit::SetAllocator(nullptr);
  EXPECT_EQ(counts.allocs, counts.frees);
}

// Each pair is converted both ways. The last one lies outside the 16-bit range: two UTF-16 units,
// a surrogate pair, stand for four UTF-8 bytes.
TEST(UiKitMovie, WideTextConvertsToUtf8AndBack) {
  const struct {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {u"\U0001F56F", "\xf0\x9f\x95\xaf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uikit::Utf16ToUtf8(c.wide), c.utf8);
    EXPECT_EQ(uikit::Utf8ToUtf16(c.utf8), c.wide);
  }
  // A lone surrogate and malformed bytes become U+FFFD, never lost bytes.
  EXPECT_EQ(uikit::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  EXPECT_EQ(uikit::Utf8ToUtf16("a\xff" "b"), u"a\uFFFDb");
  // A three-byte sequence cut after two bytes gives one replacement character for each byte, not
  // one for the whole.
  EXPECT_EQ(uikit::Utf8ToUtf16("\xe2\x82"), u"\uFFFD\uFFFD");
}

}  // namespace
