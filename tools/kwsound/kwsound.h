// kwsound: makes the sample audio projects from their source texts in
// data/AudioSources/ ("<Project>.snd"): the kit's project file and FLAC
// sample bank ("<audio folder>/<Project>/<Project>.fev" and ".fsb") and
// the project's programmer report as attribute text (written where the
// Base pack's sources keep it). A voice project's wave banks are banks of
// their own, one sub-sound a wave in their order, and each gets its wave
// list and marker list as attribute text beside the report
// ("<project>_<bank>.WvDta" and ".WvCue", the names in lower case), which
// the Base pack holds as "Audio/Soundbanks/<Project>/<bank>": a wave's
// line code and length, and its censored stretches as pairs of markers. Every sound is synthesised (tones, chirps,
// fixed-seed noise), so the same source always gives the same bytes.
//
// Source text, one statement a line ("#" starts a comment):
//   category <path> [volume]        ("Master", "FX", "GUI/HUD")
//   group <name> [parent]           (the parent an earlier group's name)
//   reverb <name> <decay s> <wet> <damping>
//   event <name> <category> <sound> [key=value | flag]...
//   wavebank <name>                 (a voice bank "<Project>/<name>.fsb")
//   wave <line code> <sound> [censor=<from s>:<to s>]...
// Sounds: tone:<hz>:<seconds>:<level>, chirp:<from hz>:<to hz>:<seconds>:
// <level>, noise:<seed>:<seconds>:<level>, babble:<seed>:<seconds>:<level>
// (a voice-like murmur). Event flags: 3d, headrelative,
// loops, unloadonsilence; keys: group, volume, pitch, min, max, limit,
// params (a,b), retrigger (radius), maxretrigger, minretrigger, cutoff,
// delay, duck (category:level,...).
//
// Threads: any, one call at a time. Failures: false with a message naming
// the source line; nothing is written then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kwsound {

// The project's name is the source file's name without ".snd".
bool WriteSoundProject(const std::string& sourcePath, const std::string& audioFolder,
                       const std::string& reportPath, std::string* error);

// The same from a source text held in memory (tests and benchmarks make
// small projects with it); an empty reportPath writes no report.
bool WriteSoundProjectText(const std::string& project, const std::string& source, const std::string& audioFolder,
                           const std::string& reportPath, std::string* error);

// The files WriteSoundProjectText writes into the audio folder, made in
// memory: each path relative to that folder ("<Project>/<Project>.fev",
// its sample bank and its wave banks) with its bytes.
struct ProjectFile {
  std::string path;
  std::vector<uint8_t> bytes;
};
bool MakeSoundProjectFiles(const std::string& project, const std::string& source, std::vector<ProjectFile>* files,
                           std::string* error);

// Loads the project of a source into the running audio system without
// touching the disk: its files go into the kit's memory under the names
// the media path would give them, LoadSoundProject loads it, and its
// events' sound properties are registered as its report would register
// them (its groups and reverb presets are not). For tests and benchmarks
// that play sounds. False with audio off, for a source that does not
// parse, or a project that does not load; a name given twice replaces the
// first one's files, so each load takes a name of its own.
bool LoadSoundProjectText(const std::string& project, const std::string& source, std::string* error);

// The report text of a source, as WriteSoundProject writes it.
bool MakeReportText(const std::string& project, const std::string& source, std::string* text, std::string* error);

// The wave-bank lists of a source, as WriteSoundProject writes them.
struct WaveBankText {
  std::string bank;        // its name in the source
  std::string resource;    // "Audio/Soundbanks/<Project>/<bank>"
  std::string waveList;    // AudioWavebankData text
  std::string markerList;  // AudioWavbankMarkers text
};
bool MakeWaveBankTexts(const std::string& project, const std::string& source, std::vector<WaveBankText>* texts,
                       std::string* error);
// "<project>_<bank>.<extension>" in lower case.
std::string WaveBankFileName(const std::string& project, const std::string& bank, const char* extension);

}  // namespace kwsound
