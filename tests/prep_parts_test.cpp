#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/driver.h"
#include "convert/movie_names.h"
#include "prep/parts.h"
#include "tests/camera_file_check.h"
#include "tests/test_support.h"

namespace reelfix::prep {
namespace {

TEST(PrepParts, EveryStartedPartOfTheCameraLengthIsAPart) {
  EXPECT_EQ(part_count(0), 1);
  EXPECT_EQ(part_count(180'000'000), 1);
  EXPECT_EQ(part_count(180'000'001), 2);
  EXPECT_EQ(part_count(400'000'000), 3);
}

// What a finished movie holds: its number, its frames (the index of the movie's first frame
// and how many), and whether its sound is what was given for its seconds, silence where none
// was.
struct Movie {
  int number;
  std::int64_t first_frame;
  std::int64_t frames;
  bool operator==(const Movie&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Movie& m) {
  return out << "part " << m.number << ": frames " << m.first_frame << " + " << m.frames;
}

// A tiny JPEG-like frame that carries its index behind its start-of-scan marker.
testing::Bytes numbered_frame(std::int64_t index) {
  testing::Bytes frame = {0xFF, 0xD8, 0xFF, 0xDA};
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>((index >> (7 * i)) & 0x7F));
  return frame;
}

// Parts written as real movies into a scratch directory, from numbered frames and sound whose
// every sample is known (testing::audio_sample of its index in the movie).
struct PartsRun {
  testing::TempDir dir;
  Parts parts;
  PacketPtr picture = make_packet();
  std::int64_t frames = 0;
  std::int64_t samples = 0;
  std::size_t most_open = 0;

  PartsRun() {
    parts.first_name = dir.path("CLIP0001.AVI");
    parts.planned = 3;
    parts.headers = camera_movie_headers();
    parts.clock = testing::pinned_time;
  }

  void add_seconds_of_pictures(int seconds) {
    add_pictures(std::int64_t{seconds} * FRAMES_PER_SECOND);
  }

  void add_pictures(std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
      const testing::Bytes frame = numbered_frame(frames);
      EXPECT_GE(av_new_packet(picture.get(), static_cast<int>(frame.size())), 0);
      std::copy(frame.begin(), frame.end(), picture->data);
      add_picture(parts, frames++, *picture);
      most_open = std::max(most_open, parts.open.size());
    }
  }

  void add_seconds_of_sound(int seconds) {
    std::vector<std::uint8_t> second(AUDIO_RATE);
    for (int i = 0; i < seconds; ++i) {
      for (std::size_t k = 0; k < second.size(); ++k) {
        second[k] = testing::audio_sample(static_cast<std::size_t>(samples) + k);
      }
      add_samples(parts, samples, second.data(), second.size());
      samples += AUDIO_RATE;
      most_open = std::max(most_open, parts.open.size());
    }
  }

  // Pictures and sound of `seconds` seconds, in steps of one second, sound `lead` seconds ahead
  // (behind when negative).
  void add_interleaved(int seconds, int lead) {
    if (lead > 0) add_seconds_of_sound(lead);
    if (lead < 0) add_seconds_of_pictures(-lead);
    for (int i = std::abs(lead); i < seconds; ++i) {
      add_seconds_of_pictures(1);
      add_seconds_of_sound(1);
    }
    if (lead > 0) add_seconds_of_pictures(lead);
    if (lead < 0) add_seconds_of_sound(-lead);
  }

