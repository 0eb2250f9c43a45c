#pragma once

// Writes x86 and x64 PE images in memory for tests, samples and fuzz seeds.
// Every header field is a knob; the defaults give a small, well-formed image
// with one code section.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/pe_headers.h"

struct TestImage {
    std::uint16_t e_magic;
    std::uint32_t e_lfanew;
    std::uint32_t signature;
    IMAGE_FILE_HEADER file_header;
    // Which optional header layout the bytes are written in, independent of
    // Machine and Magic so that mismatches can be built.
    bool pe32_plus;
    IMAGE_OPTIONAL_HEADER32 optional32;  // written when !pe32_plus
    IMAGE_OPTIONAL_HEADER64 optional64;  // written when pe32_plus
    // Appends a section table entry and the raw data of one ".text" section.
    bool with_text_section;
    // 0 keeps the natural size; otherwise the image is cut or zero-padded to it.
    std::size_t total_size;
};

TestImage x86_test_image();
TestImage x64_test_image();

std::vector<std::uint8_t> build_image(const TestImage& spec);

// Writes `bytes` to `path`; false on any failure.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
