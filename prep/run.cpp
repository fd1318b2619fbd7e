#include "prep/run.h"

#include <exception>
#include <memory>
#include <new>

#include "convert/movie_names.h"
#include "prep/bars.h"
#include "prep/pipeline.h"
#include "prep/progress.h"

namespace reelfix::prep {
namespace {

void tell(const RunHooks& hooks, const std::string& line) {
  if (hooks.note) hooks.note(line);
}

// Before any work, the names of the movies: one file under two names, or a folder to write, is
// refused before anything else, -y or not; a name the camera will not list is noted.
void check_first_name(const PrepOptions& options, const std::string& input,
                      const std::string& first_movie, const RunHooks& hooks) {
  check_part_names(input, first_movie, 1, 1, true, true);
  if (!has_avi_extension(first_movie) && !options.quiet) {
    tell(hooks, "Note: '" + first_movie +
                    "' does not end in .AVI; the camera lists only movies whose names do.");
  }
}

// What the input's streams mean for the movies, before they are made.
void note_streams(const Reading& r, const RunHooks& hooks) {
  const Input& in = r.input;
  if (in.undecodable_sound != nullptr && !in.sound_failure.empty()) {
    tell(hooks,
         "Warning: the sound of '" + in.name + "' " + in.sound_failure + "; the movie is silent.");
  } else if (in.undecodable_sound != nullptr) {
    tell(hooks, "Warning: FFmpeg has no decoder for the sound of '" + in.name + "' (" +
                    coding_name(*in.undecodable_sound) + "); the movie is silent.");
  } else if (in.sound == nullptr && !r.options.quiet) {
    tell(hooks, "Note: '" + in.name + "' has no sound; the movie is silent.");
  }
  if (in.still && !r.options.quiet) {
    tell(hooks, "Note: '" + in.name +
                    "' holds no video; the movie shows its cover picture for the length of its "
                    "sound.");
  }
  if (dolby_vision_without_base_layer(*in.video)) {
    tell(hooks, "Warning: '" + in.name +
                    "' is Dolby Vision without a base layer FFmpeg can show; the movie's colours "
                    "will be wrong.");
  }
}

// The black bars the input's pictures have, found by sampling them, are cut before fitting.
// That they could not be looked for is said with the movies, once there are any.
void cut_black_bars(Reading& r, const PrepOptions& options, const RunHooks& hooks,
                    std::vector<std::string>& report) {
  SampledStretch stretch;
  stretch.from_us = r.first_us + options.start_us;
  if (r.total_seconds) {
    stretch.length_us = static_cast<std::int64_t>(*r.total_seconds * AV_TIME_BASE);
  }
  const BarsFinding bars = find_black_bars(r.input.name, *r.input.video, stretch);
  r.crop = bars.crop;
  if (bars.note.empty() || options.quiet) return;
  if (bars.crop) {
    tell(hooks, bars.note);
  } else {
    report.push_back(bars.note);
  }
}

// Jumps of the input's clock that were damage, and where they were (on the input's clock from
// its first timestamp).
void report_damaged_clock(const Reading& r, std::vector<std::string>& report) {
  const TimestampMending& mending = r.mending;
  if (mending.damage_count == 0) return;
  const std::int64_t first = r.first_us;
  std::string jumps;
  for (const ClosedJump& jump : mending.damage) {
    jumps += std::string(jumps.empty() ? "by " : ", by ") + time_text(jump.by_us / 1e6) + " at " +
             time_text(static_cast<double>(jump.at_us - first) / AV_TIME_BASE);
  }
  const int more = mending.damage_count - static_cast<int>(mending.damage.size());
  if (more > 0) jumps += " and " + std::to_string(more) + " more times";
  report.push_back("Warning: the clock of '" + r.input.name + "' jumps ahead " + jumps +
                   ", further than the input is long; the " +
                   (mending.damage_count == 1 ? "gap was" : "gaps were") + " closed up.");
}

// The input's end came before the length it showed at the start: it was cut, or shrank.
void report_early_end(const Reading& r, std::vector<std::string>& report) {
  if (!r.input_us || r.cut) return;
  const double length = static_cast<double>(*r.input_us) / AV_TIME_BASE;
  const double reached = static_cast<double>(r.read_us) / AV_TIME_BASE;
  if (reached < length - std::max(1.0, length / 50)) {
    report.push_back("Warning: the input '" + r.input.name + "' ended at " + time_text(reached) +
                     " of " + time_text(length) + "; the movies hold what it had.");
  }
}

// What the movies hold that the person should know, once they are made.
std::vector<std::string> closing_report(const Reading& r,
                                        const std::vector<FinishedMovie>& movies) {
  std::vector<std::string> report;
  const std::string& name = r.input.name;
  if (r.cut && r.length.camera_limit && !r.options.quiet) {
    report.push_back("Note: '" + name + "' runs longer than " + std::to_string(MAX_SECONDS) +
                     " seconds; with --first-part-only the movie holds its first " +
                     std::to_string(MAX_SECONDS) + ".");
  }
  report_damaged_clock(r, report);
  report_early_end(r, report);
  const SoundTimeline& sound = r.sound.timeline;
  if (r.sound.counting && !r.options.quiet) {
    report.push_back("Note: the timestamps of the sound of '" + name +
                     "' do not fit its length; it is placed by counting its samples.");
  }
  std::int64_t movie_samples = 0;
  for (const FinishedMovie& movie : movies) {
    movie_samples += std::int64_t{movie.seconds} * AUDIO_RATE;
  }
  if (sound.heard && sound.first_heard >= movie_samples && !movies.empty()) {
    report.push_back("Warning: the sound of '" + name +
                     "' lies outside the time of its pictures; " +
                     (movies.size() > 1 ? "the movies are" : "the movie is") + " silent.");
  }
  if (r.damaged > 0) {
    report.push_back("Warning: " + std::to_string(r.damaged) +
                     (r.damaged == 1 ? " packet of '" : " packets of '") + name +
                     "' could not be decoded and " + (r.damaged == 1 ? "was" : "were") +
                     " left out.");
  }
  std::uint32_t seconds = 0;
  std::uint32_t over = 0;
  for (const FinishedMovie& movie : movies) {
    seconds += movie.seconds;
    over += movie.seconds_over_video_limit;
  }
  if (over > 0) {
    report.push_back("Warning: " + std::to_string(over) + " of " + std::to_string(seconds) +
                     (seconds == 1 ? " second" : " seconds") + (over == 1 ? " holds" : " hold") +
                     " more than " + std::to_string(MAX_VIDEO_BYTES_PER_SECOND) +
                     " bytes of video even at the coarsest quantiser; the camera may not play " +
                     (over == 1 ? "it" : "them") + " smoothly.");
  }
  return report;
}

// FFmpeg refuses an allocation that a damaged file's numbers ask for (more than it allows at
// once, or more than there is) just as it refuses one when memory runs out. Where a modest block
// can still be had, the refusal was the file's doing.
bool memory_is_short() {
  constexpr std::size_t kModest = std::size_t{64} << 20;
  std::unique_ptr<char[]> block(new (std::nothrow) char[kModest]);
  return !block;
}

// The status and the line of the failure that ended the run, whatever was thrown.
void take_failure(RunOutcome& outcome, std::exception_ptr failure, const std::string& input) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& thrown) {
    outcome.status = exit_status(thrown.kind);
    outcome.error = thrown.what();
  } catch (const std::bad_alloc&) {
    if (memory_is_short()) {
      outcome.status = ExitStatus::kSystemFailure;
      outcome.error = failure_line("preparing", input, "out of memory");
    } else {
      outcome.status = ExitStatus::kRefused;
      outcome.error = failure_line(
          "reading", input, "the file is damaged (its numbers ask for more memory than there is)");
    }
  }
}

