#pragma once
// Sound: the OpenAL device, the pool of playing sources and the samples. Until the audio layer
// is built this is the silent form of its interface: nothing is opened and nothing plays, and
// every caller already makes its calls.
#include <cstdint>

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

extern int sound_enabled;
// Returned when nothing plays; writing to it has no effect.
extern SoundSource sound_inert;

extern Sound sound_footstep1;
extern Sound sound_footstep2;
extern Sound sound_footstep3;
extern Sound sound_footstep4;
extern Sound sound_wade1;
extern Sound sound_wade2;
extern Sound sound_wade3;
extern Sound sound_wade4;
extern Sound sound_jump;
extern Sound sound_land;
extern Sound sound_waterjump;
extern Sound sound_waterland;
extern Sound sound_explode;
extern Sound sound_waterexplode;
extern Sound sound_grenadebounce;
extern Sound sound_pin;
extern Sound sound_fallhurt;
extern Sound sound_pickup;
extern Sound sound_horn;
extern Sound sound_semishoot;
extern Sound sound_semireload;
extern Sound sound_smgshoot;
extern Sound sound_smgreload;
extern Sound sound_shotgunshoot;
extern Sound sound_shotgunreload;
extern Sound sound_cock;
extern Sound sound_hitground;
extern Sound sound_hitplayer;
extern Sound sound_build;
extern Sound sound_woosh;
extern Sound sound_whack;
extern Sound sound_death;
extern Sound sound_beep1;
extern Sound sound_beep2;
extern Sound sound_switch;
extern Sound sound_empty;
extern Sound sound_intro;
extern Sound sound_debris;
extern Sound sound_bounce;
extern Sound sound_impact;

void sound_init();
void sound_load(Sound* sound, const char* path, float min_distance, float max_distance);
// Starts a sample: kind SOUND_WORLD at (x, y, z), SOUND_LOCAL at the listener. `copy_out`, when
// given, receives a copy of the channel record; the returned record stays valid while it plays.
SoundSource* sound_create(SoundSource* copy_out, int kind, Sound* sound, float x, float y, float z);
SoundSource* sound_create_moving(SoundSource* copy_out, int kind, Sound* sound, float x, float y, float z,
                                 float vx, float vy, float vz);
void sound_volume(float gain);
void sound_update();
