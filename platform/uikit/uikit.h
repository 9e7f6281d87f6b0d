// The UI kit: our own retained-mode movie player. A movie is a Lua 5.1
// source chunk (see "Movie files" below) that declares a stage, a timeline
// of frames and labels, a display list of shapes, images and text fields,
// exports and handlers; the kit plays it in steps of its frame time and
// draws it through a Renderer (uikit_renderer.h), which the engine
// implements over its graphics device and the kit implements on the CPU
// for tests and device-less runs.
//
// The kit is platform code: it includes no engine header. Everything it
// takes from the game comes in through the hooks and objects declared
// here, installed once by the engine's kit set-up:
//   - memory: AllocatorHooks (SetAllocator); every kit allocation that
//     holds movie data (script states, atlases, image pixels) goes there;
//   - files: a FileOpener that maps kit file names onto the game's files
//     and hands back File objects (an operation table the kit calls);
//   - images: an ImageCreator asked for every image file a movie names,
//     which may answer with a wrapped engine texture or leave the request
//     to the kit's own image loading;
//   - text: a Translator called on every text about to be shown, a
//     FontLibrary of TrueType faces and a FontMap of aliases;
//   - commands: an FSCommandHandler and a UserEventHandler per movie
//     definition; a Log sink for the kit's own warnings.
//
// Ownership: kit objects are shared (std::shared_ptr); the Loader, a
// MovieDef and a MovieView each hold what they were given. A MovieView
// keeps its MovieDef alive. File objects are owned by whoever opened them
// (std::unique_ptr) and closed when destroyed.
//
// Threads: a Loader and everything made from it are used by one thread at
// a time; the engine serialises calls under its own lock. The allocator
// hooks may be called from any thread that runs kit code.
//
// Failures: loading returns null and writes one WARN through the Log; a
// script error or a script that exceeds its instruction budget ends that
// one call with one WARN and leaves the movie playing. Setters return
// false when the variable cannot be reached or is read-only.
//
// Movie files: a Lua 5.1 source chunk (precompiled chunks are refused),
// run in its own lua_State with only the base, string, table and math
// libraries (no io, os, debug, package, dofile, loadfile, load,
// loadstring, require). Its root variables are its globals; `_global` is a
// table of its own shared by the movie's scripts. The chunk declares the
// movie by calling, at load time:
//   Stage{width=, height=, frameRate=, background=0xRRGGBB, source=}
//        (source: the movie's own name in its image requests; by default
//        its file name without folder and extension)
//   Frame{label=, action=function() ... end}     one call per frame, in order
//   Shape{name=, x=, y=, width=, height=, color=0xAARRGGBB, first=, last=}
//   Image{name=, x=, y=, width=, height=, export=, file=, first=, last=}
//   Text{name=, x=, y=, width=, height=, font=, size=, color=0xAARRGGBB,
//        text=, var=, html=bool, wordWrap=bool, align="left|center|right",
//        first=, last=}
//   Export{name=, image={width=, height=, pixels=<RGBA bytes>} | file=}
//   Font{name=, file=}                    faces of a shared font movie
//   ReadOnly{"name", ...}                 root variables sets cannot change
// and may define handlers as globals: onEnterFrame(), onKeyDown(code,
// char, wchar), onKeyUp(code, char, wchar), onMouse(kind, x, y, delta).
// Scripts call fscommand(command, args), userEvent(id), gotoAndPlay(f),
// gotoAndStop(f), play(), stop() (f a 1-based frame number or a label),
// setVisible(node, bool), setText(node, text) and setPosition(node, x, y)
// (stage units; a non-finite or far-off place is ignored).
// first/last limit a node to a range of frames (1-based, inclusive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/uikit_renderer.h"

