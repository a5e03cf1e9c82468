#pragma once
// The audio tests' device: OpenAL Soft's wave-file back end, which mixes what the client plays
// into a WAV file in a temporary folder; the tests read the file back and measure it. No test
// here opens a sound card.
#include <AL/al.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/main.h"
#include "audio/sound.h"
#include "core/config.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "support/core_fixtures.h"


// The back end is chosen once per process, at the first OpenAL call, so the whole program
// runs on the wave writer. Set up before main so that no test can open anything else first.
struct WaveBackend {
    TempFolder folder;
    std::string output = folder.file("mix.wav");
    WaveBackend() {
        write_text(folder.file("alsoft.conf"), "[general]\ndrivers = wave\nchannels = stereo\nfrequency = 22050\n"
                                               "period_size = 256\nhrtf = false\n[wave]\nfile = " + output + "\n");
        setenv("ALSOFT_CONF", folder.file("alsoft.conf").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
    }
};
inline WaveBackend& backend() {
    static WaveBackend b;
    return b;
}
inline const bool backend_ready = (backend(), true);

inline void sleep_seconds(double s) {
    struct timespec t = {(time_t)s, (long)((s - (double)(time_t)s) * 1e9)};
    nanosleep(&t, nullptr);
}

inline double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

// Writes a 16-bit PCM WAV file of interleaved samples.
inline void write_wav(const std::string& path, int channels, int rate, const std::vector<int16_t>& samples,
               int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info = {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    sf_write_short(f, samples.data(), (sf_count_t)samples.size());
    sf_close(f);
}

inline std::vector<int16_t> sine(float seconds, int rate = 22050) {
    std::vector<int16_t> s((size_t)(seconds * rate));
    for (size_t i = 0; i < s.size(); i++) s[i] = (int16_t)(16000 * sinf(2 * 3.14159265f * 440 * i / rate));
    return s;
}

// What the device wrote, per output channel.
struct Recording {
    std::vector<float> left, right;
    int rate = 0;
    double rms(const std::vector<float>& c, double from, double to) const {
        size_t a = (size_t)(from * rate), b = std::min(c.size(), (size_t)(to * rate));
        double sum = 0;
        for (size_t i = a; i < b; i++) sum += (double)c[i] * c[i];
        return b > a ? std::sqrt(sum / (double)(b - a)) : 0;
    }
};

inline Recording read_recording(const std::string& path) {
    Recording r;
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return r;
    std::vector<float> frames((size_t)(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    r.rate = info.samplerate;
    for (sf_count_t i = 0; i < info.frames && info.channels >= 2; i++) {
        r.left.push_back(frames[(size_t)(i * info.channels)]);
        r.right.push_back(frames[(size_t)(i * info.channels + 1)]);
    }
    return r;
}

// A device with the client's samples plus a test tone; the camera at the middle of the map,
// looking level along +z (so that +x is on the listener's left).
struct SoundTest : ::testing::Test {
    TempFolder files;
    Sound tone{}, long_tone{};
    double opened = 0;
    void SetUp() override {
        ASSERT_TRUE(backend_ready);
        main_hooks_install();  // attached sounds follow the player slots as the program wires it
        settings = config_defaults();
        camera.x = 256, camera.y = 32, camera.z = 256;
        camera.rot_x = 0, camera.rot_y = 3.14159265f / 2;
        camera.velocity[0] = camera.velocity[1] = camera.velocity[2] = 0;
        for (Player& p : game.players) p.connected = 0;
        open();
        write_wav(files.file("tone.wav"), 1, 22050, sine(0.5f));
        write_wav(files.file("long.wav"), 1, 22050, sine(3.0f));
        sound_load(&tone, files.file("tone.wav").c_str(), 0.1f, 32);
        sound_load(&long_tone, files.file("long.wav").c_str(), 0.1f, 32);
        sound_update();
    }
    void open() {
        WorkingDirectory run(HEXCAIRN_RUN_DIR);  // the client's samples under wav/
        opened = now_seconds();
        sound_init();
        ASSERT_EQ(sounds.enabled, 1) << "the wave back end did not open";
    }
    void TearDown() override {
        for (Sound* s : {&tone, &long_tone})
            if (s->buffer) alDeleteBuffers(1, &s->buffer);
        sound_deinit();
    }
    // Closes the device, which finishes its file, and reads the file.
    Recording record() {
        for (Sound* s : {&tone, &long_tone})
            if (s->buffer) alDeleteBuffers(1, &s->buffer), s->buffer = 0;
        sound_deinit();
        return read_recording(backend().output);
    }
    // Seconds since the device opened, which is where the recording starts.
    double elapsed() const { return now_seconds() - opened; }
    int busy() const {
        int n = 0;
        for (int i = 0; i < SOUND_CHANNELS; i++) n += !sounds.channel_free[i];
        return n;
    }
};

