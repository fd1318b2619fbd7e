// The level and the 8 bits of the movies' sound, and sound whose timestamps lie: reelprep run on
// inputs made with the ffmpeg command line, its movies measured with FFmpeg's ebur128 filter.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "tests/ffmpeg_tools.h"
#include "tests/prep_program_support.h"

namespace reelfix::testing::prep_program {
namespace {

// Ten seconds of a grey picture, for the sound to go with.
const std::string kPicture = "-f lavfi -i color=gray:s=160x120:r=15:d=10 ";

// Pink noise swelling and fading at 0.7 Hz, like speech at a distance: `amplitude` sets its
// level, and `after` (such as ",volume=11dB,aeval='clip(val(0),-1,1)'") what follows.
std::string speech_like(const std::string& amplitude, const std::string& after = "") {
  return "-f lavfi -i \"anoisesrc=c=pink:r=48000:d=10:a=" + amplitude +
         ",volume='0.55+0.45*sin(2*PI*0.7*t)':eval=frame" + after + "\" ";
}

// The filters that make a sound the camera's 8 bits with dither, for `measure`.
const std::string kEightBits = "aresample=11024:dither_method=triangular,aformat=sample_fmts=u8,";

struct Loudness {
  double integrated = 0;  // LUFS
  double true_peak = 0;   // dBTP
};

// The number behind `label` in the ebur128 filter's summary.
double summary_value(const std::string& log, const std::string& label) {
  const std::size_t summary = log.find("Summary:");
  const std::size_t at = log.find(label, summary);
  EXPECT_NE(at, std::string::npos) << label << " in " << log;
  return at == std::string::npos ? 0 : std::stod(log.substr(at + label.size()));
}

// The loudness of a file's sound as FFmpeg's ebur128 filter measures it; `resampling` goes
// before the filter.
Loudness measure(const TempDir& dir, const std::string& file, const std::string& resampling = "") {
  std::string output;
  std::string log;
  EXPECT_EQ(shell("ffmpeg -nostdin -nostats -i '" + file + "' -map 0:a -af '" + resampling +
                      "ebur128=peak=true' -f null -",
                  dir, &output, &log),
            0)
      << log;
  return {summary_value(log, "I:"), summary_value(log, "Peak:")};
}

TEST(PrepSoundLevel, SoundIsBroughtToTheTargetLoudnessOrKeptAsRecorded) {
  REQUIRE_FFMPEG();
  TempDir dir;
  struct Case {
    const char* name;
    std::string sound;
    double loudness;  // of the input, LUFS
  };
  const Case cases[] = {
      {"quiet", speech_like("0.143"), -35},
      {"at the quiet end", speech_like("0.09"), -39},
      {"loud, clipped at full scale", speech_like("1", ",volume=11dB,aeval='clip(val(0),-1,1)'"),
       -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input =
        make_input(dir, "in.mkv", kPicture + c.sound + "-ac 1 -c:v mpeg4 -c:a pcm_s16le");
    ASSERT_NEAR(measure(dir, input).integrated, c.loudness, 1);
    const std::string movie = dir.path("camera.avi");

    ProgramRun run = run_reelprep({"-y", input, movie});
    ASSERT_EQ(run.status, 0) << run.error;
    expect_camera_movie(movie, 10, dir);
    const Loudness normal = measure(dir, movie);
    EXPECT_NEAR(normal.integrated, -16, 1.5);
    EXPECT_LE(normal.true_peak, -1);

    // As recorded: as loud as the input made 8 bits at the movie's rate by FFmpeg alone (the
    // dither's noise, about -48 dBFS, adds up to a LU to the quietest).
    run = run_reelprep({"-y", "--loudness", "keep", input, movie});
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_NEAR(measure(dir, movie).integrated, measure(dir, input, kEightBits).integrated, 0.5);
  }
}

TEST(PrepSoundLevel, QuietSpeechIsRaisedUpTo40DecibelsHissAloneNoMoreThan28) {
  REQUIRE_FFMPEG();
  TempDir dir;
  // White noise at -75 dBFS RMS (uniform, of amplitude 10^(-75/20) x sqrt(3)), as a quiet room
  // and a phone's microphone give it; under EBU R128's gate of -70 LUFS.
  const std::string hiss = "-f lavfi -i anoisesrc=c=white:r=48000:d=10:a=0.000308 ";
  struct Case {
    const char* name;
    std::string sound;
    std::string mix;  // the filter that makes the one sound stream of inputs 1 and on
    double loudness;  // of the input, LUFS
    // Of the movie, LUFS: the input's raised by the most allowed, less what its sound above
    // 5.5 kHz gave (2 LU of this speech; the hiss, white, loses more).
    double movie;
  };
  const Case cases[] = {
      {"speech at -60 LUFS over the hiss", speech_like("0.0080") + hiss,
       "[1:a][2:a]amix=inputs=2:normalize=0", -60, -22},
      {"the hiss alone", hiss, "[1:a]anull", -70, -44.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input =
        make_input(dir, "in.mkv",
                   kPicture + c.sound + "-filter_complex \"" + c.mix +
                       "[a]\" -map 0:v -map [a] -ac 1 -c:v mpeg4 -c:a pcm_s16le");
    ASSERT_NEAR(measure(dir, input).integrated, c.loudness, 1);
    const std::string movie = dir.path("camera.avi");
    ProgramRun run = run_reelprep({"-y", input, movie});
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_NEAR(measure(dir, movie).integrated, c.movie, 1);
  }
}

TEST(PrepSoundLevel, DigitalSilenceStaysSilent) {
  REQUIRE_FFMPEG();
  TempDir dir;
  struct Case {
    const char* name;
    std::string sound;
    double silent_from;  // seconds
  };
  const Case cases[] = {
      {"silence throughout", "-f lavfi -i anullsrc=r=44100:cl=stereo ", 0},
      // The tone gets a high gain; the silence after it and the resampler's last ripples must
      // not become noise.
      {"a quiet tone, then silence",
       "-f lavfi -i \"aevalsrc='if(lt(t,2),0.01*sin(2*PI*440*t),0)':s=44100\" ", 2.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input =
        make_input(dir, "in.mkv", kPicture + c.sound + "-t 4 -c:v mpeg4 -c:a pcm_s16le");
    for (const char* mode : {"normal", "keep"}) {
      SCOPED_TRACE(mode);
      const std::string movie = dir.path("camera.avi");
      ProgramRun run = run_reelprep({"-y", "--loudness", mode, input, movie});
      ASSERT_EQ(run.status, 0) << run.error;
      const Bytes samples = sound(dir, movie);
      ASSERT_EQ(samples.size(), 4 * AUDIO_RATE);
      const auto first = static_cast<std::size_t>(c.silent_from * AUDIO_RATE);
      for (std::size_t i = first; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], 0x80) << "sample " << i;
      }
    }
  }
}

// The power of the sound at `frequency`, averaged over Hann windows of 8192 samples (0.74 s)
// that overlap by half: long enough that the dither's noise in one frequency lies well below a
// tone of a few steps.
double power_at(const Bytes& samples, double frequency) {
  constexpr std::size_t kWindow = 8192;
  double total = 0;
  int windows = 0;
  for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow / 2) {
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < kWindow; ++n) {
      const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kWindow);
      const double phase = -2 * std::numbers::pi * frequency * n / AUDIO_RATE;
      sum += hann * (samples[start + n] - 128.0) * std::polar(1.0, phase);
    }
    total += std::norm(sum);
    ++windows;
  }
  return total / windows;
}

