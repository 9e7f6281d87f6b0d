// What movies show and what they ask of the game: the markup of line
// texts, button pictures, the translator's keys, and the command protocol
// run against a real script state and a real movie view.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <memory>
#include <string>
#include <vector>

#include "app/input/input_config.h"
#include "app/input/input_constants.h"
#include "app/input/input_mapping.h"
#include "core/text/line_code.h"
#include "tests/support/log_capture.h"
#include "ui/flash/flash_commands.h"
#include "ui/flash/flash_kit.h"
#include "ui/flash/flash_translator.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"

namespace {

// Builds the expected markup from the same format the game uses, so the tests pin down the icon
// name and the spacing but not the wording of the tag. In the cases below keyboard pictures take
// -32 and pad pictures -8.
std::string Picture(const char* icon, int space) {
  char text[192];
  std::snprintf(text, sizeof text, kButtonPictureFormat, icon, space);
  return text;
}

// Keyboard or pad, nothing bound to the buttons the texts name, and one
// alias installed; everything is put back afterwards.
class FlashTextTest : public testing::Test {
protected:
  // Each button's first binding is kept in `saved` at the button's own place in `kButtons` and
  // then replaced by 0, so pictures fall back to their defaults whatever bindings were there
  // before. The alias makes "/Jump/" stand for BUTTON_X.
  void SetUp() override {
    for (s32 button : kButtons) {
      saved.push_back(GetRemap(button, 0));
      SetRemap(0, button, 0);
    }
    Array<InputSubstitution> aliases;
    aliases.PushBack(InputSubstitution{Name::Intern("Jump"), "BUTTON_X"});
    InstallControllerAliases(aliases);
  }
  // Relies on `saved` and `kButtons` having the same order. An empty array takes the alias away,
  // and pad mode is switched off because tests here turn it on.
  void TearDown() override {
    for (size_t i = 0; i < kButtons.size(); ++i) SetRemap(saved[i], kButtons[i], 0);
    InstallControllerAliases(Array<InputSubstitution>());
    SetGamepadMode(false);
  }
  static std::string Expanded(const char* text) {
    std::string s = text;
    ExpandLineTextMarkup(s);
    return s;
  }
  // The buffer has room for 63 characters and the terminator, which is where the cut length
  // expected for an overlong name comes from.
  static std::string Icon(const char* name) {
    char buffer[64];
    ButtonIconName(name, buffer);
    return buffer;
  }

  // Holds the buttons whose bindings the tests clear or change. A test that binds another one must
  // add it here, or the binding will outlast the test.
  const std::vector<s32> kButtons = {BUTTON_A, BUTTON_Shift, BUTTON_X, BUTTON_Y, BUTTON_Tab, BUTTON_DPadUp};
  std::vector<s32> saved;
};

}  // namespace

