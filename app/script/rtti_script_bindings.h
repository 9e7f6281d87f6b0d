// The "rtti" script namespace: reflective access to the object model from
// scripts. Identity and class of objects, attributes read and written by
// name, entities, components and messages made, found, iterated and sent,
// and a view of a component's state machine.
//
// Objects cross as light userdata (script_marshalling.h). Two kinds of
// object are made by scripts before any entity owns them: components from
// CreateComponent and messages from CreateMessage. Both are remembered here
// until they are handed on (AddExistingComponent, SendMessage), so that a
// pointer the script passes back is checked against what it was given: a
// message is sent once and then forgotten, so a second send finds nothing.
//
// Threads: the main thread, like the script states. Failures: no function
// raises a script error; wrong argument counts, unresolved objects, unknown
// classes and unknown attributes give no result and change nothing.
#pragma once

class Component;
class Message;

// Fills the "rtti" binding table (once per process; later calls do
// nothing). "IterEntities" is entered too; the script host replaces it by
// the iterator closure when it registers the table.
void RegisterRttiScriptBindings();

// Whether the pointer is a component made by rtti.CreateComponent that no
// entity has taken yet, or a message made by rtti.CreateMessage and not
// yet sent.
bool IsScriptCreatedComponent(const void* pointer);
bool IsScriptCreatedMessage(const void* pointer);
