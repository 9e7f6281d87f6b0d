// DialogSetLibrary: one character's runtime copy of the dialogue sets it
// can speak, as its voice keeps it: a DialogSetState per set name (the
// place in the set, the line last chosen, how often each line may still
// play, when the set may start again, who waits for it to end), the map
// from dialogue types ("DT_Cheer") to set names, and the resources whose
// sets it holds.
//
// Line choice: PickRandomLine draws by weight among the lines that may
// still play (never the line chosen last, unless the set has one line);
// NextSequentialLine walks the lines in order, wrapping or, for a say-all
// sequence, stopping after the last playable line until Reset. A random
// draw takes r, the next 32-bit output of the speaker's world generator,
// and picks the line at (u64)r * W >> 32 of the candidates' total weight W.
//
// Ownership: the library owns its states and their line-state and listener
// arrays (tag "Voice"); a state points into its set's resource, which the
// library keeps locked (pinned and referenced) until it is destroyed. The
// reaction resource is referenced while it is the library's. Listeners are
// the callers'; the library never deletes them. Lifetime: states live
// until the library goes or a set of the same name from another resource
// replaces them; remaining-play counts last as long as their state.
//
// Threads: the thread that steps the worlds, like the voice that owns it.
// Failures: allocation failures give null states; unknown set and type
// names are skipped without a report; a reaction resource that does not
// load leaves the tables as they were.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/types.h"
#include "game/mission/dialog/dialog_set.h"

class DialogSetCompletedListener;
class Random;

// How many more times one line may play in one set state (-1: no limit).
struct DialogLineState {
  const DialogLine* Line = nullptr;
  s32 RemainingPlays = -1;
};

class DialogSetState {
public:
  DialogSetState(const DialogSet* set, const Name& name, s32 resource);
  ~DialogSetState();
  DialogSetState(const DialogSetState&) = delete;
  DialogSetState& operator=(const DialogSetState&) = delete;

  // The line states, one per line in line order, built on the first call
  // (null only when they could not be allocated for a set with lines).
  DialogLineState* GetLines();
  u32 GetLineCount() const;

  // A random line's index, or -1 (no lines, no candidates, all weights 0).
  // `r` is the next 32-bit output of the speaker's world generator. Stores
  // the pick in Last; the caller stores it in Index and spends a play
  // (SpendPlay).
  s32 PickRandomLine(u32 r);
  // The same with r drawn from `generator` (the speaker's world generator).
  s32 PickRandomLine(Random& generator);
  // The next line of a sequential reading, or null (see the file comment).
  DialogLineState* NextSequentialLine();
  // Prepares the set to be started again: clears Done and, for a
  // sequential set, starts over unless it keeps its place (bPreserveIndex
  // with two or more lines).
  void Reset();
  // Decrements the line's remaining plays when above 0.
  void SpendPlay(s32 line);

  void AddCompletedListener(DialogSetCompletedListener* listener);
  // Removes the first equal entry, keeping the order of the rest.
  void RemoveCompletedListener(DialogSetCompletedListener* listener);
  // Tells every listener, in registration order, the set's name; they stay
  // registered. One that leaves (or is removed) during the round is not
  // told afterwards, and the others are neither skipped nor told twice.
  void NotifyCompleted();
  u32 GetListenerCount() const;

  const DialogSet* GetSet() const { return Set; }
  const Name& GetName() const { return SetName; }
  s32 GetResource() const { return Resource; }
  bool IsSequential() const { return Set != nullptr && Set->HasFlag(kDSF_ReadSequentially); }
  bool IsSayAll() const { return Set != nullptr && Set->HasFlag(kDSF_SayAllLinesInSet); }
  SayLinePriority GetPriority() const { return Set != nullptr ? Set->GetLinePriority() : kSLP_ScriptDefault; }

  const DialogSet* Set;
  Name SetName;
  s32 Resource;                         // RsRef handle of the set's resource
  DialogLineState* LineStates = nullptr;
  Array<DialogSetCompletedListener*>* Listeners = nullptr;
  s8 Index = -1;                        // last line of a sequential reading; -1 start over
  s8 Last = -1;                         // last line chosen
  bool Done = false;                    // a sequential reading passed the last line
  f32 NextTime = 0.0f;                  // world seconds before which the set may not start

private:
  s32 HighestPlayableIndex();
};

class DialogSetLibrary {
public:
  DialogSetLibrary();
  ~DialogSetLibrary();
  DialogSetLibrary(const DialogSetLibrary&) = delete;
  DialogSetLibrary& operator=(const DialogSetLibrary&) = delete;

  // Adds the state of `set` (found in the resource `resource`) under
  // `name`. A state of that name from the same resource stays as it is
  // (counts and listeners kept) and the answer is null; one from another
  // resource is replaced (its listeners dropped untold). The resource is
  // locked once, the first time one of its sets comes in.
  DialogSetState* AddSetState(s32 resource, const DialogSet* set, const Name& name);
  DialogSetState* AddSetState(RsRef<DialogSets> resource, const DialogSet* set, const Name& name) {
    return AddSetState(resource.Handle(), set, name);
  }
  DialogSetState* AddSetState(RsRef<DialogReactionSets> resource, const DialogSet* set, const Name& name) {
    return AddSetState(resource.Handle(), set, name);
  }
  // Changes the reaction resource: a new valid one is referenced, asked
  // for and read on the next lookup; an invalid one leaves the tables and
  // marks the library initialised.
  void SetReactions(RsRef<DialogReactionSets> reactions);
  // Reads the reaction resource into the tables (blocking load when it is
  // not resident); lookups call it while the library is not initialised.
  void InitReactions();
  // Reads an already loaded reaction object into the tables (what
  // InitReactions does once it has the object; `resource` is its handle).
  void AddReactions(s32 resource, const DialogReactionSets& reactions);
  // With an empty set name removes the type's entry; otherwise maps the
  // type to the set when the library has a state of that name.
  void MapDialogType(const Name& setName, const Name& typeName);
  // The set mapped to the type, or the empty name.
  Name GetSetForDialogType(const Name& typeName);
  // The state of that set name, or null.
  DialogSetState* Find(const Name& name);
  // Every state may start again at once (a new game's cool-downs).
  void ResetNextTimes();

  RsRef<DialogReactionSets> GetReactions() const { return m_reactions; }
  bool IsInitialised() const { return m_initialised; }
  u32 GetStateCount() const { return m_states.Count(); }
  const Array<s32>& GetPinnedResources() const { return m_pinned; }
  const HashTable<Name, Name>& GetDialogTypes() const { return m_types; }

private:
  void Lookup();

  HashTable<Name, DialogSetState*> m_states;
  HashTable<Name, Name> m_types;
  Array<s32> m_pinned;                  // RsRef handles of DialogSets or DialogReactionSets
  RsRef<DialogReactionSets> m_reactions;
  bool m_initialised = false;
};
