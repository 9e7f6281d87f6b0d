// The visibility volumes' script side: "game.EnableIncluder" (entity,
// enabled) sets the Active flag of the entity's CoIncluder to the truth of
// its second argument. The entity argument is resolved as every script
// entity argument is (light userdata, a script object carrying its engine
// reference, or an entity name).
//
// RegisterIncluderScriptBindings fills the binding table once per process,
// before the main script state is built.
//
// Threads: the main thread. Failures: a call without exactly two
// arguments, an entity that does not resolve or one without an includer
// changes nothing; nothing is returned and no script error is raised.
#pragma once

void RegisterIncluderScriptBindings();
