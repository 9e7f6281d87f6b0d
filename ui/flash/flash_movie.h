// FlashMovie: one playing interface movie, made by
// FlashMovieManager::LoadMovie and owned by the manager once added.
//
// Callers set layer (0 game, 1 interface, 2 render, 3 none), activeRequested,
// takesInput and arrowKeyNavigation directly; the manager reads them under
// the Flash lock at its next pass (active is copied from activeRequested
// at every advance). The kit record holds the kit's definition and view,
// the movie's native size, its viewport, whether it was advanced at least
// once, the navigator state, the replaced images, the member handles by
// Name and the textures the image creator made for it.
//
// Variables: immediate sets by dotted path (SetVariable*, SetArrayElement*),
// sets through member handles (GetMember, SetMember*), and queued sets: the
// movie's own queue (QueueVariable, QueueElement), applied at its next
// advance on any layer, and the frame's queues that the render layer
// flushes into it. Booleans go to the movie as numbers 0 and 1 except
// through SetMemberBool. Every set is also kept in a record by name, in the
// order each was first set, so that a caller can read back what the movie
// holds (GetVariable, DescribeVariables read the view when there is one).
//
// A detached movie (made by name, with no kit behind it) is the record
// alone: it keeps what was set and is advanced and never drawn; tests and
// callers whose movie file is not in the data use it.
//
// Ownership: the caller of LoadMovie until AddMovie, then the manager.
// Threads: setters take the Flash lock and may come from any thread;
// advancing is the manager's. Failures: a set on a variable that cannot be
// reached or is read-only does nothing (the record still notes it).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "core/types.h"
#include "platform/uikit/uikit.h"
#include "render/device/texture_ref.h"
#include "render/scene/movie_variable_queue.h"
#include "ui/flash/flash_kit.h"
#include "ui/flash/flash_movie_input.h"

// A value as the record keeps it.
struct FlashValue {
  enum Kind : u8 { kNone = 0, kBool, kNumber, kText, kNull };
  Kind kind = kNone;
  bool boolean = false;
  f64 number = 0.0;
  std::string text;
};

struct NameHasher {
  size_t operator()(const Name& name) const { return name.Hash(); }
};

// A movie view's member handles by name, each made unresolved on first
// use. The table holds them by pointer: a handle keeps its address while
// it is listed.
class FlashMemberTable {
public:
  FlashMemberTable() = default;
  ~FlashMemberTable() { clear(); }
  FlashMemberTable(const FlashMemberTable&) = delete;
  FlashMemberTable& operator=(const FlashMemberTable&) = delete;

  // The name's handle; null only when the table found no room for it.
  uikit::MemberHandle* Get(const Name& name);
  void clear();

private:
  HashTable<Name, uikit::MemberHandle*> m_handles{kMEMTAG_Flash};
};

class FlashMovie : public MovieVariableSink {
public:
  static constexpr s32 kDefaultDepth = 32768;

  // A movie the manager prepares from its resource.
  FlashMovie();
  // A detached movie of that name (no kit behind it).
  explicit FlashMovie(const Name& name);
  ~FlashMovie() override;
  FlashMovie(const FlashMovie&) = delete;
  FlashMovie& operator=(const FlashMovie&) = delete;

  // Listeners told of every movie that is destroyed (main thread), so that
  // a holder of a movie it does not own can forget it whoever destroys it.
  using DestroyListener = void (*)(void* context, FlashMovie* movie);
  static void AddDestroyListener(DestroyListener listener, void* context);
  static void RemoveDestroyListener(DestroyListener listener, void* context);

  // The resource name it was loaded by (empty when loaded by handle).
  const Name& GetName() const { return m_name; }
  void SetName(const Name& name) { m_name = name; }
  bool IsDetached() const { return m_detached; }

  s32 layer = 3;
  bool active = false;
  bool activeRequested = false;
  bool takesInput = false;
  bool arrowKeyNavigation = true;
  bool wideScreen = true;
  s32 depth = kDefaultDepth;
  // The file name part of the movie file's path; empty: never added.
  std::string shortName;
  bool addFlag = false;
  // What the movie last asked of a video player (the "flash" script
  // library's runVideo and its neighbours); no player reads it.
  struct VideoRequest {
    std::string name;
    bool start = false;
    bool secondFlag = false;
    s32 parameter = -1;
    s32 second = 0;
    bool stop = false;
    bool paused = false;
  };
  VideoRequest video;
  // The movie's Blob file, held from load until the kit read it.
  s32 fileHandle = -16;
  // The resource's textures: referenced while the movie lives, pinned
  // while it is added.
  Array<RsRef<Texture>> textures{kMEMTAG_Flash};
  bool texturesPinned = false;