namespace uikit {

class MovieDef;
class MovieView;

// ---------------------------------------------------------------- memory

// The engine's allocator. Any member left null falls back to the C heap.
// alignedAlloc answers a block of size bytes whose address + extra is a
// multiple of alignment; realloc of null allocates and to size 0 frees and
// answers null. outOfMemory is called whenever a hook answers null for a
// non-zero size.
struct AllocatorHooks {
  void* (*alloc)(size_t size, void* user) = nullptr;
  void (*free)(void* block, void* user) = nullptr;
  void* (*realloc)(void* block, size_t size, void* user) = nullptr;
  void* (*alignedAlloc)(size_t size, size_t alignment, size_t extra, void* user) = nullptr;
  void (*alignedFree)(void* block, void* user) = nullptr;
  void (*outOfMemory)(size_t size, void* user) = nullptr;
  void* user = nullptr;
};

// Installs the hooks (copied); null restores the C heap. Install before
// any kit object exists and keep them until the last one is gone.
void SetAllocator(const AllocatorHooks* hooks);
const AllocatorHooks& Allocator();

// The kit's own allocation entry points (through the hooks).
void* Alloc(size_t size);
void* Realloc(void* block, size_t size);
void Free(void* block);

// ------------------------------------------------------------------ log

enum class LogLevel { kInfo, kWarn, kError };

class Log {
 public:
  virtual ~Log() = default;
  virtual void Message(LogLevel level, std::string_view text) = 0;
};

// Writes "WARN uikit: <text>" lines to standard error; the default sink.
std::shared_ptr<Log> MakeStderrLog();

// ---------------------------------------------------------------- files

enum class SeekOrigin { kSet = 0, kCurrent = 1, kEnd = 2 };

// One open file, read by the kit. The operation table of the kit's files;
// destroying the object closes it.
class File {
 public:
  virtual ~File() = default;
  virtual const char* FilePath() { return nullptr; }
  virtual bool IsValid() = 0;
  virtual bool IsWritable() { return false; }
  virtual int64_t Tell() = 0;
  virtual int64_t Length() = 0;
  virtual int ErrorCode() { return 0; }
  // Bytes read or written, or -1.
  virtual int Read(void* buffer, int count) = 0;
  virtual int Write(const void* buffer, int count) { (void)buffer; (void)count; return -1; }
  // n when the seek succeeded, -1 otherwise.
  virtual int SkipBytes(int count) = 0;
  virtual int64_t BytesAvailable() { return Length() - Tell(); }
  virtual bool Flush() { return true; }
  // The new position, or -1.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual bool ChangeSize(int64_t size) { (void)size; return false; }
  virtual int CopyFromStream(File& source, int count) { (void)source; (void)count; return -1; }
  virtual bool Close() = 0;
};

// A File over bytes in memory (the kit's tests, fonts handed in as bytes).
std::unique_ptr<File> MakeMemoryFile(std::vector<uint8_t> bytes);

class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Null when the name does not resolve.
  virtual std::unique_ptr<File> OpenFile(const char* kitPath) = 0;
};

// Reads a whole file; false on a read error or a file over 256 MiB.
bool ReadWholeFile(File& file, std::vector<uint8_t>* out);

// --------------------------------------------------------------- images

// Image information the kit draws: a kit texture and its size. An
// engine-made image may have its texture replaced later (the loading
// screens' picture swap).
struct ImageInfo {
  std::shared_ptr<Texture> texture;
  int width = 0;
  int height = 0;
};

enum class ImageInputKind { kNone = 0, kImage = 1, kFile = 2 };

struct ImageRequest {
  ImageInputKind kind = ImageInputKind::kFile;
  std::string filePath;     // as the movie names it, for kFile
  std::string sourceMovie;  // the movie's own name (Stage's source, or its file name without extension)
  Renderer* renderer = nullptr;
};

class ImageCreator {
 public:
  virtual ~ImageCreator() = default;
  // Null leaves the request to the kit's own image loading (the file read
  // through the FileOpener, PNG/TGA/BMP/JPEG decoded by the kit).
  virtual std::shared_ptr<ImageInfo> CreateImage(const ImageRequest& request) = 0;
};

// ----------------------------------------------------------------- text

// Called for every text the kit is about to show (static, from a
// variable, or the raw form of an HTML field). False shows the key itself.
class Translator {
 public:
  static constexpr unsigned kTranslateHtml = 0x2;     // raw HTML fields too
  static constexpr unsigned kTranslateDynamic = 0x4;  // texts set by variables too
  virtual ~Translator() = default;
  virtual unsigned Capabilities() const { return kTranslateHtml | kTranslateDynamic; }
  virtual bool Translate(std::u16string* destination, std::u16string_view key) = 0;
};

// Face name -> TrueType bytes. Fonts of a shared font movie are added to
// it with AddFontsFrom; the engine may also add faces directly.
class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  void AddFont(const std::string& faceName, std::vector<uint8_t> bytes);
  // Adds every face the movie declared with Font{}; pinned is accepted for
  // the caller's bookkeeping only.
  void AddFontsFrom(const MovieDef& fontMovie, bool pinned);
  bool HasFont(const std::string& faceName) const;
  std::vector<std::string> FaceNames() const;
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Font styles of an alias mapping.
enum class FontStyle { kNormal = 0, kBold = 1, kItalic = 2, kBoldItalic = 3, kOriginal = 4 };

// Alias ("$Menu") -> face with style and scale. A later mapping of the
// same alias replaces the earlier one.
class FontMap {
 public:
  struct Entry {
    std::string face;
    FontStyle style = FontStyle::kNormal;
    float scale = 1.0f;
  };
  void MapFont(const std::string& alias, const std::string& face,
               FontStyle style = FontStyle::kNormal, float scale = 1.0f);
  const Entry* Find(const std::string& alias) const;
  std::vector<std::pair<std::string, Entry>> Entries() const { return entries_; }
  // Changes with every mapping (laid-out text is kept until it changes).
  uint64_t Generation() const { return generation_; }

