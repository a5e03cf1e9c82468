// The sound system heard through the wave-file writer, and its sample decoding.
#include "audio/sound_fixture.h"

#include "core/log.h"
#include "game/game.h"

namespace {

// Plays sounds through the wave-file back end and checks them either by measuring the finished
// recording or by reading the channel pool and OpenAL's own state. A recording test notes
// elapsed() as the sound starts, sleeps in real time while the back end mixes, then calls
// record(), which closes the device and returns both output channels for rms() over a window
// counted from that start. After record() the device and the test samples' buffers are gone, so
// another round has to call open() and sound_load() again before sound_create(). The decoding
// tests use sound_decode() or libsndfile directly and need no device.
TEST_F(SoundTest, WhereASoundIsDecidesWhatIsHeard) {
    enum Heard { LEFT, RIGHT, CENTRE, SILENT };
    struct Case {
        const char* what;
        int kind;
        float dx, dy, dz;  // from the camera, blocks
        float volume;
        Heard heard;
    } cases[] = {
        {"to the left", SOUND_WORLD, 8, 0, 0, 1, LEFT},
        {"to the right", SOUND_WORLD, -8, 0, 0, 1, RIGHT},
        {"straight ahead", SOUND_WORLD, 0, 0, 8, 1, CENTRE},
        {"local, whatever its position", SOUND_LOCAL, 100, 0, 0, 1, CENTRE},
        {"beyond its maximum distance", SOUND_WORLD, 0, 0, 33, 1, SILENT},
        {"local at volume 0", SOUND_LOCAL, 0, 0, 0, 0, SILENT},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The round before ended in record(), which closed the device and deleted the tone's
        // buffer. The first round uses what SetUp prepared.
        if (!first) open(), sound_load(&tone, files.file("tone.wav").c_str(), 0.1f, 32);
        first = false;
        sound_volume(c.volume);
        // Puts the camera into the listener of the device just opened, so that the offsets of the
        // case are heard relative to it.
        sound_update();
        // Taken before the sound starts, so the window from 0.1 to 0.4 s after it leaves a margin
        // at both ends of the 0.5 s tone for the delay of the mixer.
        double start = elapsed();
        SoundSource* s = sound_create(nullptr, c.kind, &tone, camera.x + c.dx, camera.y + c.dy, camera.z + c.dz);
        ASSERT_NE(s, &sounds.inert);
        sleep_seconds(0.6);  // the tone lasts 0.5 s; what is measured ends before that
        Recording r = record();
        // rms() cuts its window at the end of the recording and gives 0 for an empty one, so
        // without this check a file that is too short would pass as silence.
        ASSERT_GE(r.left.size(), (size_t)((start + 0.4) * r.rate));
        double l = r.rms(r.left, start + 0.1, start + 0.4), rr = r.rms(r.right, start + 0.1, start + 0.4);
        // A side counts as heard when it is more than twice as loud as the other. The centre
        // allows a difference of 5% of the two together, and every audible case also needs a
        // minimum level, so two silent channels do not pass as centred.
        switch (c.heard) {
        case LEFT: EXPECT_GT(l, 0.01); EXPECT_GT(l, 2 * rr) << l << " " << rr; break;
        case RIGHT: EXPECT_GT(rr, 0.01); EXPECT_GT(rr, 2 * l) << l << " " << rr; break;
        case CENTRE: EXPECT_GT(l + rr, 0.01); EXPECT_NEAR(l, rr, 0.05 * (l + rr)) << l << " " << rr; break;
        case SILENT: EXPECT_LT(l + rr, 1e-4) << l << " " << rr; break;
        }
    }
}

TEST_F(SoundTest, LoudnessFallsLinearlyWithDistance) {
    // Half the sample's maximum distance away gives about half the loudness of one block away.
    double level[2];
    // In blocks straight ahead, where both channels carry the tone alike; their sum is compared.
    float distance[2] = {1, 16};
    for (int i = 0; i < 2; i++) {
        if (i) open(), sound_load(&tone, files.file("tone.wav").c_str(), 0.1f, 32), sound_update();
        double start = elapsed();
        sound_create(nullptr, SOUND_WORLD, &tone, camera.x, camera.y, camera.z + distance[i]);
        sleep_seconds(0.6);  // the tone lasts 0.5 s; what is measured ends before that
        Recording r = record();
        level[i] = r.rms(r.left, start + 0.1, start + 0.4) + r.rms(r.right, start + 0.1, start + 0.4);
    }
    // The linear model gives a gain of 1 - (d - 0.1) / (32 - 0.1), with the 0.1 and 32 passed to
    // sound_load. At 16 blocks that is about 0.502, at 1 block about 0.972, so the expected ratio
    // is about 0.516.
    double expected = (1 - (16 - 0.1) / (32 - 0.1)) / (1 - (1 - 0.1) / (32 - 0.1));
    EXPECT_NEAR(level[1] / level[0], expected, 0.1) << level[0] << " " << level[1];
}

TEST_F(SoundTest, AnAttachedSoundFollowsItsPlayer) {
    Player& p = game.players[5];
    // A sound attached to a player who is not connected is released at the next update, so this
    // has to be set before the first sound_update().
    p.connected = 1;
    p.pos = {camera.x + 8, camera.y, camera.z};  // on the left
    p.velocity = {0, 0, 0};
    SoundSource* s = sound_create(nullptr, SOUND_WORLD, &long_tone, p.pos.x, p.pos.y, p.pos.z);
    ASSERT_NE(s, &sounds.inert);
    // sound_create() leaves a sound unattached; writing the slot number into the returned record
    // is what ties it to the player.
    s->player = 5;
    double start = elapsed();
    // At least 0.6 s pass on each side of the move, and the 3 s sample outlasts both halves, so
    // the same source is measured twice.
    for (int i = 0; i < 30; i++) sound_update(), sleep_seconds(0.02);
    p.pos = {camera.x - 8, camera.y, camera.z};  // walked over to the right
    double moved = elapsed();
    for (int i = 0; i < 30; i++) sound_update(), sleep_seconds(0.02);
    Recording r = record();
    // The first window runs from 0.1 to 0.45 s after the start and so ends before the player
    // moves. The second begins 0.15 s after the move, which gives the next update and the mixer
    // time to take the new place.
    double before = start + 0.1, after = moved + 0.15;
    EXPECT_GT(r.rms(r.left, before, before + 0.35), 2 * r.rms(r.right, before, before + 0.35));
    EXPECT_GT(r.rms(r.right, after, after + 0.35), 2 * r.rms(r.left, after, after + 0.35));
}

TEST_F(SoundTest, ThePoolHolds256SoundsAndTheNextTakesOverChannelZero) {
    std::vector<unsigned> sources;
    for (int i = 0; i < SOUND_CHANNELS; i++) {
        SoundSource* s = sound_create(nullptr, SOUND_LOCAL, &long_tone, 0, 0, 0);
        // Free channels are handed out from the lowest, so in an empty pool the i-th sound gets
        // channel i. The 3 s sample keeps the early ones from ending while the rest are started.
        ASSERT_EQ(s, &sounds.channels[i]) << i;
        sources.push_back(s->source);
    }
    EXPECT_EQ(busy(), SOUND_CHANNELS);
    for (unsigned id : sources) EXPECT_TRUE(alIsSource(id));

    // The first argument of sound_create() receives a copy of the record, which must name the same
    // source as the channel itself.
    SoundSource copy{};
    SoundSource* extra = sound_create(&copy, SOUND_WORLD, &long_tone, camera.x, camera.y, camera.z + 2);
    EXPECT_EQ(extra, &sounds.channels[0]);
    EXPECT_EQ(copy.source, extra->source);
    EXPECT_EQ(copy.local, 0);
    EXPECT_EQ(copy.player, -1);
    // Channel 0's old sound was stopped and its source released (OpenAL may hand the same name
    // out again): no source is leaked, and channel 0 now carries the positional sound.
    EXPECT_TRUE(extra->source == sources[0] || !alIsSource(sources[0]));
    // Starts at the opposite of what is expected, so a query that writes nothing fails the test.
    ALint relative = 1;
    alGetSourcei(extra->source, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, AL_FALSE);
    for (int i = 1; i < SOUND_CHANNELS; i++) EXPECT_TRUE(alIsSource(sources[(size_t)i])) << i;
    ALint state = 0;
    alGetSourcei(extra->source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    // The sound that took over channel 0 is still playing, so an update must leave the pool full.
    sound_update();
    EXPECT_EQ(busy(), SOUND_CHANNELS);
}

TEST_F(SoundTest, FinishedSoundsFreeTheirChannels) {
    std::vector<unsigned> sources;
    // The beeps take channels 0 to 9, which leaves channel 10 for the lasting sound.
    for (int i = 0; i < 10; i++) sources.push_back(sound_create(nullptr, SOUND_LOCAL, &sounds.beep1, 0, 0, 0)->source);
    SoundSource* lasting = sound_create(nullptr, SOUND_LOCAL, &long_tone, 0, 0, 0);
    // Nothing has ended yet, so this update must free none of the 11 channels.
    sound_update();
    EXPECT_EQ(busy(), 11);
    sleep_seconds(0.4);  // the beep lasts 0.12 s
    // A channel is given back by sound_update(), not at the moment its sound ends.
    sound_update();
    EXPECT_EQ(busy(), 1);
    EXPECT_TRUE(sounds.channel_free[0]);
    EXPECT_EQ(lasting, &sounds.channels[10]);
    // The sources must be deleted, not merely stopped, or OpenAL would run out of them over a long
    // game.
    for (unsigned id : sources) EXPECT_FALSE(alIsSource(id));
    // The freed channels are taken again from the lowest.
    EXPECT_EQ(sound_create(nullptr, SOUND_LOCAL, &sounds.beep2, 0, 0, 0), &sounds.channels[0]);
}

TEST_F(SoundTest, AttachedSoundsAreReleasedWhenTheirPlayerLeaves) {
    game.players[7].connected = 1;
    game.players[7].pos = {camera.x + 2, camera.y, camera.z};
    SoundSource* step = sound_create(nullptr, SOUND_WORLD, &long_tone, camera.x + 2, camera.y, camera.z);
    step->player = 7;
    SoundSource* stray = sound_create(nullptr, SOUND_WORLD, &long_tone, camera.x + 2, camera.y, camera.z);
    // The slot number is far outside the player table, so the update has to check its range before
    // looking the player up. It releases the sound on channel 1 and keeps the one on channel 0.
    stray->player = 100000;  // no such slot
    unsigned id = step->source;
    sound_update();
    EXPECT_FALSE(sounds.channel_free[0]);
    EXPECT_TRUE(sounds.channel_free[1]);
    // The 3 s sample is still playing here, so it is the player's leaving that ends the sound.
    game.players[7].connected = 0;
    sound_update();
    EXPECT_TRUE(sounds.channel_free[0]);
    EXPECT_FALSE(alIsSource(id));
    EXPECT_EQ(busy(), 0);
}

TEST_F(SoundTest, FarAndMissingSoundsTakeNoChannel) {
    struct Case {
        const char* what;
        float dx, dy, dz;
        bool plays;
    } cases[] = {
        {"129 blocks away on x", 129, 0, 0, false},
        {"129 blocks away on z", 0, 0, -129, false},
        {"91 blocks away on both x and z", 91, 0, 91, false},
        {"128 blocks away on x", 128, 0, 0, true},
        {"129 blocks away only vertically", 0, 129, 0, true},
    };
    // The limit is 128 blocks measured on x and z together, with height left out. The diagonal
    // case is 128.7 blocks away (the root of 91² + 91²) although neither axis reaches 128; exactly
    // 128 still plays.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each case, because the sounds that did play keep their channels: no
        // update runs inside the loop.
        int before = busy();
        SoundSource* s = sound_create(nullptr, SOUND_WORLD, &tone, camera.x + c.dx, camera.y + c.dy, camera.z + c.dz);
        EXPECT_EQ(s != &sounds.inert, c.plays);
        EXPECT_EQ(busy(), before + (c.plays ? 1 : 0));
    }
    // Far away is only about positional sounds.
    EXPECT_NE(sound_create(nullptr, SOUND_LOCAL, &tone, 10000, 0, 10000), &sounds.inert);
    // No sample, or one whose upload failed.
    Sound empty{};
    int before = busy();
    EXPECT_EQ(sound_create(nullptr, SOUND_LOCAL, nullptr, 0, 0, 0), &sounds.inert);
    EXPECT_EQ(sound_create(nullptr, SOUND_LOCAL, &empty, 0, 0, 0), &sounds.inert);
    EXPECT_EQ(busy(), before);
    // What a caller writes into the inert record does not survive to the next caller.
    SoundSource* inert = sound_create(nullptr, SOUND_WORLD, &tone, camera.x + 500, 0, 0);
    // The inert record is shared by all refused calls, so a caller that attaches its sound without
    // checking the result writes here.
    inert->player = 3;
    // Filled with ones to show that a refused call overwrites the caller's copy too, with no
    // source and no player.
    SoundSource copy{1, 1, 1, 1};
    EXPECT_EQ(sound_create(&copy, SOUND_WORLD, &tone, camera.x + 500, 0, 0)->player, -1);
    EXPECT_EQ(copy.player, -1);
    EXPECT_EQ(copy.source, 0u);
    sound_update();
}

TEST_F(SoundTest, VolumeSetsTheListenerGain) {
    float gain = -1;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 1.0f);  // the default volume, 10
    sound_volume(0.3f);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.3f);

    // The configuration reader only reads "vol"; the device takes it when it opens.
    TempFolder folder;
    write_text(folder.file("config.ini"), "[client]\nvol = 4\n");
    {
        // config_reload() reads config.ini from the working directory. The block ends this before
        // open() switches to the run folder for the samples.
        WorkingDirectory in(folder.path);
        config_reload();
    }
    EXPECT_EQ(settings.volume, 4);
    // Closes the device by hand so that the next open() has to take its gain from the settings:
    // volume 4 of 10 gives 0.4.
    TearDown();
    open();
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.4f);

    TearDown();
    settings.volume = 0;
    open();
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.0f);
}

