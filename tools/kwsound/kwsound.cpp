/*
 * Turns a line-based text description of a sound project into everything the audio side needs:
 * synthesised samples packed as FLAC into bank files, a project file, and text reports of the
 * events and wave banks. Parsing builds one in-memory project, rendering each sound as its line is
 * read; the later steps derive files and reports from that project. The result can be returned,
 * written to disk, or handed to the running audio kit and loaded at once. Positions tie the
 * outputs together: an event's index is also its sample's number in the first bank and its id in
 * the report, so these lists must keep the same order.
 */
#include "tools/kwsound/kwsound.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "audio/audio_report.h"
#include "audio/audio_system.h"
#include "core/text/line_code.h"
#include "core/text/string.h"
#include "core/text/text_output_data_stream.h"
#include "platform/audiokit/audio_kit.h"
#include "platform/audiokit/kit_files.h"

namespace kwsound {

namespace {

constexpr double kTau = 6.283185307179586;
// Every sound is rendered and encoded as mono at the kit's own rate, so frame counts and durations
// here all divide by this one value.
constexpr uint32_t kRate = audiokit::kSampleRate;

// `kit` is the part that goes into the project file; the fields after `samples` travel only
// through the report, which MakeReport fills from them. A new setting has to be added on the side
// that reads it.
struct EventSource {
  audiokit::KitEventRecord kit;
  std::vector<float> samples;
  float seconds = 0.0f;
  bool unloadOnSilence = false;
  // Both this radius and `cutoff` keep -1 when the source does not set them, and that value is
  // passed on to the report unchanged.
  float retriggerRadius = -1.0f;
  int maxRetrigger = 1;
  float minRetrigger = 0.0f;
  float cutoff = -1.0f;
  float delay = 0.0f;
  std::vector<std::pair<std::string, float>> ducks;
};

// One wave of a voice bank: the line it voices, its sound and its censored
// stretches (start and end in seconds, in pairs).
struct WaveSource {
  std::string line;
  std::vector<float> samples;
  float seconds = 0.0f;
  std::vector<float> censored;
};

// Waves keep their source order, which numbers them both in the encoded bank and in the bank's
// text lists.
struct WaveBankSource {
  std::string name;
  std::vector<WaveSource> waves;
};

// While parsing, `kit` collects categories, groups and reverbs only. Its banks and events stay
// empty until ProjectFiles fills them in.
struct ProjectSource {
  audiokit::KitProjectFile kit;
  std::vector<EventSource> events;
  std::vector<WaveBankSource> waveBanks;
};

// Empty parts in the middle are kept, but one after a trailing separator is not: "a,,b" gives
// three parts, "a," gives one, and an empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The whole text has to be one finite number: "1.5x", "nan" and an overflowing "1e999" are all
// refused. `*out` may have been changed even when the answer is false, so callers must test the
// result first.
bool Number(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*out);
}

// A short fade at both ends keeps one-shots from clicking; loops join
// end to start as they are.
void Fade(std::vector<float>& samples) {
  // The fade lasts a two-hundredth of a second (5 ms), or half the sound when that is shorter, so
  // that the fade-in and the fade-out never overlap.
  const size_t fade = std::min<size_t>(samples.size() / 2, kRate / 200);
  for (size_t i = 0; i < fade; ++i) {
    // The gain starts at exactly 0, so the first and the last sample both become silent; the
    // mirrored index applies the same ramp backwards from the end.
    const float g = float(i) / float(fade);
    samples[i] *= g;
    samples[samples.size() - 1 - i] *= g;
  }
}

// Renders a recipe of the form kind:number:number..., for example "tone:440:1.5:0.3" for 440 Hz,
// 1.5 seconds, level 0.3. An unknown kind, a wrong count of numbers or a sound without a single
// frame answers false.
bool MakeSound(const std::string& recipe, bool loops, std::vector<float>* out, float* seconds) {
  const std::vector<std::string> p = Split(recipe, ':');
  std::vector<double> v;
  for (size_t i = 1; i < p.size(); ++i) {
    double value;
    if (!Number(p[i], &value)) return false;
    v.push_back(value);
  }
  out->clear();
  if (p.empty()) return false;
  // Lengths are held between 0 and 600 seconds, which bounds the memory one recipe can ask for; a
  // negative length gives no frames and so fails at the end.
  auto frames = [&](double s) { return size_t(std::max(0.0, std::min(s, 600.0)) * kRate); };
  if (p[0] == "tone" && v.size() == 3) {
    out->resize(frames(v[1]));
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] = float(v[2] * std::sin(kTau * v[0] * double(i) / kRate));
  } else if (p[0] == "chirp" && v.size() == 4) {
    // The four numbers are start frequency, end frequency, seconds and level.
    out->resize(frames(v[2]));
    double phase = 0.0;
    for (size_t i = 0; i < out->size(); ++i) {
      const double t = double(i) / double(out->size());
      // The phase is summed step by step because the frequency changes with every sample; a sine
      // of frequency times time would sweep past the wanted pitch. From 200 to 400 Hz, the step
      // halfway through is that of 300 Hz.
      phase += kTau * (v[0] + (v[1] - v[0]) * t) / kRate;
      (*out)[i] = float(v[3] * std::sin(phase));
    }
  } else if (p[0] == "babble" && v.size() == 3) {
    // A voice-like murmur: a pitch of 110 to 230 Hz with three harmonics,
    // gliding down each syllable, about five syllables a second; the seed
    // picks the pitch and the rhythm.
    out->resize(frames(v[1]));
    // The generator depends only on the seed, so a recipe gives the same sound on each run. The
    // added constant gives seed 0 a nonzero state, since the xorshift below would stay at zero
    // forever.
    uint32_t state = uint32_t(v[0]) * 2654435761u + 7u;
    auto draw = [&state]() {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Dividing by 2 to the 32nd brings the 32-bit state into the range from 0 up to, but not
      // including, 1.
      return double(state) / 4294967296.0;
    };
    // The order of the draws is part of the result: first the pitch, then the first syllable's
    // length, then one length per new syllable. An extra draw in between would change the sound of
    // every seed.
    const double pitch = 110.0 + 120.0 * draw();
    double phase = 0.0, syllableStart = 0.0, syllableLength = 0.15 + 0.1 * draw();
    for (size_t i = 0; i < out->size(); ++i) {
      const double t = double(i) / kRate;
      // A new syllable begins on the first sample at or past the old one's end, with a fresh
      // length between 0.15 and 0.25 seconds.
      if (t - syllableStart >= syllableLength) {
        syllableStart = t;
        syllableLength = 0.15 + 0.1 * draw();
      }
      // Runs from 0 to 1 within the syllable and drives both the glide and the loudness. A pitch
      // of 200 Hz falls from 220 to 180 Hz.
      const double u = (t - syllableStart) / syllableLength;
      phase += kTau * pitch * (1.1 - 0.2 * u) / kRate;
      // Half a sine wave: silent at both ends of the syllable, so the change to the next length
      // makes no click. The sum of harmonics is later divided by 1.75, its largest possible value
      // (1 + 0.5 + 0.25), to stay within the level.
      const double envelope = std::sin(3.141592653589793 * u);
      const double wave = std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.25 * std::sin(3.0 * phase);
      (*out)[i] = float(v[2] * envelope * wave / 1.75);
    }
  } else if (p[0] == "noise" && v.size() == 3) {
    out->resize(frames(v[1]));
    uint32_t state = uint32_t(v[0]) * 2654435761u + 1u;
    float smooth = 0.0f;
    for (float& sample : *out) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Maps the 32-bit state onto -1 to 1.
      const float white = float(state) / 2147483648.0f - 1.0f;
      // Each step moves a fifth of the way to the new value. That cuts the noise's average
      // strength to about a third (the root of 0.2 / 1.8), of which the doubling below gives back
      // a part.
      smooth += 0.2f * (white - smooth);  // a softer, lower rush
      sample = float(v[2]) * smooth * 2.0f;
    }
  } else {
    return false;
  }
  if (!loops) Fade(*out);
  *seconds = float(out->size()) / kRate;
  // The length reported above comes from the rendered frames, not from the recipe, so it already
  // reflects the 600-second limit.
  return !out->empty();
}

