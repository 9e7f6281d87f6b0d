// Voices: every line a character's voice starts while the worlds step is
// printed once, as "voice: <speaker> says <line code> "<text>"" (the
// speaker's entity name, "?" without one; the text of the current string
// table, empty without one), so that a run shows who spoke and when: the
// villagers' chatter, the talks and the monsters' growls.
#include <cstdio>
#include <vector>

#include "core/text/line_code.h"
#include "game/mission/voice/voice_line.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/entity/entity.h"
#include "ui/localisation/line_database.h"

namespace {

class VoiceTourStep : public TourStep {
public:
  const char* GetName() const override { return "voices"; }

  void OnFrame(TourContext& context) override {
    const Array<VoiceLine*>& lines = ActiveVoiceLines();
    m_now.clear();
    for (u32 i = 0; i < lines.Count(); ++i) {
      VoiceLine* line = lines[i];
      if (line == nullptr) continue;
      const Seen seen{line, line->line.Index};
      m_now.push_back(seen);
      if (WasSeen(seen)) continue;
      Entity* speaker = line->speaker.Get();
      const char* code = LineCode::GetName(line->line);
      const LineDatabase* database = LineDatabase::Get();
      const LineCodeData* entry = database != nullptr ? database->FindLine(line->line) : nullptr;
      const char* text = entry != nullptr ? entry->GetText() : nullptr;
      std::fprintf(context.out, "voice: %s says %s \"%s\"\n", speaker != nullptr ? speaker->GetName().Text() : "?",
                   code != nullptr && code[0] != '\0' ? code : "(no line)", text != nullptr ? text : "");
    }
    m_seen.swap(m_now);
  }

private:
  // A record is known by its address and its line: a record freed and
  // another made at the same place for another line is a new line.
  struct Seen {
    const VoiceLine* record;
    s32 line;
  };
  bool WasSeen(const Seen& seen) const {
    for (const Seen& old : m_seen)
      if (old.record == seen.record && old.line == seen.line) return true;
    return false;
  }

  std::vector<Seen> m_seen;
  std::vector<Seen> m_now;
};

}  // namespace

TourStep* MakeVoiceTourStep() { return new VoiceTourStep; }