TEST_F(SoundTest, ListenerFollowsTheCamera) {
    camera.x = 100, camera.y = 20, camera.z = 300;
    camera.rot_x = 1.0f, camera.rot_y = 1.2f;
    camera.velocity[0] = 5;
    sound_update();
    float pos[3], vel[3], orientation[6];
    alGetListener3f(AL_POSITION, &pos[0], &pos[1], &pos[2]);
    alGetListener3f(AL_VELOCITY, &vel[0], &vel[1], &vel[2]);
    alGetListenerfv(AL_ORIENTATION, orientation);
    // World coordinates reach OpenAL multiplied by 0.6: 100, 20 and 300 become 60, 12 and 180.
    // Velocity is scaled alike, from 5 to 3.
    EXPECT_FLOAT_EQ(pos[0], 60.0f);
    EXPECT_FLOAT_EQ(pos[1], 12.0f);
    EXPECT_FLOAT_EQ(pos[2], 180.0f);
    EXPECT_FLOAT_EQ(vel[0], 3.0f);
    // The first three values are the view direction, with rot_y measured from straight up: at
    // rot_y = pi/2 the height cos(rot_y) is 0 and the view is level. The last three are the up
    // vector, whose y is 1.
    EXPECT_NEAR(orientation[0], sinf(1.0f) * sinf(1.2f), 1e-5);
    EXPECT_NEAR(orientation[1], cosf(1.2f), 1e-5);
    EXPECT_NEAR(orientation[2], cosf(1.0f) * sinf(1.2f), 1e-5);
    EXPECT_EQ(orientation[4], 1.0f);
}

