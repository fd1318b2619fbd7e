/*
 * Threaded, the sending side queues pictures and sound under the mutex and one thread takes them
 * in order, calling picture or sound, then finish with the end value. An exception on that thread
 * is kept and rethrown by the next send or by finish_handoff. Unthreaded, each call runs its
 * callback at once. Abandoning stops the thread without calling finish, and the destructor
 * abandons.
 */
#include "prep/handoff.h"

namespace reelfix::prep {
namespace {

// Entries the queue holds at most: pictures and the sound between them.
constexpr std::size_t kMaxQueued = 32;

void take(Handoff& handoff, Handoff::Entry& entry) {
  if (entry.picture) {
    handoff.picture(*entry.picture);
    handoff.pictures_taken.fetch_add(1, std::memory_order_relaxed);
  } else {
    handoff.sound(entry.samples.data(), entry.samples.size());
  }
}

// The taking side's thread: the entries in order, then the end.
void run(Handoff& handoff) {
  try {
    for (;;) {
      Handoff::Entry entry;
      {
        std::unique_lock<std::mutex> lock(handoff.mutex);
        // Wakes for an entry, an end or abandonment.
        handoff.changed.wait(
            lock, [&] { return !handoff.queue.empty() || handoff.ending || handoff.abandoned; });
        if (handoff.abandoned) return;
        // Ending takes effect only once the queue has drained, so every queued entry is taken
        // before finish.
        if (handoff.queue.empty()) break;
        entry = std::move(handoff.queue.front());
        handoff.queue.pop_front();
        if (entry.picture) --handoff.pictures_queued;
      }
      // Lets a sender blocked on a full queue or on the picture limit push its entry.
      handoff.changed.notify_all();
      take(handoff, entry);
    }
    handoff.finish(handoff.end_value);
  } catch (...) {
    std::lock_guard<std::mutex> lock(handoff.mutex);
    handoff.failure = std::current_exception();
    handoff.queue.clear();
    handoff.pictures_queued = 0;
  }
  handoff.changed.notify_all();
}

void send(Handoff& handoff, Handoff::Entry entry) {
  const bool picture = entry.picture != nullptr;
  std::unique_lock<std::mutex> lock(handoff.mutex);
  // Blocks while 32 entries are queued, or, for a picture, while max_pictures pictures are; sound
  // is held back only by the first limit. A failure ends the wait.
  handoff.changed.wait(lock, [&] {
    return (handoff.queue.size() < kMaxQueued &&
            (!picture || handoff.pictures_queued < handoff.max_pictures)) ||
           handoff.failure != nullptr;
  });
  if (handoff.failure) std::rethrow_exception(handoff.failure);
  handoff.queue.push_back(std::move(entry));
  if (picture) ++handoff.pictures_queued;
  lock.unlock();
  handoff.changed.notify_all();
}

}  // namespace

Handoff::Handoff(std::size_t most_pictures, bool run_threaded)
    : threaded(run_threaded), max_pictures(most_pictures) {}

Handoff::~Handoff() { abandon_handoff(*this); }

void start_handoff(Handoff& handoff) {
  if (handoff.threaded) handoff.thread = std::thread(run, std::ref(handoff));
}

void send_picture(Handoff& handoff, AVFrame& frame) {
  if (!handoff.threaded) {
    handoff.picture(frame);
    av_frame_unref(&frame);
    handoff.pictures_taken.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Handoff::Entry entry;
  entry.picture = make_frame();
  // The caller's frame is left empty, as the unthreaded path leaves it.
  av_frame_move_ref(entry.picture.get(), &frame);
  send(handoff, std::move(entry));
}

void send_sound(Handoff& handoff, const float* samples, std::size_t n) {
  if (!handoff.threaded) {
    handoff.sound(samples, n);
    return;
  }
  Handoff::Entry entry;
  entry.samples.assign(samples, samples + n);
  send(handoff, std::move(entry));
}

void finish_handoff(Handoff& handoff, std::int64_t value) {
  if (!handoff.threaded) {
    handoff.finish(value);
    return;
  }
  if (!handoff.thread.joinable()) return;  // never started
  {
    std::lock_guard<std::mutex> lock(handoff.mutex);
    handoff.ending = true;
    handoff.end_value = value;
  }
  handoff.changed.notify_all();
  handoff.thread.join();
  if (handoff.failure) std::rethrow_exception(handoff.failure);
}

void abandon_handoff(Handoff& handoff) noexcept {
  if (!handoff.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(handoff.mutex);
    handoff.abandoned = true;
    // Queued entries are dropped; the thread returns at its next wait without calling finish.
    handoff.queue.clear();
  }
  handoff.changed.notify_all();
  handoff.thread.join();
}

}  // namespace reelfix::prep
