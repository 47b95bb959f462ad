// Replays fuzz inputs without fuzzing: every file named on the command line, and every
// file in a directory named there, once each through the target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> Inputs;
  for (int I = 1; I < argc; ++I) {
    if (fs::is_directory(argv[I])) {
      for (const auto& E : fs::directory_iterator(argv[I]))
        if (E.is_regular_file()) Inputs.push_back(E.path());
    } else {
      Inputs.push_back(argv[I]);
    }
  }
  std::sort(Inputs.begin(), Inputs.end());
  for (const fs::path& P : Inputs) {
    std::ifstream In(P, std::ios::binary);
    std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s (%zu bytes)\n", P.filename().c_str(), Bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  }
  std::printf("replayed %zu inputs\n", Inputs.size());
  return 0;
}