TEST_F(SoundTest, AMissingOrBrokenSampleIsFatal) {
    // The open device may have mixer threads running, and forking such a process is unreliable.
    // This style starts the test program afresh for each child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first four bytes are those of a real wave file, so it has to be refused for what follows
    // them.
    write_text(files.file("text.wav"), "RIFF but not really a wave file");
    EXPECT_EXIT(sound_load(&tone, files.file("absent.wav").c_str(), 0.1f, 32), ::testing::ExitedWithCode(1),
                "FATAL src/sound:[0-9]+: Could not load sound .*absent.wav");
    EXPECT_EXIT(sound_load(&tone, files.file("text.wav").c_str(), 0.1f, 32), ::testing::ExitedWithCode(1),
                "Could not load sound .*text.wav");
}

// --- Decoding, without a device ---

TEST(SoundDecode, StereoIsMixedToTheTruncatedMeanOfEachPair) {
    TempFolder folder;
    std::vector<int16_t> stereo(2000);
    for (int i = 0; i < 1000; i++) {
        // The left values climb from -32768 to 4195, the right ones pass the top of the 16-bit
        // range at i = 721 and start again from the bottom, so the pairs mix signs as well as odd
        // and even sums.
        stereo[2 * i] = (int16_t)(i * 37 % 65536 - 32768);
        stereo[2 * i + 1] = (int16_t)((i * 91 + 5) % 65536 - 32768);
    }
    stereo[0] = -3, stereo[1] = 0;  // -1.5 truncates to -1
    // The sum, 65534, does not fit in 16 bits, so the mean has to be worked out in a wider type.
    stereo[2] = 32767, stereo[3] = 32767;
    stereo[4] = -32768, stereo[5] = -32767;  // -32767.5 truncates to -32767
    write_wav(folder.file("stereo.wav"), 2, 11025, stereo);
    SoundPcm pcm;
    const char* error = nullptr;
    ASSERT_TRUE(sound_decode(folder.file("stereo.wav").c_str(), &pcm, &error)) << error;
    EXPECT_EQ(pcm.rate, 11025);
    ASSERT_EQ(pcm.samples.size(), 1000u);
    EXPECT_EQ(pcm.samples[0], -1);
    EXPECT_EQ(pcm.samples[1], 32767);
    EXPECT_EQ(pcm.samples[2], -32767);
    // Integer division in C++ drops the fraction towards zero, where a right shift would round
    // negative sums down: -3 / 2 is -1, but -3 >> 1 is -2.
    for (int i = 3; i < 1000; i++) EXPECT_EQ(pcm.samples[(size_t)i], (stereo[2 * i] + stereo[2 * i + 1]) / 2) << i;
}

