// The "sound" and "music" script namespaces: category muting and timed
// ducking, counted loading and delayed unloading of sound groups, 2D
// sounds, stopping everything, distance occlusion parameters, memory
// figures, the music set, its states and muting. Apart from the bleeping
// flag and the occlusion parameters they only forward to the audio
// services (audio/sound_service.h, audio/music_service.h).
//
// Threads: the main thread. Failures: no function raises a script error;
// unknown categories, groups, sounds and music sets do nothing.
#pragma once

// Fills the "sound" and "music" binding tables (once per process).
void RegisterSoundScriptBindings();
