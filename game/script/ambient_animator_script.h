// The ambient animator's script function: "EnableAmbientAnimator" (entity,
// bool) in the "game" table switches an entity's CoAmbientAnimator on or
// off. Any other argument count, an argument that names no entity, or an
// entity without an ambient animator does nothing; it returns no values.
// Registered once, at start-up. Threads: the script host's (the main one).
#pragma once

void RegisterAmbientAnimatorScriptFunctions();