TEST(SoundDecode, RefusesWhatIsNotAWaveSample) {
    TempFolder folder;
    write_text(folder.file("text.wav"), "not audio at all");
    // Sound data that libsndfile can read, under a .wav name: it is the container inside that gets
    // it refused.
    write_wav(folder.file("aiff.wav"), 1, 22050, sine(0.1f), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    // A valid header with no frames after it counts as a failure as well.
    write_wav(folder.file("empty.wav"), 1, 22050, {});
    write_wav(folder.file("float.wav"), 1, 22050, sine(0.1f), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    struct Case {
        const char* file;
        bool ok;
    } cases[] = {{"absent.wav", false}, {"text.wav", false}, {"aiff.wav", false}, {"empty.wav", false},
                 {"float.wav", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SoundPcm pcm;
        const char* error = nullptr;
        EXPECT_EQ(sound_decode(folder.file(c.file).c_str(), &pcm, &error), c.ok) << (error ? error : "");
        if (c.ok) {
            // 0.1 s at 22050 samples a second.
            EXPECT_EQ(pcm.samples.size(), 2205u);
        } else {
            // Callers print this text, so a refusal has to set it.
            EXPECT_NE(error, nullptr);
        }
    }
}

TEST(SoundDecode, TheWorldSamplesAreMono16Bit) {
    // Every sample of the list is a 16-bit WAV file of the run folder; those heard in the world
    // (the interface sounds carry across the whole map) are mono, so that their place is kept.
    for (size_t i = 0; i < sound_sample_count; i++) {
        std::string path = std::string(HEXCAIRN_RUN_DIR) + "/wav/" + sound_samples[i].name + ".wav";
        SCOPED_TRACE(path);
        SF_INFO info = {};
        // Opened with libsndfile itself, because sound_decode() mixes stereo down and would hide
        // the channel count.
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        sf_close(f);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        if (sound_samples[i].max_distance < 1024) {
            EXPECT_EQ(info.channels, 1);
        }
    }
    // Adding a sample to the list or removing one means changing this number too.
    EXPECT_EQ(sound_sample_count, 40u);
}

}  // namespace
