// One character's set library: how lines are chosen (as one table of
// sets and calls), which state survives re-adding a set, the completion
// listeners, and the dialogue types read from a reaction resource.
#include "game/mission/dialog/dialog_set_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/wave_cache.h"
#include "tests/audio/test_audio.h"
#include "game/mission/completion_listeners.h"
#include "ui/localisation/line_database.h"

namespace {

// The two fields of a line that steer the choice; everything else keeps its default. A maxPlays of
// -1 means no limit, 0 means the line is never said, and n > 0 allows n plays.
struct DialogLineShape {
  u8 weight;
  s8 maxPlays;
};

// The flags replace the default word, so the preserve-index bit, which a new DialogSet has, is off
// unless the caller passes it.
DialogSet MakeDialogSet(std::initializer_list<DialogLineShape> lines, u16 flags) {
  DialogSet set;
  set.Flags = flags;
  for (const DialogLineShape& shape : lines) {
    DialogLine line;
    line.Weight = shape.weight;
    line.MaxPlays = shape.maxPlays;
    set.Lines.PushBack(line);
  }
  return set;
}

// One call on a state: 'R' a random pick with r (the caller then stores
// the index and spends a play, as playback does), 'S' the next sequential
// line, 'X' Reset, 'D' whether the reading is done.
struct ChoiceStep {
  char op;
  // The raw 32-bit random number for 'R'; the other steps ignore it.
  u32 r;
  // For 'R' and 'S' the index of the line or -1 for none, for 'D' 1 or 0, and for 'X' 0, since
  // Reset gives nothing to compare.
  s32 expect;
};

s32 RunChoiceStep(DialogSetState& state, const ChoiceStep& step) {
  switch (step.op) {
    case 'R': {
      // PickRandomLine only chooses. The index and the play have to be recorded here, or the next
      // pick could repeat the line and limits would never run out.
      const s32 pick = state.PickRandomLine(step.r);
      if (pick >= 0) {
        // The cast loses nothing, because the sets in these tests have at most four lines.
        state.Index = s8(pick);
        state.SpendPlay(pick);
      }
      return pick;
    }
    case 'S': {
      // Nothing is recorded here, unlike for 'R': NextSequentialLine moves the index and spends
      // the play by itself.
      DialogLineState* line = state.NextSequentialLine();
      // The state keeps its lines in one array, so the distance from its start is the line's
      // index.
      return line != nullptr ? s32(line - state.GetLines()) : -1;
    }
    case 'X':
      state.Reset();
      return 0;
    case 'D':
      return state.Done ? 1 : 0;
  }
  // No case expects this value, so a mistyped step letter fails the test.
  return -99;
}

constexpr u16 kChoiceSeq = kDSF_ReadSequentially;
constexpr u16 kChoiceAll = kDSF_SayAllLinesInSet;
constexpr u16 kChoiceKeep = kDSF_PreserveIndex;
// The largest random number picks the last candidate: with a total weight of 8, (0xFFFFFFFF * 8)
// >> 32 is 7, the highest share.
constexpr u32 kChoiceTop = 0xFFFFFFFFu;

// Writes "tag:set" into a log that several recorders share, so one vector shows who was told and
// in which order.
class SetCompletionRecorder : public DialogSetCompletedListener {
public:
  SetCompletionRecorder(std::vector<std::string>& log, const char* tag) : m_log(log), m_tag(tag) {}
  void OnDialogSetCompleted(const Name& setName) override { m_log.push_back(m_tag + ":" + setName.Text()); }

private:
  // Held by reference: the log must outlive the recorder.
  std::vector<std::string>& m_log;
  std::string m_tag;
};

// Makes a handle from a bare row number. The tests use it only to tell one resource from another,
// so nothing is loaded behind it.
s32 SetsHandle(u32 row) { return RsRef<DialogSets>::FromRow(row).Handle(); }

}  // namespace

