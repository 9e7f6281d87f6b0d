// MovieVariableQueue: the variable sets the game thread queues for one
// interface movie into the frame it is building; the render thread applies
// them right before it advances that movie.
//
// Member sets are keyed by the variable's Name: a later set of the same
// Name replaces the earlier one. Element sets are kept in call order and
// all applied. Values are of the movie kit's kinds (2 boolean, 3 number,
// 4 text, 5 wide text); texts are copies the queue owns (member sets under
// the Flash tag, element sets under the String tag). A narrow text's block
// is kept by the queue when it is applied, replaced or discarded, and
// taken again by a later text that fits, so a steady interface copies its
// texts without asking for memory; the queue frees its blocks when it is
// destroyed. Each entry holds one reference on its Name.
//
// Flush hands every entry to a MovieVariableSink (the movie), member sets
// first, then element sets, and empties the queue; Destroy (or the
// destructor) drops everything unapplied. Storage is kept between uses.
//
// SceneFrame keeps one queue per movie for the frame (made in frame memory
// on first request, destroyed by SceneFrame::Reset).
//
// Threads: written by the game thread while it builds the frame, read by
// the render thread once the frame is handed over; no lock of its own.
// Failures: a text copy that cannot be made queues an empty text.
#pragma once

#include <memory>
#include <vector>

#include "core/text/name.h"
#include "core/types.h"

struct MovieVariableValue {
  enum Kind : s32 { kNull = 1, kBool = 2, kNumber = 3, kText = 4, kWideText = 5 };
  s32 kind = kNull;
  bool boolean = false;
  f64 number = 0.0;
  // Owned by the queue for kinds 4 and 5 (null reads as empty).
  char* text = nullptr;
  char16_t* wideText = nullptr;
};

// Where a queue's sets land: index -1 sets the variable itself, 0 or more
// one element of it as an array.
class MovieVariableSink {
public:
  virtual ~MovieVariableSink() = default;
  virtual void SetQueuedMember(const Name& name, const MovieVariableValue& value, s32 index) = 0;
};

class MovieVariableQueue {
public:
  struct ElementSet {
    Name name;
    s32 index = 0;
    MovieVariableValue value;
  };

  MovieVariableQueue() = default;
  ~MovieVariableQueue();
  MovieVariableQueue(const MovieVariableQueue&) = delete;
  MovieVariableQueue& operator=(const MovieVariableQueue&) = delete;

  // Insert or replace; the queue takes over the value's text copies, which
  // are the queue's own (made by its setters).
  void SetMember(const Name& name, const MovieVariableValue& value);
  void SetMemberBool(const Name& name, bool value);
  void SetMemberNumber(const Name& name, f64 value);
  // Copies the text (null: empty).
  void SetMemberText(const char* text, const Name& name);
  void SetMemberWideText(const char16_t* text, const Name& name);
  // Appends; the queue takes over the entry's text copies.
  void AppendElement(const ElementSet& entry);
  void SetMemberElementNumber(const Name& name, f64 value, s32 index);
  void SetMemberElementText(const char* text, const Name& name, s32 index);

  // Applies every set to the sink (members, then elements in order) and
  // empties the queue.
  void Flush(MovieVariableSink& sink);
  // Drops every set unapplied.
  void Destroy();

  u32 MemberCount() const { return u32(m_members.size()); }
  u32 ElementCount() const { return u32(m_elements.size()); }

private:
  struct MemberSet {
    Name name;
    MovieVariableValue value;
  };
  // A copy of the text, in a spare block when one fits.
  char* CopyText(const char* text, u32 tag);
  // Keeps the value's narrow text block for later copies; frees the rest.
  void Recycle(MovieVariableValue& value);
  std::vector<MemberSet> m_members;
  std::vector<ElementSet> m_elements;
  std::vector<char*> m_spareTexts;
};

// A frame's queues, one per movie (the movie's address is only a key).
// Reset drops every unapplied set; the queues and their storage stay for
// the next frame built into the same record, so a steady interface
// allocates nothing.
class MovieVariableQueueTable {
public:
  // The movie's queue, made on first request in this frame.
  MovieVariableQueue* Get(const void* movie);
  // The movie's queue when one was requested in this frame, else null.
  MovieVariableQueue* Find(const void* movie) const;
  void Reset();
  u32 ActiveCount() const { return m_active; }

private:
  struct Slot {
    const void* movie;
    std::unique_ptr<MovieVariableQueue> queue;
  };
  // The first m_active slots belong to this frame.
  std::vector<Slot> m_slots;
  u32 m_active = 0;
};

// Frees a value's text copies and leaves it null.
void FreeMovieVariableValue(MovieVariableValue& value);