TEST_F(FlashTextTest, MarkupBecomesSlashesLineBreaksAndButtonPictures) {
  struct Case {
    bool pad;
    const char* text;
    // What the markup should turn into. A doubled slash gives one slash, "/return/" a line break,
    // the bleep tags vanish but keep the text between them, and a slash that is never closed is
    // copied as it stands. "/Jump/" goes through the alias to BUTTON_X, so it shows the E key on
    // the keyboard and the button itself on the pad.
    std::string expected;
  } const cases[] = {
      {false, "Press /BUTTON_A/ to jump", "Press " + Picture("imgKEY_SPACE", -32) + " to jump"},
      {true, "Press /BUTTON_A/ to jump", "Press " + Picture("BUTTON_A", -8) + " to jump"},
      {false, "a//b", "a/b"},
      {false, "x/return/y", "x\ny"},
      {false, "one /bleep/rude/bleep/ two", "one rude two"},
      {false, "/Jump/", Picture("imgKEY_E", -32)},
      {true, "/Jump/", Picture("BUTTON_X", -8)},
      {false, "/KEY_ENTER/", Picture("imgKEY_ENTER", -32)},
      // An ampersand before the open tag is escaped, the rest is copied.
      {false, "a & b /open & rest", "a &amp; b /open & rest"},
      {false, "tail/", "tail/"},
      {false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The mode has to be set before the text is expanded, since the same button gives a different
    // picture and spacing in each mode.
    SetGamepadMode(c.pad);
    EXPECT_EQ(Expanded(c.text), c.expected);
  }
}

// With nothing bound, a button shows its default key. BUTTON_DPadUp has no default and keeps its
// own name until a key is bound to it, KEY_ names only gain the "img" prefix, and unknown names
// pass through unchanged.
TEST_F(FlashTextTest, KeyboardPicturesFollowTheBoundKeyOrTheButtonsDefault) {
  EXPECT_EQ(Icon("BUTTON_A"), "imgKEY_SPACE");
  EXPECT_EQ(Icon("BUTTON_B"), "imgKEY_SHIFT");
  EXPECT_EQ(Icon("BUTTON_X"), "imgKEY_E");
  EXPECT_EQ(Icon("BUTTON_Y"), "imgKEY_Q");
  EXPECT_EQ(Icon("BUTTON_TriggerRight"), "imgKEY_TAB");
  EXPECT_EQ(Icon("BUTTON_DPadUp"), "BUTTON_DPadUp");
  EXPECT_EQ(Icon("KEY_F1"), "imgKEY_F1");
  EXPECT_EQ(Icon("Lantern"), "Lantern");
  SetRemap(28, BUTTON_A, 0);      // Enter
  SetRemap(200, BUTTON_DPadUp, 0);  // up arrow
  SetRemap(42, BUTTON_Shift, 0);
  EXPECT_EQ(Icon("BUTTON_A"), "imgKEY_ENTER");
  EXPECT_EQ(Icon("BUTTON_DPadUp"), "imgKEY_UP");
  EXPECT_EQ(Icon("BUTTON_B"), "imgKEY_SHIFT");
  // The key bound to BUTTON_A above is still in force, but pad mode ignores it and gives the
  // button's own name.
  SetGamepadMode(true);
  EXPECT_EQ(Icon("BUTTON_A"), "BUTTON_A");
  // A name longer than the buffer is cut, never overrun.
  EXPECT_EQ(Icon(std::string(100, 'k').c_str()), std::string(63, 'k'));
}

// A key that begins with an asterisk is treated as a line code and reported as translated even
// when malformed, with empty text, so the raw key is not shown. For example "*HUDD056TEXT" finds
// the stored line and its markup is then expanded, giving a line break and an escaped ampersand.
// Other keys count as translated only if expansion changes them: "a//b" does, "plain words" does
// not.
TEST_F(FlashTextTest, LineCodeKeysBecomeTheirLinesAndOtherKeysOnlyWhenTheirMarkupExpands) {
  LineDatabase& db = *LineDatabase::Get();
  LineCodeData record;
  record.SetText("Hello/return/you & me");
  ASSERT_NE(db.Set(LineCode::Intern("HUDD056TEXT"), record), nullptr);
  FlashTranslator translator;
  EXPECT_EQ(translator.Capabilities(), 6u);
  struct Case {
    const char16_t* key;
    bool translated;
    const char16_t* shown;
  } const cases[] = {
      {u"*HUDD056TEXT", true, u"Hello\nyou &amp; me"},
      {u"*HUDD999TEXT", true, u"Unknown Linecode"},
      {u"*HUDDX56TEXT", true, u""},     // no digit in the code's fifth place
      {u"*HUDD", true, u""},            // too short
      {u"*HUDD056TEXTXYZ", true, u""},  // too long
      {u"*HUDD056TEXTX", true, u""},    // in the length range, but no code
      {u"plain words", false, u""},
      {u"a//b", true, u"a/b"},
      {u"fish & chips", true, u"fish &amp; chips"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(uikit::Utf16ToUtf8(c.key));
    std::u16string shown = u"untouched";
    EXPECT_EQ(translator.Translate(&shown, c.key), c.translated);
    // The text is compared only after a successful translation; what the string holds after a
    // refusal is left open.
    if (c.translated) {
      EXPECT_EQ(shown, c.shown);
    }
  }
  // The database is reached through a global accessor, so the record would otherwise still be
  // there for later tests.
  db.Clear();
}

namespace {

// A movie view and the game's script state, wired through a handler.
class FlashCommandTest : public testing::Test {
protected:
  // The script functions other than `who` raise `calls`, which lets a test tell a call that was
  // never made from one whose result was lost. The movie is an empty stage given as source bytes
  // and drawn by the CPU renderer, so no window is needed. The handler only borrows the script
  // state; the fixture closes it.
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L,
                            "calls = 0\n"
                            "a = {b = function(x, s) calls = calls + 1; return x * 2, s .. '!' end}\n"
                            "yes = function() calls = calls + 1; return true end\n"
                            "who = function() return __currentPlayer end\n"
                            "fails = function() calls = calls + 1; error('boom') end\n"
                            "count = function(...) calls = calls + 1; return select('#', ...) end\n"
                            "notATable = 5\n"),
              0);
    loader = std::make_shared<uikit::Loader>(std::make_shared<FlashFileOpener>());
    loader->SetRenderer(uikit::MakeCpuRenderer());
    loader->SetLog(std::make_shared<FlashLogger>());
    const std::string source = "Stage{width=8,height=8,frameRate=30}\n";
    def = loader->CreateMovieFromBytes("Commands.gfx", std::vector<uint8_t>(source.begin(), source.end()));
    ASSERT_NE(def, nullptr);
    view = def->CreateInstance();
    ASSERT_NE(view, nullptr);
    handler.scriptState = L;
  }
  // The view is released before the definition it was created from, and the script state is closed
  // last.
  void TearDown() override {
    view.reset();
    def.reset();
    lua_close(L);
  }
  void Send(const char* command, const char* args = "") { handler.Callback(*view, command, args); }
  // A variable that does not exist comes back as a default Value, because the result of
  // GetVariable is not checked.
  uikit::Value Get(const char* path) {
    uikit::Value value;
    view->GetVariable(path, &value);
    return value;
  }
  // Takes an index counted from 0 and adds one for the movie's script, whose arrays count from 1:
  // Element("result", 1) runs "element_ = result[2]". Each use overwrites `element_`.
  uikit::Value Element(const char* path, int index) {
    EXPECT_TRUE(view->Invoke("element_ = " + std::string(path) + "[" + std::to_string(index + 1) + "]"));
    return Get("element_");
  }
  // Pops what it pushed, so the tests' checks for an empty script stack still hold.
  double Calls() {
    lua_getglobal(L, "calls");
    const double n = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return n;
  }

  lua_State* L = nullptr;
  std::shared_ptr<uikit::Loader> loader;
  std::shared_ptr<uikit::MovieDef> def;
  std::shared_ptr<uikit::MovieView> view;
  // While its `current` target is unset, the built-in commands answer the view that sent them.
  FlashFSCommandHandler handler;
};

}  // namespace

