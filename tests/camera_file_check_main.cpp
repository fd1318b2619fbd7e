// camera_file_check FILE...: the layout check of the tests, for test scripts outside GoogleTest
// (the web page's). Prints the first rule each file breaks; exit status 1 when any breaks one,
// 2 when a file cannot be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/camera_file_check.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 2;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const std::string broken = reelfix::testing::check_camera_file(bytes);
    if (!broken.empty()) {
      std::printf("%s: %s\n", argv[i], broken.c_str());
      status = 1;
    }
  }
  return status;
}
