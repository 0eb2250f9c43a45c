#pragma once

#include <cstddef>

namespace velmo {

// Takes a scan's whole records in place of an output file.
struct RecordSink {
    void* context = nullptr;
    bool (*take)(void* context, const char* text, std::size_t size) = nullptr;
};

}  // namespace velmo
