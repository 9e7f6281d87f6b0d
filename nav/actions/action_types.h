// The records of the queued actions and action-queue components of the
// navigation library, entered at start-up so that prototypes, text and
// scripts find them by name and entities cache their components.
// Idempotent. Threads: start-up only.
#pragma once

void RegisterNavigationActionTypes();
