// reelprep on inputs shaped as real files are, made with the FFmpeg command line and, where
// FFmpeg writes no such file, patched byte by byte as other tools write them: the status each
// ends with and the line it gives. Run in the sanitizer builds too, where a value that C++ may
// not hold stops the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/ffmpeg_tools.h"
#include "tests/prep_program_support.h"
#include "tests/test_support.h"

namespace reelfix::testing::prep_program {
namespace {

// Where `text` first stands in `bytes`; fails the test when it is not there.
std::size_t find_bytes(const Bytes& bytes, const std::string& text) {
  const Bytes wanted(text.begin(), text.end());
  const auto at = std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end());
  EXPECT_NE(at, bytes.end()) << "no " << text.size() << " bytes looked for";
  return static_cast<std::size_t>(at - bytes.begin());
}

// A file made with the FFmpeg command line from `arguments`, then changed by `patch`.
std::string patched_input(const TempDir& dir, const std::string& name, const std::string& arguments,
                          const std::function<void(Bytes&)>& patch) {
  const std::string made = make_input(dir, "made-" + name, arguments);
  Bytes bytes = read_file(made);
  patch(bytes);
  std::filesystem::remove(file_path(made));
  write_file(dir.path(name), bytes);
  return dir.path(name);
}

// A Matroska file whose Colour element gives primaries and transfer outside FFmpeg's
// enumerations (200 and 255, where they end at 22 and 18), as one flipped byte makes them.
std::string colours_out_of_range(const TempDir& dir) {
  return patched_input(dir, "colours.mkv",
                       "-f lavfi -i testsrc2=s=320x240:r=25 -t 1 -c:v mpeg4 "
                       "-color_primaries bt709 -color_trc bt709 -colorspace bt709",
                       [](Bytes& mkv) {
                         mkv[find_bytes(mkv, "\x55\xBB\x81") + 3] = 200;  // Primaries
                         mkv[find_bytes(mkv, "\x55\xBA\x81") + 3] = 255;  // TransferCharacteristics
                       });
}

// A fragmented MP4 whose headers (mvhd, tkhd, mdhd) mark its length as unknown, all ones, as
// live encoders write it; FFmpeg reads 39:46:05 at a time base of 1/30000.
std::string unknown_length(const TempDir& dir) {
  return patched_input(
      dir, "live.mp4",
      "-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -t 3 -c:v libx264 -preset ultrafast "
      "-c:a aac -video_track_timescale 30000 -movflags frag_keyframe+empty_moov+default_base_moof",
      [](Bytes& mp4) {
        // The duration's offset behind each box's type, in version 0 of the box.
        for (const auto& [box, offset] : {std::pair{"mvhd", 20}, {"tkhd", 24}, {"mdhd", 20}}) {
          for (auto at = std::search(mp4.begin(), mp4.end(), box, box + 4); at != mp4.end();
               at = std::search(at + 4, mp4.end(), box, box + 4)) {
            ASSERT_EQ(at[4], 0) << box << " of version 0";
            std::fill_n(at + offset, 4, 0xFF);
          }
        }
      });
}

// An MP4 encrypted as DRM does it (CENC: 'encv' and 'enca' entries with 'sinf' and 'tenc'),
// which FFmpeg writes with a key of its own.
std::string encrypted_mp4(const TempDir& dir) {
  return make_input(dir, "drm.mp4",
                    "-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -t 2 -c:v libx264 "
                    "-preset ultrafast -c:a aac -encryption_scheme cenc-aes-ctr "
                    "-encryption_key 00112233445566778899aabbccddeeff "
                    "-encryption_kid 0123456789abcdef0123456789abcdef");
}

// An EBML element of fewer than 127 bytes of payload, with a one-byte size.
std::string element(const std::string& id, const std::string& payload) {
  EXPECT_LT(payload.size(), 127u);
  return id + static_cast<char>(0x80 | payload.size()) + payload;
}

// A WebM file whose track `title` (the video's or the sound's) is encrypted as WebM's encryption
// marks it: a ContentEncodings element whose ContentEncryption names an AES key. FFmpeg writes
// no such file, so the track's Name element, written for the purpose, becomes the
// ContentEncodings element of the same size, padded with a Void element; every size around it
// stays true.
std::string encrypted_webm_track(const TempDir& dir, const std::string& name, char title) {
  const std::string titles = "-metadata:s:v title=" + std::string(60, 'V') +
                             " -metadata:s:a title=" + std::string(60, 'A');
  return patched_input(
      dir, name,
      "-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -t 2 -c:v libvpx -b:v 300k "
      "-c:a libopus " +
          titles,
      [title](Bytes& webm) {
        const std::string name_element = element("\x53\x6E", std::string(60, title));
        const std::string encryption =
            element("\x47\xE1", "\x05") +                      // ContentEncAlgo: AES
            element("\x47\xE2", "0123456789abcdef") +          // ContentEncKeyID
            element("\x47\xE7", element("\x47\xE8", "\x01"));  // AESSettingsCipherMode: CTR
        std::string encoding = element("\x50\x31", std::string(1, '\0')) +  // Order
                               element("\x50\x32", "\x01") +                // Scope: the frames
                               element("\x50\x33", "\x01") +                // Type: encryption
                               element("\x50\x35", encryption);
        const std::size_t padding = name_element.size() - 6 - encoding.size();
        encoding += element("\xEC", std::string(padding - 2, '\0'));
        const std::string encodings = element("\x6D\x80", element("\x62\x40", encoding));
        ASSERT_EQ(encodings.size(), name_element.size());
        std::copy(encodings.begin(), encodings.end(),
                  webm.begin() + static_cast<std::ptrdiff_t>(find_bytes(webm, name_element)));
      });
}

// A picture stream of 2x2 pixels, smaller than Theora's blocks.
std::string tiny_picture(const TempDir& dir) {
  return make_input(dir, "2x2.ogv", "-f lavfi -i color=green:s=2x2:r=25 -t 1 -c:v libtheora");
}

// One segment of a DASH stream, without the initialisation segment that describes it.
std::string stream_segment(const TempDir& dir) {
  make_input(dir, "stream.mpd",
             "-f lavfi -i testsrc2=s=320x240:r=25 -t 3 -c:v libx264 -preset ultrafast -g 25 "
             "-f dash -seg_duration 1");
  return dir.path("chunk-stream0-00002.m4s");
}

// An MP3 whose ID3 tag claims more bytes than the file holds: one flipped bit of its size.
std::string damaged_mp3(const TempDir& dir) {
  return patched_input(dir, "song.mp3", "-f lavfi -i sine -t 2 -c:a libmp3lame", [](Bytes& mp3) {
    ASSERT_EQ(find_bytes(mp3, "ID3"), 0u);
    mp3[7] |= 0x40;  // the tag's size, 7 bits a byte, from byte 6 on
  });
}

// A Matroska file cut short inside its header, 100 bytes before its first cluster.
std::string cut_in_its_header(const TempDir& dir) {
  return patched_input(dir, "cut.mkv",
                       "-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -t 3 -c:v libx264 "
                       "-preset ultrafast -c:a aac",
                       [](Bytes& mkv) { mkv.resize(find_bytes(mkv, "\x1F\x43\xB6\x75") - 100); });
}

// A Matroska file cut short after its header, before its first picture is complete.
std::string cut_before_a_picture(const TempDir& dir) {
  return patched_input(dir, "cut.mkv",
                       "-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -t 3 -c:v libx264 "
                       "-preset ultrafast -c:a aac",
                       [](Bytes& mkv) { mkv.resize(find_bytes(mkv, "\x1F\x43\xB6\x75") + 2000); });
}

// A Matroska file whose AAC sound has a damaged setup (its AudioSpecificConfig gives
// channel configuration 15), which its decoder refuses.
std::string damaged_sound_setup(const TempDir& dir) {
  return patched_input(
      dir, "sound.mkv",
      "-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -t 2 -c:v mpeg4 -c:a aac",
      // CodecPrivate, five bytes: AAC LC at 44.1 kHz in one channel, then its extension.
      [](Bytes& mkv) { mkv[find_bytes(mkv, "\x63\xA2\x85\x12\x08") + 4] = 0x78; });
}

// An MP3 (or, with `name` song.m4a, an AAC in MP4) of `seconds` of a tone whose tag holds a
// cover picture, as music shops and tagging programs store it.
std::string song_with_cover(const TempDir& dir, int seconds, const std::string& name = "song.mp3") {
  const std::string cover =
      make_input(dir, "cover.jpg", "-f lavfi -i color=c=0xC02020:s=200x150 -frames:v 1");
  const std::string sound = name == "song.m4a" ? "aac" : "libmp3lame";
  return make_input(dir, name,
                    "-f lavfi -i sine=d=" + std::to_string(seconds) + " -i '" + cover +
                        "' -map 0 -map 1 -c:a " + sound + " -c:v copy -disposition:v attached_pic");
}

// The same whose cover picture is damaged: its JPEG's first 200 bytes are zeros.
std::string song_with_broken_cover(const TempDir& dir) {
  Bytes song = read_file(song_with_cover(dir, 4));
  std::fill_n(song.begin() + static_cast<std::ptrdiff_t>(find_bytes(song, "\xFF\xD8\xFF")), 200, 0);
  write_file(dir.path("song.mp3"), song);
  return dir.path("song.mp3");
}

// Whether `text` is `pattern`, in which "{...}" stands for any text.
bool matches(const std::string& text, const std::string& pattern) {
  const std::string any = "{...}";
  std::size_t at = 0;
  std::size_t from = 0;
  for (std::size_t hole = pattern.find(any); hole != std::string::npos;
       hole = pattern.find(any, from)) {
    const std::string piece = pattern.substr(from, hole - from);
    const std::size_t found =
        from == 0 ? (text.rfind(piece, 0) == 0 ? 0 : std::string::npos) : text.find(piece, at);
    if (found == std::string::npos) return false;
    at = found + piece.size();
    from = hole + any.size();
  }
  const std::string last = pattern.substr(from);
  if (from == 0) return text == last;
  return text.size() >= at + last.size() &&
         text.compare(text.size() - last.size(), last.size(), last) == 0;
}

struct Case {
  const char* what;
  std::function<std::string(const TempDir&)> make;  // the input's path
  int status;
  // All of standard error: "{input}" and "{movie}" stand for the names, "{...}" for any text.
  std::string error;
  int seconds = 0;  // of the movie, for status 0
};

TEST(PrepRealInputs, EachEndsWithItsStatusAndItsLine) {
  REQUIRE_FFMPEG();
  const Case cases[] = {
      {"colours outside FFmpeg's enumerations", colours_out_of_range, 0,
       "Note: '{input}' has no sound; the movie is silent.\n", 1},
      {"a fragmented MP4 of unknown length", unknown_length, 0, "", 3},
      {"an encrypted MP4", encrypted_mp4, 3,
       "Error: '{input}' is encrypted (DRM); it cannot be converted.\n"},
      {"an encrypted WebM",
       [](const TempDir& dir) { return encrypted_webm_track(dir, "drm.webm", 'V'); }, 3,
       "Error: '{input}' is encrypted (DRM); it cannot be converted.\n"},
      {"a WebM whose sound alone is encrypted",
       [](const TempDir& dir) { return encrypted_webm_track(dir, "drm-sound.webm", 'A'); }, 3,
       "Error: '{input}' is encrypted (DRM); it cannot be converted.\n"},
      {"an MP3 with a cover", [](const TempDir& dir) { return song_with_cover(dir, 4); }, 0,
       "Note: '{input}' holds no video; the movie shows its cover picture for the length of its "
       "sound.\n",
       4},
      {"an M4A with a cover",
       [](const TempDir& dir) { return song_with_cover(dir, 4, "song.m4a"); }, 0,
       "Note: '{input}' holds no video; the movie shows its cover picture for the length of its "
       "sound.\n",
       4},
      {"an MP3 whose cover is broken", song_with_broken_cover, 3,
       "Error: '{input}' holds no video stream\n"},
      {"a sound whose setup is damaged", damaged_sound_setup, 0,
       "Warning: the sound of '{input}' is damaged or in a form FFmpeg cannot decode (Invalid "
       "chan_config 15); the movie is silent.\n",
       2},
      {"a 2x2 picture stream", tiny_picture, 3,
       "Error: reading '{input}' failed: its video is damaged or in a form FFmpeg cannot decode "
       "(Invalid frame dimensions{...})\n"},
      {"a lone .m4s segment", stream_segment, 3,
       "Error: reading '{input}' failed: it is one piece of a streamed recording (a DASH or HLS "
       "segment) without the start that describes it; convert the whole recording instead\n"},
      {"a damaged MP3", damaged_mp3, 3,
       "Error: reading '{input}' failed: the file is damaged or in a form FFmpeg cannot read "
       "(Failed to read frame size: Could not seek to {...}.)\n"},
      {"a file cut short in its header", cut_in_its_header, 3,
       "Error: reading '{input}' failed: the file ends early; it is damaged or incomplete "
       "(Truncating packet of size {...})\n"},
      {"a file cut short before its first picture", cut_before_a_picture, 3,
       "Error: reading '{input}' failed: the file ends early, before its first picture; it is "
       "damaged or incomplete\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = c.make(dir);
    const std::string movie = dir.path("CLIP0001.AVI");
    std::string error = c.error;
    for (const auto& [name, value] : {std::pair{"{input}", input}, std::pair{"{movie}", movie}}) {
      for (std::size_t at = error.find(name); at != std::string::npos; at = error.find(name)) {
        error.replace(at, std::string(name).size(), value);
      }
    }
    const ProgramRun run = run_reelprep({input, movie});
    EXPECT_EQ(run.status, c.status) << run.error;
    EXPECT_TRUE(matches(run.error, error)) << run.error << "is not\n" << error;
    if (c.status == 0) {
      const std::string wrote = "Wrote " + std::to_string(c.seconds) +
                                (c.seconds == 1 ? " second" : " seconds") + " to '" + movie + "': ";
      EXPECT_EQ(run.output.rfind(wrote, 0), 0u) << run.output;
      expect_camera_movie(movie, c.seconds, dir);
    } else {
      EXPECT_EQ(run.output, "");
      EXPECT_FALSE(std::filesystem::exists(file_path(movie)));
    }
  }
}

}  // namespace
}  // namespace reelfix::testing::prep_program
