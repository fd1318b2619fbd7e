/*
 * Connects FFmpeg's demuxers to a platform file: make_reading_context gives FFmpeg a buffer and
 * the callbacks read_packet and seek, each handed the AvioFile as `opaque`. The callbacks keep the
 * read position in that AvioFile, so each read is a positioned read at that offset. A platform
 * failure becomes AVERROR(EIO) and the first one is stored for rethrow_failure, which the caller
 * uses once an FFmpeg call fails; close_quietly closes the handle afterwards, ignoring errors.
 */
#include "prep/avio_file.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <new>

namespace reelfix::prep {
namespace {

// FFmpeg's buffer between its demuxers and the callbacks below.
constexpr int kBufferSize = 256 * 1024;

// The callbacks are called from C: a failure must not leave them as an exception.
extern "C" int read_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto& file = *static_cast<AvioFile*>(opaque);
  try {
    std::size_t got =
        platform::read_at(file.handle, file.position, buffer, static_cast<std::size_t>(size));
    file.position += got;
    // Zero bytes read is the end of the file, which FFmpeg expects as AVERROR_EOF rather than 0.
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
  } catch (const platform::FileError& error) {
    // Only the first failure is kept; later ones do not replace it.
    if (!file.failure) file.failure = error;
    return AVERROR(EIO);
  }
}

extern "C" std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto& file = *static_cast<AvioFile*>(opaque);
  try {
    // AVSEEK_FORCE is a flag bit; masking it leaves the kind of seek.
    const int how = whence & ~AVSEEK_FORCE;
    std::int64_t base = 0;
    if (how == AVSEEK_SIZE || how == SEEK_END) {
      base = static_cast<std::int64_t>(platform::file_length(file.handle));
      // AVSEEK_SIZE asks for the length only; the position stays where it was.
      if (how == AVSEEK_SIZE) return base;
    } else if (how == SEEK_CUR) {
      base = static_cast<std::int64_t>(file.position);
    } else if (how != SEEK_SET) {
      return AVERROR(EINVAL);
    }
    // A target before the start is refused: at position 100, SEEK_CUR with offset -150 gives
    // EINVAL and leaves the position.
    if (offset < -base) return AVERROR(EINVAL);
    file.position = static_cast<std::uint64_t>(base + offset);
    return static_cast<std::int64_t>(file.position);
  } catch (const platform::FileError& error) {
    if (!file.failure) file.failure = error;
    return AVERROR(EIO);
  }
}

}  // namespace

void AvioFreer::operator()(AVIOContext* context) const {
  // The buffer may have been replaced by FFmpeg; the context's own pointer is the one to free.
  av_freep(&context->buffer);
  avio_context_free(&context);
}

AvioPtr make_reading_context(AvioFile& file) {
  // The buffer comes from av_malloc, as FFmpeg may free or replace it with its own allocator.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) throw std::bad_alloc();
  AVIOContext* context =
      avio_alloc_context(buffer, kBufferSize, 0, &file, read_packet, nullptr, seek);
  if (context == nullptr) {
    // Until a context owns the buffer, freeing it is this function's task.
    av_free(buffer);
    throw std::bad_alloc();
  }
  return AvioPtr(context);
}

void rethrow_failure(const AvioFile& file) {
  if (file.failure) throw *file.failure;
}

void close_quietly(AvioFile& file) noexcept {
  try {
    // A failure to close is swallowed, as noexcept requires.
    platform::close_file(file.handle);
  } catch (const platform::FileError&) {
  }
}

}  // namespace reelfix::prep
