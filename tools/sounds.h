#pragma once
// The client's sound samples (the files under wav/), synthesised from noise, tones and
// envelopes.
#include <cstdint>
#include <string>
#include <vector>

struct SoundAsset {
    std::string file;  // "wav/<name>.wav"
    int channels;      // 1, or 2 for the few stereo samples
    int rate;          // frames per second
    std::vector<int16_t> samples;  // interleaved
};

// Every sample, in the order the client loads them.
std::vector<SoundAsset> sounds_build_all();

// Writes a 16-bit PCM WAV file; false (with a message on standard error) on failure.
bool sounds_write_wav(const SoundAsset& sound, const std::string& path);
