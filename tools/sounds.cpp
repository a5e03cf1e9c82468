/*
 * Synthesises sound effects from seeded noise and swept tones and saves them as WAV files.
 * sounds_build_all mixes float buffers: burst and tone make raw layers, bandpass, lowpass and
 * highpass colour them, and add lays them over each other at a time offset. finish then turns one
 * or two such buffers into interleaved 16-bit samples at a common peak level, so within one sound
 * only the ratio between layer gains matters. Calls share no state, and noise depends only on the
 * seeds passed in. sounds_write_wav stores a finished asset through libsndfile.
 */
#include "sounds.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output.h"

static const int RATE = 22050;
static const float PI = 3.14159265f;

using Buffer = std::vector<float>;

// A small deterministic generator: every sample draws its noise from its own seed.
struct Noise {
    // Must not start at 0: the shifts and xors below would then give 0 forever, a constant -1
    // instead of noise.
    uint32_t state;
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The low 24 bits, 0 to 16777215, are divided by half that range and shifted down by one,
        // giving -1 to 1 inclusive.
        return (state & 0xFFFFFF) / 8388607.5f - 1.0f;
    }
};

// The length is cut to whole frames: 0.03 s is 661.5 frames and gives 661.
static Buffer silence(float seconds) { return Buffer((size_t)(seconds * RATE), 0.0f); }

// Rises in a straight line to 1 at `attack`, then falls exponentially; `decay` is the time to drop
// to about 0.37, not the time to silence.
static float env_ad(float t, float attack, float decay) {
    return t < attack ? t / attack : expf(-(t - attack) / decay);
}

// Adds `src` times `gain` into `dst` starting at `at` seconds.
static void add(Buffer& dst, const Buffer& src, float at = 0, float gain = 1) {
    // `dst` grows when the layer runs past its end, so an offset may lengthen a sound, but nothing
    // is ever cut. `src` must be a different buffer, since the resize would otherwise change it
    // during the mix.
    size_t start = (size_t)(at * RATE);
    if (dst.size() < start + src.size()) dst.resize(start + src.size(), 0.0f);
    for (size_t i = 0; i < src.size(); i++) dst[start + i] += src[i] * gain;
}