// After a failure, the movies completed before it stay; one whose pictures are all there is
// completed too, with the sound it has had so far. The others are removed.
void keep_what_is_complete(Encoding& encoding) noexcept {
  try {
    finish_level(encoding.level);
  } catch (...) {
    // The failure that ended the run is the one to report.
  }
  abandon_parts(encoding.parts);
}

}  // namespace

RunOutcome run_input(const PrepOptions& options, const std::string& input,
                     const std::string& first_movie, const RunHooks& hooks,
                     platform::ClockFunction clock, bool threaded, const MovieNamer& name_of) {
  RunOutcome outcome;
  Pipeline pipeline(options, input, threaded);
  Parts& parts = pipeline.encoding.parts;
  parts.input_name = input;
  parts.first_name = first_movie;
  parts.name_of = name_of;
  parts.overwrite = options.overwrite;
  parts.clock = clock;
  parts.movie_finished = hooks.movie_finished;
  start_encoding(pipeline.encoding, options.loudness);
  Reading& reading = pipeline.reading;
  try {
    check_first_name(options, input, first_movie, hooks);
    silence_ffmpeg_log();
    open_input(reading.input, input, threaded);
    plan_reading(reading);
    parts.planned = planned_parts(reading);
    parts.expected_seconds = reading.total_seconds;
    if (name_of) {
      check_named_parts(input, name_of, 1, parts.planned, options.overwrite, true);
    } else {
      check_part_names(input, first_movie, 1, parts.planned, options.overwrite, true);
    }
    note_streams(reading, hooks);
    std::vector<std::string> bars_report;
    // A song's cover is one picture, shown as it is: there is nothing to sample across time.
    if (options.bars == BarsMode::kAuto && !reading.input.still) {
      cut_black_bars(reading, options, hooks, bars_report);
    }
    ProgressClock progress;
    reading.packet_read = [&] {
      if (hooks.moved && progress_due(progress)) {
        hooks.moved(pipeline_position(pipeline), reading.total_seconds);
      }
    };
    run_pipeline(pipeline);
    outcome.end_seconds = static_cast<double>(pipeline.encoding.frames) / FRAMES_PER_SECOND;
    outcome.report = closing_report(reading, parts.movies);
    outcome.report.insert(outcome.report.begin(), bars_report.begin(), bars_report.end());
    if (reading.shrank) {
      // As a conversion whose source shrinks fails: the file is not what it was when it began.
      outcome.status = ExitStatus::kSystemFailure;
      outcome.error =
          failure_line("reading", input, "the file became shorter during the conversion");
    }
  } catch (...) {
    take_failure(outcome, std::current_exception(), input);
    stop_pipeline(pipeline);
    keep_what_is_complete(pipeline.encoding);
  }
  outcome.movies = parts.movies;
  return outcome;
}

}  // namespace reelfix::prep