 private:
  std::vector<std::pair<std::string, Entry>> entries_;
  uint64_t generation_ = 0;
};

// ------------------------------------------------------------- commands

class FSCommandHandler {
 public:
  virtual ~FSCommandHandler() = default;
  virtual void Callback(MovieView& view, const char* command, const char* args) = 0;
};

struct UserEvent {
  int type = 0;
};

class UserEventHandler {
 public:
  virtual ~UserEventHandler() = default;
  virtual void HandleEvent(MovieView& view, const UserEvent& event) = 0;
};

// --------------------------------------------------------------- values

// The kit's variant value. Kinds: 0 undefined, 1 null, 2 boolean,
// 3 number, 4 text (8-bit), 5 wide text (UTF-16).
struct Value {
  enum Kind : int { kUndefined = 0, kNull = 1, kBool = 2, kNumber = 3, kText = 4, kWideText = 5 };
  Kind kind = kUndefined;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::u16string wideText;

  static Value Null() { Value v; v.kind = kNull; return v; }
  static Value Bool(bool b) { Value v; v.kind = kBool; v.boolean = b; return v; }
  static Value Number(double x) { Value v; v.kind = kNumber; v.number = x; return v; }
  static Value Text(std::string s) { Value v; v.kind = kText; v.text = std::move(s); return v; }
  static Value WideText(std::u16string s) { Value v; v.kind = kWideText; v.wideText = std::move(s); return v; }
};

// Set types: 0 sets the variable as it is; 1 keeps it across the
// timeline's frame changes (sticky). Both set at once.
enum class SetType { kNormal = 0, kSticky = 1 };

// A handle to one root variable, resolved once (resolving creates it,
// undefined, when absent). Index -1 sets the variable itself; index >= 0
// makes it an array when it is not one, grows it to index + 1 and sets
// that element. A read-only variable is left alone (false). A handle is
// valid while its view lives (keep it with the view, as the movie's record
// of handles does).
class MemberHandle {
 public:
  MemberHandle() = default;
  bool IsResolved() const { return view_ != nullptr; }
  const std::string& Name() const { return name_; }
  bool SetBool(bool b, int index = -1);
  bool SetNumber(double x, int index = -1);
  bool SetText(std::string_view text, int index = -1);
  bool SetWideText(std::u16string_view text, int index = -1);
  bool Set(const Value& value, int index = -1);

 private:
  friend class MovieView;
  MovieView* view_ = nullptr;
  std::string name_;
  // The view's registry reference of the name's script string (-2: none).
  int key_ = -2;
};

// ---------------------------------------------------------------- input

// Key event: code (Windows virtual-key codes), character byte, wide
// character; the rest is zero.
struct KeyEvent {
  enum Type { kKeyDown = 1, kKeyUp = 2 };
  Type type = kKeyDown;
  int code = 0;
  uint8_t ascii = 0;
  char16_t wcharCode = 0;
};

// The mouse record the engine queues: kind (1 move, 2 button down, 3
// button up, 4 wheel), x, y, wheel delta.
struct MouseEvent {
  int kind = 0;
  int x = 0;
  int y = 0;
  float wheelDelta = 0.0f;
};

// ------------------------------------------------------------- viewport

enum class ScaleMode { kNoScale = 0, kShowAll = 1, kExactFit = 2, kNoBorder = 3 };
enum class Align { kCenter = 0, kTopLeft = 1 };

struct Viewport {
  int bufferWidth = 0;
  int bufferHeight = 0;
  int left = 0;
  int top = 0;
  int width = 1;
  int height = 1;
  bool hasScissor = false;
  ScissorRect scissor;
  float scale = 1.0f;
  float aspectRatio = 1.0f;
  unsigned flags = 0;
};

struct MovieInfo {
  int width = 0;
  int height = 0;
  float frameRate = 0.0f;
  int frameCount = 0;
};

// An exported resource of a definition: type codes 256..511 are images.
struct ExportedResource {
  static constexpr int kImageType = 256;
  int typeCode = 0;
  std::shared_ptr<ImageInfo> image;
};

// --------------------------------------------------------------- loader

// Everything the engine installs once; movies created by a Loader use it.
class Loader {
 public:
  explicit Loader(std::shared_ptr<FileOpener> opener);
  ~Loader();

  void SetRenderer(std::shared_ptr<Renderer> renderer);
  void SetTranslator(std::shared_ptr<Translator> translator);
  void SetImageCreator(std::shared_ptr<ImageCreator> creator);
  void SetLog(std::shared_ptr<Log> log);
  void SetFontMap(std::shared_ptr<FontMap> map);
  void SetFontLibrary(std::shared_ptr<FontLibrary> library);
  // Instructions a script call may run before it is ended (default 1e6).
  void SetScriptBudget(uint32_t instructions);

