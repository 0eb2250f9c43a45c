// A translation unit that includes <windows.h> before Velmo's headers, as
// Windows programs do: its macros for the PE constants and its own header
// records must not get in the way.
#include <windows.h>

#include <velmo/image/read/image.h>
#include <velmo/report/report.h>

int machine_through_the_platform_headers(const char* path) {
    velmo::ImageBuffer image{nullptr, 0, velmo::IMAGE_BLOCK};
    if (velmo::load_image(path, &image) != velmo::STATUS_OK) {
        return -1;
    }
    velmo::NtHeadersView nt32{nullptr, 0};
    velmo::NtHeadersView nt64{nullptr, 0};
    int machine = -1;
    if (velmo::locate_nt_headers(velmo::image_bytes(image), &nt32, &nt64) == velmo::STATUS_OK) {
        velmo::IMAGE_FILE_HEADER ours{};
        velmo::decode_file_header(nt64.data != nullptr ? nt64 : nt32, &ours);
        const IMAGE_FILE_HEADER* platform = nullptr;  // the platform's record, a different type
        (void)platform;
        machine = ours.Machine == IMAGE_FILE_MACHINE_AMD64 ? IMAGE_FILE_MACHINE_AMD64 : ours.Machine;
    }
    velmo::release_image(&image);
    return machine;
}
