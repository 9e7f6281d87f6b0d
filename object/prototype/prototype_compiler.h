// The compiled-prototype cache. Compiling prototypes into records is not
// built yet: the cache is always empty, and DestroyCompiledPrototypes,
// which reloading prototypes calls to drop records of the old definitions,
// has nothing to drop.
#pragma once

void DestroyCompiledPrototypes();