// Gives the first match, or -1 when there is none; a group name used twice therefore resolves to
// the earlier group.
int IndexOf(const std::vector<audiokit::KitGroupRecord>& groups, const std::string& name) {
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i].name == name) return int(i);
  return -1;
}

// Parse keeps each path in the list once, so the index found here is the category's only one.
int CategoryIndex(const std::vector<audiokit::KitCategoryRecord>& categories, const std::string& path) {
  for (size_t i = 0; i < categories.size(); ++i)
    if (categories[i].path == path) return int(i);
  return -1;
}

// Reads "event <name> <category> <sound> [options]". Each failure sets `*why` and returns false
// through the comma operator, and the event joins the project only at the very end, so a bad line
// adds nothing.
bool ParseEvent(const std::vector<std::string>& words, ProjectSource& project, std::string* why) {
  if (words.size() < 4) return *why = "an event needs a name, a category and a sound", false;
  EventSource event;
  event.kit.name = words[1];
  // Looks only at what has been read so far: the category's line has to stand above the event's,
  // and the same holds for the group option below.
  event.kit.category = CategoryIndex(project.kit.categories, words[2]);
  if (event.kit.category < 0) return *why = "unknown category " + words[2], false;
  event.kit.bank = 0;
  // The event's own index to be, since it is pushed last. ProjectFiles encodes the samples in the
  // same order into bank 0, which makes this number valid there.
  event.kit.subsound = int(project.events.size());
  for (size_t i = 4; i < words.size(); ++i) {
    const std::string& w = words[i];
    const size_t eq = w.find('=');
    // Without a "=" the position is npos and the key becomes the whole word with an empty value.
    // "volume=0.5" splits into "volume" and "0.5".
    const std::string key = w.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
    double number = 0.0;
    const bool numeric = Number(value, &number);
    // Flags are compared as whole words, so "loops=1" is not taken as the flag but ends as an
    // unknown key.
    if (w == "3d") {
      event.kit.flags |= audiokit::kEvent3D;
    } else if (w == "headrelative") {
      event.kit.flags |= audiokit::kEventHeadRelative;
    } else if (w == "loops") {
      event.kit.flags |= audiokit::kEventLoops;
    } else if (w == "unloadonsilence") {
      event.unloadOnSilence = true;
    } else if (key == "group") {
      event.kit.group = IndexOf(project.kit.groups, value);
      if (event.kit.group < 0) return *why = "unknown group " + value, false;
    } else if (key == "params") {
      for (const std::string& name : Split(value, ',')) event.kit.parameters.push_back({name, 0.0f, 1.0f});
    } else if (key == "duck") {
      // For example "duck=Music:0.3,Ambience:0.5". The category stays a name here and is not
      // turned into an index as the event's own category is.
      for (const std::string& pair : Split(value, ',')) {
        const std::vector<std::string> parts = Split(pair, ':');
        double level;
        if (parts.size() != 2 || !Number(parts[1], &level)) return *why = "a duck entry is category:level", false;
        event.ducks.emplace_back(parts[0], float(level));
      }
    } else if (!numeric) {
      return *why = "unknown word " + w, false;
    } else if (key == "volume") {
      event.kit.volume = float(number);
    } else if (key == "pitch") {
      event.kit.pitch = float(number);
    } else if (key == "min") {
      event.kit.minDistance = float(number);
    } else if (key == "max") {
      event.kit.maxDistance = float(number);
    } else if (key == "limit") {
      event.kit.maxPlaybacks = uint32_t(number);
    } else if (key == "retrigger") {
      event.retriggerRadius = float(number);
    } else if (key == "maxretrigger") {
      event.maxRetrigger = int(number);
    } else if (key == "minretrigger") {
      event.minRetrigger = float(number);
    } else if (key == "cutoff") {
      event.cutoff = float(number);
    } else if (key == "delay") {
      event.delay = float(number);
    } else {
      return *why = "unknown key " + key, false;
    }
  }
  // Rendered only after all options are read, because "loops" may stand anywhere among them and
  // decides whether the ends are faded.
  if (!MakeSound(words[3], (event.kit.flags & audiokit::kEventLoops) != 0, &event.samples, &event.seconds))
    return *why = "bad sound " + words[3], false;
  project.events.push_back(std::move(event));
  return true;
}