  const std::shared_ptr<Renderer>& renderer() const;
  const std::shared_ptr<Translator>& translator() const;
  const std::shared_ptr<ImageCreator>& imageCreator() const;
  const std::shared_ptr<Log>& log() const;
  const std::shared_ptr<FontMap>& fontMap() const;
  const std::shared_ptr<FontLibrary>& fontLibrary() const;
  const std::shared_ptr<FileOpener>& fileOpener() const;
  uint32_t scriptBudget() const;

  // Reads the stage without keeping the movie; false when it cannot load.
  bool GetMovieInfo(const char* path, MovieInfo* info);
  // Loads a movie file through the opener; null (one WARN) when it does
  // not open, is precompiled, fails to run or declares no valid stage.
  std::shared_ptr<MovieDef> CreateMovie(const char* path);
  // The same from bytes already in memory; name is the movie's path.
  std::shared_ptr<MovieDef> CreateMovieFromBytes(const std::string& name,
                                                 const std::vector<uint8_t>& bytes);

  void Warn(std::string_view text) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// --------------------------------------------------------------- movies

class MovieDef : public std::enable_shared_from_this<MovieDef> {
 public:
  ~MovieDef();
  const std::string& Path() const;
  MovieInfo Info() const;
  int Width() const { return Info().width; }
  int Height() const { return Info().height; }
  float FrameRate() const { return Info().frameRate; }
  int FrameCount() const { return Info().frameCount; }

  // Handlers given to every view of this definition.
  void SetFSCommandHandler(std::shared_ptr<FSCommandHandler> handler);
  void SetUserEventHandler(std::shared_ptr<UserEventHandler> handler);

  // Null when no such export.
  ExportedResource* GetExport(const std::string& name);
  std::vector<std::string> ExportNames() const;
  // Face name -> TrueType bytes, for the fonts it declares.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Fonts() const;

  // A new playing instance at frame 1, playing. Null when its script
  // state cannot be made.
  std::shared_ptr<MovieView> CreateInstance();

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  friend class Loader;
  MovieDef();
  std::unique_ptr<Impl> impl_;
};

class MovieView {
 public:
  ~MovieView();

  MovieDef& Definition() const;

  // Timeline. Frames are 1-based. Advance moves at most one frame per
  // call: time accumulates and a frame is stepped when a frame time has
  // passed, the remainder dropped (no catch-up). Answers the time to the
  // next frame.
  float Advance(float seconds);
  bool GotoFrame(int frame);  // false when out of range
  bool GotoLabeledFrame(const std::string& label, int offset = 0);
  void Play();
  void Stop();
  bool IsPlaying() const;
  int CurrentFrame() const;
  std::string CurrentLabel() const;

  // Background: colour 0xRRGGBB and alpha in [0, 1].
  void SetBackgroundColor(uint32_t rgb);
  void SetBackgroundAlpha(float alpha);
  float BackgroundAlpha() const;
  uint32_t BackgroundColor() const;

  void SetViewport(const Viewport& viewport);
  const Viewport& GetViewport() const;
  void SetViewScaleMode(ScaleMode mode);
  void SetViewAlignment(Align align);
  ScaleMode GetViewScaleMode() const;
  // Stage-to-buffer transform of the current viewport and mode.
  void StageToBuffer(float* scale_x, float* scale_y, float* offset_x, float* offset_y) const;

  // Variables by dotted path from the root ("a.b.c"); "_global.x" names
  // the movie's global table.
  bool SetVariable(const std::string& path, const Value& value, SetType type = SetType::kNormal);
  bool SetVariableArrayElement(const std::string& path, int index, const Value& value,
                               SetType type = SetType::kSticky);
  bool GetVariable(const std::string& path, Value* out) const;
  // Array length of the variable, -1 when not an array.
  int GetVariableArraySize(const std::string& path) const;
  // Element `index` of an array variable; false when there is none.
  bool GetVariableArrayElement(const std::string& path, int index, Value* out) const;
  bool IsReadOnly(const std::string& name) const;
  // A member handle of a root variable (created, undefined, when absent).
  MemberHandle GetMember(const std::string& name);

  // Input.
  void HandleEvent(const KeyEvent& event);
  void HandleEvent(const MouseEvent& event);

  // Runs a script expression or statement in the movie's state (for the
  // engine's tests and tools); false on error.
  bool Invoke(const std::string& chunk);

  // Draws the movie through the loader's renderer: begin (viewport,
  // background), every visible node, end.
  void Display();
  // Set by any change since the last read; reading clears it when asked.
  bool GetDirtyFlag(bool clear);

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  friend class MovieDef;
  friend class MemberHandle;
  MovieView();
  std::unique_ptr<Impl> impl_;
};

// Text conversion at the kit boundary.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace uikit
