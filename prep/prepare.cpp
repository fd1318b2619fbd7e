#include "prep/prepare.h"

#include <memory>
#include <new>

#include "platform/file.h"
#include "prep/av_support.h"
#include "prep/encoding.h"
#include "prep/filtering.h"
#include "prep/handoff.h"
#include "prep/options.h"
#include "prep/reading.h"

namespace reelfix::prep {
namespace {

void report_missing_sound(const Reading& r, Console& console) {
  const Input& in = r.input;
  if (in.undecodable_sound != nullptr) {
    report_line(console, {"Warning: FFmpeg has no decoder for the sound of '", in.name, "' (",
                          coding_name(*in.undecodable_sound), "); the movie is silent."});
  } else if (in.sound == nullptr && !r.options.quiet) {
    report_line(console, {"Note: '", in.name, "' has no sound; the movie is silent."});
  }
}

// Before any work, the names of the movies the input is expected to give.
void check_names(const PrepOptions& options, int planned) {
  if (auto refusal =
          check_part_names(options.input, options.output, 1, planned, options.overwrite, true)) {
    throw PrepError(refusal->status, refusal->line);
  }
}

// One line for each movie made.
void report_movies(Console& out, const std::vector<FinishedMovie>& movies) {
  for (const FinishedMovie& movie : movies) {
    report_line(out, {"Wrote ", std::to_string(movie.seconds),
                      movie.seconds == 1 ? " second to '" : " seconds to '", movie.name,
                      "': ", std::to_string(movie.size), " bytes, the largest second ",
                      std::to_string(movie.largest_second_video_bytes), " bytes of video."});
  }
}

// FFmpeg refuses an allocation that a damaged file's numbers ask for (more than it allows at
// once, or more than there is) just as it refuses one when memory runs out. Where a modest block
// can still be had, the refusal was the file's doing.
bool memory_is_short() {
  constexpr std::size_t kModest = std::size_t{64} << 20;
  std::unique_ptr<char[]> block(new (std::nothrow) char[kModest]);
  return !block;
}

// Jumps of the input's clock that were damage, and where they were (on the input's clock from
// its first timestamp).
void report_damaged_clock(const Reading& r, Console& out) {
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
  report_line(out, {"Warning: the clock of '", r.input.name, "' jumps ahead ", jumps,
                    ", further than the input is long; the ",
                    mending.damage_count == 1 ? "gap was" : "gaps were", " closed up."});
}

// The input's end came before the length it showed at the start: it was cut, or shrank.
void report_early_end(const Reading& r, Console& out) {
  if (!r.input_us || r.cut) return;
  const double length = static_cast<double>(*r.input_us) / AV_TIME_BASE;
  const double reached = static_cast<double>(r.read_us) / AV_TIME_BASE;
  if (reached < length - std::max(1.0, length / 50)) {
    report_line(out, {"Warning: the input '", r.input.name, "' ended at ", time_text(reached),
                      " of ", time_text(length), "; the movies hold what it had."});
  }
}

void report_result(const Reading& r, const std::vector<FinishedMovie>& movies, Console& out) {
  const std::string& name = r.input.name;
  if (r.cut && r.length.camera_limit && !r.options.quiet) {
    report_line(out, {"Note: '", name, "' runs longer than ", std::to_string(MAX_SECONDS),
                      " seconds; with --first-part-only the movie holds its first ",
                      std::to_string(MAX_SECONDS), "."});
  }
  report_damaged_clock(r, out);
  report_early_end(r, out);
  const SoundTimeline& sound = r.sound.timeline;
  if (r.sound.counting && !r.options.quiet) {
    report_line(out, {"Note: the timestamps of the sound of '", name,
                      "' do not fit its length; it is placed by counting its samples."});
  }
  std::int64_t movie_samples = 0;
  for (const FinishedMovie& movie : movies)
    movie_samples += std::int64_t{movie.seconds} * AUDIO_RATE;
  if (sound.heard && sound.first_heard >= movie_samples && !movies.empty()) {
    report_line(out, {"Warning: the sound of '", name, "' lies outside the time of its pictures; ",
                      movies.size() > 1 ? "the movies are" : "the movie is", " silent."});
  }
  if (r.damaged > 0) {
    report_line(out, {"Warning: ", std::to_string(r.damaged), " packets of '", name,
                      "' could not be decoded and were left out."});
  }
  std::uint32_t seconds = 0;
  std::uint32_t over = 0;
  for (const FinishedMovie& movie : movies) {
    seconds += movie.seconds;
    over += movie.seconds_over_video_limit;
  }
  if (over > 0) {
    report_line(out, {"Warning: ", std::to_string(over), " of ", std::to_string(seconds),
                      " seconds hold more than ", std::to_string(MAX_VIDEO_BYTES_PER_SECOND),
                      " bytes of video even at the coarsest quantiser; the camera may not play "
                      "them smoothly."});
  }
  report_movies(out, movies);
}

}  // namespace

ExitStatus run_reelprep(const std::vector<std::string>& arguments, Console& console,
                        bool error_is_terminal, platform::ClockFunction clock, bool threaded,
                        const RunHooks& hooks) {
  ParsedCommandLine command_line = parse_command_line(arguments);
  if (!command_line.options) {
    report_text(console, command_line.output);
    flush(console);
    if (!command_line.error.empty() && console.error) console.error(command_line.error);
    return command_line.status;
  }
  const PrepOptions& options = *command_line.options;
  // One file under two names, or a folder to write, is refused before anything else, -y or not.
  if (auto refusal = check_part_names(options.input, options.output, 1, 1, true, true)) {
    report_error_line(console, refusal->line);
    return refusal->status;
  }
  if (!has_avi_extension(options.output) && !options.quiet) {
    report_line(console, {"Note: '", options.output,
                          "' does not end in .AVI; the camera lists only movies whose names do."});
  }

  silence_ffmpeg_log();
  Progress progress;
  progress.shown = error_is_terminal && !options.quiet;
  progress.write = console.error;
  progress.moved = hooks.moved;
  ExitStatus status = ExitStatus::kSystemFailure;
  std::string error;
  Encoding encoding;
  encoding.parts.input_name = options.input;
  encoding.parts.first_name = options.output;
  encoding.parts.overwrite = options.overwrite;
  encoding.parts.headers = movie_headers();
  encoding.parts.clock = clock;
  encoding.parts.movie_finished = hooks.movie_finished;
  start_encoding(encoding, options.loudness);
  try {
    Reading reading(options);
    open_input(reading.input, options.input, threaded);
    plan_reading(reading);
    progress.total_seconds = reading.total_seconds;
    encoding.parts.planned = planned_parts(reading);
    check_names(options, encoding.parts.planned);
    report_missing_sound(reading, console);
    if (dolby_vision_without_base_layer(*reading.input.video)) {
      report_line(console, {"Warning: '", options.input,
                            "' is Dolby Vision without a base layer FFmpeg can show; the "
                            "movie's colours will be wrong."});
    }
    encoding.encoder = make_jpeg_encoder(options.output);
    {
      // The sides after this one are started last and stopped first: while they run, each
      // side touches nothing of another but the handoff between them. The camera's pictures
      // are small, so a few dozen may wait; the decoded ones are large, so at most two.
      Handoff to_encoding(32, threaded);
      to_encoding.picture = [&encoding](AVFrame& picture) { encode_picture(encoding, picture); };
      to_encoding.sound = [&encoding](const float* samples, std::size_t n) {
        store_sound(encoding, samples, n);
      };
      to_encoding.finish = [&encoding](std::int64_t) { finish_encoding(encoding); };
      Filtering filtering;
      filtering.encoding = &to_encoding;
      Handoff to_filtering(2, threaded);
      to_filtering.picture = [&filtering](AVFrame& picture) { filter_picture(filtering, picture); };
      to_filtering.sound = [&to_encoding](const float* samples, std::size_t n) {
        send_sound(to_encoding, samples, n);
      };
      to_filtering.finish = [&filtering](std::int64_t end_pts) {
        finish_filtering(filtering, end_pts);
      };
      reading.to_filtering = &to_filtering;
      reading.filtering = &filtering;
      reading.to_encoding = &to_encoding;
      reading.progress = &progress;
      start_handoff(to_encoding);
      read_input(reading);  // starts and ends the filtering side
      finish_handoff(to_encoding);
    }
    platform::set_interruption_note("");
    end_progress(progress, static_cast<double>(encoding.frames) / FRAMES_PER_SECOND);
    report_result(reading, encoding.parts.movies, console);
    if (reading.shrank) {
      // As a conversion whose source shrinks fails: the file is not what it was when it began.
      flush(console);
      report_error_line(console, failure_line("reading", options.input,
                                              "the file became shorter during the conversion"));
      return ExitStatus::kSystemFailure;
    }
    return ExitStatus::kCompleted;
  } catch (const PrepError& failure) {
    status = failure.status;
    error = failure.what();
  } catch (const platform::FileError& failure) {
    error = failure_line(failure.operation, failure.file_name, failure.reason);
  } catch (const std::bad_alloc&) {
    if (memory_is_short()) {
      error = failure_line("preparing", options.input, "out of memory");
    } else {
      status = ExitStatus::kRefused;
      error = failure_line("reading", options.input,
                           "the file is damaged (its numbers ask for more memory than there is)");
    }
  }
  // The movies completed before the failure stay, and are named; one whose pictures are all
  // there is completed too, with the sound it has had so far.
  try {
    finish_level(encoding.level);
  } catch (...) {
    // The failure that ended the run is the one to report.
  }
  abandon_parts(encoding.parts);
  platform::set_interruption_note("");
  break_progress_line(progress);
  report_movies(console, encoding.parts.movies);
  flush(console);
  if (!error.empty()) report_error_line(console, error);
  return status;
}

}  // namespace reelfix::prep
