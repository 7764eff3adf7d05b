// Writes the display's default alarm sounds into a folder, so a fresh
// installation sounds before anyone configures its own files: error.wav (a
// high-low siren), warning.wav (two beeps) and hint.wav (one short chime).
// Run by the build; 16-bit mono PCM wave files.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;

struct Tone {
  double frequency;  // Hz; 0 is silence
  double seconds;
};

void Put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool WriteWave(const std::string& path, const std::vector<Tone>& tones) {
  std::vector<std::int16_t> samples;
  for (const Tone& tone : tones) {
    const int count = static_cast<int>(tone.seconds * kRate);
    const int ramp = std::min(count / 2, kRate / 200);  // 5 ms fade in and out: no clicks
    for (int i = 0; i < count; ++i) {
      double gain = 0.6;
      if (i < ramp) gain *= static_cast<double>(i) / ramp;
      if (count - i < ramp) gain *= static_cast<double>(count - i) / ramp;
      const double value = tone.frequency > 0 ? std::sin(2 * std::numbers::pi * tone.frequency * i / kRate) : 0.0;
      samples.push_back(static_cast<std::int16_t>(value * gain * 32767));
    }
  }
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  Put(out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  Put(out, 16, 4);          // format chunk size
  Put(out, 1, 2);           // PCM
  Put(out, 1, 2);           // mono
  Put(out, kRate, 4);
  Put(out, kRate * 2, 4);   // bytes per second
  Put(out, 2, 2);           // block align
  Put(out, 16, 2);          // bits per sample
  out += "data";
  Put(out, data_bytes, 4);
  for (std::int16_t sample : samples) Put(out, static_cast<std::uint16_t>(sample), 2);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_alarm_sounds <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  const bool written =
      WriteWave(folder + "/error.wav", {{880, 0.18}, {660, 0.18}, {880, 0.18}, {660, 0.18}}) &&
      WriteWave(folder + "/warning.wav", {{660, 0.2}, {0, 0.1}, {660, 0.2}}) &&
      WriteWave(folder + "/hint.wav", {{1047, 0.15}});
  if (!written) {
    std::cerr << "make_alarm_sounds: cannot write into " << folder << "\n";
    return 1;
  }
  return 0;
}
