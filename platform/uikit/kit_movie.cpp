// Loader, movie definitions and views: loading a movie file into its
// declarations, playing its timeline, its variables, events and drawing.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/uikit/kit_internal.h"
#include "platform/uikit/kit_script.h"
#include "platform/uikit/uikit.h"

namespace uikit {
namespace {

// Longest side a stage may declare; CreateMovieFromBytes refuses a movie whose width or height is
// above it.
constexpr int kMaxStage = 16384;
constexpr int kMaxFrames = 100000;
constexpr int kMaxNodes = 10000;
// Highest index SetVariableArrayElement accepts. Growing an array fills the gap with nulls one by
// one, so this also bounds the work of a single far write.
constexpr int kMaxArrayIndex = 1 << 20;
// Actions RunAction runs in one go. Two frames whose actions jump to each other would otherwise
// keep it looping.
constexpr int kMaxGotoChain = 16;

// One item on the stage as the chunk declared it. Display draws nodes in list order, so a later
// node covers an earlier one. The list stays fixed after loading; what a script changes is held by
// the view in vectors that share the node's index.
struct NodeDecl {
  enum Kind { kShape, kImage, kText } kind = kShape;
  std::string name;
  float x = 0, y = 0, width = 0, height = 0;
  uint32_t color = 0xFFFFFFFFu;
  // Frame range in which the node is drawn, 1-based and inclusive: first 3 and last 5 show it on
  // frames 3, 4 and 5. The defaults cover the whole timeline.
  int first = 1, last = INT_MAX;
  bool visible = true;
  // Image.
  std::string exportName, file;
  // Bound once at load. A node naming an export shares that export's ImageInfo, so a texture
  // swapped inside it shows at the next display.
  std::shared_ptr<ImageInfo> image;
  // Text.
  std::string font, text, var;
  float size = 12;
  bool html = false, wordWrap = false;
  TextAlign align = TextAlign::kLeft;
};

struct FrameDecl {
  std::string label;
  // Registry reference of the action function, meaningful only in the Lua state that ran the
  // chunk; LUA_NOREF stands for a frame without an action.
  int action = LUA_NOREF;
};

struct ExportDecl {
  std::string name;
  int typeCode = 0;
  int width = 0, height = 0;
  // Used only when its length is exactly width * height * 4.
  std::string pixels;  // RGBA8
  std::string file;
};

// What a movie's chunk declares.
struct Decl {
  // Tells a chunk that never called Stage from one that did; without it the movie is refused.
  bool hasStage = false;
  MovieInfo info;
  uint32_t background = 0;
  std::string source;  // the movie's own name, for its image requests
  std::vector<NodeDecl> nodes;
  std::vector<FrameDecl> frames;
  std::vector<ExportDecl> exports;
  std::vector<std::pair<std::string, std::string>> fonts;  // name, file
  // Root names the host's setters refuse to write. Scripts assign their own globals directly and
  // do not pass through this check.
  std::set<std::string> readOnly;
};

// Reads a number from the table at stack index 1, so the caller's declaration table must be the
// first argument. A missing field, a numeric string such as "12", NaN or an infinity gives the
// fallback; 5e9 is cut to 1e7.
float NumberField(lua_State* L, const char* key, float fallback) {
  lua_getfield(L, 1, key);
  float v = fallback;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double d = lua_tonumber(L, -1);
    if (std::isfinite(d)) v = static_cast<float>(std::clamp(d, -1e7, 1e7));
  }
  lua_pop(L, 1);
  return v;
}

// The clamp comes before the cast because converting a double outside int's range is undefined.
// Fractions are cut toward zero, so 2.9 gives 2.
int IntField(lua_State* L, const char* key, int fallback) {
  lua_getfield(L, 1, key);
  int v = fallback;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double d = lua_tonumber(L, -1);
    if (std::isfinite(d)) v = static_cast<int>(std::clamp(d, -2e9, 2e9));
  }
  lua_pop(L, 1);
  return v;
}

// A number outside 32 bits gives the fallback rather than being clamped, since a clamped colour
// would be an unrelated one.
uint32_t ColorField(lua_State* L, const char* key, uint32_t fallback) {
  lua_getfield(L, 1, key);
  uint32_t v = fallback;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double d = lua_tonumber(L, -1);
    if (std::isfinite(d) && d >= 0 && d <= 4294967295.0) v = static_cast<uint32_t>(d);
  }
  lua_pop(L, 1);
  return v;
}

// Text field of the table at index 1; numbers are accepted as their text, and anything else, a
// missing field included, gives an empty string.
std::string StringField(lua_State* L, const char* key) {
  lua_getfield(L, 1, key);
  std::string v;
  if (lua_type(L, -1) == LUA_TSTRING) {
    // The length is taken from Lua so that zero bytes inside the string survive.
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    v.assign(s, n);
  } else if (lua_type(L, -1) == LUA_TNUMBER) {
    // lua_tostring turns the stack slot itself into a string; the table's own field stays a
    // number.
    v = lua_tostring(L, -1);
  }
  lua_pop(L, 1);
  return v;
}

// Lua's notion of truth applies: nil and false are false, while 0 and an empty string count as
// true.
bool BoolField(lua_State* L, const char* key) {
  lua_getfield(L, 1, key);
  const bool v = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return v;
}