// A call is sent in pieces: L:Begin gives the function's path, each following command is an
// argument with its kind as the command and its value as text, and L:Exec names the variable for
// the results. Here a.b(2.5, "x") returns 5 and "x!", which arrive as an array of two.
TEST_F(FlashCommandTest, ACollectedCallPassesTypedArgumentsAndWritesItsResults) {
  Send("L:Begin", "a.b");
  Send("number", "2.5");
  Send("string", "x");
  EXPECT_TRUE(handler.IsCollecting());
  EXPECT_EQ(handler.GetArgumentCount(), 2);
  Send("L:Exec", "result");
  EXPECT_FALSE(handler.IsCollecting());
  EXPECT_EQ(view->GetVariableArraySize("result"), 2);
  EXPECT_EQ(Element("result", 0).number, 5.0);
  EXPECT_EQ(Element("result", 1).text, "x!");
  EXPECT_EQ(lua_gettop(L), 0);

  Send("L:Begin", "yes");
  Send("L:Exec", "single");
  // One result is written as a plain variable instead of an array, and a boolean becomes the
  // number 1 or 0.
  EXPECT_EQ(Get("single").kind, uikit::Value::kNumber);
  EXPECT_EQ(Get("single").number, 1.0);

  // Booleans are true only for "true"; unknown kinds are nil.
  Send("L:Begin", "count");
  Send("boolean", "true");
  Send("boolean", "TRUE");
  Send("mystery", "1");
  Send("L:Exec", "n");
  // All three arguments are counted, including the nil from the unknown kind at the end, since
  // select('#') counts trailing nils.
  EXPECT_EQ(Get("n").number, 3.0);

  // The current player is -1 during the call and false after it.
  Send("L:Begin", "who");
  Send("L:Exec", "player");
  EXPECT_EQ(Get("player").number, -1.0);
  lua_getglobal(L, "__currentPlayer");
  // The global must be the boolean false and not nil, hence the check of its type as well as its
  // value.
  EXPECT_TRUE(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(FlashCommandTest, FailedOrMissingCallsLeaveTheResultAndTheStackAlone) {
  view->SetVariable("kept", uikit::Value::Number(7));
  // In order: a function that raises an error, a field of an undefined global, a field of a
  // number, a field missing from a real table, and an empty path.
  for (const char* path : {"fails", "nothing.here", "notATable.field", "a.missing", ""}) {
    SCOPED_TRACE(path);
    Send("L:Begin", path);
    // Sent even though most of these paths give no function, to show that a stray argument does
    // not pile up on the script stack.
    Send("number", "1");
    Send("L:Exec", "kept");
    EXPECT_EQ(Get("kept").number, 7.0);
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

TEST_F(FlashCommandTest, ANewBeginDropsTheUnfinishedCallAndTooManyArgumentsDropTheCall) {
  Send("L:Begin", "count");
  Send("number", "1");
  Send("number", "2");
  Send("L:Begin", "count");
  Send("number", "3");
  // One place for the function and one for its single argument; the two arguments of the abandoned
  // call are gone.
  EXPECT_EQ(lua_gettop(L), 2);
  Send("L:Exec", "n");
  EXPECT_EQ(Get("n").number, 1.0);
  EXPECT_EQ(lua_gettop(L), 0);

  // The count taken here shows afterwards that the function was never entered, not just that its
  // result was thrown away.
  const double before = Calls();
  LogCapture log;
  Send("L:Begin", "count");
  // Goes far past the limit of 100, so the single log message shows that the call is dropped once
  // and the remaining arguments are ignored quietly.
  for (int i = 0; i < 5000; ++i) Send("number", "1");
  Send("L:Exec", "n");
  EXPECT_EQ(log.CountContaining("more than 100 arguments"), 1);
  EXPECT_EQ(Calls(), before);
  EXPECT_EQ(Get("n").number, 1.0);
  EXPECT_EQ(lua_gettop(L), 0);

  // Exactly 100 still go through.
  Send("L:Begin", "count");
  for (int i = 0; i < 100; ++i) Send("number", "1");
  Send("L:Exec", "n");
  EXPECT_EQ(Get("n").number, 100.0);
}

TEST_F(FlashCommandTest, NamedCallsAndExpressionsWriteConvertedResults) {
  // A command that is neither built in nor part of the collecting protocol is run as a Lua
  // expression, and its argument names the variable that receives the result.
  Send("yes()", "viaName");
  EXPECT_EQ(Get("viaName").number, 1.0);
  struct Case {
    const char* expression;
    // The kind expected after conversion: text that reads as a number becomes one ('12' gives 12),
    // other text stays text, false becomes 0, and a table has no counterpart and becomes null.
    uikit::Value::Kind kind;
    double number;
    const char* text;
  } const cases[] = {
      {"1 + 2", uikit::Value::kNumber, 3, ""},
      {"'12'", uikit::Value::kNumber, 12, ""},
      {"'twelve'", uikit::Value::kText, 0, "twelve"},
      {"false", uikit::Value::kNumber, 0, ""},
      {"{}", uikit::Value::kNull, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Send(c.expression, "out");
    const uikit::Value value = Get("out");
    EXPECT_EQ(value.kind, c.kind);
    if (c.kind == uikit::Value::kNumber) {
      EXPECT_EQ(value.number, c.number);
    }
    if (c.kind == uikit::Value::kText) {
      EXPECT_EQ(value.text, c.text);
    }
  }
  // Makes the array longer than the three results to come, so a size of 3 afterwards proves that
  // the old array is replaced and leaves no stale tail.
  view->SetVariableArrayElement("many", 5, uikit::Value::Number(1));
  Send("1, 'two', true", "many");
  EXPECT_EQ(view->GetVariableArraySize("many"), 3);
  EXPECT_EQ(Element("many", 1).text, "two");
  EXPECT_EQ(Element("many", 2).number, 1.0);
  // Syntax and run errors are dropped.
  view->SetVariable("out", uikit::Value::Number(9));
  // L:Exec is in the list because no L:Begin came before it: with nothing collected it must leave
  // the variable alone.
  for (const char* broken : {"+", "error('x')", "L:Exec", "nil + 1"}) {
    Send(broken, "out");
    EXPECT_EQ(Get("out").number, 9.0);
  }
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(FlashCommandTest, BuiltInCommandsAnswerTheMovieTheyActOn) {
  Send("GetPlatform");
  // Commands of this sort answer in a variable with a fixed name, unlike IsNativeResolution, whose
  // argument names the variable.
  EXPECT_EQ(Get("_g_returnedPlatform").text, "PC");

  struct Size {
    s32 width, height;
    double native;
  } const sizes[] = {{1280, 720, 1}, {1024, 768, 0}, {1440, 900, 1}, {0, 0, 1}};
  // The answer is a number, not a boolean. 1440x900 has a ratio of 1.6 and counts as native,
  // 1024x768 with 1.33 does not, and an unset 0x0 target does.
  for (const Size& size : sizes) {
    handler.targetWidth = size.width;
    handler.targetHeight = size.height;
    Send("IsNativeResolution", "native");
    EXPECT_EQ(Get("native").number, size.native) << size.width << "x" << size.height;
  }

  Send("GetCurrentLanguage");
  EXPECT_EQ(Get("_g_returnedLanguage").kind, uikit::Value::kText);
  // Only the start of the name is checked, so the test holds whichever language is current.
  EXPECT_EQ(Get("_g_returnedLanguage").text.rfind("kLANG_", 0), 0u);

  Send("GetLineCodeText", "BAD");
  // The movie keeps wide text as its own text.
  EXPECT_EQ(Get("_g_returnedLineCode").text, "");
  // This code is well formed, with its digit in fifth place, but has no line, so it gets the
  // placeholder text; the malformed "BAD" above gets an empty one.
  Send("GetLineCodeText", "ZZZZ9ZZZZZZ");
  EXPECT_EQ(Get("_g_returnedLineCode").text, "Unknown Linecode");

  // Commands act on the movie being advanced, not the calling view.
  std::shared_ptr<uikit::MovieView> other = def->CreateInstance();
  bool activeRequested = true;
  // The target holds plain pointers to the view and to its active flag, so both must outlive their
  // use by the handler.
  handler.current = FlashCommandTarget{other.get(), &activeRequested};
  Send("GetPlatform");
  uikit::Value platform;
  EXPECT_TRUE(other->GetVariable("_g_returnedPlatform", &platform));
  Send("DisableMovie");
  EXPECT_FALSE(activeRequested);
  // `other` ends with this test while the handler belongs to the fixture, so the pointer has to be
  // dropped first.
  handler.ForgetView(other.get());
  EXPECT_EQ(handler.current.view, nullptr);
}
