// Prints the JSON line that the installed scan library gives for each path.

#include <cstdio>
#include <string>

#include <velmo/scan/scan_api.h>

int main(int argc, char** argv) {
    velmo::ScanRequest request;
    for (int i = 1; i < argc; ++i) request.paths.push_back(argv[i]);
    request.jobs = 2;
    std::string problem;
    const int status = velmo::scan_to_receiver(
        request, [](void*, const char* text, std::size_t size) { return std::fwrite(text, 1, size, stdout) == size; },
        nullptr, &problem);
    if (status != velmo::SCAN_CALL_DONE) {
        std::fprintf(stderr, "scan_one: %s\n", problem.c_str());
        return 1;
    }
    return 0;
}
