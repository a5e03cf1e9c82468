#pragma once
// Sound: the OpenAL device, the pool of playing sources and the samples. Positional sounds fade
// linearly from their sample's minimum to its maximum distance from the camera; local sounds
// play at the listener. Without an audio device every call is a no-op and the game runs
// silently. Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

struct Sound {
    unsigned buffer;  // OpenAL buffer name; 0 while nothing is loaded
    float min_distance;
    float max_distance;
};

struct SoundSource {
    unsigned source;  // OpenAL source name
    uint8_t active;
    uint8_t local;  // played at the listener
    int player;     // the player slot the sound follows, -1 for none
};

enum SoundKind { SOUND_WORLD = 0, SOUND_LOCAL = 1 };

#define SOUND_CHANNELS 256
// Every position, velocity and distance handed to OpenAL is the world value (blocks) times this.
#define SOUND_SCALE 0.6f
// Positional sounds farther than this horizontally (blocks, squared) never take a channel.
#define SOUND_RANGE_SQUARED 16384.0f

// The sound module's state for the whole run: the pool of channels and the samples. The device
// and its context stay inside sound.cpp; sound_deinit releases what this record names.
struct SoundState {
    int enabled = 1;
    // Returned when nothing plays; writing to it has no effect.
    SoundSource inert = {0, 0, 0, -1};
    SoundSource channels[SOUND_CHANNELS] = {};
    uint8_t channel_free[SOUND_CHANNELS] = {};  // 1 = free
    Sound footstep1;
    Sound footstep2;
    Sound footstep3;
    Sound footstep4;
    Sound wade1;
    Sound wade2;
    Sound wade3;
    Sound wade4;
    Sound jump;
    Sound land;
    Sound waterjump;
    Sound waterland;
    Sound explode;
    Sound waterexplode;
    Sound grenadebounce;
    Sound pin;
    Sound fallhurt;
    Sound pickup;
    Sound horn;
    Sound semishoot;
    Sound semireload;
    Sound smgshoot;
    Sound smgreload;
    Sound shotgunshoot;
    Sound shotgunreload;
    Sound cock;
    Sound hitground;
    Sound hitplayer;
    Sound build;
    Sound woosh;
    Sound whack;
    Sound death;
    Sound beep1;
    Sound beep2;
    Sound switch_;  // "switch.wav"
    Sound empty;
    Sound intro;
    Sound debris;
    Sound bounce;
    Sound impact;
};
extern SoundState sounds;

// One sample of the client's list: its file under wav/ is "<name>.wav".
struct SoundSample {
    const char* name;
    Sound SoundState::*sound;
    float max_distance;
};
extern const SoundSample sound_samples[];
extern const size_t sound_sample_count;

// Opens the default device, applies settings.volume / 10 and loads every sample from "wav/".
void sound_init();
// Stops everything, frees the sources and samples and closes the device (sound_init may follow).
void sound_deinit();
// Decodes and uploads one WAV file; a file that is missing or cannot be decoded is fatal.
void sound_load(Sound* sound, const char* path, float min_distance, float max_distance);
// Starts a sample: kind SOUND_WORLD at (x, y, z), SOUND_LOCAL at the listener. `copy_out`, when
// given, receives a copy of the channel record; the returned record stays valid while it plays.
SoundSource* sound_create(SoundSource* copy_out, int kind, Sound* sound, float x, float y, float z);
SoundSource* sound_create_moving(SoundSource* copy_out, int kind, Sound* sound, float x, float y, float z,
                                 float vx, float vy, float vz);
// Listener gain, 0 (silent) .. 1.
void sound_volume(float gain);
// Once per main-loop turn: the listener follows the camera, attached sources follow their
// players, and channels whose sound ended (or whose player left) are freed.
void sound_update();
// Where the player a sound follows is now (world position and velocity): false when the slot is
// no connected player's, which ends the sound. Set at start-up by the program; null ends every
// sound that follows a player.
extern bool (*sound_hook_player)(int slot, float position[3], float velocity[3]);

// --- The pure parts, tested without a device ---

// A decoded sample: 16-bit mono at `rate` frames per second.
struct SoundPcm {
    std::vector<int16_t> samples;
    int rate;
};
// Reads a WAV file into mono 16-bit samples; false (with `error` set) when it is missing, not a
// WAV file or unreadable.
bool sound_decode(const char* path, SoundPcm* out, const char** error);
// Mixes interleaved frames down to one channel: each output sample is the mean of its frame's
// samples, truncated toward zero.
void sound_mix_mono(const int16_t* in, size_t frames, int channels, int16_t* out);
// The listener's "at" and "up" vectors (6 floats) for camera yaw `h` and pitch `v` (radians,
// v = pi / 2 looks level).
void sound_listener_orientation(float h, float v, float out[6]);
// Whether a positional sound at world (x, z) is near enough the camera to be played.
bool sound_in_range(float x, float z, float eye_x, float eye_z);
