#include "audio/sound.h"

// Silent: no device is opened, so every start answers the inert record.
int sound_enabled = 0;
SoundSource sound_inert = {0, 0, 0, -1};

Sound sound_footstep1;
Sound sound_footstep2;
Sound sound_footstep3;
Sound sound_footstep4;
Sound sound_wade1;
Sound sound_wade2;
Sound sound_wade3;
Sound sound_wade4;
Sound sound_jump;
Sound sound_land;
Sound sound_waterjump;
Sound sound_waterland;
Sound sound_explode;
Sound sound_waterexplode;
Sound sound_grenadebounce;
Sound sound_pin;
Sound sound_fallhurt;
Sound sound_pickup;
Sound sound_horn;
Sound sound_semishoot;
Sound sound_semireload;
Sound sound_smgshoot;
Sound sound_smgreload;
Sound sound_shotgunshoot;
Sound sound_shotgunreload;
Sound sound_cock;
Sound sound_hitground;
Sound sound_hitplayer;
Sound sound_build;
Sound sound_woosh;
Sound sound_whack;
Sound sound_death;
Sound sound_beep1;
Sound sound_beep2;
Sound sound_switch;
Sound sound_empty;
Sound sound_intro;
Sound sound_debris;
Sound sound_bounce;
Sound sound_impact;

void sound_init() {}

void sound_load(Sound* sound, const char*, float min_distance, float max_distance) {
    if (!sound) return;
    sound->min_distance = min_distance;
    sound->max_distance = max_distance;
}

SoundSource* sound_create(SoundSource* copy_out, int kind, Sound* sound, float x, float y, float z) {
    return sound_create_moving(copy_out, kind, sound, x, y, z, 0, 0, 0);
}

SoundSource* sound_create_moving(SoundSource* copy_out, int, Sound*, float, float, float, float, float, float) {
    sound_inert = {0, 0, 0, -1};
    if (copy_out) *copy_out = sound_inert;
    return &sound_inert;
}

void sound_volume(float) {}

void sound_update() {}
