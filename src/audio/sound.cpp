/*
 * Loads WAV samples into OpenAL buffers and plays them through a fixed pool of channels, where a
 * channel in use owns one OpenAL source. sound_init opens the device and context before it fills
 * the buffers; sound_create_moving then takes a channel for each sound that can play. sound_update
 * has to run regularly, since it moves the listener and attached sources and gives finished
 * channels back. Without a device sounds.enabled is 0, and calls return early or hand out the
 * inert record. Decoding, mixing and the range test work without a device.
 */
#include "audio/sound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/config.h"
#include "core/log.h"
#include "render/camera.h"

// Static storage starts out zeroed, so each sample's buffer is 0, meaning not loaded, before
// sound_init runs.
SoundState sounds;
bool (*sound_hook_player)(int slot, float position[3], float velocity[3]);

// In load order.
const SoundSample sound_samples[] = {
    {"footstep1", &SoundState::footstep1, 32},   {"footstep2", &SoundState::footstep2, 32},
    {"footstep3", &SoundState::footstep3, 32},   {"footstep4", &SoundState::footstep4, 32},
    {"wade1", &SoundState::wade1, 32},           {"wade2", &SoundState::wade2, 32},
    {"wade3", &SoundState::wade3, 32},           {"wade4", &SoundState::wade4, 32},
    {"jump", &SoundState::jump, 32},             {"land", &SoundState::land, 32},
    {"waterjump", &SoundState::waterjump, 32},   {"waterland", &SoundState::waterland, 32},
    {"explode", &SoundState::explode, 53},       {"waterexplode", &SoundState::waterexplode, 53},
    {"grenadebounce", &SoundState::grenadebounce, 48}, {"pin", &SoundState::pin, 48},
    {"fallhurt", &SoundState::fallhurt, 32},     {"pickup", &SoundState::pickup, 1024},
    {"horn", &SoundState::horn, 1024},           {"semishoot", &SoundState::semishoot, 96},
    {"semireload", &SoundState::semireload, 16}, {"smgshoot", &SoundState::smgshoot, 96},
    {"smgreload", &SoundState::smgreload, 16},   {"shotgunshoot", &SoundState::shotgunshoot, 96},
    {"shotgunreload", &SoundState::shotgunreload, 16}, {"cock", &SoundState::cock, 16},
    {"hitground", &SoundState::hitground, 32},   {"hitplayer", &SoundState::hitplayer, 32},
    {"build", &SoundState::build, 32},           {"woosh", &SoundState::woosh, 32},
    {"whack", &SoundState::whack, 32},           {"death", &SoundState::death, 24},
    {"beep1", &SoundState::beep1, 1024},         {"beep2", &SoundState::beep2, 1024},
    {"switch", &SoundState::switch_, 1024},       {"empty", &SoundState::empty, 1024},
    {"intro", &SoundState::intro, 1024},         {"debris", &SoundState::debris, 53},
    {"bounce", &SoundState::bounce, 32},         {"impact", &SoundState::impact, 53},
};
const size_t sound_sample_count = sizeof sound_samples / sizeof sound_samples[0];

// The device and its one context, for the whole run.
static struct {
    // Once sound_init returns, device and context are either both set or both null.
    ALCdevice* device;
    ALCcontext* context;
} sound_run;

// A sample longer than this (frames times channels) is not one of ours: refuse it rather than
// allocate whatever a damaged header claims. About 25 minutes of stereo at 44.1 kHz.
static const sf_count_t SOUND_MAX_SAMPLES = (sf_count_t)1 << 27;

void sound_mix_mono(const int16_t* in, size_t frames, int channels, int16_t* out) {
    for (size_t i = 0; i < frames; i++) {
        // The sum is an int because two loud samples exceed 16 bits: 32767 + 32767 = 65534, whose
        // mean 32767 fits again.
        int sum = 0;
        for (int c = 0; c < channels; c++) sum += in[i * channels + c];
        // With samples 3 and -6 the sum is -3 and the result -1; a right shift would give -2.
        out[i] = (int16_t)(sum / channels);  // C++ division truncates toward zero
    }
}

