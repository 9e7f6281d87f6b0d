// The actor command classes of cutscene/actors (creation, removal,
// placement, attachment) and their queued actions, registered together.
// Called by RegisterCutsceneCommandTypes. Threads: before any thread
// starts.
#pragma once

void RegisterCutsceneActorCommandTypes();
