/*
 * Carries out the cutscene commands that touch the screen and interface: videos, the HUD, tutorial
 * cards and Flash movies. OwnAttributes describes a command's settings to reflection by member
 * offset, and Start then acts on them in one go. What Start leaves in place, a HUD hide or a
 * movie, is recorded in the command and undone by its destructor, so the effect lasts as long as
 * the command object. Copy constructors therefore copy settings but not that record. Cards and
 * videos leave nothing to undo; they ask the cutscene manager to rest the buttons for a while.
 */
#include "cutscene/cutscene_interface_commands.h"

#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "ui/flash/flash_resources.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"

namespace {

void HoldCutsceneButtons() {
  if (CutsceneManager* manager = CutsceneManager::Get()) manager->HoldInput(kCutsceneInterfaceInputHold);
}

// The movie manager's sort order of a movie over the cutscene, and the
// pass the interface advances every frame.
constexpr u32 kOverlayOrder = 0x8000;
constexpr s32 kOverlayUpdatePass = 1;

}  // namespace

// ---- CcPlayVideo --------------------------------------------------------------------------------

void CcPlayVideo::OwnAttributes(Array<Attribute*>& list) {
  using C = CcPlayVideo;
  // Where the type string has a third part, as in Boolean:bool:true, it repeats the member's
  // initializer in the header; change the two together.
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, VideoFile), "VideoFile"),
                           "VideoFilename:Name", "Name of the video file to play.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowPause), "AllowPause"),
                           "Boolean:bool:true", "If true, allow user input to pause video playback");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowCancel), "AllowCancel"),
                           "Boolean:bool:true", "If true, allow user input to cancel video playback");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, SkipCutscenesOnCancel), "SkipCutscenesOnCancel"),
      "Boolean:bool:false",
      "If true, and the user cancels video playback, all eligable cutscenes will also be skipped");
}

// A new attribute has to be added to this list too, or a copy would silently take the header's
// default instead of the source's value.
CcPlayVideo::CcPlayVideo(const CcPlayVideo& other)
    : CutsceneCommandClass(other),
      VideoFile(other.VideoFile),
      AllowPause(other.AllowPause),
      AllowCancel(other.AllowCancel),
      SkipCutscenesOnCancel(other.SkipCutscenesOnCancel) {}

void CcPlayVideo::Start() {
  // No video is decoded: only the buttons rest, as they would while it
  // played.
  if (!VideoFile.IsEmpty() && !SkipCutscenesOnCancel) HoldCutsceneButtons();
}

// ---- CcToggleHUD --------------------------------------------------------------------------------

void CcToggleHUD::OwnAttributes(Array<Attribute*>& list) {
  using C = CcToggleHUD;
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, ShowHUD), "ShowHUD"),
                           "Boolean:bool", "Whether or not to hide or show the HUD elements");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, RestoreOnCleanUp), "RestoreOnCleanUp"), "Boolean:bool",
      "Whether or not to restore the HUD to its previous settings");
}

// hid is left out and starts false in the copy; if it were copied, two destructors could each undo
// the same single hide.
CcToggleHUD::CcToggleHUD(const CcToggleHUD& other)
    : CutsceneCommandClass(other), ShowHUD(other.ShowHUD), RestoreOnCleanUp(other.RestoreOnCleanUp) {}

CcToggleHUD::~CcToggleHUD() {
  // Lowers the count only if this command raised it. A stray -1 after a Start that found no HUD
  // would cancel a hide held by someone else.
  if (!started || !hid) return;
  if (CutsceneHelpers* helpers = CutsceneHelpers::Get()) helpers->AdjustHUDHideCount(-1);
}

// Meant to run once per object: hid is a flag and not a count, so a second run would add a hide
// that the destructor does not take back.
void CcToggleHUD::Start() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (helpers != nullptr && helpers->AdjustHUDHideCount(+1)) hid = true;
}

// ---- CcShowTutorialCard -------------------------------------------------------------------------

void CcShowTutorialCard::OwnAttributes(Array<Attribute*>& list) {
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CcShowTutorialCard, CardName), "CardName"),
                           "String:Name", "Name of the tutorial card to play");
}

void CcShowTutorialCard::Start() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (helpers == nullptr) return;
  // This path returns before the buttons are held, so a skipped card does not rest them here.
  if (skipping) {
    // Shown by the manager once the skip has run.
    helpers->pendingTutorialCard = CardName;
    return;
  }
  helpers->ShowTutorialCard(CardName);
  // ShowTutorialCard returns no result, so the hold is taken whether or not a card appeared.
  HoldCutsceneButtons();
}

// ---- CcPlayFlashMovie ---------------------------------------------------------------------------

void CcPlayFlashMovie::OwnAttributes(Array<Attribute*>& list) {
  using C = CcPlayFlashMovie;
  DescribeCommandAttribute(
      AddReferenceAttribute<RsRef<DUIMovie>>(list, KW_ATTRIBUTE_OFFSET(C, FlashMovie), "FlashMovie"),
      "DUIFilename:RsRef<DUIMovie>", "The .DUI flash movie to play.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Transparent), "Transparent"),
                           "Boolean:bool:true", "Whether to show the 3d scene behind the movie.");
}

// m_movie stays null in the copy, since otherwise two destructors would remove the same movie.
CcPlayFlashMovie::CcPlayFlashMovie(const CcPlayFlashMovie& other)
    : CutsceneCommandClass(other),
      FlashMovie(other.FlashMovie),
      Transparent(other.Transparent),
      m_takesInput(other.m_takesInput) {}

// The movie manager's calls are these three: LoadMovie, AddMovie and
// RemoveMovie.
CcPlayFlashMovie::~CcPlayFlashMovie() {
  // A non-null m_movie means Start got a movie onto the manager, so no separate started test is
  // needed. If the manager is already gone, the pointer is just dropped.
  if (m_movie == nullptr) return;
  if (FlashMovieManager* movies = FlashMovieManager::Get()) movies->RemoveMovie(&m_movie, true);
  m_movie = nullptr;
}

// Inside this class FlashMovie names the resource reference, so the movie type has to be written
// ::FlashMovie. An early return leaves m_movie null and the destructor with nothing to remove.
void CcPlayFlashMovie::Start() {
  if (skipping) return;
  FlashMovieManager* movies = FlashMovieManager::Get();
  if (movies == nullptr || !FlashMovie.IsValid()) return;
  ::FlashMovie* movie = movies->LoadMovie(FlashMovie, 3, true);
  if (movie == nullptr) return;
  // The whole screen (viewport kind 0), sorted by the overlay's order.
  movie = movies->AddMovie(movie, FlashMovie, 0, kOverlayOrder, false);
  if (movie == nullptr) return;
  // Stored only after AddMovie succeeds, and from its return value, so the settings below and the
  // later removal act on the movie the manager handed back.
  m_movie = movie;
  // layer takes the update pass, 1, and not the sort order, which AddMovie has already received as
  // 0x8000.
  movie->layer = kOverlayUpdatePass;
  movie->takesInput = m_takesInput;
  movie->SetTransparentBackground(Transparent);
}