// Opens the file, checks its header, reads all frames as 16-bit samples and mixes them to mono if
// needed. `out` is complete only when this returns true; a truncated file may leave it resized but
// without its audio.
bool sound_decode(const char* path, SoundPcm* out, const char** error) {
    // libsndfile wants the format field zero when it opens a file for reading, except for raw
    // data.
    SF_INFO info = {};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) {
        *error = sf_strerror(nullptr);  // why the library could not open or recognise it
        return false;
    }
    int major = info.format & SF_FORMAT_TYPEMASK;
    bool ok = false;
    // The length check divides the limit by the channel count instead of multiplying the frames,
    // so a huge claimed length cannot overflow. Stereo may have 134217728 / 2 = 67108864 frames.
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        *error = "not a WAV file";
    } else if (info.channels < 1 || info.samplerate < 1 || info.frames < 1 ||
               info.frames > SOUND_MAX_SAMPLES / info.channels) {
        *error = "unsupported channel count, rate or length";
    } else {
        std::vector<int16_t> interleaved;
        try {
            interleaved.resize((size_t)(info.frames * info.channels));
            // Only a mix needs its own output array; mono samples are moved over from
            // `interleaved` instead.
            if (info.channels > 1) out->samples.resize((size_t)info.frames);
        } catch (const std::bad_alloc&) {
            log_alloc_failure("sound_load", __FILE__, __LINE__);
        }
        // Counts frames, not single samples, so the result compares directly with info.frames
        // whatever the channel count.
        sf_count_t read = sf_readf_short(file, interleaved.data(), info.frames);
        if (read != info.frames) {
            *error = "truncated sample data";
        } else {
            out->rate = info.samplerate;
            if (info.channels == 1) {
                out->samples = std::move(interleaved);
            } else {
                sound_mix_mono(interleaved.data(), (size_t)info.frames, info.channels, out->samples.data());
            }
            ok = true;
        }
    }
    // Reached on success and on each failure after the open, so the handle is closed exactly once.
    sf_close(file);
    return ok;
}

// OpenAL takes both vectors in one array: the first three floats are the direction, the last three
// a fixed up along y.
void sound_listener_orientation(float h, float v, float out[6]) {
    camera_direction(h, v, out);  // the view's own direction, so that left on screen is heard left
    out[3] = 0;
    out[4] = 1;
    out[5] = 0;
}

// Compares squares to avoid a root; the limit 16384 is 128 blocks squared. Offsets of 100 and 79
// give 16241 and pass, 100 and 80 give 16400 and do not. Height plays no part.
bool sound_in_range(float x, float z, float cx, float cz) {
    float dx = x - cx, dz = z - cz;
    return dx * dx + dz * dz <= SOUND_RANGE_SQUARED;
}

void sound_load(Sound* sound, const char* path, float min_distance, float max_distance) {
    // Skips the file altogether while sound is off, so a missing sample is fatal only when there
    // is a device to play it.
    if (!sounds.enabled || !sound) return;
    SoundPcm pcm;
    const char* why = "";
    if (!sound_decode(path, &pcm, &why)) {
        log_error("%s: %s", path, why);
        log_fatal("Could not load sound %s", path);
        exit(1);
    }
    // Loading into the same record again replaces its buffer instead of leaking the old one.
    if (sound->buffer) alDeleteBuffers(1, &sound->buffer);
    // Clears an error left by earlier calls, so that the check below concerns only this upload.
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes. The longest accepted mono sample takes 134217728 * 2 = 268435456,
    // which still fits a 32-bit ALsizei.
    alBufferData(buffer, AL_FORMAT_MONO16, pcm.samples.data(), (ALsizei)(pcm.samples.size() * sizeof(int16_t)),
                 pcm.rate);
    ALenum failure = alGetError();
    if (failure != AL_NO_ERROR) {
        // Decoded but refused by the device (out of memory there, say): the sample stays silent.
        log_error("Could not upload sound %s (OpenAL error 0x%x)", path, (unsigned)failure);
        if (buffer) alDeleteBuffers(1, &buffer);
        buffer = 0;
    }
    // A buffer of 0 after a failed upload makes sound_create_moving answer with the inert record.
    sound->buffer = buffer;
    sound->min_distance = min_distance;
    sound->max_distance = max_distance;
}

