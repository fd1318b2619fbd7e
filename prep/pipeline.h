// The sides of a run and the queues between them, in one record:
//
//   input ──▶ reading ──to_filtering──▶ filtering ──to_encoding──▶ encoding ──▶ movies
//             (calling thread)          (a thread of its own)      (a thread of its own)
//
// The reading side (prep/reading.h) reads and decodes the input, the filtering side
// (prep/filtering.h) makes the camera's pictures, the encoding side (prep/encoding.h) encodes
// them and writes the movies. Each side owns what it works with and makes it on its own thread;
// the two handoffs (prep/handoff.h) are all that sides share. Unthreaded (the web page), each
// handoff hands its entries on at once and everything runs on the calling thread.
//
// The members are in the order the sides start: the encoding side with the run, the filtering
// side with the movie's first picture, whose plan the reading side gives it, and the reading
// side last, on the calling thread. So they are destroyed in the order the sides stop, each
// handoff (which stops its taking side's thread) before the side it feeds.
#pragma once

#include "prep/encoding.h"
#include "prep/filtering.h"
#include "prep/handoff.h"
#include "prep/options.h"
#include "prep/reading.h"

namespace reelfix::prep {

struct Pipeline {
  // For `input` with `options`; `threaded`: the filtering and encoding sides on threads of
  // their own. Nothing starts yet.
  Pipeline(const PrepOptions& options, const std::string& input, bool threaded);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  Encoding encoding;
  Handoff to_encoding;  // its taking side is the encoding side
  Filtering filtering;
  Handoff to_filtering;  // its taking side is the filtering side
  Reading reading;
};

// Runs the input, opened and planned (prep/reading.h), through the sides into the movies:
// starts the encoding side, reads the whole input, and waits for the other sides to finish.
// Throws what stopped any side.
void run_pipeline(Pipeline& pipeline);

// After a failure: stops the filtering and the encoding sides, dropping what they had not
// taken, so that what the encoding side made can be looked at on this thread.
void stop_pipeline(Pipeline& pipeline) noexcept;

// The movie's position, in seconds: the camera's pictures the encoding side has taken so far.
// For the progress, on the calling thread while the pipeline runs.
double pipeline_position(const Pipeline& pipeline);

}  // namespace reelfix::prep
