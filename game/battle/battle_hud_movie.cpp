/*
 * Keeps one pointer to the battle's movie and checks it against the movie manager before use,
 * because the manager owns the movie and can drop it. Loading reuses a movie the manager still
 * holds, otherwise makes a new one, then requests it active and points the local player's HUD at
 * it. Unloading clears the HUD's pointer and the one kept here before the manager removes the
 * movie.
 */
#include "game/battle/battle_hud_movie.h"

#include "core/text/name.h"
#include "game/player/co_controller_player.h"
#include "game/session/wisp_rules.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/lv_hud.h"

namespace battle_hud_movie_detail {

constexpr const char* kMovie = "UI/Flash/BattleHUD/BattleHUD";
constexpr const char* kMovieDLC = "UI/Flash/BattleHUD_DLC/BattleHUD_DLC";

FlashMovie* g_movie = nullptr;

// Whether the manager still holds the movie the battle made (by its two
// possible names: a movie its manager took along is not read again).
bool ManagerHolds(FlashMovieManager* movies, FlashMovie* movie) {
  if (movies == nullptr || movie == nullptr) return false;
  return movies->FindMovie(Name::Intern(kMovie)) == movie || movies->FindMovie(Name::Intern(kMovieDLC)) == movie;
}

}  // namespace battle_hud_movie_detail

FlashMovie* GetBattleHUDMovie() {
  using namespace battle_hud_movie_detail;
  return ManagerHolds(FlashMovieManager::Get(), g_movie) ? g_movie : nullptr;
}

FlashMovie* LoadBattleHUDMovie() {
  using namespace battle_hud_movie_detail;
  FlashMovieManager* movies = FlashMovieManager::Get();
  LVHUD* hud = GetLocalPlayerHUD();
  if (movies == nullptr || hud == nullptr) return nullptr;
  if (!ManagerHolds(movies, g_movie)) {
    g_movie = nullptr;
    WispRules* rules = GetCurrentWispRules();
    FlashMovie* movie = movies->LoadMovie(rules != nullptr && rules->IsDLCGame ? kMovieDLC : kMovie, 3, 1);
    if (movie == nullptr) return nullptr;
    // Over the whole target, all of the movie shown.
    movie = movies->AddMovie(movie, 2);
    if (movie == nullptr) return nullptr;
    movie->SetTransparentBackground(true);
    // Stored once both manager calls have succeeded, so after a failure g_movie is still null and
    // the next call starts afresh.
    g_movie = movie;
  }
  g_movie->activeRequested = true;
  hud->battleMovie = g_movie;
  return g_movie;
}

void UnloadBattleHUDMovie() {
  using namespace battle_hud_movie_detail;
  // The copy outlives the reset of g_movie, since the HUD comparison and the removal below still
  // need the address.
  FlashMovie* movie = g_movie;
  g_movie = nullptr;
  if (LVHUD* hud = GetLocalPlayerHUD())
    if (hud->battleMovie == movie) hud->battleMovie = nullptr;
  FlashMovieManager* movies = FlashMovieManager::Get();
  if (!ManagerHolds(movies, movie)) return;
  movie->activeRequested = false;
  movies->RemoveMovie(&movie, true);
}