// Two-pole resonant band-pass whose centre may sweep from f0 to f1 over the buffer.
static Buffer bandpass(const Buffer& in, float f0, float f1, float q) {
    Buffer out(in.size());
    float y1 = 0, y2 = 0;
    for (size_t i = 0; i < in.size(); i++) {
        // The centre moves linearly from f0 at the first sample to f1 at the last; the max keeps a
        // one-sample buffer from dividing by zero.
        float f = f0 + (f1 - f0) * (float)i / std::max<size_t>(1, in.size() - 1);
        // `r` sets how long the filter rings: a higher q brings it nearer to 1, for a narrower
        // band and a longer tail. At 2205 Hz and q 3, w is 0.628 and r about 0.90. The factor 1 -
        // r on the input offsets part of the gain of that resonance.
        float w = 2 * PI * f / RATE, r = expf(-w / (2 * q));
        float y = (1 - r) * in[i] + 2 * r * cosf(w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
    return out;
}

static Buffer lowpass(const Buffer& in, float cutoff) {
    Buffer out(in.size());
    // `a` is the share of the gap to the input closed per sample: a 1400 Hz cutoff gives about
    // 0.33. The output starts from 0, so a sudden onset is softened too.
    float a = 1 - expf(-2 * PI * cutoff / RATE), y = 0;
    for (size_t i = 0; i < in.size(); i++) out[i] = y += a * (in[i] - y);
    return out;
}

static Buffer highpass(const Buffer& in, float cutoff) {
    // What the low-pass removes is what is kept here, so both filters split the signal at the same
    // cutoff.
    Buffer low = lowpass(in, cutoff), out(in.size());
    for (size_t i = 0; i < in.size(); i++) out[i] = in[i] - low[i];
    return out;
}

// Noise shaped by an attack-decay envelope.
static Buffer burst(uint32_t seed, float seconds, float attack, float decay) {
    // The multiplication spreads neighbouring seeds such as 500 and 501 far apart, so that layers
    // numbered in sequence do not start alike; the + 1 gives seed 0 a usable state.
    Noise n{seed * 2654435761u + 1};
    Buffer b = silence(seconds);
    for (size_t i = 0; i < b.size(); i++) b[i] = n.next() * env_ad((float)i / RATE, attack, decay);
    return b;
}

enum Wave { SINE, SQUARE, SAW, TRIANGLE };

// A tone sweeping exponentially from f0 to f1, with an attack-decay envelope.
static Buffer tone(Wave wave, float f0, float f1, float seconds, float attack, float decay) {
    Buffer b = silence(seconds);
    float phase = 0;
    for (size_t i = 0; i < b.size(); i++) {
        // Both frequencies must be above zero. The sweep covers equal ratios in equal times: 140
        // to 70 Hz passes about 99 Hz halfway, not 105.
        float t = (float)i / RATE, f = f0 * powf(f1 / f0, t / seconds);
        // Phase is summed step by step because the frequency changes; computing it as f * t would
        // bend the pitch of a sweep. Keeping only the fraction holds it in 0 to 1, as the wave
        // shapes below expect, and preserves float precision in long tones.
        phase += f / RATE;
        phase -= floorf(phase);
        float v;
        switch (wave) {
            case SINE: v = sinf(2 * PI * phase); break;
            case SQUARE: v = phase < 0.5f ? 1.0f : -1.0f; break;
            case SAW: v = 2 * phase - 1; break;
            // Triangle: 1 at phase 0, down to -1 at 0.5 and back up.
            default: v = 4 * fabsf(phase - 0.5f) - 1; break;
        }
        b[i] = v * env_ad(t, attack, decay);
    }
    return b;
}

// A struck metal or wood object: a few inharmonic partials ringing down.
static Buffer ring(const std::vector<float>& partials, float seconds, float decay) {
    Buffer b = silence(seconds);
    // Higher partials are quieter and die sooner: the third gets a gain of 1/3 and its decay
    // divided by 2.2.
    for (size_t k = 0; k < partials.size(); k++) add(b, tone(SINE, partials[k], partials[k], seconds, 0.001f, decay / (1 + k * 0.6f)), 0, 1.0f / (1 + k));
    return b;
}

// A short mechanical click.
static Buffer click(uint32_t seed, float brightness) {
    // Equal start and end frequencies hold the band still, so `brightness` is simply its centre in
    // Hz.
    return bandpass(burst(seed, 0.03f, 0.0005f, 0.004f), brightness, brightness, 3);
}

// A vocal-sounding grunt: a falling saw through two formants.
static Buffer grunt(float f0, float f1, float seconds) {
    // The decay follows the length, so a longer grunt also fades more slowly; the formants drop
    // along with the pitch.
    Buffer src = tone(SAW, f0, f1, seconds, 0.02f, seconds / 2.5f);
    Buffer a = bandpass(src, 700, 500, 4), b = bandpass(src, 1200, 900, 5);
    Buffer out = silence(seconds);
    add(out, a);
    add(out, b, 0, 0.6f);
    return out;
}

// Water: low rumbling noise plus bubbles (short rising sine chirps).
static Buffer splash(uint32_t seed, float seconds, float size) {
    // `size` opens the first filter and adds bubbles: 0.3 gives 850 Hz and 9 bubbles, 1 gives 1200
    // Hz and 16. The second low-pass steepens the cut.
    Buffer out = lowpass(lowpass(burst(seed, seconds, 0.015f, seconds / 3), 700 + 500 * size), 1400);
    Noise n{seed * 7919u + 3};
    int bubbles = (int)(6 + 10 * size);
    for (int i = 0; i < bubbles; i++) {
        // Bubbles start within the first 70% of the sound at 350 to 1250 Hz, and each rises to 1.8
        // times its start.
        float at = fabsf(n.next()) * seconds * 0.7f, f = 350 + fabsf(n.next()) * 900;
        add(out, tone(SINE, f, f * 1.8f, 0.05f, 0.003f, 0.015f), at, 0.12f);
    }
    return out;
}

// Layers a short bright crack, a band of noise falling to half its centre, a low rumble and a sine
// boom. `body_decay` scales the last three together, while `tail` sets the length before the echo.
// Three consecutive seeds keep the noise layers unlike each other, so calls should leave gaps
// between their seeds.
static Buffer gunshot(uint32_t seed, float crack_hz, float body_decay, float boom_hz, float boom_gain, float tail) {
    Buffer out = silence(tail);
    add(out, highpass(burst(seed, 0.03f, 0.0003f, 0.006f), 2000), 0, 1.0f);  // muzzle crack
    add(out, bandpass(burst(seed + 1, tail, 0.001f, body_decay), crack_hz, crack_hz * 0.5f, 1.2f), 0, 1.6f);
    add(out, lowpass(burst(seed + 2, tail, 0.002f, body_decay * 2.5f), 500), 0, 1.2f);
    add(out, tone(SINE, boom_hz, boom_hz * 0.5f, tail * 0.6f, 0.002f, body_decay * 1.5f), 0, boom_gain);
    // A late reflection, as off walls.
    Buffer echo = lowpass(out, 1500);
    // `echo` is a filtered copy taken before this line, so the reflection does not feed itself. It
    // lengthens the result by 0.09 s: a tail of 0.6 gives 0.69 s.
    add(out, echo, 0.09f, 0.25f);
    return out;
}

// A low thump, a scuff 4 ms later and a lighter, brighter one at 30 ms, so that the step rolls
// from one contact to the next. `pitch` scales the frequencies but not the timing.
static Buffer footstep(uint32_t seed, float pitch) {
    Buffer out = silence(0.16f);
    add(out, tone(SINE, 140 * pitch, 70 * pitch, 0.12f, 0.002f, 0.025f), 0, 0.9f);
    add(out, bandpass(burst(seed, 0.1f, 0.002f, 0.02f), 1400 * pitch, 900 * pitch, 1.5f), 0.004f, 1.2f);
    add(out, bandpass(burst(seed + 9, 0.06f, 0.001f, 0.01f), 3000 * pitch, 2500, 2), 0.03f, 0.4f);
    return out;
}

static Buffer explosion(uint32_t seed, float seconds, bool water) {
    Buffer out = silence(seconds);
    // Under water the rumble is cut at 300 Hz instead of 700 for a duller blast. The gain of 3
    // makes up for what two low-passes take away; finish brings the total back into range.
    add(out, lowpass(lowpass(burst(seed, seconds, 0.004f, seconds / 4), water ? 300 : 700), 900), 0, 3.0f);
    add(out, highpass(burst(seed + 3, 0.08f, 0.001f, 0.02f), 1500), 0, 0.5f);  // the blast front
    add(out, tone(SINE, 70, 28, seconds * 0.8f, 0.003f, seconds / 5), 0, 1.0f);
    if (water) {
        add(out, highpass(burst(seed + 1, seconds * 0.8f, 0.2f, 0.35f), 2500), 0.1f, 0.5f);  // falling spray
        add(out, splash(seed + 2, seconds * 0.7f, 1), 0.15f, 0.6f);
    } else {
        Noise n{seed * 31u + 7};  // crackle of debris
        // Forty clicks scattered from 0.05 s over the next half of `seconds`, their gain falling
        // from 0.12 to 0.003. They use seeds seed + 10 to seed + 49.
        for (int i = 0; i < 40; i++) add(out, click(seed + 10 + i, 700 + fabsf(n.next()) * 1500), 0.05f + fabsf(n.next()) * seconds * 0.5f, 0.12f * (1 - i / 40.0f));
    }
    return out;
}

static Buffer chord(const std::vector<float>& notes, Wave wave, float seconds, float attack, float decay) {
    Buffer out = silence(seconds);
    // Dividing by the number of notes keeps the sum within -1 to 1; each note holds its pitch, as
    // f is passed as both ends of the sweep.
    for (float f : notes) add(out, tone(wave, f, f, seconds, attack, decay), 0, 1.0f / notes.size());
    return out;
}

// Horn: a detuned saw chord with vibrato, sustained and released.
static Buffer horn(float detune) {
    const float seconds = 2.4f;
    Buffer out = silence(seconds);
    for (float f : {220.0f, 277.2f, 329.6f}) {
        float phase = 0;
        for (size_t i = 0; i < out.size(); i++) {
            float t = (float)i / RATE;
            // `detune` multiplies each note, so 1.003 turns 220 Hz into 220.66; the vibrato moves
            // the pitch by 0.4% either way, 5.5 times a second.
            phase += f * detune * (1 + 0.004f * sinf(2 * PI * 5.5f * t)) / RATE;
            phase -= floorf(phase);
            // The smallest of three ramps wins: up over 0.06 s, flat at 1, then down from 2.05 s
            // to zero at 2.4 s.
            float env = std::min({t / 0.06f, 1.0f, (seconds - t) / 0.35f});
            out[i] += (2 * phase - 1) * env / 3;
        }
    }
    return lowpass(out, 2200);
}

static Buffer intro(float pan) {
    // A rising arpeggio over a soft pad; `pan` shifts the arpeggio's weight between the sides.
    const float seconds = 3.0f;
    Buffer out = silence(seconds);
    add(out, chord({130.8f, 196.0f, 261.6f}, TRIANGLE, seconds, 0.6f, 1.6f), 0, 0.5f);
    const float notes[] = {261.6f, 329.6f, 392.0f, 523.3f, 659.3f};
    // Even notes are weighted by 1 - pan and odd ones by pan. With pan 0.2 they get gains of 0.6
    // and 0.3, with 0.8 the reverse, so the arpeggio alternates between the sides. The + 0.2 keeps
    // each note audible on both.
    for (int i = 0; i < 5; i++) add(out, tone(TRIANGLE, notes[i], notes[i], 1.4f, 0.005f, 0.35f), 0.12f + i * 0.22f, 0.5f * (i % 2 ? pan : 1 - pan) + 0.2f);
    // Starts after the last arpeggio note at 1.0 s and ends with the pad at 3.0 s.
    add(out, chord({523.3f, 659.3f, 784.0f}, SINE, 1.8f, 0.01f, 0.6f), 1.2f, 0.5f);
    return out;
}

// `file` is the sample's path in the run folder; the build lists its outputs from these names.
static SoundAsset finish(const char* file, std::vector<Buffer> channels) {
    size_t frames = 0;
    // One peak is taken over all channels, so that scaling keeps the balance between left and
    // right. The tiny start value avoids a division by zero for pure silence.
    float peak = 1e-6f;
    for (const Buffer& b : channels) {
        frames = std::max(frames, b.size());
        for (float v : b) peak = std::max(peak, fabsf(v));
    }
    SoundAsset s{file, (int)channels.size(), RATE, {}};
    s.samples.resize(frames * channels.size());
    const float gain = 0.89f / peak;  // about -1 dB full scale
    for (size_t c = 0; c < channels.size(); c++)
        for (size_t i = 0; i < frames; i++) {
            // Channels shorter than the longest are padded with silence.
            float v = i < channels[c].size() ? channels[c][i] * gain : 0;
            // Fade the last few milliseconds so that no sample ends in a click.
            size_t left = frames - i;
            // 64 frames are about 2.9 ms; the last frame is scaled by 1/64.
            if (left < 64) v *= left / 64.0f;
            // Channels alternate within a frame: in stereo, frame 10 fills samples 20 and 21.
            s.samples[i * channels.size() + c] = (int16_t)lroundf(std::clamp(v, -1.0f, 1.0f) * 32767);
        }
    return s;
}

static SoundAsset mono(const char* file, Buffer b) { return finish(file, {std::move(b)}); }

std::vector<SoundAsset> sounds_build_all() {
    std::vector<SoundAsset> all;
    const char* steps[] = {"wav/footstep1.wav", "wav/footstep2.wav", "wav/footstep3.wav", "wav/footstep4.wav"};
    // Pitches 0.85, 0.95, 1.05 and 1.15 with a seed each, so that repeated steps do not sound
    // identical.
    for (int i = 0; i < 4; i++) all.push_back(mono(steps[i], footstep(100 + i, 0.85f + 0.1f * i)));
    const char* wades[] = {"wav/wade1.wav", "wav/wade2.wav", "wav/wade3.wav", "wav/wade4.wav"};
    for (int i = 0; i < 4; i++) all.push_back(mono(wades[i], splash(200 + i, 0.35f + 0.04f * i, 0.3f)));
    {
        Buffer b = bandpass(burst(300, 0.2f, 0.03f, 0.05f), 500, 1600, 1.2f);
        add(b, tone(SINE, 110, 80, 0.1f, 0.002f, 0.03f), 0, 0.6f);
        all.push_back(mono("wav/jump.wav", b));
    }
    {
        Buffer b = tone(SINE, 110, 45, 0.25f, 0.002f, 0.05f);
        add(b, lowpass(burst(301, 0.2f, 0.002f, 0.04f), 1200), 0, 1.4f);
        all.push_back(mono("wav/land.wav", b));
    }
    all.push_back(mono("wav/waterjump.wav", splash(302, 0.4f, 0.6f)));
    all.push_back(mono("wav/waterland.wav", splash(303, 0.55f, 1.0f)));
    // Heard where the grenade burst, so mono: OpenAL places only single-channel sounds.
    all.push_back(mono("wav/explode.wav", explosion(400, 2.0f, false)));
    all.push_back(mono("wav/waterexplode.wav", explosion(402, 1.8f, true)));
    {
        Buffer b = ring({1250, 2930, 4410}, 0.2f, 0.05f);
        add(b, lowpass(burst(403, 0.05f, 0.001f, 0.008f), 800), 0, 0.8f);
        all.push_back(mono("wav/grenadebounce.wav", b));
    }
    {
        Buffer b = click(404, 2500);
        // The ring begins after the 0.03 s click has ended, and add extends the buffer to make
        // room for it.
        add(b, ring({3800, 5200}, 0.3f, 0.08f), 0.04f, 0.5f);
        all.push_back(mono("wav/pin.wav", b));
    }
    {
        Buffer b = tone(SINE, 90, 40, 0.3f, 0.002f, 0.06f);
        add(b, lowpass(burst(405, 0.2f, 0.002f, 0.05f), 900), 0, 1.2f);
        // The grunt enters just after the thump and outlasts it, taking the sound from 0.3 to 0.41
        // s.
        add(b, grunt(150, 95, 0.35f), 0.06f, 0.8f);
        all.push_back(mono("wav/fallhurt.wav", b));
    }
    {
        Buffer b = tone(SINE, 1046.5f, 1046.5f, 0.2f, 0.003f, 0.08f);
        // The second note starts a fifth higher at 0.09 s, over the fading first one; the next
        // layer adds its octave.
        add(b, tone(SINE, 1568, 1568, 0.3f, 0.003f, 0.12f), 0.09f);
        add(b, tone(SINE, 3136, 3136, 0.3f, 0.003f, 0.05f), 0.09f, 0.2f);
        all.push_back(mono("wav/pickup.wav", b));
    }
    // The right channel is 0.3% sharp, which makes the two sides drift against each other and
    // sound wide.
    all.push_back(finish("wav/horn.wav", {horn(1.0f), horn(1.003f)}));
    // The three guns differ only in these numbers: the smg gets a shorter body and a higher,
    // weaker boom, the shotgun a longer body and a deeper, stronger one.
    all.push_back(mono("wav/semishoot.wav", gunshot(500, 1800, 0.06f, 90, 0.9f, 0.6f)));
    {
        // The silent buffer fixes the length at 0.9 s; the offsets below place each action on that
        // timeline.
        Buffer b = silence(0.9f);
        add(b, click(501, 1800), 0.05f);
        add(b, bandpass(burst(502, 0.12f, 0.01f, 0.03f), 900, 1400, 2), 0.12f, 0.5f);  // magazine slides out
        add(b, click(503, 1200), 0.42f, 1.2f);
        add(b, ring({620, 1450}, 0.1f, 0.02f), 0.42f, 0.5f);  // and clunks home
        add(b, click(504, 2600), 0.66f);
        add(b, click(505, 2100), 0.74f, 1.1f);  // bolt back and forward
        all.push_back(mono("wav/semireload.wav", b));
    }
    all.push_back(mono("wav/smgshoot.wav", gunshot(510, 2600, 0.03f, 160, 0.5f, 0.3f)));
    {
        Buffer b = silence(0.8f);
        add(b, click(511, 2200), 0.04f);
        add(b, click(512, 1600), 0.34f, 1.2f);
        add(b, ring({900, 2100}, 0.08f, 0.015f), 0.34f, 0.4f);
        add(b, bandpass(burst(513, 0.1f, 0.01f, 0.025f), 1500, 2400, 2), 0.55f, 0.6f);
        add(b, click(514, 3000), 0.66f, 1.2f);
        all.push_back(mono("wav/smgreload.wav", b));
    }
    all.push_back(mono("wav/shotgunshoot.wav", gunshot(520, 1100, 0.11f, 60, 1.2f, 0.9f)));
    {
        Buffer b = silence(0.5f);
        // The slide ends at 0.11 s, just before the click and ring land together at 0.12 s as one
        // hit.
        add(b, bandpass(burst(521, 0.08f, 0.01f, 0.02f), 700, 1100, 2), 0.03f, 0.7f);
        add(b, click(522, 1300), 0.12f, 1.2f);
        add(b, ring({480, 1150}, 0.1f, 0.02f), 0.12f, 0.5f);
        all.push_back(mono("wav/shotgunreload.wav", b));
    }
    {
        Buffer b = silence(0.45f);
        // The band sweeps up for the backward stroke and down for the forward one, each closed by
        // a click.
        add(b, bandpass(burst(523, 0.12f, 0.01f, 0.03f), 600, 1800, 1.5f), 0.02f, 0.8f);  // pump back
        add(b, click(524, 1500), 0.13f, 1.2f);
        add(b, bandpass(burst(525, 0.12f, 0.01f, 0.03f), 1800, 700, 1.5f), 0.2f, 0.8f);  // and forward
        add(b, click(526, 1900), 0.31f, 1.4f);
        all.push_back(mono("wav/cock.wav", b));
    }
    {
        Buffer b = tone(SINE, 200, 80, 0.15f, 0.001f, 0.02f);
        add(b, lowpass(burst(530, 0.15f, 0.001f, 0.03f), 2500), 0, 1.3f);
        all.push_back(mono("wav/hitground.wav", b));
    }
    {
        Buffer b = tone(SINE, 160, 90, 0.2f, 0.002f, 0.04f);
        add(b, lowpass(burst(531, 0.15f, 0.002f, 0.03f), 600), 0, 1.5f);
        all.push_back(mono("wav/hitplayer.wav", b));
    }
    {
        // A high q on very short noise leaves a pitched knock instead of a hiss.
        Buffer b = bandpass(burst(532, 0.2f, 0.0005f, 0.012f), 420, 420, 8);
        add(b, bandpass(burst(533, 0.2f, 0.0005f, 0.008f), 950, 950, 8), 0, 0.7f);
        all.push_back(mono("wav/build.wav", b));
    }
    {
        // The long attack makes the noise swell and then fall faster, while the filter sweeps
        // upwards.
        Buffer b = burst(534, 0.3f, 0.12f, 0.06f);
        all.push_back(mono("wav/woosh.wav", bandpass(b, 350, 1500, 1.2f)));
    }
    {
        Buffer b = ring({520, 1340, 2210}, 0.25f, 0.06f);
        add(b, lowpass(burst(535, 0.1f, 0.001f, 0.015f), 1500), 0, 1.2f);
        all.push_back(mono("wav/whack.wav", b));
    }
    all.push_back(mono("wav/death.wav", grunt(190, 85, 0.7f)));
    // The decay is longer than the beep, so it is still at about 0.56 when it stops; the fade in
    // finish is what prevents a click there.
    all.push_back(mono("wav/beep1.wav", tone(SINE, 880, 880, 0.12f, 0.004f, 0.2f)));
    all.push_back(mono("wav/beep2.wav", tone(SQUARE, 1320, 1320, 0.1f, 0.003f, 0.15f)));
    {
        Buffer b = click(540, 3500);
        add(b, tone(SINE, 2000, 2000, 0.06f, 0.001f, 0.015f), 0.005f, 0.3f);
        add(b, click(543, 2200), 0.035f, 0.6f);  // and the catch
        all.push_back(mono("wav/switch.wav", b));
    }
    {
        Buffer b = click(541, 4200);
        add(b, ring({3100}, 0.06f, 0.01f), 0, 0.25f);  // a dry hammer fall
        all.push_back(mono("wav/empty.wav", b));
    }
    all.push_back(finish("wav/intro.wav", {intro(0.2f), intro(0.8f)}));
    {
        Buffer b = lowpass(burst(550, 0.8f, 0.01f, 0.25f), 700);
        Noise n{551};
        // Thirty clicks within the first 0.6 s, thinning from a gain of 0.5 to about 0.017.
        for (int i = 0; i < 30; i++) add(b, click(552 + i, 900 + fabsf(n.next()) * 2500), fabsf(n.next()) * 0.6f, 0.5f * (1 - i / 30.0f));
        all.push_back(mono("wav/debris.wav", b));
    }
    {
        Buffer b = tone(SINE, 300, 180, 0.12f, 0.001f, 0.02f);
        add(b, ring({2500}, 0.08f, 0.015f), 0, 0.3f);
        all.push_back(mono("wav/bounce.wav", b));
    }
    {
        Buffer b = highpass(burst(560, 0.03f, 0.0003f, 0.004f), 2500);
        add(b, bandpass(burst(561, 0.2f, 0.001f, 0.03f), 700, 400, 1.5f), 0, 1.4f);
        add(b, tone(SINE, 180, 90, 0.12f, 0.001f, 0.025f), 0, 0.7f);
        all.push_back(mono("wav/impact.wav", b));
    }
    return all;
}

bool sounds_write_wav(const SoundAsset& sound, const std::string& path) {
    if (!output_make_parents(path)) return false;
    SF_INFO info = {};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        fprintf(stderr, "could not write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // Counts single samples, not frames, so the total compares directly with the vector's size.
    sf_count_t written = sf_write_short(file, sound.samples.data(), (sf_count_t)sound.samples.size());
    // sf_close comes first so that it runs even after a short write; it also completes the file.
    bool ok = sf_close(file) == 0 && written == (sf_count_t)sound.samples.size();
    if (!ok) fprintf(stderr, "could not write %s\n", path.c_str());
    return ok;
}