// The Decl is the light userdata RegisterDecl bound to the closure as its first upvalue. It is
// borrowed, so it must live as long as scripts can call the declaration functions.
Decl* DeclOf(lua_State* L) { return static_cast<Decl*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Stores what it is given without judging it: a missing width becomes 0, which
// CreateMovieFromBytes later refuses. A second call overwrites the first.
int DeclStage(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  Decl* d = DeclOf(L);
  d->hasStage = true;
  d->info.width = IntField(L, "width", 0);
  d->info.height = IntField(L, "height", 0);
  d->info.frameRate = NumberField(L, "frameRate", 30);
  d->background = ColorField(L, "background", 0) & 0xFFFFFFu;
  d->source = StringField(L, "source");
  return 0;
}

// The order of calls numbers the timeline: the first call makes frame 1. A call without a table
// still adds a frame, with no label and no action.
int DeclFrame(lua_State* L) {
  Decl* d = DeclOf(L);
  // Checked before the frame is built, because luaL_error does not return here.
  if (d->frames.size() >= kMaxFrames) return luaL_error(L, "too many frames");
  FrameDecl f;
  if (lua_type(L, 1) == LUA_TTABLE) {
    f.label = StringField(L, "label");
    lua_getfield(L, 1, "action");
    if (lua_type(L, -1) == LUA_TFUNCTION) {
      // luaL_ref pops the function it stores, which is why only the other branch pops.
      f.action = luaL_ref(L, LUA_REGISTRYINDEX);
    } else {
      lua_pop(L, 1);
    }
  }
  d->frames.push_back(std::move(f));
  return 0;
}

// Fields shared by the node kinds. An omitted colour is opaque white, and omitted frame limits
// show the node on the whole timeline.
void CommonNode(lua_State* L, NodeDecl* n) {
  n->name = StringField(L, "name");
  n->x = NumberField(L, "x", 0);
  n->y = NumberField(L, "y", 0);
  n->width = NumberField(L, "width", 0);
  n->height = NumberField(L, "height", 0);
  n->color = ColorField(L, "color", 0xFFFFFFFFu);
  n->first = IntField(L, "first", 1);
  n->last = IntField(L, "last", INT_MAX);
}

// Common body of Shape, Image and Text: reads the shared fields, then those of the kind, and
// appends the node. Names are not checked for duplicates; FindNode later answers the first match.
int AddNode(lua_State* L, NodeDecl::Kind kind) {
  luaL_checktype(L, 1, LUA_TTABLE);
  Decl* d = DeclOf(L);
  if (d->nodes.size() >= kMaxNodes) return luaL_error(L, "too many display nodes");
  NodeDecl n;
  n.kind = kind;
  CommonNode(L, &n);
  if (kind == NodeDecl::kImage) {
    n.exportName = StringField(L, "export");
    n.file = StringField(L, "file");
  } else if (kind == NodeDecl::kText) {
    n.font = StringField(L, "font");
    // An absent size is 12, and a size of 0 becomes 1, so layout gets a size from 1 to 256.
    n.size = std::clamp(NumberField(L, "size", 12), 1.0f, 256.0f);
    n.text = StringField(L, "text");
    n.var = StringField(L, "var");
    n.html = BoolField(L, "html");
    n.wordWrap = BoolField(L, "wordWrap");
    const std::string align = StringField(L, "align");
    // Any word other than "center" or "right", an empty one included, means left.
    n.align = align == "center" ? TextAlign::kCenter : align == "right" ? TextAlign::kRight : TextAlign::kLeft;
  }
  d->nodes.push_back(std::move(n));
  return 0;
}

int DeclShape(lua_State* L) { return AddNode(L, NodeDecl::kShape); }
int DeclImage(lua_State* L) { return AddNode(L, NodeDecl::kImage); }
int DeclText(lua_State* L) { return AddNode(L, NodeDecl::kText); }

// Records a resource under a name. Its picture comes from inline pixels or from a file; nothing is
// loaded here, since CreateMovieFromBytes builds the resources after the chunk has run.
int DeclExport(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  Decl* d = DeclOf(L);
  ExportDecl e;
  e.name = StringField(L, "name");
  e.file = StringField(L, "file");
  lua_getfield(L, 1, "image");
  if (lua_type(L, -1) == LUA_TTABLE) {
    // Each value read stays on the stack, so the image table moves from -1 to -2 and then to -3
    // for the next reads. The pop of 3 drops the values and leaves the table for the pop after the
    // block.
    lua_getfield(L, -1, "width");
    // lua_tonumber answers 0 for a missing or non-numeric field, and a zero side keeps the pixels
    // from becoming a texture.
    e.width = static_cast<int>(std::clamp(lua_tonumber(L, -1), 0.0, 8192.0));
    lua_getfield(L, -2, "height");
    e.height = static_cast<int>(std::clamp(lua_tonumber(L, -1), 0.0, 8192.0));
    lua_getfield(L, -3, "pixels");
    size_t n = 0;
    const char* p = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
    if (p != nullptr) e.pixels.assign(p, n);
    lua_pop(L, 3);
  }
  lua_pop(L, 1);
  const std::string kind = StringField(L, "kind");
  // No kind at all means an image. Other kinds get code 1 and carry no picture.
  e.typeCode = kind.empty() || kind == "image" ? ExportedResource::kImageType : 1;
  // An export without a name could not be looked up, so it is dropped without an error.
  if (!e.name.empty()) d->exports.push_back(std::move(e));
  return 0;
}

// Notes a face name and its file; the file is read after the chunk has run. Incomplete entries and
// those past 256 are ignored without an error.
int DeclFont(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  Decl* d = DeclOf(L);
  std::string name = StringField(L, "name"), file = StringField(L, "file");
  if (!name.empty() && !file.empty() && d->fonts.size() < 256) d->fonts.emplace_back(name, file);
  return 0;
}

// Reads the table as a list from index 1 and stops at the first entry that is not a string:
// {"score", 5, "lives"} protects only "score". At most 1024 names are taken in one call, and
// repeated calls add to the set.
int DeclReadOnly(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  Decl* d = DeclOf(L);
  for (int i = 1; i <= 1024; ++i) {
    lua_rawgeti(L, 1, i);
    if (lua_type(L, -1) != LUA_TSTRING) {
      lua_pop(L, 1);
      break;
    }
    d->readOnly.insert(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  return 0;
}

// Publishes the declaration functions as globals bound to d. The binding lets the same functions
// fill the definition's Decl at load and a view's own Decl when an instance runs the chunk again.
void RegisterDecl(lua_State* L, Decl* d) {
  static const luaL_Reg kDecl[] = {{"Stage", DeclStage}, {"Frame", DeclFrame}, {"Shape", DeclShape},
                                   {"Image", DeclImage}, {"Text", DeclText},   {"Export", DeclExport},
                                   {"Font", DeclFont},   {"ReadOnly", DeclReadOnly}};
  for (const luaL_Reg& r : kDecl) {
    lua_pushlightuserdata(L, d);
    lua_pushcclosure(L, r.func, 1);
    lua_setglobal(L, r.name);
  }
}

// The name a movie's image requests carry: its own, or its file name
// without folder and extension.
std::string SourceMovieName(const Decl& decl, const std::string& path) {
  if (!decl.source.empty()) return decl.source;
  // Both separators count, whatever the platform.
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name is cut at its first dot, so "ui/hud.en.lua" gives "hud". A name that begins with a
  // dot is kept whole, as cutting it would leave nothing.
  const size_t dot = name.find('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// ------------------------------------------------------------ loader

void RegisterRuntime(lua_State* L, MovieView::Impl* view);

// Services and settings held jointly by a loader, its definitions and their views. Because they
// share one object, it outlives the Loader, and a service replaced on the loader is seen by movies
// that already exist.
struct LoaderShared {
  std::shared_ptr<FileOpener> opener;
  std::shared_ptr<Renderer> renderer;
  std::shared_ptr<Translator> translator;
  std::shared_ptr<ImageCreator> imageCreator;
  std::shared_ptr<Log> log = MakeStderrLog();
  std::shared_ptr<FontMap> fontMap;
  std::shared_ptr<FontLibrary> fontLibrary;
  // Script budget, handed to a ScriptState when it is built; a change therefore concerns states
  // made afterwards.
  uint32_t budget = 1000000;

  void Warn(std::string_view text) const {
    if (log != nullptr) log->Message(LogLevel::kWarn, text);
  }

  // Reads a whole file through the host's opener. The file is closed whether or not the read
  // succeeded, and a missing opener is an ordinary failure.
  bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) const {
    if (opener == nullptr) return false;
    std::unique_ptr<File> file = opener->OpenFile(path.c_str());
    if (file == nullptr) return false;
    const bool ok = ReadWholeFile(*file, bytes);
    file->Close();
    return ok;
  }

  // An image file a movie names: the engine's creator first, then ours.
  std::shared_ptr<ImageInfo> LoadImageFile(const std::string& path, const std::string& movie) const {
    // A creator that answers null is not the end: the request falls through to the kit's own
    // decoding below.
    if (imageCreator != nullptr) {
      ImageRequest request;
      request.kind = ImageInputKind::kFile;
      request.filePath = path;
      request.sourceMovie = movie;
      // Borrowed for the request and null when no renderer is set.
      request.renderer = renderer.get();
      if (auto info = imageCreator->CreateImage(request)) return info;
    }
    std::vector<uint8_t> bytes, rgba;
    int w = 0, h = 0;
    // The renderer is tested first so that no file is read or decoded when there is nothing to
    // make a texture with.
    if (renderer == nullptr || !ReadFile(path, &bytes) || !DecodeImage(bytes, &w, &h, &rgba)) return nullptr;
    auto info = std::make_shared<ImageInfo>();
    info->texture = renderer->CreateTexture(TextureFormat::kRgba8, w, h, rgba.data());
    info->width = w;
    info->height = h;
    // A failed texture makes the whole load fail, so the kit's own path does not hand out an
    // ImageInfo without a texture.
    return info->texture != nullptr ? info : nullptr;
  }
};

struct Loader::State {
  std::shared_ptr<LoaderShared> shared = std::make_shared<LoaderShared>();
};

Loader::Loader(std::shared_ptr<FileOpener> opener) : state_(std::make_unique<State>()) {
  state_->shared->opener = std::move(opener);
}
Loader::~Loader() = default;

// Set the renderer before loading movies, since textures for exports and image nodes are made
// during the load. Text adapts later, because the text cache compares renderers and lays the text
// out again.
void Loader::SetRenderer(std::shared_ptr<Renderer> renderer) { state_->shared->renderer = std::move(renderer); }
void Loader::SetTranslator(std::shared_ptr<Translator> t) { state_->shared->translator = std::move(t); }
void Loader::SetImageCreator(std::shared_ptr<ImageCreator> c) { state_->shared->imageCreator = std::move(c); }
void Loader::SetLog(std::shared_ptr<Log> log) { state_->shared->log = std::move(log); }
void Loader::SetFontMap(std::shared_ptr<FontMap> map) { state_->shared->fontMap = std::move(map); }
void Loader::SetFontLibrary(std::shared_ptr<FontLibrary> lib) { state_->shared->fontLibrary = std::move(lib); }
// The floor of 1000 also covers 0, which would leave scripts no room to declare a movie.
void Loader::SetScriptBudget(uint32_t instructions) { state_->shared->budget = std::max<uint32_t>(instructions, 1000); }
const std::shared_ptr<Renderer>& Loader::renderer() const { return state_->shared->renderer; }
const std::shared_ptr<Translator>& Loader::translator() const { return state_->shared->translator; }
const std::shared_ptr<ImageCreator>& Loader::imageCreator() const { return state_->shared->imageCreator; }
const std::shared_ptr<Log>& Loader::log() const { return state_->shared->log; }
const std::shared_ptr<FontMap>& Loader::fontMap() const { return state_->shared->fontMap; }
const std::shared_ptr<FontLibrary>& Loader::fontLibrary() const { return state_->shared->fontLibrary; }
const std::shared_ptr<FileOpener>& Loader::fileOpener() const { return state_->shared->opener; }
uint32_t Loader::scriptBudget() const { return state_->shared->budget; }
void Loader::Warn(std::string_view text) const { state_->shared->Warn(text); }

// ------------------------------------------------------------ definition

struct MovieDef::Impl {
  std::shared_ptr<LoaderShared> loader;
  std::string path;
  // The chunk's bytes, kept because CreateInstance runs them again in each view's own script
  // state.
  std::string source;
  Decl decl;
  // Kept in order of first declaration. GetExport hands out pointers into this vector, and nothing
  // is added after loading, so they stay good while the definition lives.
  std::vector<std::pair<std::string, ExportedResource>> exports;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> fonts;
  // Handlers belong to the definition and are shared by its views; the view is passed to each call
  // so that a handler can tell them apart.
  std::shared_ptr<FSCommandHandler> fscommand;
  std::shared_ptr<UserEventHandler> userEvent;
};

MovieDef::MovieDef() : impl_(std::make_unique<Impl>()) {}
MovieDef::~MovieDef() = default;
const std::string& MovieDef::Path() const { return impl_->path; }
MovieInfo MovieDef::Info() const { return impl_->decl.info; }
void MovieDef::SetFSCommandHandler(std::shared_ptr<FSCommandHandler> h) { impl_->fscommand = std::move(h); }
void MovieDef::SetUserEventHandler(std::shared_ptr<UserEventHandler> h) { impl_->userEvent = std::move(h); }

// The result is writable, so a host can change a picture after loading. Image nodes copied the
// ImageInfo pointer at load: replacing the texture inside that ImageInfo reaches them, while
// putting a new ImageInfo into the export does not. Null means an unknown name.
ExportedResource* MovieDef::GetExport(const std::string& name) {
  for (auto& [n, e] : impl_->exports) {
    if (n == name) return &e;
  }
  return nullptr;
}

std::vector<std::string> MovieDef::ExportNames() const {
  std::vector<std::string> names;
  for (const auto& e : impl_->exports) names.push_back(e.first);
  return names;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> MovieDef::Fonts() const { return impl_->fonts; }

// Loads the movie completely and drops it again, so it costs as much as CreateMovie, chunk run and
// image loading included. On failure info is left untouched.
bool Loader::GetMovieInfo(const char* path, MovieInfo* info) {
  std::shared_ptr<MovieDef> def = CreateMovie(path);
  if (def == nullptr) return false;
  *info = def->Info();
  return true;
}

std::shared_ptr<MovieDef> Loader::CreateMovie(const char* path) {
  std::vector<uint8_t> bytes;
  // A null path becomes an empty name, as std::string cannot be built from null.
  const std::string name = path != nullptr ? path : "";
  if (!state_->shared->ReadFile(name, &bytes)) {
    Warn("movie " + name + " cannot be opened");
    return nullptr;
  }
  return CreateMovieFromBytes(name, bytes);
}

// Runs the chunk once in a temporary script state to collect its declarations, then checks the
// stage, builds exports, reads fonts and binds pictures to image nodes. Exports must come before
// nodes, which look them up by name. A null result means no script state, a failed chunk or an
// invalid stage; missing pictures and fonts do not stop the load.
std::shared_ptr<MovieDef> Loader::CreateMovieFromBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  LoaderShared& shared = *state_->shared;
  std::shared_ptr<MovieDef> def(new MovieDef());
  MovieDef::Impl& d = *def->impl_;
  d.loader = state_->shared;
  d.path = name;
  d.source.assign(bytes.begin(), bytes.end());
  {
    ScriptState script(shared.budget, [&](std::string_view text) { shared.Warn(text); });
    if (!script.ok()) {
      Warn("movie " + name + ": no script state");
      return nullptr;
    }
    RegisterDecl(script.L(), &d.decl);
    // With no view behind them, calls such as play() or trace() at the chunk's top level find
    // their functions and do nothing, instead of failing on a nil global.
    RegisterRuntime(script.L(), nullptr);
    if (!script.RunChunk(name, d.source)) return nullptr;  // the script state said why
    // Frame actions belong to the state that made them, gone with it.
    for (FrameDecl& f : d.decl.frames) f.action = LUA_NOREF;
  }
  // The limits are applied here, after the chunk has finished. A frame rate of 0 must not pass,
  // because FrameTime divides by it.
  MovieInfo& info = d.decl.info;
  if (!d.decl.hasStage || info.width <= 0 || info.height <= 0 || info.width > kMaxStage ||
      info.height > kMaxStage || !(info.frameRate > 0.0f) || info.frameRate > 1000.0f) {
    Warn("movie " + name + " declares no valid stage");
    return nullptr;
  }
  // There is at least one frame from here on; RunAction and CurrentLabel index the list with frame
  // - 1 and rely on it.
  if (d.decl.frames.empty()) d.decl.frames.emplace_back();
  info.frameCount = static_cast<int>(d.decl.frames.size());
  const std::string movieName = SourceMovieName(d.decl, name);
  for (ExportDecl& e : d.decl.exports) {
    ExportedResource res;
    res.typeCode = e.typeCode;
    if (e.typeCode == ExportedResource::kImageType) {
      if (!e.pixels.empty()) {
        // A 64 by 32 picture needs exactly 8192 bytes. Any other length skips the texture and
        // leaves the export an empty ImageInfo.
        if (e.width > 0 && e.height > 0 && e.pixels.size() == static_cast<size_t>(e.width) * e.height * 4 &&
            shared.renderer != nullptr) {
          auto image = std::make_shared<ImageInfo>();
          image->texture = shared.renderer->CreateTexture(TextureFormat::kRgba8, e.width, e.height,
                                                          reinterpret_cast<const uint8_t*>(e.pixels.data()));
          image->width = e.width;
          image->height = e.height;
          res.image = std::move(image);
        }
      } else if (!e.file.empty()) {
        res.image = shared.LoadImageFile(e.file, movieName);
      }
      if (res.image == nullptr) res.image = std::make_shared<ImageInfo>();  // an image with no picture yet
    }
    bool replaced = false;
    // A name declared again replaces the earlier resource in its place, so names stay unique and
    // ExportNames keeps the order of first declaration.
    for (auto& [n, existing] : d.exports) {
      if (n == e.name) {
        existing = res;
        replaced = true;
      }
    }
    if (!replaced) d.exports.emplace_back(e.name, std::move(res));
  }
  for (auto& [face, file] : d.decl.fonts) {
    std::vector<uint8_t> fontBytes;
    // An unreadable font is reported and left out; the movie still loads.
    if (shared.ReadFile(file, &fontBytes)) {
      d.fonts.emplace_back(face, std::move(fontBytes));
    } else {
      Warn("movie " + name + ": font file " + file + " cannot be read");
    }
  }
  for (NodeDecl& n : d.decl.nodes) {
    if (n.kind != NodeDecl::kImage) continue;
    // An export name wins over a file. If the name is unknown the file is not tried, the image
    // stays null and Display skips the node.
    if (!n.exportName.empty()) {
      if (ExportedResource* e = def->GetExport(n.exportName)) n.image = e->image;
    } else if (!n.file.empty()) {
      n.image = shared.LoadImageFile(n.file, movieName);
    }
  }
  return def;
}

// ------------------------------------------------------------ view

namespace {
// Only its address matters: it is a registry key no script string or number can equal.
char g_viewKey;
}  // namespace

// Everything one running view owns: its script state, its place on the timeline and what scripts
// changed on the stage. visible, textOverride, place and textCache run parallel to the
// definition's node list. It is also the ImageSource LayoutText asks for the pictures in HTML
// text.
struct MovieView::Impl : public ImageSource {
  MovieView* self = nullptr;
  // Keeps the definition alive, since nodes, exports and handlers are read from it throughout the
  // view's life.
  std::shared_ptr<MovieDef> def;
  std::shared_ptr<LoaderShared> loader;
  std::unique_ptr<ScriptState> script;
  Decl own;  // this state's declarations: the frame actions
  std::vector<bool> visible;
  // Set by setText. While it holds a value it wins over the node's variable and its declared text,
  // even when the value is empty.
  std::vector<std::optional<std::string>> textOverride;
  // Where each node stands on the stage: its declared place until a script
  // moves it (a prompt that follows what it points at).
  std::vector<std::pair<float, float>> place;
  // 1-based and kept between 1 and FrameCount; Goto and Advance are the places that change it.
  int frame = 1;
  bool playing = true;
  bool started = false;
  // Raised by Goto and Advance when a frame has been entered, and consumed by RunAction.
  bool pendingAction = false;
  // Seconds gathered toward the next frame; Advance leaves it below one frame time.
  float accumulator = 0;
  uint32_t background = 0;
  float backgroundAlpha = 1.0f;
  Viewport viewport;
  // While false, the viewport is refreshed from the stage size by EnsureViewport.
  bool viewportSet = false;
  ScaleMode scaleMode = ScaleMode::kShowAll;
  Align align = Align::kCenter;
  bool dirty = true;
  int mouseX = 0, mouseY = 0;
  // Pictures loaded by name for HTML text. A failed load is kept as null, so a missing file is not
  // asked for again at the next layout.
  std::map<std::string, std::shared_ptr<ImageInfo>> images;
  std::unordered_map<std::string, int> memberKeys;
  std::vector<GlyphQuad> quads;
  std::vector<Vertex> vertices;
  std::string textScratch, translatedScratch;
  // Each text field's last layout, in field space, kept while its text,
  // the fonts and the pictures it shows are unchanged.
  struct TextCache {
    bool valid = false;
    std::string text;
    // Generations of the font library and font map at the time of layout; a different number now
    // means the quads may be stale.
    uint64_t fontGeneration = 0, mapGeneration = 0;
    Renderer* renderer = nullptr;
    std::vector<GlyphQuad> quads;
    // A picture and the texture it had at layout. The quads point at that texture, so a differing
    // one in the ImageInfo makes the layout out of date.
    std::vector<std::pair<std::shared_ptr<ImageInfo>, const Texture*>> pictures;
    // The quads placed in the buffer at the last display, by texture runs,
    // reused while the field's place and the stage scale stay.
    bool placedValid = false;
    // Origin and scale the placed vertices were computed with.
    float px = 0, py = 0, psx = 0, psy = 0;
    std::vector<Vertex> placed;
    // A texture and its vertex count for each draw; the counts add up to the size of placed.
    std::vector<std::pair<const Texture*, int>> runs;
  };
  std::vector<TextCache> textCache;
  // Records the pictures an HTML layout asked for.
  std::vector<std::shared_ptr<ImageInfo>>* pictureLog = nullptr;

  lua_State* L() const { return script->L(); }
  int FrameCount() const { return static_cast<int>(own.frames.size()); }
  float FrameTime() const { return 1.0f / def->impl().decl.info.frameRate; }

  // Called back from LayoutText. Logging the picture lets Display store it in the cache entry,
  // where CacheHolds can notice a swapped texture.
  std::shared_ptr<ImageInfo> FindImage(const std::string& src) override {
    std::shared_ptr<ImageInfo> info = LookUpImage(src);
    if (pictureLog != nullptr && info != nullptr) pictureLog->push_back(info);
    return info;
  }
  // The movie's exports come first, then pictures already loaded, then a file. Exports are asked
  // anew on each call, so they are not copied into the map.
  std::shared_ptr<ImageInfo> LookUpImage(const std::string& src) {
    if (ExportedResource* e = def->GetExport(src)) return e->image;
    auto found = images.find(src);
    if (found != images.end()) return found->second;
    // Once 256 names are held, a new one is not loaded and is remembered as null.
    auto info = images.size() < 256 ? loader->LoadImageFile(src, SourceMovieName(def->impl().decl, def->Path())) : nullptr;
    images[src] = info;
    return info;
  }

  // Tells whether a field's last layout can be drawn again. Position and scale are left out
  // because the quads are in field space, and the style is left out because it comes from the node
  // declaration, which does not change after loading.
  bool CacheHolds(const TextCache& c, std::string_view text, Renderer* r) const {
    if (!c.valid || c.renderer != r || c.text != text) return false;
    if (loader->fontLibrary != nullptr && c.fontGeneration != FontGeneration(*loader->fontLibrary)) return false;
    if (loader->fontMap != nullptr && c.mapGeneration != loader->fontMap->Generation()) return false;
    for (const auto& [info, texture] : c.pictures) {
      if (info->texture.get() != texture) return false;  // a picture was swapped
    }
    return true;
  }

  // Runs the action of the current frame and of frames those actions jump to. If frame 1's action
  // calls gotoAndStop(5), Goto only sets frame 5 and the flag; the loop then runs frame 5's action
  // once the first has returned.
  void RunAction() {
    for (int chain = 0; pendingAction && chain < kMaxGotoChain; ++chain) {
      // Cleared before the call, so that a jump made inside the action raises it again. Clearing
      // it afterwards would lose that jump.
      pendingAction = false;
      const int ref = own.frames[static_cast<size_t>(frame - 1)].action;
      if (ref == LUA_NOREF) continue;
      lua_rawgeti(L(), LUA_REGISTRYINDEX, ref);
      script->Call(0, "frame action");
    }
    // After 16 actions a further jump still decides the frame shown, but its action is dropped
    // rather than left to run at some later call.
    pendingAction = false;
  }

  // Calls a script's handler if it defined one. A missing global, or one that is not a function,
  // answers false and leaves the stack as it was.
  bool CallGlobal(const char* name, std::initializer_list<double> args) {
    // Raw reads and writes of the globals: a metatable a script put on
    // them must not run outside a protected, budgeted call.
    lua_pushstring(L(), name);
    lua_rawget(L(), LUA_GLOBALSINDEX);
    if (lua_type(L(), -1) != LUA_TFUNCTION) {
      lua_pop(L(), 1);
      return false;
    }
    for (double a : args) lua_pushnumber(L(), a);
    script->Call(static_cast<int>(args.size()), name);
    // The handler may have jumped; the action of the frame it landed on runs now, outside the
    // handler.
    RunAction();
    dirty = true;
    return true;
  }

  // A frame by number (1-based) or label.
  int ResolveFrame(lua_State* L, int index) const {
    // The exact type is tested, so the string "3" is looked up as a label and not taken as frame
    // 3.
    if (lua_type(L, index) == LUA_TNUMBER) {
      const double f = lua_tonumber(L, index);
      // The range is checked on the double before the cast. 2.7 gives frame 2, and anything out of
      // range gives 0, which Goto ignores.
      return std::isfinite(f) && f >= 1 && f <= FrameCount() ? static_cast<int>(f) : 0;
    }
    if (lua_type(L, index) == LUA_TSTRING) return FindLabel(lua_tostring(L, index));
    return 0;
  }
  // Answers the 1-based number of the first frame with this label, or 0. An empty label finds
  // nothing, as it is what unlabelled frames carry.
  int FindLabel(const std::string& label) const {
    for (size_t i = 0; i < own.frames.size(); ++i) {
      if (!label.empty() && own.frames[i].label == label) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  int FindNode(const std::string& name) const {
    const auto& nodes = def->impl().decl.nodes;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

  // Moves the timeline without running the action: script functions call this from inside a
  // running script, and their caller reaches RunAction afterwards. A target outside the timeline
  // leaves everything as it was, the playing state included.
  void Goto(int target, bool play) {
    if (target < 1 || target > FrameCount()) return;
    playing = play;
    frame = target;
    pendingAction = true;
    dirty = true;
  }

  // Walks a dotted path to the table holding its last name: leaves that
  // table on the stack and answers the last name, or false (nothing left
  // on the stack) when a step is not a table.
  bool Parent(const std::string& path, std::string* last) const {
    // Taking "_root.hud.score": the prefix goes, the globals are pushed, "hud" is read from them
    // and replaces them on the stack, and the walk ends with "score" in last and the hud table on
    // top. The caller must pop that table.
    std::string_view rest = path;
    if (rest.rfind("_root.", 0) == 0) rest.remove_prefix(6);
    else if (rest.rfind("_level0.", 0) == 0) rest.remove_prefix(8);
    if (rest.empty()) return false;
    lua_pushvalue(L(), LUA_GLOBALSINDEX);
    while (true) {
      const size_t dot = rest.find('.');
      const std::string_view part = rest.substr(0, dot);
      // An empty step, as in "a..b" or "a.", makes the path invalid.
      if (part.empty()) {
        lua_pop(L(), 1);
        return false;
      }
      if (dot == std::string_view::npos) {
        last->assign(part);
        return true;
      }
      lua_pushlstring(L(), part.data(), part.size());
      lua_rawget(L(), -2);
      // Drops the table just left, so the walk holds one stack slot however deep the path goes.
      lua_remove(L(), -2);
      if (lua_type(L(), -1) != LUA_TTABLE) {
        lua_pop(L(), 1);
        return false;
      }
      rest.remove_prefix(dot + 1);
    }
  }

  // The registry reference of a member name's script string, made once per
  // name: a member handle's set then finds its key without hashing the
  // name again.
  int MemberKey(const std::string& name) {
    const auto found = memberKeys.find(name);
    if (found != memberKeys.end()) return found->second;
    lua_pushlstring(L(), name.data(), name.size());
    // The reference also keeps the string from being collected while the state lives.
    const int ref = luaL_ref(L(), LUA_REGISTRYINDEX);
    memberKeys.emplace(name, ref);
    return ref;
  }

  // First name of a path, used for the read-only check: "_root.hud.score" gives "hud". It must
  // strip the same prefixes as Parent, or a prefixed path would be checked under another name than
  // the one it writes.
  static std::string RootName(const std::string& path) {
    std::string_view rest = path;
    if (rest.rfind("_root.", 0) == 0) rest.remove_prefix(6);
    else if (rest.rfind("_level0.", 0) == 0) rest.remove_prefix(8);
    return std::string(rest.substr(0, rest.find('.')));
  }

  // Pushes exactly one value whatever the kind, which the callers' stack indexes depend on. An
  // undefined value becomes nil, so storing it removes the variable.
  void PushValue(const Value& v) const {
    switch (v.kind) {
      case Value::kNull: ScriptState::PushNull(L()); break;
      case Value::kBool: lua_pushboolean(L(), v.boolean); break;
      case Value::kNumber: lua_pushnumber(L(), v.number); break;
      case Value::kText: lua_pushlstring(L(), v.text.data(), v.text.size()); break;
      case Value::kWideText: {
        const std::string s = Utf16ToUtf8(v.wideText);
        lua_pushlstring(L(), s.data(), s.size());
        break;
      }
      default: lua_pushnil(L()); break;
    }
  }

  // Text shown for a script value; nil, tables and functions give an empty string. The type is
  // looked at first so that a number on the stack is not turned into a string in place.
  std::string DisplayString(int index) const {
    switch (lua_type(L(), index)) {
      case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(L(), index, &n);
        return std::string(s, n);
      }
      case LUA_TNUMBER: {
        const double d = lua_tonumber(L(), index);
        char buffer[32];
        if (std::isnan(d)) return "NaN";
        if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
        // Fifteen significant digits hide binary rounding: 3 prints as "3" and 0.1 + 0.2 as "0.3".
        std::snprintf(buffer, sizeof buffer, "%.15g", d);
        return buffer;
      }
      case LUA_TBOOLEAN: return lua_toboolean(L(), index) ? "true" : "false";
      case LUA_TLIGHTUSERDATA: return ScriptState::IsNull(L(), index) ? "null" : "";
      default: return "";
    }
  }

  // Gives the scale and offset that map a stage point to the buffer as point * scale + offset. For
  // an 800 by 600 stage in a 1920 by 1080 viewport, kShowAll picks min(2.4, 1.8) = 1.8, and
  // centring puts x at (1920 - 1440) / 2 = 240. kNoBorder picks 2.4 and y starts at (1080 - 1440)
  // / 2 = -180, cropping top and bottom.
  void Transform(float* sx, float* sy, float* ox, float* oy) const {
    const Viewport& vp = viewport;
    const float W = static_cast<float>(def->Width()), H = static_cast<float>(def->Height());
    const float vw = static_cast<float>(vp.width), vh = static_cast<float>(vp.height);
    float kx = 1, ky = 1;
    switch (scaleMode) {
      case ScaleMode::kNoScale: break;
      case ScaleMode::kShowAll: kx = ky = std::min(vw / W, vh / H); break;
      case ScaleMode::kNoBorder: kx = ky = std::max(vw / W, vh / H); break;
      case ScaleMode::kExactFit: kx = vw / W; ky = vh / H; break;
    }
    *sx = kx;
    *sy = ky;
    // Centring is floored to whole pixels. Any other alignment starts at the viewport's top left
    // corner.
    if (align == Align::kCenter) {
      *ox = static_cast<float>(vp.left) + std::floor((vw - W * kx) / 2);
      *oy = static_cast<float>(vp.top) + std::floor((vh - H * ky) / 2);
    } else {
      *ox = static_cast<float>(vp.left);
      *oy = static_cast<float>(vp.top);
    }
  }

  // Without a viewport from the host the stage is drawn at its own size from the origin. The flag
  // stays false, so a later SetViewport still takes over.
  void EnsureViewport() {
    if (viewportSet) return;
    viewport.bufferWidth = viewport.width = def->Width();
    viewport.bufferHeight = viewport.height = def->Height();
    viewport.left = viewport.top = 0;
  }

  // Quads in field space placed at (x0, y0) with the stage scale, as
  // triangles in runs of one texture (one draw each).
  static void PlaceQuads(const std::vector<GlyphQuad>& source, float x0, float y0, float sx, float sy,
                         std::vector<Vertex>* placed, std::vector<std::pair<const Texture*, int>>* runs) {
    placed->clear();
    runs->clear();
    for (const GlyphQuad& q : source) {
      const float ax = x0 + q.x0 * sx, bx = x0 + q.x1 * sx, ay = y0 + q.y0 * sy, by = y0 + q.y1 * sy;
      const Vertex a{ax, ay, q.u0, q.v0, q.color}, b{bx, ay, q.u1, q.v0, q.color}, c{bx, by, q.u1, q.v1, q.color},
          d{ax, by, q.u0, q.v1, q.color};
      // Two triangles sharing the diagonal from a to c.
      placed->insert(placed->end(), {a, b, c, a, c, d});
      // A new run starts only when the texture differs from the previous quad's, which keeps the
      // drawing order. Textures A, A, B, A give runs of 12, 6 and 6 vertices.
      if (runs->empty() || runs->back().first != q.texture) runs->emplace_back(q.texture, 0);
      runs->back().second += 6;
    }
  }

  // Draws and empties the pending quads, which are already in buffer space, with one draw for each
  // stretch of equal textures.
  void FlushQuads(Renderer& r, const ScissorRect& clip) {
    size_t start = 0;
    while (start < quads.size()) {
      const Texture* tex = quads[start].texture;
      vertices.clear();
      size_t end = start;
      for (; end < quads.size() && quads[end].texture == tex; ++end) {
        const GlyphQuad& q = quads[end];
        const Vertex a{q.x0, q.y0, q.u0, q.v0, q.color}, b{q.x1, q.y0, q.u1, q.v0, q.color},
            c{q.x1, q.y1, q.u1, q.v1, q.color}, d{q.x0, q.y1, q.u0, q.v1, q.color};
        vertices.insert(vertices.end(), {a, b, c, a, c, d});
      }
      r.DrawTriangles(tex, vertices.data(), static_cast<int>(vertices.size()), BlendMode::kAlpha, &clip);
      start = end;
    }
    quads.clear();
  }
};

namespace {

// Finds the view a script function works for. It is null in the temporary state
// CreateMovieFromBytes uses, so callers must test it.
MovieView::Impl* ViewOf(lua_State* L) {
  lua_pushlightuserdata(L, &g_viewKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* view = static_cast<MovieView::Impl*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return view;
}

// Runs the host's handler in the middle of the script's call. Omitted arguments reach it as empty
// strings.
int ScriptFsCommand(lua_State* L) {
  MovieView::Impl* v = ViewOf(L);
  const char* command = luaL_optstring(L, 1, "");
  const char* args = luaL_optstring(L, 2, "");
  if (v != nullptr && v->def->impl().fscommand != nullptr) v->def->impl().fscommand->Callback(*v->self, command, args);
  return 0;
}

int ScriptUserEvent(lua_State* L) {
  MovieView::Impl* v = ViewOf(L);
  UserEvent event;
  event.type = static_cast<int>(luaL_optnumber(L, 1, 0));
  if (v != nullptr && v->def->impl().userEvent != nullptr) v->def->impl().userEvent->HandleEvent(*v->self, event);
  return 0;
}

// An unknown label or bad number resolves to 0, and Goto then changes nothing.
int ScriptGoto(lua_State* L, bool play) {
  MovieView::Impl* v = ViewOf(L);
  if (v != nullptr) v->Goto(v->ResolveFrame(L, 1), play);
  return 0;
}
int ScriptGotoAndPlay(lua_State* L) { return ScriptGoto(L, true); }
int ScriptGotoAndStop(lua_State* L) { return ScriptGoto(L, false); }
int ScriptPlay(lua_State* L) {
  if (MovieView::Impl* v = ViewOf(L)) v->playing = true;
  return 0;
}
int ScriptStop(lua_State* L) {
  if (MovieView::Impl* v = ViewOf(L)) v->playing = false;
  return 0;
}
int ScriptSetVisible(lua_State* L) {
  MovieView::Impl* v = ViewOf(L);
  if (v == nullptr) return 0;
  const int node = v->FindNode(luaL_checkstring(L, 1));
  // A missing second argument hides the node, while 0 shows it, as 0 is true in Lua. An unknown
  // name is ignored.
  if (node >= 0) v->visible[static_cast<size_t>(node)] = lua_toboolean(L, 2) != 0;
  v->dirty = true;
  return 0;
}
int ScriptSetText(lua_State* L) {
  MovieView::Impl* v = ViewOf(L);
  if (v == nullptr) return 0;
  const int node = v->FindNode(luaL_checkstring(L, 1));
  // The value is turned into text once, at the call. Passing nil stores an empty text, which still
  // covers the node's variable.
  if (node >= 0) v->textOverride[static_cast<size_t>(node)] = v->DisplayString(2);
  v->dirty = true;
  return 0;
}
int ScriptSetPosition(lua_State* L) {
  MovieView::Impl* v = ViewOf(L);
  if (v == nullptr) return 0;
  const int node = v->FindNode(luaL_checkstring(L, 1));
  const double x = luaL_checknumber(L, 2), y = luaL_checknumber(L, 3);
  // A place off any float, or not a number at all, would draw nothing
  // sensible: the node keeps where it stood.
  if (node < 0 || !std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e7 || std::fabs(y) > 1e7) return 0;
  v->place[static_cast<size_t>(node)] = {static_cast<float>(x), static_cast<float>(y)};
  v->dirty = true;
  return 0;
}
int ScriptTrace(lua_State* L) {
  MovieView::Impl* v = ViewOf(L);
  if (v != nullptr && v->loader->log != nullptr) v->loader->log->Message(LogLevel::kInfo, luaL_optstring(L, 1, ""));
  return 0;
}

}  // namespace

// Stores the view under the registry key ViewOf reads and publishes the runtime functions. It has
// to run before the chunk, whose top level may already call them.
void RegisterRuntime(lua_State* L, MovieView::Impl* view) {
  lua_pushlightuserdata(L, &g_viewKey);
  lua_pushlightuserdata(L, view);
  lua_rawset(L, LUA_REGISTRYINDEX);
  static const luaL_Reg kRuntime[] = {{"fscommand", ScriptFsCommand}, {"userEvent", ScriptUserEvent},
                                      {"gotoAndPlay", ScriptGotoAndPlay}, {"gotoAndStop", ScriptGotoAndStop},
                                      {"play", ScriptPlay}, {"stop", ScriptStop}, {"setVisible", ScriptSetVisible},
                                      {"setText", ScriptSetText}, {"setPosition", ScriptSetPosition},
                                      {"trace", ScriptTrace}};
  for (const luaL_Reg& r : kRuntime) {
    lua_pushcfunction(L, r.func);
    lua_setglobal(L, r.name);
  }
}

MovieView::MovieView() : impl_(std::make_unique<Impl>()) {}
MovieView::~MovieView() {
  // Frame actions hold references into the script state, closed with it.
  impl_->script.reset();
}

// Runs the movie's chunk again in a fresh script state, so that views of one definition have
// separate variables. Textures, exports and the node list stay shared with the definition. Null
// means the script state could not be made or the chunk failed.
std::shared_ptr<MovieView> MovieDef::CreateInstance() {
  std::shared_ptr<MovieView> view(new MovieView());
  MovieView::Impl& v = *view->impl_;
  v.self = view.get();
  v.def = shared_from_this();
  v.loader = impl_->loader;
  LoaderShared& shared = *impl_->loader;
  // The callback refers to the shared object by reference; v.loader, set above, keeps that object
  // alive as long as the script state.
  v.script = std::make_unique<ScriptState>(shared.budget, [&shared](std::string_view text) { shared.Warn(text); });
  if (!v.script->ok()) return nullptr;
  // The display list is the definition's and known already: the chunk's
  // own top level may hide, fill or move its nodes as it runs.
  v.visible.assign(impl_->decl.nodes.size(), true);
  v.textOverride.assign(impl_->decl.nodes.size(), std::nullopt);
  v.place.clear();
  for (const NodeDecl& n : impl_->decl.nodes) v.place.emplace_back(n.x, n.y);
  // The second run declares into the view's own Decl, whose frame actions are references valid in
  // this state.
  RegisterDecl(v.L(), &v.own);
  RegisterRuntime(v.L(), &v);
  if (!v.script->RunChunk(impl_->path, impl_->source)) return nullptr;
  // The timeline is the definition's: a chunk that declares differently
  // a second time keeps the first shape, without the extra actions.
  v.own.frames.resize(impl_->decl.frames.size());
  // Labels come from the definition too, so a label finds the same frame in every view.
  for (size_t i = 0; i < v.own.frames.size(); ++i) v.own.frames[i].label = impl_->decl.frames[i].label;
  v.textCache.resize(impl_->decl.nodes.size());
  v.background = impl_->decl.background;
  return view;
}

MovieDef& MovieView::Definition() const { return *impl_->def; }

// Moves time on and answers the seconds until the next frame is due. At 25 frames a second a frame
// lasts 0.04: Advance(0.03) answers 0.01, and a second Advance(0.03) reaches 0.06, steps one
// frame, keeps 0.02 and answers 0.02.
float MovieView::Advance(float seconds) {
  Impl& v = *impl_;
  const float frameTime = v.FrameTime();
  // A negative, NaN or infinite step counts as no time, so it cannot spoil the accumulator.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  if (!v.started) {
    // The first advance shows frame 1 and runs its action.
    v.started = true;
    v.pendingAction = true;
    v.RunAction();
    v.CallGlobal("onEnterFrame", {});
    v.dirty = true;
    return frameTime;
  }
  v.accumulator += std::min(seconds, 3600.0f);
  if (v.accumulator < frameTime) return frameTime - v.accumulator;
  // One frame per call: time beyond the next frame is dropped, never
  // caught up.
  v.accumulator -= frameTime;
  // After Advance(1.0) at 0.04 a frame, 0.96 would remain; it is reset to 0, so the movie steps
  // once.
  if (v.accumulator >= frameTime) v.accumulator = 0;
  // A stopped or single-frame movie skips the step and its action, yet onEnterFrame below still
  // runs once per frame time.
  if (v.playing && v.FrameCount() > 1) {
    // Past the last frame the timeline starts over at frame 1.
    v.frame = v.frame >= v.FrameCount() ? 1 : v.frame + 1;
    v.pendingAction = true;
    v.RunAction();
  }
  v.CallGlobal("onEnterFrame", {});
  v.dirty = true;
  return frameTime - v.accumulator;
}

// Jumps and runs the action before returning; whether the movie plays is left as it was unless
// that action changes it.
bool MovieView::GotoFrame(int frame) {
  Impl& v = *impl_;
  if (frame < 1 || frame > v.FrameCount()) return false;
  v.Goto(frame, v.playing);
  v.RunAction();
  return true;
}

bool MovieView::GotoLabeledFrame(const std::string& label, int offset) {
  const int frame = impl_->FindLabel(label);
  if (frame == 0) return false;
  // GotoFrame checks the sum: a label on frame 10 with offset 2 goes to frame 12, or answers false
  // if the movie is shorter.
  return GotoFrame(frame + offset);
}

void MovieView::Play() { impl_->playing = true; }
void MovieView::Stop() { impl_->playing = false; }
bool MovieView::IsPlaying() const { return impl_->playing; }
int MovieView::CurrentFrame() const { return impl_->frame; }

std::string MovieView::CurrentLabel() const {
  // Searches backward for the nearest label at or before the current frame. With labels on frames
  // 1 and 10, frame 7 answers the label of frame 1.
  for (int f = impl_->frame; f >= 1; --f) {
    const std::string& label = impl_->own.frames[static_cast<size_t>(f - 1)].label;
    if (!label.empty()) return label;
  }
  return std::string();
}

void MovieView::SetBackgroundColor(uint32_t rgb) {
  impl_->background = rgb & 0xFFFFFFu;
  impl_->dirty = true;
}
void MovieView::SetBackgroundAlpha(float alpha) {
  // NaN and infinities fall back to opaque.
  impl_->backgroundAlpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0f, 1.0f) : 1.0f;
  impl_->dirty = true;
}
float MovieView::BackgroundAlpha() const { return impl_->backgroundAlpha; }
uint32_t MovieView::BackgroundColor() const { return impl_->background; }

void MovieView::SetViewport(const Viewport& viewport) {
  impl_->viewport = viewport;
  impl_->viewportSet = true;
  impl_->dirty = true;
}
const Viewport& MovieView::GetViewport() const {
  impl_->EnsureViewport();
  return impl_->viewport;
}
void MovieView::SetViewScaleMode(ScaleMode mode) { impl_->scaleMode = mode; }
void MovieView::SetViewAlignment(Align align) { impl_->align = align; }
ScaleMode MovieView::GetViewScaleMode() const { return impl_->scaleMode; }

void MovieView::StageToBuffer(float* sx, float* sy, float* ox, float* oy) const {
  impl_->EnsureViewport();
  impl_->Transform(sx, sy, ox, oy);
}

// Expects a root name without a path or prefix; the callers reduce dotted paths with RootName
// first.
bool MovieView::IsReadOnly(const std::string& name) const {
  const std::set<std::string>& readOnly = impl_->def->impl().decl.readOnly;
  return !readOnly.empty() && readOnly.count(name) != 0;
}

// Writes a script variable from the host, without running metamethods. It answers false for a
// read-only root or when a step on the way is not a table; missing tables are not created.
bool MovieView::SetVariable(const std::string& path, const Value& value, SetType type) {
  (void)type;  // variables are kept across frame changes either way
  Impl& v = *impl_;
  if (!path.empty() && path.find('.') == std::string::npos) {
    // A plain name is its own root and a key of the globals: no path to
    // walk and no copies of it.
    if (IsReadOnly(path)) return false;
    lua_pushlstring(v.L(), path.data(), path.size());
    v.PushValue(value);
    lua_rawset(v.L(), LUA_GLOBALSINDEX);
    v.dirty = true;
    return true;
  }
  if (IsReadOnly(Impl::RootName(path))) return false;
  std::string last;
  if (!v.Parent(path, &last)) return false;
  lua_pushlstring(v.L(), last.data(), last.size());
  v.PushValue(value);
  // The key and value lie above the parent table, hence -3; the pop then removes the table Parent
  // left.
  lua_rawset(v.L(), -3);
  lua_pop(v.L(), 1);
  v.dirty = true;
  return true;
}

bool MovieView::SetVariableArrayElement(const std::string& path, int index, const Value& value, SetType type) {
  // A negative index means the variable itself, not an element.
  if (index < 0) return SetVariable(path, value, type);
  Impl& v = *impl_;
  if (index > kMaxArrayIndex || IsReadOnly(Impl::RootName(path))) return false;
  std::string last;
  if (!v.Parent(path, &last)) return false;
  lua_State* L = v.L();
  lua_pushlstring(L, last.data(), last.size());
  lua_rawget(L, -2);
  if (lua_type(L, -1) != LUA_TTABLE) {
    // Not an array yet: it becomes one.
    lua_pop(L, 1);
    // The stack here is parent, new table, key, copy of the new table. The store into -4 puts the
    // array in its parent and leaves one reference on top for the writes below.
    lua_newtable(L);
    lua_pushlstring(L, last.data(), last.size());
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  // Elements live at index + 1 (Lua's own numbering); a grown array's
  // new elements are null until set.
  const int length = static_cast<int>(lua_objlen(L, -1));
  // With 2 elements and index 5, Lua slots 3, 4 and 5 become null and the value goes to slot 6.
  // Real nulls are needed because nil slots would make lua_objlen unreliable.
  for (int i = length + 1; i <= index; ++i) {
    ScriptState::PushNull(L);
    lua_rawseti(L, -2, i);
  }
  v.PushValue(value);
  // Storing nil would punch a hole in the array, so an undefined value is stored as null.
  if (value.kind == Value::kUndefined) {
    lua_pop(L, 1);
    ScriptState::PushNull(L);
  }
  lua_rawseti(L, -2, index + 1);
  lua_pop(L, 2);
  v.dirty = true;
  return true;
}

// A last name that does not exist is a success with an undefined value. Tables, functions and
// other values that Value cannot carry answer false with out undefined; a path that cannot be
// walked answers false and leaves out alone.
bool MovieView::GetVariable(const std::string& path, Value* out) const {
  Impl& v = *impl_;
  std::string last;
  if (!v.Parent(path, &last)) return false;
  lua_State* L = v.L();
  lua_pushlstring(L, last.data(), last.size());
  lua_rawget(L, -2);
  bool ok = true;
  *out = Value();
  switch (lua_type(L, -1)) {
    case LUA_TNIL: break;
    case LUA_TBOOLEAN: *out = Value::Bool(lua_toboolean(L, -1) != 0); break;
    case LUA_TNUMBER: *out = Value::Number(lua_tonumber(L, -1)); break;
    case LUA_TSTRING: *out = Value::Text(v.DisplayString(-1)); break;
    case LUA_TLIGHTUSERDATA:
      if (ScriptState::IsNull(L, -1)) {
        *out = Value::Null();
        break;
      }
      ok = false;
      break;
    default: ok = false; break;
  }
  lua_pop(L, 2);
  return ok;
}

// Answers -1 when the path does not lead to a table, which keeps that apart from an empty array's
// 0.
int MovieView::GetVariableArraySize(const std::string& path) const {
  Impl& v = *impl_;
  std::string last;
  if (!v.Parent(path, &last)) return -1;
  lua_pushlstring(v.L(), last.data(), last.size());
  lua_rawget(v.L(), -2);
  const int size = lua_type(v.L(), -1) == LUA_TTABLE ? static_cast<int>(lua_objlen(v.L(), -1)) : -1;
  lua_pop(v.L(), 2);
  return size;
}

bool MovieView::GetVariableArrayElement(const std::string& path, int index, Value* out) const {
  Impl& v = *impl_;
  *out = Value();
  std::string last;
  if (index < 0 || !v.Parent(path, &last)) return false;
  lua_State* L = v.L();
  lua_pushlstring(L, last.data(), last.size());
  lua_rawget(L, -2);
  bool ok = false;
  // Valid indexes run from 0 to length - 1, and the read below shifts them to Lua's numbering from
  // 1.
  if (lua_type(L, -1) == LUA_TTABLE && index < static_cast<int>(lua_objlen(L, -1))) {
    lua_rawgeti(L, -1, index + 1);
    ok = true;
    switch (lua_type(L, -1)) {
      case LUA_TBOOLEAN: *out = Value::Bool(lua_toboolean(L, -1) != 0); break;
      case LUA_TNUMBER: *out = Value::Number(lua_tonumber(L, -1)); break;
      case LUA_TSTRING: *out = Value::Text(v.DisplayString(-1)); break;
      case LUA_TLIGHTUSERDATA:
        if (ScriptState::IsNull(L, -1)) *out = Value::Null();
        else ok = false;
        break;
      case LUA_TNIL: break;
      default: ok = false; break;
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
  return ok;
}

// Makes a handle for repeated writes to one global. An empty or dotted name gives an unbound
// handle, whose Set answers false. The handle points at this view without owning it, so it must
// not be used after the view is gone.
MemberHandle MovieView::GetMember(const std::string& name) {
  MemberHandle handle;
  if (name.empty() || name.find('.') != std::string::npos) return handle;
  handle.view_ = this;
  handle.name_ = name;
  handle.key_ = impl_->MemberKey(name);
  return handle;
}

bool MemberHandle::Set(const Value& value, int index) {
  if (view_ == nullptr) return false;
  if (index >= 0) return view_->SetVariableArrayElement(name_, index, value);
  // The name is a plain global (GetMember refuses paths): SetVariable's
  // work with the key already made.
  if (key_ == LUA_NOREF || key_ == LUA_REFNIL) return view_->SetVariable(name_, value);
  // Tested on each write here too, as this path does not go through SetVariable.
  if (view_->IsReadOnly(name_)) return false;
  MovieView::Impl& v = *view_->impl_;
  lua_rawgeti(v.L(), LUA_REGISTRYINDEX, key_);
  v.PushValue(value);
  lua_rawset(v.L(), LUA_GLOBALSINDEX);
  v.dirty = true;
  return true;
}
bool MemberHandle::SetBool(bool b, int index) { return Set(Value::Bool(b), index); }
bool MemberHandle::SetNumber(double x, int index) { return Set(Value::Number(x), index); }
bool MemberHandle::SetText(std::string_view text, int index) { return Set(Value::Text(std::string(text)), index); }
bool MemberHandle::SetWideText(std::u16string_view text, int index) {
  return Set(Value::WideText(std::u16string(text)), index);
}

void MovieView::HandleEvent(const KeyEvent& event) {
  // Any type other than key up is reported to the script as onKeyDown.
  impl_->CallGlobal(event.type == KeyEvent::kKeyUp ? "onKeyUp" : "onKeyDown",
                    {static_cast<double>(event.code), static_cast<double>(event.ascii),
                     static_cast<double>(event.wcharCode)});
}

// Turns buffer coordinates back into stage coordinates, undoing Transform. With a scale of 1.8 and
// an offset of 240, buffer x 960 becomes (960 - 240) / 1.8 = 400.
void MovieView::HandleEvent(const MouseEvent& event) {
  Impl& v = *impl_;
  v.EnsureViewport();
  float sx, sy, ox, oy;
  v.Transform(&sx, &sy, &ox, &oy);
  // An empty viewport can give a scale of 0; the point is then 0 instead of a division by zero.
  const double x = sx > 0 ? (event.x - ox) / sx : 0, y = sy > 0 ? (event.y - oy) / sy : 0;
  // Floored rather than cast directly, so that -0.5, just outside the stage, becomes -1 and not 0.
  v.mouseX = static_cast<int>(std::floor(x));
  v.mouseY = static_cast<int>(std::floor(y));
  // The globals are written before onMouse runs, so the handler reads the present position. They
  // hold whole numbers, while the handler's arguments keep the fraction.
  lua_pushstring(v.L(), "_xmouse");
  lua_pushnumber(v.L(), v.mouseX);
  lua_rawset(v.L(), LUA_GLOBALSINDEX);
  lua_pushstring(v.L(), "_ymouse");
  lua_pushnumber(v.L(), v.mouseY);
  lua_rawset(v.L(), LUA_GLOBALSINDEX);
  v.CallGlobal("onMouse", {static_cast<double>(event.kind), x, y, static_cast<double>(event.wheelDelta)});
}

// Compiles and runs a piece of script in this view's state, then runs the action of a frame it
// jumped to. False means it was refused, did not compile or failed while running.
bool MovieView::Invoke(const std::string& chunk) {
  Impl& v = *impl_;
  // The first byte of Lua's signature marks a precompiled chunk; Invoke takes source text only.
  if (!chunk.empty() && chunk[0] == LUA_SIGNATURE[0]) return false;
  if (luaL_loadbuffer(v.L(), chunk.data(), chunk.size(), "=invoke") != 0) {
    v.loader->Warn(std::string("invoke does not compile: ") + lua_tostring(v.L(), -1));
    lua_pop(v.L(), 1);
    return false;
  }
  const bool ok = v.script->Call(0, "invoke");
  v.RunAction();
  v.dirty = true;
  return ok;
}

// Tells whether something that may change the picture has happened since the flag was last
// cleared. Display does not clear it, so the host has to ask with clear set.
bool MovieView::GetDirtyFlag(bool clear) {
  const bool dirty = impl_->dirty;
  if (clear) impl_->dirty = false;
  return dirty;
}

// Draws the visible nodes of the current frame in declaration order. Shapes and images are flushed
// at once and text is drawn directly, so nothing is left pending that could end up over a later
// node.
void MovieView::Display() {
  Impl& v = *impl_;
  Renderer* r = v.loader->renderer.get();
  if (r == nullptr) return;
  v.EnsureViewport();
  const Viewport& vp = v.viewport;
  DisplayParams params;
  params.bufferWidth = vp.bufferWidth;
  params.bufferHeight = vp.bufferHeight;
  params.left = vp.left;
  params.top = vp.top;
  params.width = vp.width;
  params.height = vp.height;
  params.backgroundColor = v.background;
  params.backgroundAlpha = v.backgroundAlpha;
  r->BeginDisplay(params);
  // The clip is the viewport cut to the buffer: left -10 with width 100 gives 0 to 90. A scissor
  // from the host narrows it further.
  ScissorRect clip{std::max(vp.left, 0), std::max(vp.top, 0), std::min(vp.left + vp.width, vp.bufferWidth),
                   std::min(vp.top + vp.height, vp.bufferHeight)};
  if (vp.hasScissor) {
    clip.left = std::max(clip.left, vp.scissor.left);
    clip.top = std::max(clip.top, vp.scissor.top);
    clip.right = std::min(clip.right, vp.scissor.right);
    clip.bottom = std::min(clip.bottom, vp.scissor.bottom);
  }
  float sx, sy, ox, oy;
  v.Transform(&sx, &sy, &ox, &oy);
  const auto& nodes = v.def->impl().decl.nodes;
  Translator* translator = v.loader->translator.get();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeDecl& n = nodes[i];
    if (!v.visible[i] || v.frame < n.first || v.frame > n.last) continue;
    const auto [nx, ny] = v.place[i];
    const float x0 = ox + nx * sx, y0 = oy + ny * sy;
    if (n.kind == NodeDecl::kShape) {
      GlyphQuad q;
      q.x0 = x0;
      q.y0 = y0;
      q.x1 = ox + (nx + n.width) * sx;
      q.y1 = oy + (ny + n.height) * sy;
      q.color = n.color;
      v.quads.push_back(q);
      v.FlushQuads(*r, clip);
    } else if (n.kind == NodeDecl::kImage) {
      if (n.image == nullptr || n.image->texture == nullptr) continue;
      // A declared size of 0 means the picture's own size; the two sides are decided separately.
      const float w = n.width > 0 ? n.width : static_cast<float>(n.image->width);
      const float h = n.height > 0 ? n.height : static_cast<float>(n.image->height);
      GlyphQuad q;
      q.texture = n.image->texture.get();
      q.x0 = x0;
      q.y0 = y0;
      q.x1 = ox + (nx + w) * sx;
      q.y1 = oy + (ny + h) * sy;
      // The other corner defaults to 0, so the quad shows the whole texture.
      q.u1 = q.v1 = 1;
      q.color = n.color;
      v.quads.push_back(q);
      v.FlushQuads(*r, clip);
    } else {
      std::string_view text = n.text;
      bool dynamic = false;
      // The text comes from setText if it was used, else from the node's variable, else from the
      // declaration. The first two count as dynamic, which decides below whether the translator is
      // asked.
      if (v.textOverride[i].has_value()) {
        text = *v.textOverride[i];
        dynamic = true;
      } else if (!n.var.empty()) {
        std::string last;
        v.textScratch.clear();
        // If the path cannot be walked, the scratch stays empty and so does the field.
        if (v.Parent(n.var, &last)) {
          lua_pushlstring(v.L(), last.data(), last.size());
          lua_rawget(v.L(), -2);
          v.textScratch = v.DisplayString(-1);
          lua_pop(v.L(), 2);
        }
        // text is only a view, so the string behind it has to outlast this block; that is why the
        // scratch strings are members.
        text = v.textScratch;
        dynamic = true;
      }
      if (translator != nullptr && !text.empty()) {
        const unsigned caps = translator->Capabilities();
        // Plain declared text goes to any translator. Dynamic text and HTML text each need their
        // own capability, and dynamic HTML needs both.
        if ((!dynamic || (caps & Translator::kTranslateDynamic) != 0) &&
            (!n.html || (caps & Translator::kTranslateHtml) != 0)) {
          std::u16string translated;
          if (translator->Translate(&translated, Utf8ToUtf16(text))) {
            v.translatedScratch = Utf16ToUtf8(translated);
            text = v.translatedScratch;
          }
        }
      }
      Impl::TextCache& cache = v.textCache[i];
      // Layout is the expensive step, so it is redone only when CacheHolds finds a difference. The
      // comparison uses the translated text, so a change of translation is noticed as well.
      if (!v.CacheHolds(cache, text, r)) {
        TextFieldStyle style;
        style.font = n.font;
        style.size = n.size;
        style.color = n.color;
        style.width = n.width;
        style.wordWrap = n.wordWrap;
        style.html = n.html;
        style.align = n.align;
        std::vector<std::shared_ptr<ImageInfo>> pictures;
        // Points at a local vector and is reset right after the layout, so later lookups do not
        // write into it.
        v.pictureLog = &pictures;
        cache.quads.clear();
        LayoutText(v.loader->fontLibrary.get(), v.loader->fontMap.get(), r, &v, text, style, &cache.quads);
        v.pictureLog = nullptr;
        cache.text.assign(text);
        // Read after the layout, so a generation change made during it does not invalidate this
        // fresh entry.
        cache.fontGeneration = v.loader->fontLibrary != nullptr ? FontGeneration(*v.loader->fontLibrary) : 0;
        cache.mapGeneration = v.loader->fontMap != nullptr ? v.loader->fontMap->Generation() : 0;
        cache.renderer = r;
        cache.pictures.clear();
        for (auto& info : pictures) cache.pictures.emplace_back(info, info->texture.get());
        cache.valid = true;
        // The placed vertices were made from the old quads and must be rebuilt.
        cache.placedValid = false;
      }
      ScissorRect field = clip;
      // A field with both sides declared is also clipped to its own box; otherwise its text may
      // run up to the viewport clip. Floor and ceil widen the box to whole pixels, so edge pixels
      // are not cut.
      if (n.width > 0 && n.height > 0) {
        field.left = std::max(field.left, static_cast<int>(std::floor(x0)));
        field.top = std::max(field.top, static_cast<int>(std::floor(y0)));
        field.right = std::min(field.right, static_cast<int>(std::ceil(ox + (nx + n.width) * sx)));
        field.bottom = std::min(field.bottom, static_cast<int>(std::ceil(oy + (ny + n.height) * sy)));
      }
      // Exact float comparison suits this: an unmoved field yields the same numbers again, and any
      // difference should rebuild the vertices.
      if (!cache.placedValid || cache.px != x0 || cache.py != y0 || cache.psx != sx || cache.psy != sy) {
        v.PlaceQuads(cache.quads, x0, y0, sx, sy, &cache.placed, &cache.runs);
        cache.px = x0;
        cache.py = y0;
        cache.psx = sx;
        cache.psy = sy;
        cache.placedValid = true;
      }
      // The runs lie one after another in placed, so the pointer moves on by each run's count.
      const Vertex* run = cache.placed.data();
      for (const auto& [texture, count] : cache.runs) {
        r->DrawTriangles(texture, run, count, BlendMode::kAlpha, &field);
        run += count;
      }
    }
  }
  r->EndDisplay();
}

}  // namespace uikit