  struct KitRecord {
    std::shared_ptr<uikit::MovieDef> definition;
    std::shared_ptr<uikit::MovieView> view;
    uikit::MovieInfo info;
    uikit::Viewport viewport;
    bool advancedOnce = false;
    FlashNavigatorState navigator;
    FlashReplacedImages replacedImages;
    FlashMemberTable members;
    Array<RsRef<Texture>> createdTextures{kMEMTAG_Flash};
  };
  KitRecord kit;
  uikit::MovieView* GetView() const { return kit.view.get(); }

  // Under the lock, when the value changes: stores it and sets the view's
  // background alpha to 0 (transparent) or 1.
  void SetTransparentBackground(bool transparent);
  bool IsTransparentBackground() const { return m_transparentBackground; }
  f32 GetBackgroundAlpha() const;

  // Immediate sets by path (set type 0), elements (set type 1).
  void SetVariableText(const char* path, const char* text);
  void SetVariableWideText(const char* path, const char16_t* text);
  void SetVariableBool(const char* path, bool value);
  void SetVariableNumber(const char* path, f64 value);
  void SetArrayElementBool(const char* path, bool value, s32 index);
  void SetArrayElementNumber(const char* path, f64 value, s32 index);
  void SetArrayElementWideText(const char* path, const char16_t* text, s32 index);

  // The cached handle of a root variable (resolved on first use); the
  // caller holds the Flash lock. Null for a detached movie.
  uikit::MemberHandle* GetMember(const Name& name);
  // Under the lock, the variable itself: kind 2 or 4.
  void SetMemberBool(const Name& name, bool value);
  void SetMemberText(const Name& name, const char* text);
  // Through the member handle: index -1 the variable, 0 or more an element.
  void SetMemberValue(const Name& name, const uikit::Value& value, s32 index);

  // The movie's own queue, applied at its next advance.
  void QueueVariable(const Name& variable, f64 value);
  void QueueVariable(const Name& variable, const char* text);
  void QueueElement(const Name& variable, u32 index, f64 value);
  void QueueElement(const Name& variable, u32 index, const char* text);
  u32 GetQueuedCount() const { return m_queue.MemberCount() + m_queue.ElementCount(); }
  // Applies the own queue (the manager's advance; the lock is held).
  void FlushOwnQueue() { m_queue.Flush(*this); }

  // A frame queue's set (MovieVariableSink).
  void SetQueuedMember(const Name& name, const MovieVariableValue& value, s32 index) override;

  // What the movie holds of a variable that was set (null when never set),
  // or of element `index` of it.
  const FlashValue* GetVariable(const Name& variable) const;
  const FlashValue* GetElement(const Name& variable, u32 index) const;
  // Every set variable, in the order each was first set, one a line:
  // "name = value" or "name[index] = value" (numbers as %g, texts quoted).
  std::string DescribeVariables() const;

  // One step of a detached movie (its own queue applied); a movie with a
  // view is advanced by its manager.
  void Advance(f32 seconds);
  // Seconds the movie was advanced by, in all.
  f32 GetAdvancedSeconds() const { return m_advanced; }
  void NoteAdvanced(f32 seconds) { m_advanced += seconds; }

private:
  struct Entry {
    Name variable;
    s64 index;  // -1 for the variable itself
    FlashValue value;
  };
  void Record(const Name& variable, s64 index, const uikit::Value& value);
  Entry* Find(const Name& variable, s64 index);
  const FlashValue* ReadBack(const Name& variable, s64 index) const;
  void Set(const char* path, const uikit::Value& value, s32 index);

  Name m_name;
  bool m_detached = false;
  bool m_transparentBackground = true;
  f32 m_detachedAlpha = 0.0f;
  f32 m_advanced = 0.0f;
  MovieVariableQueue m_queue;
  // The record, with an index by variable for the sets that repeat.
  mutable std::vector<Entry> m_variables;
  HashTable<Name, u32> m_firstEntry{kMEMTAG_Flash};
};

// The Flash lock: re-entrant, for the whole life of the program.
void EnterFlashLock();
void LeaveFlashLock();
// Whether the calling thread holds the Flash lock (at any depth).
bool IsFlashLockHeldByCaller();
class FlashLockHold {
public:
  FlashLockHold() { EnterFlashLock(); }
  ~FlashLockHold() { LeaveFlashLock(); }
  FlashLockHold(const FlashLockHold&) = delete;
  FlashLockHold& operator=(const FlashLockHold&) = delete;
};

// A kit value of a queued value.
uikit::Value KitValueOf(const MovieVariableValue& value);
