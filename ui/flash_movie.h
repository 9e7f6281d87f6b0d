// FlashMovie: one movie of the user interface: its layer, whether it is
// visible, the variables the game sets on it and the queue of variable sets
// that it takes on its next advance.
//
// There is no Flash UI kit yet: a movie keeps its variables (plain ones and
// elements of array variables, each a boolean, a number or a text) so that
// callers and tests can read back what it would show. Direct sets happen
// at once under the Flash lock; queued sets wait for the movie's next
// advance (FlashMovieManager::AdvanceMovie) and are applied in the order
// they were queued.
//
// Ownership: the caller of FlashMovieManager::LoadMovie until the movie is
// added to the manager, which then owns it. Threads: any thread may set
// variables (they take the Flash lock); advancing is the main thread's.
// Failures: none; the empty name sets nothing.
#pragma once

#include <string>
#include <vector>

#include "core/text/name.h"
#include "core/types.h"

struct FlashValue {
  enum Kind : u8 { kNone = 0, kBool, kNumber, kText };
  Kind kind = kNone;
  bool boolean = false;
  f64 number = 0.0;
  std::string text;
};

class FlashMovie {
public:
  explicit FlashMovie(const Name& name);
  ~FlashMovie();
  FlashMovie(const FlashMovie&) = delete;
  FlashMovie& operator=(const FlashMovie&) = delete;

  // Listeners told of every movie that is destroyed (main thread), so that
  // a holder of a movie it does not own can forget it whoever destroys it.
  using DestroyListener = void (*)(void* context, FlashMovie* movie);
  static void AddDestroyListener(DestroyListener listener, void* context);
  static void RemoveDestroyListener(DestroyListener listener, void* context);

  const Name& GetName() const { return m_name; }

  // The movie's layer (0 or 1) and whether it is drawn.
  s32 layer = 0;
  bool visible = true;

  // Sets a variable at once, under the Flash lock.
  void SetVariable(const Name& variable, bool value);
  void SetVariable(const Name& variable, f64 value);
  void SetVariable(const Name& variable, const char* text);
  // Makes the movie's background see-through.
  void SetBackgroundAlphaZero();
  f32 GetBackgroundAlpha() const { return m_backgroundAlpha; }

  // The variable queue: applied on the movie's next advance.
  void QueueVariable(const Name& variable, f64 value);
  void QueueVariable(const Name& variable, const char* text);
  void QueueElement(const Name& variable, u32 index, f64 value);
  void QueueElement(const Name& variable, u32 index, const char* text);
  u32 GetQueuedCount() const { return u32(m_queue.size()); }

  // The value of a plain variable, or of element `index` of an array
  // variable; null when never set.
  const FlashValue* GetVariable(const Name& variable) const;
  const FlashValue* GetElement(const Name& variable, u32 index) const;

  // Every stored variable, in the order each was first set, one a line:
  // "name = value" or "name[index] = value" (numbers as %g, texts quoted).
  std::string DescribeVariables() const;

  // One step of the movie: the queued sets are applied, in order.
  void Advance(f32 seconds);
  f32 GetAdvancedSeconds() const { return m_advanced; }

private:
  struct Entry {
    Name variable;
    s64 index;  // -1 for a plain variable
    FlashValue value;
  };
  void Store(const Name& variable, s64 index, const FlashValue& value);
  const FlashValue* Find(const Name& variable, s64 index) const;

  Name m_name;
  std::vector<Entry> m_variables;
  std::vector<Entry> m_queue;
  f32 m_backgroundAlpha = 1.0f;
  f32 m_advanced = 0.0f;
};