// Gives the source back to OpenAL and resets the record. A pointer that sound_create returned for
// this channel then shows an empty record, or later another sound.
static void channel_release(int i) {
    SoundSource& c = sounds.channels[i];
    if (c.source) {
        alSourceStop(c.source);
        alDeleteSources(1, &c.source);
    }
    c = {0, 0, 0, -1};
    sounds.channel_free[i] = 1;
}

void sound_init() {
    // Set before anything else because sound_volume and sound_load do nothing while it is 0; the
    // failure paths below clear it again.
    sounds.enabled = 1;
    sound_run.device = alcOpenDevice(nullptr);
    if (!sound_run.device) {
        sounds.enabled = 0;
        log_warn("Could not open sound device!");
        return;
    }
    // Every buffer is mono, so ask for the whole pool as mono sources (plus the usual spare).
    const ALCint attributes[] = {ALC_MONO_SOURCES, SOUND_CHANNELS + 1, ALC_STEREO_SOURCES, 1, 0};
    sound_run.context = alcCreateContext(sound_run.device, attributes);
    // Either failure undoes what was opened, context before device, and leaves both pointers null
    // for the checks elsewhere.
    if (!sound_run.context || !alcMakeContextCurrent(sound_run.context)) {
        if (sound_run.context) alcDestroyContext(sound_run.context);
        alcCloseDevice(sound_run.device);
        sound_run.context = nullptr;
        sound_run.device = nullptr;
        sounds.enabled = 0;
        log_warn("Could not enter sound device context!");
        return;
    }
    // Gives the straight-line fade between a source's reference and maximum distance, and holds
    // the gain constant outside them.
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    // A setting of 10 gives gain 1, a setting of 5 gives 0.5. It needs the context to be current
    // already.
    sound_volume(settings.volume / 10.0f);
    char path[64];
    for (size_t i = 0; i < sound_sample_count; i++) {
        snprintf(path, sizeof path, "wav/%s.wav", sound_samples[i].name);
        // The table holds pointers to members, so `sounds.*` picks the field that belongs to this
        // file name.
        sound_load(&(sounds.*sound_samples[i].sound), path, 0.1f, sound_samples[i].max_distance);
    }
    for (int i = 0; i < SOUND_CHANNELS; i++) {
        // Overwrites the records without deleting sources, so a repeated start must come after
        // sound_deinit, which released them.
        sounds.channels[i] = {0, 0, 0, -1};
        sounds.channel_free[i] = 1;
    }
}