// Reads "wave <line code> <sound> [censor=from:to ...]" and adds the wave to the most recently
// opened bank, so the order of the lines decides which bank it belongs to.
bool ParseWave(const std::vector<std::string>& words, ProjectSource& project, std::string* why) {
  if (project.waveBanks.empty()) return *why = "a wave before any wavebank", false;
  if (words.size() < 3) return *why = "a wave needs a line code and a sound", false;
  WaveSource wave;
  wave.line = words[1];
  for (size_t i = 3; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.compare(0, 7, "censor=") != 0) return *why = "unknown word " + w, false;
    // Skips the seven characters of "censor="; "censor=1.2:1.8" leaves 1.2 and 1.8. An empty
    // stretch (from equal to to) is accepted, a reversed or negative one is not.
    const std::vector<std::string> parts = Split(w.substr(7), ':');
    double from, to;
    if (parts.size() != 2 || !Number(parts[0], &from) || !Number(parts[1], &to) || from < 0.0 || to < from)
      return *why = "a censored stretch is from:to in seconds", false;
    wave.censored.push_back(float(from));
    wave.censored.push_back(float(to));
  }
  // Seven pairs are 14 values. WaveBankTexts stores that count in four bits, which hold at most
  // 15, so the limit cannot be raised without changing that packing.
  if (wave.censored.size() > 14) return *why = "a wave has at most seven censored stretches", false;
  if (!MakeSound(words[2], false, &wave.samples, &wave.seconds)) return *why = "bad sound " + words[2], false;
  project.waveBanks.back().waves.push_back(std::move(wave));
  return true;
}

