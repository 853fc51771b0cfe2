// A fuzz target without libFuzzer: each input named on the command line (a file, or every file
// of a folder) is run through the target once. The test run replays the seed corpus this way,
// so that a target whose checks no longer fit the program fails there and not on the next day
// of fuzzing; a REQUIRE that breaks ends the run as it would under libFuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs(const std::filesystem::path& named) {
    if (!std::filesystem::is_directory(named))
        return {named};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(named))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv) {
    int run = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& path : inputs(argv[i])) {
            std::ifstream file(path, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            const std::vector<unsigned char> data{std::istreambuf_iterator<char>(file), {}};
            std::fprintf(stderr, "%s\n", path.c_str());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++run;
        }
    }
    std::fprintf(stderr, "%d inputs run\n", run);
    // No input at all is a fault of the test, never a pass.
    return run > 0 ? 0 : 1;
}