// Sources go before buffers, because OpenAL refuses to delete a buffer that a source still uses.
// The context is then detached before it is destroyed, and the device closes last. A second call
// finds no device and returns.
void sound_deinit() {
    if (!sound_run.device) return;
    for (int i = 0; i < SOUND_CHANNELS; i++)
        if (!sounds.channel_free[i]) channel_release(i);
    for (size_t i = 0; i < sound_sample_count; i++) {
        Sound* s = &(sounds.*sound_samples[i].sound);
        if (s->buffer) alDeleteBuffers(1, &s->buffer);
        s->buffer = 0;
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(sound_run.context);
    alcCloseDevice(sound_run.device);
    sound_run.context = nullptr;
    sound_run.device = nullptr;
}

// The inert record, reset each time it is handed out so that what a caller wrote into it
// last time (an attached player, say) never reaches anyone.
static SoundSource* inert(SoundSource* copy_out) {
    sounds.inert = {0, 0, 0, -1};
    if (copy_out) *copy_out = sounds.inert;
    return &sounds.inert;
}

SoundSource* sound_create(SoundSource* copy_out, int kind, Sound* sound, float x, float y, float z) {
    return sound_create_moving(copy_out, kind, sound, x, y, z, 0, 0, 0);
}

// Picks the lowest free channel, creates a source for it, sets it up and starts it. The result is
// never null: a sound that cannot play gets the inert record, so callers may write to it without a
// check.
SoundSource* sound_create_moving(SoundSource* copy_out, int kind, Sound* sound, float x, float y, float z,
                                 float vx, float vy, float vz) {
    if (!sounds.enabled || !sound_run.context || !sound || !sound->buffer) return inert(copy_out);
    bool local = kind == SOUND_LOCAL;
    // Tested only at the start; a sound that later moves out of range keeps its channel until it
    // ends.
    if (!local && !sound_in_range(x, z, camera.x, camera.z)) return inert(copy_out);

    int i = 0;
    while (i < SOUND_CHANNELS && !sounds.channel_free[i]) i++;
    if (i == SOUND_CHANNELS) {
        log_warn("Could not find free sound channel!");
        // With all 256 channels busy, channel 0 is the one reused, however recently its sound
        // began.
        i = 0;
        channel_release(0);  // the sound playing there stops, and its source goes with it
    }

    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR || !source) {
        // The device has fewer sources than the pool: this sound stays silent.
        return inert(copy_out);
    }
    SoundSource& c = sounds.channels[i];
    // The channel is claimed only once the source exists, so a failed alGenSources leaves it free.
    sounds.channel_free[i] = 0;
    c = {source, 1, (uint8_t)local, -1};

    alSourcef(source, AL_PITCH, 1.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    if (local) {
        // Position zero relative to the listener means distance 0, so the sound is not attenuated
        // however the camera moves.
        alSourcef(source, AL_REFERENCE_DISTANCE, 0.0f);
        alSourcef(source, AL_MAX_DISTANCE, 2048.0f);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
    } else {
        // Both distances are scaled like the positions, so the fade is the same as in blocks. A
        // sample with maximum 32 gets 0.06 and 19.2; at 16 blocks, 9.6 scaled, its gain is about
        // one half.
        alSourcef(source, AL_REFERENCE_DISTANCE, sound->min_distance * SOUND_SCALE);
        alSourcef(source, AL_MAX_DISTANCE, sound->max_distance * SOUND_SCALE);
        alSource3f(source, AL_POSITION, x * SOUND_SCALE, y * SOUND_SCALE, z * SOUND_SCALE);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
        alSource3f(source, AL_VELOCITY, vx * SOUND_SCALE, vy * SOUND_SCALE, vz * SOUND_SCALE);
    }
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcei(source, AL_BUFFER, (ALint)sound->buffer);
    alSourcePlay(source);

    // The copy is a snapshot. To attach a player, write to the returned record, which is the one
    // sound_update reads.
    if (copy_out) *copy_out = c;
    return &c;
}

void sound_volume(float gain) {
    if (!sounds.enabled || !sound_run.context) return;
    // OpenAL rejects a negative gain, so anything below zero becomes silence.
    alListenerf(AL_GAIN, gain > 0.0f ? gain : 0.0f);
}

void sound_update() {
    // While sound is switched off, playing channels are neither moved nor freed; that resumes when
    // it is enabled again.
    if (!sounds.enabled || !sound_run.context) return;
    alListener3f(AL_POSITION, camera.x * SOUND_SCALE, camera.y * SOUND_SCALE, camera.z * SOUND_SCALE);
    alListener3f(AL_VELOCITY, camera.velocity[0] * SOUND_SCALE, camera.velocity[1] * SOUND_SCALE,
                 camera.velocity[2] * SOUND_SCALE);
    float orientation[6];
    sound_listener_orientation(camera.rot_x, camera.rot_y, orientation);
    alListenerfv(AL_ORIENTATION, orientation);

    for (int i = 0; i < SOUND_CHANNELS; i++) {
        if (sounds.channel_free[i]) continue;
        SoundSource& c = sounds.channels[i];
        // If the query fails, the channel counts as stopped and is released.
        ALint state = AL_STOPPED;
        alGetSourcei(c.source, AL_SOURCE_STATE, &state);
        // A player id a caller set that is no slot at all counts as a player who left.
        bool attached = c.player >= 0;
        float position[3], velocity[3];
        // The hook fills position and velocity, so they may be read only when it answered true.
        bool present = attached && sound_hook_player && sound_hook_player(c.player, position, velocity);
        // Unattached sounds stay while they play; attached ones also need their player present. A
        // local attached sound ends when its player leaves but is not moved, since its position is
        // relative to the listener.
        if (state == AL_PLAYING && (!attached || present)) {
            if (attached && !c.local) {
                alSource3f(c.source, AL_POSITION, position[0] * SOUND_SCALE, position[1] * SOUND_SCALE,
                           position[2] * SOUND_SCALE);
                alSource3f(c.source, AL_VELOCITY, velocity[0] * SOUND_SCALE, velocity[1] * SOUND_SCALE,
                           velocity[2] * SOUND_SCALE);
            }
        } else {
            channel_release(i);
        }
    }
}
