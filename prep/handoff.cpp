#include "prep/handoff.h"

#include "prep/encoding.h"

namespace reelfix::prep {
namespace {

// Entries the queue holds at most: some pictures of 115 KB and the sound between them.
constexpr std::size_t kMaxQueued = 32;

void take(Handoff& handoff, Handoff::Entry& entry) {
  if (entry.picture) {
    encode_picture(handoff.encoding, *entry.picture);
  } else {
    store_sound(handoff.encoding, entry.samples.data(), entry.samples.size());
  }
  handoff.frames.store(handoff.encoding.frames, std::memory_order_relaxed);
}

// The encoding side's thread: the entries in order, then the end.
void run(Handoff& handoff) {
  try {
    for (;;) {
      Handoff::Entry entry;
      {
        std::unique_lock<std::mutex> lock(handoff.mutex);
        handoff.changed.wait(
            lock, [&] { return !handoff.queue.empty() || handoff.ending || handoff.abandoned; });
        if (handoff.abandoned) return;
        if (handoff.queue.empty()) break;
        entry = std::move(handoff.queue.front());
        handoff.queue.pop_front();
      }
      handoff.changed.notify_all();
      take(handoff, entry);
    }
    finish_encoding(handoff.encoding);
  } catch (...) {
    std::lock_guard<std::mutex> lock(handoff.mutex);
    handoff.failure = std::current_exception();
    handoff.queue.clear();
  }
  handoff.changed.notify_all();
}

void send(Handoff& handoff, Handoff::Entry entry) {
  std::unique_lock<std::mutex> lock(handoff.mutex);
  handoff.changed.wait(
      lock, [&] { return handoff.queue.size() < kMaxQueued || handoff.failure != nullptr; });
  if (handoff.failure) std::rethrow_exception(handoff.failure);
  handoff.queue.push_back(std::move(entry));
  lock.unlock();
  handoff.changed.notify_all();
}

}  // namespace

Handoff::Handoff(Encoding& encoding_side, bool run_threaded)
    : encoding(encoding_side), threaded(run_threaded) {}

Handoff::~Handoff() {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    abandoned = true;
    queue.clear();
  }
  changed.notify_all();
  thread.join();
}

void start_handoff(Handoff& handoff) {
  if (handoff.threaded) handoff.thread = std::thread(run, std::ref(handoff));
}

void send_picture(Handoff& handoff, AVFrame& frame) {
  if (!handoff.threaded) {
    encode_picture(handoff.encoding, frame);
    av_frame_unref(&frame);
    handoff.frames.store(handoff.encoding.frames, std::memory_order_relaxed);
    return;
  }
  Handoff::Entry entry;
  entry.picture = make_frame();
  av_frame_move_ref(entry.picture.get(), &frame);
  send(handoff, std::move(entry));
}

void send_sound(Handoff& handoff, const std::uint8_t* samples, std::size_t n) {
  if (!handoff.threaded) {
    store_sound(handoff.encoding, samples, n);
    return;
  }
  Handoff::Entry entry;
  entry.samples.assign(samples, samples + n);
  send(handoff, std::move(entry));
}

void finish_handoff(Handoff& handoff) {
  if (!handoff.threaded) {
    finish_encoding(handoff.encoding);
    handoff.frames.store(handoff.encoding.frames, std::memory_order_relaxed);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(handoff.mutex);
    handoff.ending = true;
  }
  handoff.changed.notify_all();
  handoff.thread.join();
  if (handoff.failure) std::rethrow_exception(handoff.failure);
  handoff.frames.store(handoff.encoding.frames, std::memory_order_relaxed);
}

}  // namespace reelfix::prep
