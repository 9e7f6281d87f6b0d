// Localisation: once the resources are ready, one line of the log says what
// the start-up chose: the base story, the languages it offers, the
// languages applied and how many lines there are.
#include "core/log/log.h"
#include "core/text/language.h"
#include "core/text/string.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "ui/localisation/line_database.h"

namespace {

class LocalisationTourStep : public TourStep {
public:
  const char* GetName() const override { return "localisation"; }

  void OnResourcesReady(TourContext& context) override {
    const LineDatabase* lines = LineDatabase::Get();
    if (lines == nullptr) return;
    const char* story = context.app.GetSettings().doLeet ? "StringTable/Lanternvale_Leet" : "StringTable/Lanternvale";
    String offered;
    for (u32 language : lines->GetLanguages()) {
      offered.AppendText(" ");
      offered.AppendText(LanguageName(language));
    }
    const char* offers = offered.Length() != 0 ? offered.CStr() : " nothing";
    const u32 text = lines->GetTextLanguage();
    const u32 voice = lines->GetVoiceLanguage();
    if (text == voice)
      Log::Print(kLOGCHAN_2, kLOG_Info, "localisation: %s offers%s; text and voice %s; %u lines", story, offers,
                 LanguageName(text), lines->GetLineCount());
    else
      Log::Print(kLOGCHAN_2, kLOG_Info, "localisation: %s offers%s; text %s, voice %s; %u lines", story, offers,
                 LanguageName(text), LanguageName(voice), lines->GetLineCount());
  }
};

}  // namespace

TourStep* MakeLocalisationTourStep() { return new LocalisationTourStep; }
