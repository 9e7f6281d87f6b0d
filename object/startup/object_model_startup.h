// RegisterObjectModel: the object model's start-up registration, the one
// call that builds what the rest of the engine may rely on from then on:
//   - the type records of the model's well-known classes (the attribute
//     modifiers, messages, prototypes, entities, components, states,
//     actions and domains), each after its parent's;
//   - the Name "DefaultDomain", held until exit;
//   - the names of the attribute-modifier enums;
//   - the flicker noise generator of the attribute modifiers;
//   - the domain script functions in the "domain", "debug" and "game"
//     tables, before the script host opens them.
// Every program calls it first thing in main (tests: their test program's
// main), before any thread starts; nothing depends on link order. A second
// call does nothing.
//
// Exit: what it built is released by the run time's exit list in reverse
// order, so records built on first use during the run go before these.
#pragma once

void RegisterObjectModel();