// Random reading leaves out the line said last, unless the set has only one line. That is why
// {weight 1} can repeat, while {0, 1, 0} gives its one usable line and then -1: it counts as three
// lines, although two can never be picked.
TEST(DialogLineChoice, RandomAndSequentialReadingFollowWeightsOrderAndPlayLimits) {
  struct Case {
    const char* what;
    // Held by value: the state below keeps a pointer to this set and to its lines, so it must stay
    // in place while the steps run.
    DialogSet set;
    // Done turns true with the call that hands out the last line, not with the one after it. In
    // the say-all case with limits {-1, 0, -1, 0} the calls give 0, 2, then -1 until Reset,
    // because the unplayable lines are passed over.
    std::vector<ChoiceStep> steps;
  };
  const Case cases[] = {
      {"a one-line random set with MaxPlays 1 plays once",
       MakeDialogSet({{1, 1}}, kChoiceKeep),
       {{'R', 0, 0}, {'R', 0, -1}, {'R', kChoiceTop, -1}}},
      {"a one-line random set without a limit repeats its line",
       MakeDialogSet({{1, -1}}, kChoiceKeep),
       {{'R', 0, 0}, {'R', kChoiceTop, 0}}},
      {"a two-line random set never says a line twice in a row",
       MakeDialogSet({{1, -1}, {1, -1}}, kChoiceKeep),
       {{'R', 0, 0}, {'R', 0, 1}, {'R', kChoiceTop, 0}, {'R', kChoiceTop, 1}}},
      {"the pick is (u64)r * W >> 32 over the candidates in line order",
       MakeDialogSet({{1, -1}, {3, -1}, {4, -1}}, kChoiceKeep),
       {{'R', 0x1FFFFFFFu, 0}, {'R', 0x1FFFFFFFu, 1}, {'R', 0x80000000u, 2}, {'R', 0x40000000u, 1}}},
      {"weight-0 lines are never picked",
       MakeDialogSet({{0, -1}, {1, -1}, {0, -1}}, kChoiceKeep),
       {{'R', 0, 1}, {'R', kChoiceTop, -1}}},
      {"all weights 0 give -1", MakeDialogSet({{0, -1}, {0, -1}}, kChoiceKeep), {{'R', 0, -1}}},
      {"a random set skips exhausted and never-lines",
       MakeDialogSet({{1, 0}, {1, 1}, {1, -1}}, kChoiceKeep),
       {{'R', 0, 1}, {'R', 0, 2}, {'R', 0, -1}}},
      {"an empty set gives nothing", MakeDialogSet({}, kChoiceKeep), {{'R', 0, -1}, {'S', 0, -1}}},
      {"sequential without say-all gives the next line per call and wraps",
       MakeDialogSet({{1, -1}, {1, -1}, {1, -1}}, kChoiceSeq | kChoiceKeep),
       {{'S', 0, 0}, {'S', 0, 1}, {'S', 0, 2}, {'D', 0, 1}, {'S', 0, 0}}},
      {"bPreserveIndex continues where the last start stopped",
       MakeDialogSet({{1, -1}, {1, -1}, {1, -1}}, kChoiceSeq | kChoiceKeep),
       {{'S', 0, 0}, {'X', 0, 0}, {'S', 0, 1}, {'X', 0, 0}, {'S', 0, 2}}},
      {"without bPreserveIndex every start begins at the first line",
       MakeDialogSet({{1, -1}, {1, -1}, {1, -1}}, kChoiceSeq),
       {{'S', 0, 0}, {'X', 0, 0}, {'S', 0, 0}, {'S', 0, 1}, {'X', 0, 0}, {'S', 0, 0}}},
      {"a one-line set starts over even with bPreserveIndex",
       MakeDialogSet({{1, -1}}, kChoiceSeq | kChoiceKeep),
       {{'S', 0, 0}, {'X', 0, 0}, {'S', 0, 0}}},
      {"say-all gives every playable line, then null, and starts over after Reset",
       MakeDialogSet({{1, -1}, {1, 0}, {1, -1}, {1, 0}}, kChoiceSeq | kChoiceAll),
       {{'S', 0, 0}, {'S', 0, 2}, {'S', 0, -1}, {'S', 0, -1}, {'X', 0, 0}, {'S', 0, 0}, {'S', 0, 2}}},
      {"say-all through the last line is done and the next call starts over",
       MakeDialogSet({{1, -1}, {1, -1}}, kChoiceSeq | kChoiceAll),
       {{'S', 0, 0}, {'D', 0, 0}, {'S', 0, 1}, {'D', 0, 1}, {'X', 0, 0}, {'D', 0, 0}, {'S', 0, 0}}},
      {"sequential reading skips MaxPlays 0 and stops when all are spent",
       MakeDialogSet({{1, 0}, {1, 1}, {1, 1}}, kChoiceSeq | kChoiceKeep),
       {{'S', 0, 1}, {'S', 0, 2}, {'S', 0, -1}, {'S', 0, -1}}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh state, so no index or spent play carries over from the case before.
    DialogSetState state(&c.set, Name::Intern("Set"), SetsHandle(1));
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(RunChoiceStep(state, c.steps[i]), c.steps[i].expect) << c.what << ", step " << i + 1 << " '" << c.steps[i].op
                                                           << "'";
  }
}

TEST(DialogLineChoice, RemainingPlaysStartFromMaxPlaysSignExtended) {
  const DialogSet set = MakeDialogSet({{1, -1}, {1, 0}, {1, 5}}, kChoiceKeep);
  DialogSetState state(&set, Name::Intern("Set"), SetsHandle(1));
  DialogLineState* lines = state.GetLines();
  ASSERT_NE(lines, nullptr);
  // The limit is a signed byte. Read as unsigned, -1 would become 255 plays and not "no limit".
  EXPECT_EQ(lines[0].RemainingPlays, -1);
  EXPECT_EQ(lines[1].RemainingPlays, 0);
  EXPECT_EQ(lines[2].RemainingPlays, 5);
  // A state line points into the set and does not copy it, so the set has to outlive its states.
  EXPECT_EQ(lines[2].Line, &set.Lines[2]);
  EXPECT_EQ(state.GetLines(), lines);  // built once
}

TEST(DialogSetLibrary, ReAddingFromTheSameResourceKeepsTheStateAndAnotherReplacesIt) {
  const DialogSet set = MakeDialogSet({{1, 1}, {1, 1}}, kChoiceSeq | kChoiceKeep);
  DialogSetLibrary library;
  SCOPED_TRACE("no reaction resource: lookups need no load");
  library.SetReactions(RsRef<DialogReactionSets>());
  const Name name = Name::Intern("Greeting");
  DialogSetState* first = library.AddSetState(SetsHandle(7), &set, name);
  ASSERT_NE(first, nullptr);
  // -1 stands before the first line, so the first sequential step lands on index 0.
  EXPECT_EQ(first->Index, -1);
  EXPECT_EQ(first->Last, -1);
  EXPECT_FALSE(first->Done);
  EXPECT_EQ(first->NextTime, 0.0f);
  ASSERT_NE(first->NextSequentialLine(), nullptr);

  std::vector<std::string> told;
  SetCompletionRecorder listener(told, "a");
  first->AddCompletedListener(&listener);

  // Null here means that the set is already held from this resource, not that adding failed; the
  // existing state is reached through Find.
  EXPECT_EQ(library.AddSetState(SetsHandle(7), &set, name), nullptr);
  EXPECT_EQ(library.Find(name), first);
  EXPECT_EQ(first->GetLines()[0].RemainingPlays, 0);  // the count survived

  // The set pointer is the same as before; only the handle differs. What decides between keeping
  // and replacing is therefore the resource, not the address of the set.
  DialogSetState* replaced = library.AddSetState(SetsHandle(9), &set, name);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(library.Find(name), replaced);
  // The new state starts again from MaxPlays, so the play spent above is forgotten.
  EXPECT_EQ(replaced->GetLines()[0].RemainingPlays, 1);
  EXPECT_TRUE(told.empty());  // the old state's listeners were dropped untold
  // Resource 7 stays pinned although its only state was replaced, so 7 and 9 make two.
  EXPECT_EQ(library.GetPinnedResources().Count(), 2u);
  library.AddSetState(SetsHandle(9), &set, Name::Intern("Other"));
  EXPECT_EQ(library.GetPinnedResources().Count(), 2u);  // each resource once
  EXPECT_EQ(library.Find(Name::Intern("Missing")), nullptr);
}

TEST(DialogSetLibrary, ListenersAreToldInOrderStayRegisteredAndLeaveInOrder) {
  const DialogSet set = MakeDialogSet({{1, -1}}, kChoiceKeep);
  DialogSetState state(&set, Name::Intern("Intro"), SetsHandle(1));
  std::vector<std::string> told;
  SetCompletionRecorder a(told, "a"), b(told, "b"), c(told, "c");
  state.NotifyCompleted();  // nobody yet
  state.AddCompletedListener(&a);
  state.AddCompletedListener(&b);
  state.AddCompletedListener(&c);
  state.NotifyCompleted();
  state.RemoveCompletedListener(&a);
  state.NotifyCompleted();
  // The first round tells all three in the order they were added. After "a" has left, the second
  // round gives "b" and "c" in the same order, and being told removes nobody.
  EXPECT_EQ(told, (std::vector<std::string>{"a:Intro", "b:Intro", "c:Intro", "b:Intro", "c:Intro"}));
  EXPECT_EQ(state.GetListenerCount(), 2u);
}

namespace {
// Leaves the set's listeners when told, taking a second listener with it.
class LeavingSetListener : public DialogSetCompletedListener {
public:
  // alsoRemove may be null, in which case the listener takes only itself out.
  LeavingSetListener(DialogSetState& state, std::vector<std::string>& log, DialogSetCompletedListener* alsoRemove)
      : m_state(state), m_log(log), m_alsoRemove(alsoRemove) {}
  void OnDialogSetCompleted(const Name& setName) override {
    m_log.push_back(std::string("leaving:") + setName.Text());
    // This changes the listener list while NotifyCompleted is still going through it, which is the
    // situation the test below is about.
    m_state.RemoveCompletedListener(this);
    if (m_alsoRemove != nullptr) m_state.RemoveCompletedListener(m_alsoRemove);
  }

private:
  DialogSetState& m_state;
  std::vector<std::string>& m_log;
  DialogSetCompletedListener* m_alsoRemove;
};
}  // namespace

TEST(DialogSetLibrary, ListenersThatLeaveWhenToldNeitherSkipNorCallTheOnesAfterThem) {
  const DialogSet set = MakeDialogSet({{1, -1}}, kChoiceKeep);
  DialogSetState state(&set, Name::Intern("Intro"), SetsHandle(1));
  std::vector<std::string> told;
  SetCompletionRecorder gone(told, "gone"), kept(told, "kept");
  // "gone" is the listener that "leaving" takes with it, so it must be built first and stand
  // behind it in the list.
  LeavingSetListener leaving(state, told, &gone);
  state.AddCompletedListener(&leaving);
  state.AddCompletedListener(&gone);
  state.AddCompletedListener(&kept);
  state.NotifyCompleted();
  // Two entries vanish during the first call, and "kept" moves from place 2 to place 0. A plain
  // loop that went on with index 1 would miss it, and one over a stale copy would still call
  // "gone".
  EXPECT_EQ(told, (std::vector<std::string>{"leaving:Intro", "kept:Intro"}));
  EXPECT_EQ(state.GetListenerCount(), 1u);
}

TEST(DialogSetLibrary, ReactionsMapTypesToTheirSetsAndMarkPreloadLines) {
  DialogReactionSets reactions;
  reactions.Sets.Set(Name::Intern("Cheer"), MakeDialogSet({{1, -1}}, kChoiceKeep));
  reactions.Sets.Set(Name::Intern("Bash"), MakeDialogSet({{1, -1}}, kChoiceKeep));
  reactions.DialogSetTypesByName.Set(Name::Intern("DT_Cheer"), Name::Intern("Cheer"));
  reactions.DialogSetTypesByName.Set(Name::Intern("DT_PailBash"), Name::Intern("Bash"));
  // This type names a set that the resource does not hold, so it must not end up as a mapping to
  // nothing.
  reactions.DialogSetTypesByName.Set(Name::Intern("DT_Lured"), Name::Intern("NotThere"));
  const LineCode known = LineCode::Intern("TEST_REACT_KNOWN");
  const LineCode unknown = LineCode::Intern("TEST_REACT_UNKNOWN");
  reactions.PreloadToLRUCache.PushBack(known);
  reactions.PreloadToLRUCache.PushBack(unknown);
  // The line plays with its voice cue, whose waves the early requests
  // bring into the running cache.
  std::vector<s32> cached;
  DialogSetLibrary library;
  // An empty reference tells the library that there is nothing to load, so the lookups below see
  // only what AddReactions puts in.
  library.SetReactions(RsRef<DialogReactionSets>());
  {
    // The wave cache belongs to this audio object, so the cached lines have to be collected before
    // the scope ends.
    TestAudio audio({{"VO/React", 1.0f, false, false, -1.0f, "Voice"}});
    LoadHandMadeVoiceWave(known, 1.0f);
    SoundCue cue;
    cue.Name = Name::Intern("VO/React");
    LineCodeData entry;
    entry.SetSoundCue(cue);
    // Only the known line gets an entry; the preload list names both.
    LineDatabase::Get()->Set(known, entry);
    library.AddReactions(SetsHandle(4), reactions);
    for (LineCode line : {known, unknown})
      if (FindCachedWave(line.Index) != nullptr) cached.push_back(line.Index);
  }

  EXPECT_EQ(library.GetSetForDialogType(Name::Intern("DT_Cheer")), Name::Intern("Cheer"));
  EXPECT_EQ(library.GetSetForDialogType(Name::Intern("DT_PailBash")), Name::Intern("Bash"));
  EXPECT_TRUE(library.GetSetForDialogType(Name::Intern("DT_Lured")).IsEmpty());  // no such set: skipped
  EXPECT_NE(library.Find(Name::Intern("Cheer")), nullptr);
  EXPECT_EQ(library.GetStateCount(), 2u);
  // The mark is set on the database entry itself, where the code that plays the line can see it.
  EXPECT_TRUE(LineDatabase::Get()->FindLine(known)->LoadIntoMemory);
  // The preload skips a code without an entry and does not create one for it.
  EXPECT_EQ(LineDatabase::Get()->FindLine(unknown), nullptr);
  EXPECT_EQ(cached, std::vector<s32>{known.Index});

  // Scripts remap a type to a set the library has, or remove the mapping.
  library.MapDialogType(Name::Intern("Bash"), Name::Intern("DT_Cheer"));
  EXPECT_EQ(library.GetSetForDialogType(Name::Intern("DT_Cheer")), Name::Intern("Bash"));
  // The set comes first and the type second. A set that the library does not hold changes nothing,
  // so the mapping to "Bash" stays.
  library.MapDialogType(Name::Intern("Unknown"), Name::Intern("DT_Cheer"));
  EXPECT_EQ(library.GetSetForDialogType(Name::Intern("DT_Cheer")), Name::Intern("Bash"));
  // An empty set name, unlike an unknown one, removes the mapping. This is what the script
  // function relies on for nil.
  library.MapDialogType(Name(), Name::Intern("DT_Cheer"));
  EXPECT_TRUE(library.GetSetForDialogType(Name::Intern("DT_Cheer")).IsEmpty());
  // These tests have no fixture to clean up after them, so the shared database is cleared by hand.
  LineDatabase::Get()->Clear();
}
