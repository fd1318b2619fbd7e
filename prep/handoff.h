// The one object the reading side and the encoding side of a run share: a bounded queue that
// takes the camera's pictures and the movie's sound, in the order they come, from the side that
// reads, decodes and filters the input to the side that encodes the pictures and writes the
// movies (prep/encoding.h). Everything else each side owns alone.
//
// Threaded, the encoding side runs on a thread of its own, so that reading, decoding and
// filtering go on meanwhile; the queue holds a few dozen entries at most, so a side that falls
// behind holds up the other. Unthreaded (where there are no threads, as in a browser), each
// entry is taken as it is given. Both give the same movies, since the entries are taken in the
// order they come either way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "prep/av_support.h"

namespace reelfix::prep {

struct Encoding;

struct Handoff {
  Handoff(Encoding& encoding_side, bool threaded);
  ~Handoff();  // stops the thread, dropping what it has not taken yet
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  struct Entry {
    FramePtr picture;                   // a picture, or
    std::vector<std::uint8_t> samples;  // sound samples
  };

  Encoding& encoding;  // touched by the encoding side only, until it has ended
  const bool threaded;
  std::thread thread;
  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  std::deque<Entry> queue;
  bool ending = false;         // nothing more comes
  bool abandoned = false;      // the run ends early: the movies are not to be finished
  std::exception_ptr failure;  // what stopped the encoding side early
  // Camera frames the encoding side has made so far, for the progress line.
  std::atomic<std::int64_t> frames{0};
};

// Starts the encoding side's thread, when threaded.
void start_handoff(Handoff& handoff);

// Hands the picture (its data taken over, the frame left empty) or the samples on, waiting
// while the queue is full. Throws what stopped the encoding side, if anything did.
void send_picture(Handoff& handoff, AVFrame& frame);
void send_sound(Handoff& handoff, const std::uint8_t* samples, std::size_t n);

// Nothing more comes: the encoding side finishes its movies (finish_encoding) and ends. Waits
// for that; throws what stopped it.
void finish_handoff(Handoff& handoff);

}  // namespace reelfix::prep
