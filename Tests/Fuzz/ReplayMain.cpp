// Feeds every file of the given directories (or the given files) to a fuzz
// target once, without libFuzzer: the corpora replayed as regular tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
  // The targets may change the working directory as they start.
  std::vector<std::filesystem::path> arguments;
  for (int i = 1; i < argc; i++)
  {
    arguments.push_back(std::filesystem::absolute(argv[i]));
  }
  LLVMFuzzerInitialize(&argc, &argv);

  std::vector<std::filesystem::path> inputs;
  for (const auto& argument : arguments)
  {
    if (std::filesystem::is_directory(argument))
    {
      for (const auto& entry : std::filesystem::directory_iterator(argument))
      {
        if (entry.is_regular_file())
        {
          inputs.push_back(entry.path());
        }
      }
    }
    else
    {
      inputs.push_back(argument);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty())
  {
    std::fprintf(stderr, "No corpus inputs given\n");
    return 2;
  }

  for (const auto& path : inputs)
  {
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
    {
      std::fprintf(stderr, "Cannot read %s\n", path.c_str());
      return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("Replayed %zu inputs\n", inputs.size());
  return 0;
}
