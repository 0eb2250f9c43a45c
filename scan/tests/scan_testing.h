#pragma once

// Helpers that the scan's tests share.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scan/record.h"
#include "testkit/image_builder.h"

namespace velmo {

// The record of a file held in memory.
inline ScanRecord scanned(const std::vector<std::uint8_t>& bytes, const std::string& path,
                          ScanSettings settings = {}) {
    ScanRecord r{};
    r.path = path;
    scan_memory(ByteView{bytes.data(), bytes.size()}, &r, settings);
    return r;
}

inline ScanRecord scanned(const TestImage& image, ScanSettings settings = {}) {
    return scanned(build_image(image), "crafted.exe", settings);
}

// Writes an image to `path` (any name: the path object carries it to the
// system as it is), making the folders it needs; false on any failure.
inline bool write_image(const std::filesystem::path& path, const TestImage& image) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::vector<std::uint8_t> bytes = build_image(image);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !ec && out.good();
}

}  // namespace velmo