TEST(PrepSoundLevel, AQuietToneGetsNoHarmonicsFromThe8Bits) {
  REQUIRE_FFMPEG();
  TempDir dir;
  // 1 kHz at -42 dBFS: a sine about one step of the 8 bits high. Rounded, it becomes steps,
  // whose harmonics at 3 and 5 kHz lie within 10 to 25 dB of the tone.
  const std::string input = make_input(
      dir, "tone.mkv",
      kPicture + "-f lavfi -i sine=f=1000:r=48000,volume=-24dB -t 5 -c:v mpeg4 -c:a pcm_s16le");
  const std::string movie = dir.path("camera.avi");
  ProgramRun run = run_reelprep({"--loudness", "keep", input, movie});
  ASSERT_EQ(run.status, 0) << run.error;
  const Bytes samples = sound(dir, movie);
  const double tone = power_at(samples, 1000);
  ASSERT_GT(tone, 0);
  for (double harmonic : {2000.0, 3000.0, 4000.0, 5000.0}) {
    EXPECT_LT(10 * std::log10(power_at(samples, harmonic) / tone), -30) << harmonic << " Hz";
  }
}

// The RMS of the sound in each whole second, in steps of the 8 bits.
std::vector<double> rms_per_second(const Bytes& samples) {
  std::vector<double> levels;
  for (std::size_t start = 0; start + AUDIO_RATE <= samples.size(); start += AUDIO_RATE) {
    double sum = 0;
    for (std::size_t i = start; i < start + AUDIO_RATE; ++i) {
      sum += (samples[i] - 128.0) * (samples[i] - 128.0);
    }
    levels.push_back(std::sqrt(sum / AUDIO_RATE));
  }
  return levels;
}

TEST(PrepSoundLevel, SoundWhoseTimestampsAreSqueezedIsPlacedByItsSamples) {
  REQUIRE_FFMPEG();
  TempDir dir;
  struct Case {
    const char* name;
    const char* timestamps;  // the audio filter that sets them
    bool note;
  };
  // MP3 in Matroska keeps the stamps it is given: squeezed, four seconds of sound are stamped
  // within 20 ms.
  const Case cases[] = {
      {"squeezed", "asetpts=PTS/200", true},
      {"honest", "asetpts=PTS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input =
        make_input(dir, "in.mkv",
                   "-f lavfi -i color=gray:s=160x120:r=15:d=4 -f lavfi -i "
                   "anoisesrc=c=pink:r=44100:d=4:a=0.3 -ac 1 -af " +
                       std::string(c.timestamps) + " -c:v mpeg4 -c:a libmp3lame");
    const std::string movie = dir.path("camera.avi");
    const std::string note = "Note: the timestamps of the sound of '" + input +
                             "' do not fit its length; it is placed by counting its samples.\n";
    ProgramRun run = run_reelprep({"-y", input, movie});
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error.find(note) != std::string::npos, c.note) << run.error;
    for (double level : rms_per_second(sound(dir, movie))) EXPECT_GT(level, 10);

    run = run_reelprep({"-y", "-q", input, movie});
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error.find("Note:"), std::string::npos) << run.error;
  }
}

TEST(PrepSoundLevel, SoundOutsideThePicturesTimeLeavesASilentMovieWithAWarning) {
  REQUIRE_FFMPEG();
  TempDir dir;
  // The sound starts 100 s after the four seconds of pictures.
  const std::string input =
      make_input(dir, "late.mkv",
                 "-f lavfi -i color=gray:s=160x120:r=15:d=4 -itsoffset 100 -f lavfi -i "
                 "sine=r=44100:d=4 -c:v mpeg4 -c:a pcm_s16le");
  const std::string movie = dir.path("camera.avi");
  ProgramRun run = run_reelprep({"-q", input, movie});
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.error, "Warning: the sound of '" + input +
                           "' lies outside the time of its pictures; the movie is silent.\n");
}

}  // namespace
}  // namespace reelfix::testing::prep_program
