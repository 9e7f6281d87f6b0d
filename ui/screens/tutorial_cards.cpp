/*
 * Shows a tutorial card as a Flash movie and keeps account of what it took from the game: the
 * movie pointer, the pause flag and the HUD flag. Show takes all three; Hide and UnPause give them
 * back through ResumeUnlessMultiplayer and ReleaseHUD, and the cleared flags turn a repeated call
 * into a no-op. The Lua functions at the end reach the manager through the finder installed with
 * SetCurrent.
 */
#include "ui/screens/tutorial_cards.h"

#include <cstdio>
#include <string>

extern "C" {
#include <lua.h>
}

#include "audio/sound_instance.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "object/script/script_binding_table.h"
#include "platform/uikit/uikit.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_resources.h"
#include "ui/hud.h"
#include "ui/screens/tutorial_card_set.h"

namespace {

// Holds a finder and not a manager: it is asked at each use, so no manager pointer is kept here
// beyond that manager's life.
TutorialCardManager* (*g_currentManager)() = nullptr;

// The template name as the movie's wide text (UTF-8 decoded; a broken
// sequence gives U+FFFD).
std::u16string WideText(const char* text) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  while (*bytes != 0) {
    u32 c = *bytes++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && extra == 0) c = 0xFFFD;
    // Keeps the lead byte's payload, 5, 4 or 3 bits for 1, 2 or 3 following bytes. E2 82 AC starts
    // as 2, becomes 0x82 and ends as 0x20AC.
    if (extra > 0) c &= 0x3Fu >> extra;
    for (; extra > 0; --extra) {
      // The byte that breaks the sequence is not consumed but decoded afresh in the next round.
      // The closing zero fails this test too, so a cut-off sequence never reads past the end.
      if ((*bytes & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*bytes++ & 0x3F);
    }
    if (c > 0xFFFF) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

}  // namespace

TutorialCardManager::TutorialCardManager(const TutorialCardHost& host) : m_host(host) {}

// Hide may call the host, so its callbacks and context must outlive the manager.
TutorialCardManager::~TutorialCardManager() { Hide(); }

void TutorialCardManager::ResumeUnlessMultiplayer() {
  // A host without isMultiplayer counts as single player.
  const bool multiplayer = m_host.isMultiplayer != nullptr && m_host.isMultiplayer(m_host.context);
  if (!multiplayer && m_host.resumeGame != nullptr) m_host.resumeGame(m_host.context);
}

void TutorialCardManager::ReleaseHUD() {
  // Only the hold this manager took is given back: a second call, or one
  // with no card up, must not lower a cutscene's hold.
  if (!m_holdsHUD) return;
  m_holdsHUD = false;
  // The debt is already cleared, so it lapses if there is no local HUD any more.
  if (HUD* hud = GetLocalHUD()) hud->LowerHold();
}

bool TutorialCardManager::Show(const Name& name) {
  if (!m_enabled) return false;
  TutorialCard* card = m_host.findCard != nullptr ? m_host.findCard(m_host.context, name) : nullptr;
  if (card == nullptr) return false;
  // Comes after the look-up, so an unknown name leaves the current card up. A movie that fails to
  // load below has already cost the old card, and the game runs on without one.
  Hide();

  FlashMovieManager* movies = FlashMovieManager::Get();
  if (movies == nullptr) return false;
  // Both the %s below and WideText need a real string, so a missing text becomes an empty one.
  const char* templateName = card->TutorialCardTemplate.Text() != nullptr ? card->TutorialCardTemplate.Text() : "";
  char movieName[512];
  std::snprintf(movieName, sizeof movieName, "UI/Flash/TC_%s/TC_%s", templateName, templateName);
  const RsRef<DUIMovie> resource = GetDUIMovieRef(movieName);
  FlashMovie* movie = movies->LoadMovie(resource, 3, true);
  if (movie != nullptr) movie = movies->AddMovie(movie, resource, 0, 65278, false);
  if (movie == nullptr) return false;
  m_cardMovie = movie;
  movie->layer = 1;
  movie->takesInput = true;
  movie->arrowKeyNavigation = true;
  movie->SetTransparentBackground(true);

  const std::u16string wide = WideText(templateName);
  movie->SetVariableWideText("_global.template", wide.c_str());
  movie->SetMemberText(Name::Intern("cardname"), LineCode::GetText(card->NameLineCode));
  {
    // The lock covers the use of the member handle and ends with this block, before the cue and
    // the pause. A movie without "info" still shows, only without its lines.
    FlashLockHold lock;
    if (uikit::MemberHandle* info = movie->GetMember(Name::Intern("info")))
      for (u32 i = 0; i < card->InfoLineCodes.Count(); ++i)
        info->SetText(LineCode::GetText(card->InfoLineCodes[i]), int(i));
  }

  PoolHandle sound;
  PlaySoundEvent(card->CardSoundCue, sound, -1, false, -1);

  if (m_host.pauseGame != nullptr) m_host.pauseGame(m_host.context);
  // Set even when the host has no pauseGame, because Hide releases the HUD only while this flag is
  // set.
  m_pausedGame = true;
  if (HUD* hud = GetLocalHUD()) {
    hud->RaiseHold();
    m_holdsHUD = true;
  }
  return true;
}

void TutorialCardManager::Hide() {
  if (m_cardMovie != nullptr) {
    // After UnPause only this part has work left, since the pause flag is already clear.
    if (FlashMovieManager* movies = FlashMovieManager::Get()) movies->RemoveMovie(&m_cardMovie, false);
    m_cardMovie = nullptr;
  }
  if (m_pausedGame) {
    ResumeUnlessMultiplayer();
    ReleaseHUD();
  }
  m_pausedGame = false;
}

void TutorialCardManager::UnPause() {
  // The movie stays up; clearing the flag below keeps a later Hide from resuming a second time.
  if (m_cardMovie != nullptr && m_pausedGame) ResumeUnlessMultiplayer();
  ReleaseHUD();
  m_pausedGame = false;
}

void TutorialCardManager::SetCurrent(TutorialCardManager* (*find)()) { g_currentManager = find; }

TutorialCardManager* TutorialCardManager::GetCurrent() {
  return g_currentManager != nullptr ? g_currentManager() : nullptr;
}

namespace {

int Game_ShowTutorialCard(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  TutorialCardManager* manager = TutorialCardManager::GetCurrent();
  if (manager == nullptr) return 0;
  // The type is tested first because lua_tostring would also accept a number and convert it on the
  // stack.
  const char* name = lua_type(state, 1) == LUA_TSTRING ? lua_tostring(state, 1) : "";
  manager->Show(Name::Intern(name));
  return 0;
}

int Game_HideTutorialCard(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (TutorialCardManager* manager = TutorialCardManager::GetCurrent()) manager->Hide();
  return 0;
}

int Game_TutorialCardUnPause(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (TutorialCardManager* manager = TutorialCardManager::GetCurrent()) manager->UnPause();
  return 0;
}

int Game_EnableTutorialCards(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (TutorialCardManager* manager = TutorialCardManager::GetCurrent())
    manager->SetEnabled(lua_toboolean(state, 1) != 0);
  return 0;
}

}  // namespace

void RegisterTutorialCardScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_gameScriptBindings.Append("ShowTutorialCard", &Game_ShowTutorialCard);
  g_gameScriptBindings.Append("HideTutorialCard", &Game_HideTutorialCard);
  g_gameScriptBindings.Append("TutorialCardUnPause", &Game_TutorialCardUnPause);
  g_gameScriptBindings.Append("EnableTutorialCards", &Game_EnableTutorialCards);
}
