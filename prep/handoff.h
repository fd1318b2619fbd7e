// A handoff between two sides of a run: a bounded queue that takes pictures and sound, in the
// order they come, from the side that gives them to the side that takes them, and the one object
// the two sides share. A run has two: the reading side hands the decoded pictures and the placed
// sound to the filtering side (prep/filtering.h), which hands the camera's pictures and the sound
// on to the encoding side (prep/encoding.h). Everything else each side owns alone.
//
// Threaded, the taking side runs on a thread of its own, so that the giving side goes on
// meanwhile; the queue holds a few dozen entries (and few large pictures) at most, so a side
// that falls behind holds up the one before it. Unthreaded (where there are no threads, as in a
// browser), each entry is taken as it is given. Both give the same movies, since the entries are
// taken in the order they come either way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "prep/av_support.h"

namespace reelfix::prep {

struct Handoff {
  // `max_pictures`: the pictures the queue holds at most, by their size.
  Handoff(std::size_t max_pictures, bool threaded);
  ~Handoff();  // abandon_handoff
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // What the taking side does with each entry, and at the end with the value the giving side
  // ends with (for the filtering side, where the last picture ends); set before the handoff
  // starts, called on the taking side's thread only.
  std::function<void(AVFrame&)> picture;
  std::function<void(const float*, std::size_t)> sound;
  std::function<void(std::int64_t)> finish;

  struct Entry {
    FramePtr picture;            // a picture, or
    std::vector<float> samples;  // sound samples (prep/sound.h)
  };

  const bool threaded;
  const std::size_t max_pictures;
  std::thread thread;
  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  std::deque<Entry> queue;
  std::size_t pictures_queued = 0;
  bool ending = false;         // nothing more comes
  std::int64_t end_value = 0;  // given with the end
  bool abandoned = false;      // the run ends early: the taking side is not to finish
  std::exception_ptr failure;  // what stopped the taking side early
  // Pictures the taking side has taken so far, for the progress line.
  std::atomic<std::int64_t> pictures_taken{0};
};

// Starts the taking side's thread, when threaded.
void start_handoff(Handoff& handoff);

// Hands the picture (its data taken over, the frame left empty) or the samples on, waiting
// while the queue is full. Throws what stopped the taking side, if anything did.
void send_picture(Handoff& handoff, AVFrame& frame);
void send_sound(Handoff& handoff, const float* samples, std::size_t n);

// Nothing more comes: the taking side takes what is queued, then runs `finish` with `value`,
// and ends. Waits for that; throws what stopped it. A threaded handoff that was never started
// does nothing.
void finish_handoff(Handoff& handoff, std::int64_t value = 0);

// The run ends early: the taking side's thread, if one runs, stops after the entry it is taking
// and drops what it has not taken yet. Waits for that; never throws.
void abandon_handoff(Handoff& handoff) noexcept;

}  // namespace reelfix::prep
