// Lists a folder through the platform's file layer: its names, one a line. For the page's
// tests, which run it built for the browser's file layer under Node. Status 1 and the system's
// reason when the folder cannot be listed.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: list_folder FOLDER\n", stderr);
    return 2;
  }
  std::vector<std::string> names;
  std::string reason;
  if (!reelfix::platform::list_folder(argv[1], names, reason)) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return 1;
  }
  for (const std::string& name : names) std::printf("%s\n", name.c_str());
  return 0;
}
