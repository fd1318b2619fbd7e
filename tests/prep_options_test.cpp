/*
 * Tests the command-line parser. parse_duration reads seconds or clock times into microseconds.
 * parse_command_line splits the arguments into options, inputs and a destination, whose kind
 * depends on whether the last name is a movie name or an existing folder. Help, version and
 * mistakes come back without options, as a status with text in output or error. Extra arguments
 * choose whether a leading slash may start an option and whether every name is an input, as for
 * dropped files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "convert/movie_names.h"
#include "prep/options.h"
#include "tests/test_support.h"

namespace reelfix::prep {
namespace {

TEST(PrepOptions, TimesAreSecondsOrClockTimes) {
  // Results are in microseconds: 1:30 is 90 s and 0:01:30.5 is 90.5 s. A negative value, text that
  // is not a number, empty text and more than three fields give no value.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"90", 90'000'000},   {"2.5", 2'500'000},        {"0", 0},
      {"1:30", 90'000'000}, {"0:01:30.5", 90'500'000}, {"01:00:00", 3'600'000'000},
      {"-1", std::nullopt}, {"-0:10", std::nullopt},   {"abc", std::nullopt},
      {"", std::nullopt},   {"1:2:3:4", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_duration(text), expected);
  }
}

TEST(PrepOptions, OptionsAndDefaults) {
  ParsedCommandLine plain = parse_command_line({"reelprep", "in.mp4", "out.avi"});
  ASSERT_TRUE(plain.options);
  EXPECT_EQ(plain.inputs, std::vector<std::string>{"in.mp4"});
  EXPECT_EQ(plain.output_kind, OutputKind::kMovie);
  EXPECT_EQ(plain.destination, "out.avi");
  // With only an input and an output name, every option keeps its default: start 0, no length, pad
  // fitting and the three switches off.
  EXPECT_EQ(plain.options->start_us, 0);
  EXPECT_FALSE(plain.options->length_us);
  EXPECT_EQ(plain.options->fit, FitMode::kPad);
  EXPECT_FALSE(plain.options->overwrite);
  EXPECT_FALSE(plain.options->quiet);
  EXPECT_FALSE(plain.options->first_part_only);

  // Values come as the next argument or after =, and -y and -q set overwrite and quiet.
  ParsedCommandLine all =
      parse_command_line({"reelprep", "--start", "1:05", "--length=2.5", "--fit", "crop", "-y",
                          "-q", "--first-part-only", "in.mp4", "out.avi"});
  ASSERT_TRUE(all.options);
  // 1:05 is 65 seconds.
  EXPECT_EQ(all.options->start_us, 65'000'000);
  EXPECT_EQ(all.options->length_us, 2'500'000);
  EXPECT_EQ(all.options->fit, FitMode::kCrop);
  EXPECT_TRUE(all.options->overwrite);
  EXPECT_TRUE(all.options->quiet);
  EXPECT_TRUE(all.options->first_part_only);
  EXPECT_EQ(parse_command_line({"reelprep", "--overwrite", "--quiet", "--fit=stretch", "a", "b"})
                .options->fit,
            FitMode::kStretch);
}

TEST(PrepOptions, WithoutDestinationTheMovieTakesTheInputsNameBesideIt) {
  // Only the last extension is replaced by an uppercase .AVI, and the directory is kept. Dots in a
  // directory name or earlier in the file name stay, a name with no extension gains one, and
  // non-ASCII bytes pass through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mp4", "clip.AVI"},
      {"phone/VID_20240712.mov", "phone/VID_20240712.AVI"},
      {"Ferien-\xC3\x9C"
       "bersicht.mp4",
       "Ferien-\xC3\x9C"
       "bersicht.AVI"},
      {"dir.v1/clip", "dir.v1/clip.AVI"},
      {"take.2.mkv", "take.2.AVI"},
  };
  for (const auto& [input, movie] : cases) {
    SCOPED_TRACE(input);
    const ParsedCommandLine parsed = parse_command_line({"reelprep", input});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.output_kind, OutputKind::kBeside);
    EXPECT_EQ(movie_name_beside(parsed.inputs.at(0)), movie);
  }
}

TEST(PrepOptions, TheLastNameIsTheDestinationWhenItCanBeNoInput) {
  testing::TempDir dir;
  const std::string a = dir.path("a.mp4");
  const std::string b = dir.path("b.mp4");
  const std::string card = dir.path("CARD");
  // One-byte files are enough to make a and b existing inputs.
  testing::write_file(a, testing::Bytes(1));
  testing::write_file(b, testing::Bytes(1));
  std::filesystem::create_directory(testing::file_path(card));
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> inputs;
    OutputKind kind;
    std::string destination;
  };
  // With several names, the last becomes the destination when it is an existing folder (kFolder)
  // or a name taken as a movie: out.AVI and out after one input, CLIP0007.avi after two. A missing
  // .mp4 after two inputs stays an input, and a single name is always an input, even a folder.
  const Case cases[] = {
      {{a}, {a}, OutputKind::kBeside, ""},
      {{a, "out.AVI"}, {a}, OutputKind::kMovie, "out.AVI"},
      {{a, "out"}, {a}, OutputKind::kMovie, "out"},  // of two names, one that is not there yet
      {{a, b}, {a, b}, OutputKind::kBeside, ""},     // two clips dropped together
      {{a, b, "missing.mp4"}, {a, b, "missing.mp4"}, OutputKind::kBeside, ""},
      {{a, b, "CLIP0007.avi"}, {a, b}, OutputKind::kMovie, "CLIP0007.avi"},
      {{a, card}, {a}, OutputKind::kFolder, card},
      {{a, b, card}, {a, b}, OutputKind::kFolder, card},
      {{card}, {card}, OutputKind::kBeside, ""},  // a name alone is an input, whatever it is
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"reelprep"};
    arguments.insert(arguments.end(), c.names.begin(), c.names.end());
    // The trace shows the last argument, the one whose role is being decided.
    SCOPED_TRACE(arguments.back());
    const ParsedCommandLine parsed = parse_command_line(arguments);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.inputs, c.inputs);
    EXPECT_EQ(parsed.output_kind, c.kind);
    EXPECT_EQ(parsed.destination, c.destination);
  }

  // Files dropped on the program are all inputs, another camera's .avi and a folder too.
  const ParsedCommandLine dropped =
      parse_command_line({"reelprep", a, "Urlaub.avi", card}, false, true);
  ASSERT_TRUE(dropped.options) << dropped.error;
  // With the fourth argument true, no name becomes a destination: another .avi and an existing
  // folder are inputs too.
  EXPECT_EQ(dropped.inputs, (std::vector<std::string>{a, "Urlaub.avi", card}));
  EXPECT_EQ(dropped.output_kind, OutputKind::kBeside);
}

TEST(PrepOptions, HelpAndVersionEndWithStatus0OnStandardOutput) {
  ParsedCommandLine help = parse_command_line({"reelprep", "--help"});
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.status, ExitStatus::kCompleted);
  // Help goes to output, not error, with status kCompleted and no options.
  EXPECT_NE(help.output.find("reelprep [OPTIONS] INPUT..."), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--fit"), std::string::npos);
  EXPECT_EQ(help.error, "");

  ParsedCommandLine version = parse_command_line({"reelprep", "--version"});
  EXPECT_EQ(version.status, ExitStatus::kCompleted);
  // rfind at position 0 checks that the version text begins with the program name and a space.
  EXPECT_EQ(version.output.rfind("reelprep ", 0), 0u) << version.output;
}

TEST(PrepOptions, MistakesEndWithStatus1AndAMessage) {
  // A missing input, an unknown --fit value, an unreadable start, a zero length and an unknown
  // option are each usage errors. The zero length is refused here although parse_duration accepts
  // 0.
  const std::vector<std::vector<std::string>> cases = {
      {"reelprep"},
      {"reelprep", "--fit", "zoom", "in.mp4", "out.avi"},
      {"reelprep", "--start", "soon", "in.mp4", "out.avi"},
      {"reelprep", "--length", "0", "in.mp4", "out.avi"},
      {"reelprep", "--speed", "2", "in.mp4", "out.avi"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "no arguments");
    ParsedCommandLine parsed = parse_command_line(arguments);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.status, ExitStatus::kUsage);
    EXPECT_NE(parsed.error, "");
    // Mistakes write only to error, leaving output empty.
    EXPECT_EQ(parsed.output, "");
  }
}

TEST(PrepOptions, OnWindowsASlashAsksForHelpOrIsNoOptionUnlessItIsAPath) {
  // The second argument true turns on Windows slash handling, in which /? asks for help.
  ParsedCommandLine help = parse_command_line({"reelprep", "/?"}, true);
  EXPECT_EQ(help.status, ExitStatus::kCompleted);
  EXPECT_NE(help.output.find("reelprep [OPTIONS] INPUT..."), std::string::npos);

  // Slash words shaped like options are refused with a message pointing to - and --, rather than
  // read as names.
  for (const char* word : {"/y", "/help", "/start:10"}) {
    SCOPED_TRACE(word);
    ParsedCommandLine mistake = parse_command_line({"reelprep", word, "in.mp4"}, true);
    EXPECT_FALSE(mistake.options);
    EXPECT_EQ(mistake.status, ExitStatus::kUsage);
    EXPECT_EQ(mistake.error, "The argument " + std::string(word) +
                                 " is not an option: reelprep's options begin with - or --.\n"
                                 "Run with --help or /? for more information.\n");
  }

  // Paths typed from a Unix habit are names, as everywhere else.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"reelprep", "/Users/me/clip.mp4", "/Volumes/CARD/CLIP0001.AVI"}, true},
      {{"reelprep", "/clip.mp4"}, true},
      {{"reelprep", "--", "/y"}, true},
      {{"reelprep", "/y", "/?"}, false},  // elsewhere any '/' begins a path
  };
  // With slash options on, absolute paths such as /clip.mp4 stay names, and anything after -- is a
  // name. With them off, /y and /? are names too.
  for (const auto& [arguments, slash_options] : cases) {
    SCOPED_TRACE(arguments[1]);
    ParsedCommandLine names = parse_command_line(arguments, slash_options);
    ASSERT_TRUE(names.options) << names.error;
    // After --, the first input is the word that follows it.
    EXPECT_EQ(names.inputs.at(0), arguments[1] == "--" ? arguments[2] : arguments[1]);
  }
}

}  // namespace
}  // namespace reelfix::prep