  // The movies finished so far, read back from their files. Their sound must be the sound
  // given for their seconds, up to `sound_given` samples, and silence after.
  std::vector<Movie> movies() const {
    std::vector<Movie> result;
    for (std::size_t p = 0; p < parts.movies.size(); ++p) {
      const FinishedMovie& finished = parts.movies[p];
      const int number = static_cast<int>(p) + 1;
      EXPECT_EQ(finished.name, part_name(parts.first_name, number));
      const testing::Bytes file = testing::read_file(finished.name);
      EXPECT_EQ(testing::check_camera_file(file), "") << finished.name;
      EXPECT_EQ(file.size(), finished.size);
      const std::int64_t part_first_sample = (number - 1) * kPartSamples;
      std::int64_t first_frame = -1;
      for (std::uint32_t s = 0; s < finished.seconds; ++s) {
        const testing::Bytes audio = testing::chunk_payload(file, std::size_t{s} * 16);
        for (std::size_t k = 0; k < audio.size(); ++k) {
          const auto at = static_cast<std::size_t>(part_first_sample + s * AUDIO_RATE + k);
          const std::uint8_t expected =
              static_cast<std::int64_t>(at) < samples ? testing::audio_sample(at) : 0x80;
          if (audio[k] != expected) {
            ADD_FAILURE() << finished.name << ": sample " << k << " of second " << s;
            break;
          }
        }
        for (std::size_t j = 0; j < FRAMES_PER_SECOND; ++j) {
          const testing::Bytes frame = testing::chunk_payload(file, s * 16 + 1 + j);
          std::int64_t index = 0;
          for (int i = 0; i < 4; ++i) index |= std::int64_t{frame[2 + 420 + 2 + i]} << (7 * i);
          if (first_frame < 0) first_frame = index;
          EXPECT_EQ(index, first_frame + s * FRAMES_PER_SECOND + j) << finished.name;
        }
      }
      result.push_back({number, first_frame, std::int64_t{finished.seconds} * FRAMES_PER_SECOND});
    }
    return result;
  }
};

constexpr std::int64_t kSecondFrames = FRAMES_PER_SECOND;

TEST(PrepParts, PicturesAndSoundGoToThePartOfTheirTime) {
  const std::vector<Movie> three_parts = {
      {1, 0, kPartFrames}, {2, kPartFrames, kPartFrames}, {3, 2 * kPartFrames, 40 * kSecondFrames}};
  for (int lead : {0, 5, -5}) {
    SCOPED_TRACE("sound ahead by " + std::to_string(lead) + " s");
    PartsRun run;
    run.add_interleaved(400, lead);
    finish_parts(run.parts, run.frames);
    EXPECT_EQ(run.movies(), three_parts);
    EXPECT_LE(run.most_open, 2u);
    EXPECT_TRUE(run.parts.open.empty());
    EXPECT_EQ(run.dir.names(),
              (std::vector<std::string>{"CLIP0001.AVI", "CLIP0002.AVI", "CLIP0003.AVI"}))
        << "no temporary file is left";
  }
}

TEST(PrepParts, SoundThatEndsEarlyIsCompletedWithSilence) {
  PartsRun run;
  run.add_interleaved(100, 0);  // sound for the first 100 seconds only
  run.add_seconds_of_pictures(260);
  // The pictures fill the second part; only when they reach the third is the first one's sound
  // taken to have ended: it is finished, its last 80 seconds silence.
  EXPECT_TRUE(run.parts.movies.empty());
  run.add_seconds_of_pictures(1);
  EXPECT_EQ(run.movies(), (std::vector<Movie>{{1, 0, kPartFrames}}));
  finish_parts(run.parts, run.frames);
  EXPECT_EQ(run.movies(), (std::vector<Movie>{{1, 0, kPartFrames},
                                              {2, kPartFrames, kPartFrames},
                                              {3, 2 * kPartFrames, kSecondFrames}}));
  EXPECT_LE(run.most_open, 2u);
}

TEST(PrepParts, SoundPastThePicturesIsDropped) {
  PartsRun run;
  run.add_interleaved(10, 0);
  run.add_seconds_of_sound(400);  // the pictures end after 10 s, the sound goes on
  finish_parts(run.parts, run.frames);
  EXPECT_EQ(run.movies(), (std::vector<Movie>{{1, 0, 10 * kSecondFrames}}));
  EXPECT_LE(run.most_open, 2u);
  EXPECT_EQ(run.dir.names(), std::vector<std::string>{"CLIP0001.AVI"});
}

TEST(PrepParts, APartWhoseSoundWasDroppedIsFinishedOnceTheSoundIsPastIt) {
  // The sound runs two parts ahead of the pictures: the third part's first 140 seconds of it
  // are dropped. Once the pictures are in the fourth part and the sound is past the third, the
  // third is finished at once: the sound it lacks never comes, and a part opened for the sound
  // in the fifth would be a third one open.
  PartsRun run;
  run.add_seconds_of_pictures(10);
  run.add_seconds_of_sound(500);
  run.add_seconds_of_pictures(590);
  EXPECT_EQ(run.parts.movies.size(), 2u);
  run.add_seconds_of_sound(41);
  EXPECT_EQ(run.parts.movies.size(), 3u) << "the third part waits for sound that never comes";
  run.add_seconds_of_sound(259);
  EXPECT_LE(run.most_open, 2u);
  finish_parts(run.parts, run.frames);
  ASSERT_EQ(run.parts.movies.size(), 4u);
  for (const FinishedMovie& movie : run.parts.movies) {
    EXPECT_EQ(testing::check_camera_file(testing::read_file(movie.name)), "") << movie.name;
  }
  EXPECT_EQ(run.parts.movies[3].seconds, 60u);
}

TEST(PrepParts, SoundLaterThanItsPicturesIsPutInPlace) {
  // The sound comes a whole part late: every second is written before its sound comes.
  PartsRun run;
  run.add_seconds_of_pictures(30);
  run.add_seconds_of_sound(30);
  finish_parts(run.parts, run.frames);
  EXPECT_EQ(run.movies(), (std::vector<Movie>{{1, 0, 30 * kSecondFrames}}));
}

// A failure ends the run: the part whose pictures are all there is completed, the part being
// filled is removed with its temporary file.
TEST(PrepParts, AnAbandonedRunKeepsThePartsWhosePicturesAreComplete) {
  PartsRun run;
  run.add_seconds_of_pictures(181);
  run.add_seconds_of_sound(179);  // the first part waits for its last second of sound
  ASSERT_EQ(run.parts.open.size(), 2u);
  abandon_parts(run.parts);
  EXPECT_EQ(run.movies(), (std::vector<Movie>{{1, 0, kPartFrames}}));
  EXPECT_EQ(run.dir.names(), std::vector<std::string>{"CLIP0001.AVI"});
}

// The movie written straight from frames and samples is the movie the engine makes of a
// source that holds the same frames and samples.
TEST(PrepParts, AMovieIsTheEnginesConversionOfTheSameFramesAndSound) {
  PartsRun run;
  run.add_interleaved(3, 0);
  finish_parts(run.parts, run.frames);
  ASSERT_EQ(run.parts.movies.size(), 1u);
  const testing::Bytes direct = testing::read_file(run.parts.movies[0].name);

  const CameraHeaders headers = camera_movie_headers();
  testing::SourcePlan plan = testing::standard_source(0);
  plan.main_header = headers.main;
  plan.video_header = headers.video;
  plan.video_format = headers.video_format;
  plan.audio_header.dwLength = 3 * AUDIO_RATE;
  for (std::int64_t f = 0; f < run.frames; ++f) {
    if (f % FRAMES_PER_SECOND == 0) {
      testing::Chunk audio{"01wb", testing::Bytes(AUDIO_RATE)};
      for (std::size_t k = 0; k < AUDIO_RATE; ++k) {
        audio.payload[k] = testing::audio_sample(static_cast<std::size_t>(f / 15 * AUDIO_RATE) + k);
      }
      plan.movie.push_back(audio);
    }
    plan.movie.push_back({"00dc", numbered_frame(f)});
  }
  const std::string source = run.dir.path("source.avi");
  const std::string converted = run.dir.path("converted.avi");
  testing::write_file(source, testing::build_source(plan).bytes);
  testing::CapturedConsole captured;
  ASSERT_EQ(convert_avi(source, converted, captured.console, testing::pinned_time),
            Outcome::kCompleted)
      << captured.output;
  EXPECT_EQ(direct, testing::read_file(converted));
}

TEST(PrepParts, TheNextMoviesFileWaitsForItsFirstSecondAndAFailureNamesTheMovieThatFailed) {
  PartsRun run;
  // The first movie's pictures are all there and its sound is still coming when the second
  // movie's pictures begin.
  run.add_seconds_of_pictures(MAX_SECONDS);
  run.add_seconds_of_sound(MAX_SECONDS - 1);
  run.add_pictures(FRAMES_PER_SECOND - 1);
  EXPECT_EQ(run.dir.names().size(), 1u) << "only the first movie's temporary file";

  // Folders take both movies' names: the first movie cannot be put in place, and the error
  // says so. (Windows keeps a folder that holds an open file, so the folder cannot just go.)
  for (const char* name : {"CLIP0001.AVI", "CLIP0002.AVI"}) {
    std::filesystem::create_directory(testing::file_path(run.dir.path(name)));
  }
  try {
    run.add_seconds_of_sound(1);
    ADD_FAILURE() << "the first movie was put in place";
  } catch (const Failure& failure) {
    EXPECT_EQ(exit_status(failure.kind), ExitStatus::kSystemFailure);
    EXPECT_NE(std::string(failure.what()).find("CLIP0001.AVI"), std::string::npos)
        << failure.what();
  }
  // A later movie that cannot be created is a failure while working too, not a refusal.
  try {
    run.add_pictures(1);
    ADD_FAILURE() << "the second movie was created";
  } catch (const Failure& failure) {
    EXPECT_EQ(exit_status(failure.kind), ExitStatus::kSystemFailure);
    EXPECT_NE(std::string(failure.what()).find("creating '" + run.dir.path("CLIP0002.AVI")),
              std::string::npos)
        << failure.what();
  }
  abandon_parts(run.parts);
}

}  // namespace
}  // namespace reelfix::prep
