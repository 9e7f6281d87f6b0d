/*
 * Holds one global pointer, null at start; setting replaces it and frees nothing.
 */
#include "world/scope/scope_trigger_hooks.h"

namespace {

ScopeTriggerHooks* g_scopeTriggerHooks = nullptr;

}  // namespace

ScopeTriggerHooks* GetScopeTriggerHooks() { return g_scopeTriggerHooks; }

void SetScopeTriggerHooks(ScopeTriggerHooks* hooks) { g_scopeTriggerHooks = hooks; }