// Works on a local project and moves it to `*out` only when every line was good, so a failed parse
// leaves the caller's object alone. `error` may be null.
bool Parse(const std::string& source, ProjectSource* out, std::string* error) {
  ProjectSource project;
  // Category 0 exists before the first line is read, so events can use "Master" undeclared; a line
  // "category Master 0.8" only changes its volume.
  project.kit.categories.push_back({"Master", 1.0f});
  std::istringstream in(source);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    // Splitting on white space also drops a carriage return at the line's end, so sources with
    // Windows line ends read the same.
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    std::string why;
    double a = 0, b = 0, c = 0;
    if (w[0] == "category" && (w.size() == 2 || w.size() == 3)) {
      if (w.size() == 3 && !Number(w[2], &a)) why = "a category's volume is a number";
      const float volume = w.size() == 3 ? float(a) : 1.0f;
      const int found = CategoryIndex(project.kit.categories, w[1]);
      // A repeated category changes the volume in place instead of adding an entry, which keeps
      // the indices already stored in events valid.
      if (found >= 0) {
        project.kit.categories[size_t(found)].volume = volume;
      } else {
        project.kit.categories.push_back({w[1], volume});
      }
    } else if (w[0] == "group" && (w.size() == 2 || w.size() == 3)) {
      // The parent is looked up before the new group is added, so a parent's index is always lower
      // than its child's. MakeReport's climb to the top level relies on this to end.
      const int parent = w.size() == 3 ? IndexOf(project.kit.groups, w[2]) : -1;
      if (w.size() == 3 && parent < 0) why = "unknown parent group " + w[2];
      project.kit.groups.push_back({w[1], parent});
    } else if (w[0] == "reverb" && w.size() == 5) {
      if (!Number(w[2], &a) || !Number(w[3], &b) || !Number(w[4], &c)) why = "a reverb is decay, wet, damping";
      project.kit.reverbs.push_back({w[1], float(a), float(b), float(c)});
    } else if (w[0] == "event") {
      // The return value is not needed: each failing path sets `why`, which is tested below for
      // all statements alike.
      ParseEvent(w, project, &why);
    } else if (w[0] == "wavebank" && w.size() == 2) {
      // The name becomes part of file paths and of the resource name, so separators and dots are
      // refused.
      if (w[1].find_first_of("/\\.") != std::string::npos) why = "a wave bank's name is a plain word";
      for (const WaveBankSource& bank : project.waveBanks)
        if (bank.name == w[1]) why = "a second wave bank " + w[1];
      project.waveBanks.push_back({w[1], {}});
    } else if (w[0] == "wave") {
      ParseWave(w, project, &why);
    } else {
      why = "unknown statement " + w[0];
    }
    // A faulty statement may already have added its entry to the local project; that does no harm,
    // since the whole project is dropped here. Line numbers start at 1 and count blank and comment
    // lines.
    if (!why.empty()) {
      if (error != nullptr) *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  *out = std::move(project);
  return true;
}

// Appends to the report it is given, so callers pass a fresh one. It reads the parsed events
// rather than `kit.events`, and so works whether or not ProjectFiles has run.
void MakeReport(const ProjectSource& project, AudioProgrammerReport* out) {
  AudioProgrammerReport& report = *out;
  for (size_t i = 0; i < project.events.size(); ++i) {
    const EventSource& e = project.events[i];
    // The new slot is constructed in place before any field is assigned; the groups below are
    // added the same way.
    SoundProperties* p = report.Events.PushBackSlot();
    ::new (p) SoundProperties();
    p->Id = s32(i);
    p->Is3D = (e.kit.flags & audiokit::kEvent3D) != 0;
    p->HeadRelative = (e.kit.flags & audiokit::kEventHeadRelative) != 0;
    p->Loops = (e.kit.flags & audiokit::kEventLoops) != 0;
    p->UnloadOnSilence = e.unloadOnSilence;
    p->Duration = e.seconds;
    p->RetriggerRadius = e.retriggerRadius;
    p->CutoffRadius = e.cutoff;
    p->MaxRetriggerInstances = e.maxRetrigger;
    p->MinRetriggerTime = e.minRetrigger;
    p->SoundDelayTime = e.delay;
    // Two parallel lists: the volume at a position belongs to the category at the same position,
    // so they must be extended together.
    for (const auto& duck : e.ducks) {
      p->CategoriesToDuck.PushBack(Name::Intern(duck.first.c_str(), kNAME_Copy));
      p->DuckingVolumes.PushBack(duck.second);
    }
    p->Name = Name::Intern(e.kit.name.c_str(), kNAME_Copy);
    // Maps each parameter name to its place in the event's own list: "params=speed,load" gives
    // speed 0 and load 1.
    for (size_t k = 0; k < e.kit.parameters.size(); ++k)
      p->Params.Set(Name::Intern(e.kit.parameters[k].name.c_str(), kNAME_Copy), s32(k));
  }
  const std::vector<audiokit::KitGroupRecord>& groups = project.kit.groups;
  for (size_t g = 0; g < groups.size(); ++g) {
    ProgrammerReportGroup* group = report.Groups.PushBackSlot();
    ::new (group) ProgrammerReportGroup();
    group->Name = Name::Intern(groups[g].name.c_str(), kNAME_Copy);
    // Each level's index among its siblings, the top level first.
    std::vector<s32> reversed;
    // Climbs from the group to its root and counts, at each level, the earlier groups with the
    // same parent. With A at the top and B, then C, under A, group C collects 1 and then 0, which
    // is stored as 0, 1.
    for (int at = int(g); at >= 0; at = groups[size_t(at)].parent) {
      s32 sibling = 0;
      for (int other = 0; other < at; ++other)
        if (groups[size_t(other)].parent == groups[size_t(at)].parent) ++sibling;
      reversed.push_back(sibling);
    }
    // The climb collected the deepest level first, so the list is copied backwards; testing before
    // the decrement lets the unsigned counter stop at zero.
    for (size_t k = reversed.size(); k-- > 0;) group->IDs.PushBack(reversed[k]);
  }
  for (size_t r = 0; r < project.kit.reverbs.size(); ++r)
    report.Reverbs.PushBack(Tuple<Name, s32>{Name::Intern(project.kit.reverbs[r].name.c_str(), kNAME_Copy), s32(r)});
}

std::string ReportText(const ProjectSource& project) {
  AudioProgrammerReport report;
  MakeReport(project, &report);
  TextOutputDataStream out;
  WriteAudioProgrammerReportText(&report, out);
  return std::string(out.CopyText().CStr()) + "\n";
}

// Makes two texts per bank, the lines with their lengths and the censor markers. Names, lengths
// and cue indices get one entry per wave, so one position describes the same wave in all three.
std::vector<WaveBankText> WaveBankTexts(const std::string& project, const ProjectSource& parsed) {
  std::vector<WaveBankText> texts;
  for (const WaveBankSource& bank : parsed.waveBanks) {
    AudioWavebankData data;
    AudioWavbankMarkers markers;
    for (const WaveSource& wave : bank.waves) {
      data.WavNames.PushBack(LineCode::Intern(wave.line.c_str()));
      data.WavLengths.PushBack(wave.seconds);
      // Count in the low 4 bits, the wave's first marker above; points in
      // 2 ms units.
      const u32 first = markers.CuePoints.Count();
      markers.CueIndices.PushBack(wave.censored.empty() ? u16(0) : u16(wave.censored.size() | first << 4));
      // Seconds times 500 gives 2 ms steps, rounded to the nearest: 1.2 seconds becomes 600.
      for (const float seconds : wave.censored) markers.CuePoints.PushBack(u16(std::lround(seconds * 500.0f)));
    }
    WaveBankText text;
    text.bank = bank.name;
    text.resource = "Audio/Soundbanks/" + project + "/" + bank.name;
    TextOutputDataStream dataOut, markersOut;
    WriteAudioWavebankDataText(&data, dataOut);
    WriteAudioWavbankMarkersText(&markers, markersOut);
    text.waveList = std::string(dataOut.CopyText().CStr()) + "\n";
    text.markerList = std::string(markersOut.CopyText().CStr()) + "\n";
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string Lower(std::string text) {
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // non-ASCII bytes.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Creates missing folders and replaces an existing file. The folder step's error code is not
// looked at, because opening the file then fails and is reported below.
bool WriteFile(const std::filesystem::path& path, const void* bytes, size_t size, std::string* error) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), std::streamsize(size));
  if (!out) {
    if (error != nullptr) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

// Writes no files and encodes nothing, but still renders every sound, since the durations in the
// report come from the samples. `*text` is set only on success.
bool MakeReportText(const std::string& project, const std::string& source, std::string* text, std::string* error) {
  ProjectSource parsed;
  if (!Parse(source, &parsed, error)) {
    if (error != nullptr) *error = project + ": " + *error;
    return false;
  }
  *text = ReportText(parsed);
  return true;
}

bool MakeWaveBankTexts(const std::string& project, const std::string& source, std::vector<WaveBankText>* texts,
                       std::string* error) {
  ProjectSource parsed;
  if (!Parse(source, &parsed, error)) {
    if (error != nullptr) *error = project + ": " + *error;
    return false;
  }
  *texts = WaveBankTexts(project, parsed);
  return true;
}

// Project "Ship", bank "VO" and extension "WvDta" give "ship_vo.WvDta": the names are lowered, the
// extension keeps its case.
std::string WaveBankFileName(const std::string& project, const std::string& bank, const char* extension) {
  return Lower(project) + "_" + Lower(bank) + "." + extension;
}

namespace {

// The project's files, each relative to the audio folder: its sample bank,
// its wave banks, then the project file (written last, so that a project
// file never names banks that are not there yet).
bool ProjectFiles(const std::string& project, ProjectSource& parsed, std::vector<ProjectFile>* files,
                  std::string* error) {
  // The sample bank takes the path "<project>/<project>.fsb", so a wave bank of the project's name
  // would claim the same file.
  for (const WaveBankSource& waves : parsed.waveBanks)
    if (waves.name == project) {
      if (error != nullptr) *error = project + ": a wave bank named as its project";
      return false;
    }
  std::vector<std::vector<uint8_t>> subsounds;
  for (const EventSource& event : parsed.events)
    subsounds.push_back(audiokit::EncodeFlac(event.samples.data(), event.samples.size(), 1, kRate));
  // The sample bank must come first, because ParseEvent gave every event bank 0. Wave banks follow
  // from index 1, hence the b + 1 below.
  parsed.kit.banks = {project + "/" + project + ".fsb"};
  for (const WaveBankSource& waves : parsed.waveBanks) parsed.kit.banks.push_back(project + "/" + waves.name + ".fsb");
  files->clear();
  files->push_back({parsed.kit.banks[0], audiokit::WriteBankFile(subsounds)});
  for (size_t b = 0; b < parsed.waveBanks.size(); ++b) {
    std::vector<std::vector<uint8_t>> encoded;
    for (const WaveSource& wave : parsed.waveBanks[b].waves)
      encoded.push_back(audiokit::EncodeFlac(wave.samples.data(), wave.samples.size(), 1, kRate));
    files->push_back({parsed.kit.banks[b + 1], audiokit::WriteBankFile(encoded)});
  }
  // Appends to the parsed project, so this step may run only once on it; a second run would list
  // every event twice.
  for (EventSource& event : parsed.events) parsed.kit.events.push_back(event.kit);
  files->push_back({project + "/" + project + ".fev", audiokit::WriteProjectFile(parsed.kit)});
  return true;
}

// The source read and its files made; a parse error names the project.
bool ParseProjectFiles(const std::string& project, const std::string& source, ProjectSource* parsed,
                       std::vector<ProjectFile>* files, std::string* error) {
  if (!Parse(source, parsed, error)) {
    if (error != nullptr) *error = project + ": " + *error;
    return false;
  }
  return ProjectFiles(project, *parsed, files, error);
}

}  // namespace

bool MakeSoundProjectFiles(const std::string& project, const std::string& source, std::vector<ProjectFile>* files,
                           std::string* error) {
  ProjectSource parsed;
  return ParseProjectFiles(project, source, &parsed, files, error);
}

bool WriteSoundProjectText(const std::string& project, const std::string& source, const std::string& audioFolder,
                           const std::string& reportPath, std::string* error) {
  ProjectSource parsed;
  std::vector<ProjectFile> files;
  if (!ParseProjectFiles(project, source, &parsed, &files, error)) return false;
  // Files are written in the order ProjectFiles made them, and the first failure stops the run,
  // leaving those already written in place.
  for (const ProjectFile& file : files)
    if (!WriteFile(std::filesystem::path(audioFolder) / file.path, file.bytes.data(), file.bytes.size(), error))
      return false;
  // An empty report path asks for the audio files alone; neither the report nor the wave bank
  // lists are written then.
  if (reportPath.empty()) return true;
  const std::string report = ReportText(parsed);
  if (!WriteFile(reportPath, report.data(), report.size(), error)) return false;
  // The wave banks' lists beside the report.
  const std::filesystem::path reports = std::filesystem::path(reportPath).parent_path();
  for (const WaveBankText& text : WaveBankTexts(project, parsed)) {
    if (!WriteFile(reports / WaveBankFileName(project, text.bank, "WvDta"), text.waveList.data(), text.waveList.size(),
                   error) ||
        !WriteFile(reports / WaveBankFileName(project, text.bank, "WvCue"), text.markerList.data(),
                   text.markerList.size(), error))
      return false;
  }
  return true;
}

// Does in memory what WriteSoundProjectText does on disk, then loads the project and registers its
// events' properties. It needs the audio kit to be running.
bool LoadSoundProjectText(const std::string& project, const std::string& source, std::string* error) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr) {
    if (error != nullptr) *error = "audio is off";
    return false;
  }
  ProjectSource parsed;
  std::vector<ProjectFile> files;
  if (!ParseProjectFiles(project, source, &parsed, &files, error)) return false;
  // All banks and the project file have to be known to the kit before the project is loaded below,
  // as loading goes by the project's name.
  for (const ProjectFile& file : files)
    if (kit->AddMemoryFile(file.path.c_str(), file.bytes.data(), file.bytes.size()) != audiokit::kOk) {
      if (error != nullptr) *error = "the kit refused " + file.path;
      return false;
    }
  if (!LoadSoundProject(project.c_str())) {
    if (error != nullptr) *error = project + ": the project did not load";
    return false;
  }
  // The project just loaded is the kit's last of that name (a released
  // project leaves a gap, so every index the kit can give is asked).
  int index = -1;
  audiokit::ProjectInfo info;
  // Later matches overwrite earlier ones, so the highest index of that name remains.
  for (int i = 0; i < 0xFFFF; ++i)
    if (kit->GetProjectInfo(i, &info) == audiokit::kOk && project == info.name) index = i;
  AudioProgrammerReport report;
  MakeReport(parsed, &report);
  // Settings such as ducking and retrigger limits are not in the kit's event record, so they are
  // handed over here, under the index of the project just loaded.
  for (const SoundProperties& event : report.Events) RegisterSoundProperties(event, index);
  return true;
}

bool WriteSoundProject(const std::string& sourcePath, const std::string& audioFolder, const std::string& reportPath,
                       std::string* error) {
  std::ifstream in(sourcePath, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot read " + sourcePath;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string project = std::filesystem::path(sourcePath).filename().string();
  // "Ship.snd" names the project "Ship"; a file with another extension keeps its full name, and
  // one called just ".snd" is left as it is.
  if (project.size() > 4 && project.compare(project.size() - 4, 4, ".snd") == 0) project.resize(project.size() - 4);
  return WriteSoundProjectText(project, text.str(), audioFolder, reportPath, error);
}

}  // namespace kwsound
