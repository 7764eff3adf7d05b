// Runs a libFuzzer entry point without libFuzzer: every file of the seed
// folders given on the command line, then deterministic mutations of them.
// Used where the compiler has no -fsanitize=fuzzer; the sanitizer build still
// catches out-of-bounds reads on these inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::string> seeds{"", "\n", "&", "=", "\"", "<?xml"};
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], error)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::mt19937 random(12345);
  long runs = 0;
  for (const std::string& seed : seeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
    ++runs;
  }
  for (int round = 0; round < 20000; ++round) {
    std::string input = seeds[random() % seeds.size()];
    int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (random() % 4) {
        case 0:  // flip a byte
          if (!input.empty()) input[random() % input.size()] = static_cast<char>(random());
          break;
        case 1:  // insert a byte
          input.insert(input.begin() + static_cast<long>(random() % (input.size() + 1)), static_cast<char>(random()));
          break;
        case 2:  // cut a stretch
          if (!input.empty()) {
            std::size_t at = random() % input.size();
            input.erase(at, random() % (input.size() - at + 1));
          }
          break;
        default:  // splice in another seed
          input += seeds[random() % seeds.size()];
          break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    ++runs;
  }
  std::printf("fuzz replay: %ld inputs\n", runs);
  return 0;
}
