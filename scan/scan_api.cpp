/*
 * Turns a caller's request into scan options and passes the records to the caller's function, or
 * renders the record of bytes already in memory as text. Both paths check the field list first, so
 * a bad one fails before any input is read. During a scan one stop flag, the caller's or a local
 * one, is shared by the options and the sink: a refusing receiver sets it, and its value
 * afterwards decides whether the call counts as stopped.
 */
#include "scan/scan_api.h"

#include <csignal>
#include <new>

#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "scan/run/scan.h"

namespace velmo {

namespace {

// The request's parts: velmo-scan's default ones for no list.
bool parts_of(const std::string& fields, unsigned* parts, std::string* problem) {
    if (fields.empty()) {
        *parts = PARTS_DEFAULT;
        return true;
    }
    return parts_of_list(fields, parts, problem);
}

struct Receiving {
    ScanReceiver receive;
    void* context;
    volatile std::sig_atomic_t* stop;
};

bool take(void* context, const char* text, std::size_t size) {
    auto* receiving = static_cast<Receiving*>(context);
    // A receiver that has had enough stops the scan, which is no failed write.
    if (*receiving->stop == 0 && !receiving->receive(receiving->context, text, size)) *receiving->stop = 1;
    // Once the flag is set, later records are dropped without another call to the receiver.
    return true;
}

}  // namespace

bool scan_request_valid(const ScanRequest& request, std::string* problem) {
    unsigned parts = 0;
    return parts_of(request.fields, &parts, problem);
}

int scan_to_receiver(const ScanRequest& request, ScanReceiver receive, void* context, std::string* problem) {
    ScanOptions options;
    if (!parts_of(request.fields, &options.parts, problem)) return SCAN_CALL_BAD_REQUEST;
    if (receive == nullptr) {
        *problem = "no receiver for the records";
        return SCAN_CALL_BAD_REQUEST;
    }
    options.form = request.csv ? FORM_CSV : FORM_JSONL;
    options.paths = request.paths;
    options.inputs.follow_links = request.follow;
    options.jobs = request.jobs == 0 ? default_jobs() : request.jobs;
    options.checksum = request.checksum;
    options.verify_signature = request.verify_signature;
    options.images_only = request.images_only;
    // Stands in when the caller gave no flag, so that take() and the test after the scan need no
    // null check.
    volatile std::sig_atomic_t own_stop = 0;
    Receiving receiving{receive, context, request.stop != nullptr ? request.stop : &own_stop};
    options.stop = receiving.stop;
    options.sink = RecordSink{&receiving, take};
    const int status = run_scan(options, nullptr, nullptr);
    // Tested before the status, so a stopped scan is reported as stopped even if run_scan also
    // returned an error.
    if (*receiving.stop != 0) return SCAN_CALL_STOPPED;
    if (status == SCAN_USAGE_ERROR) {
        *problem = "the scan could not go on (out of memory)";
        return SCAN_CALL_FAILED;
    }
    // Files that failed still count as done: their records carry the status and reason.
    return SCAN_CALL_DONE;
}

int scan_bytes_to_text(const std::uint8_t* data, std::size_t size, const std::string& name, const ScanRequest& request,
                       std::string* text, std::string* problem) {
    ScanSettings settings{};
    settings.checksum = request.checksum;
    settings.verify_signature = request.verify_signature;
    if (!parts_of(request.fields, &settings.parts, problem)) return SCAN_CALL_BAD_REQUEST;
    ScanRecord* record = new (std::nothrow) ScanRecord();
    if (record == nullptr) {
        *problem = "out of memory";
        return SCAN_CALL_FAILED;
    }
    scan_memory(ByteView{data, size}, record, settings);
    // scan_memory is given only the bytes, so the name must be set before the record is rendered.
    record->path = name;
    std::string out;
    if (request.csv) {
        append_csv_rows(*record, CSV_IMAGES, &out);
    } else {
        append_jsonl(*record, &out);
    }
    delete record;
    *text = std::move(out);
    return SCAN_CALL_DONE;
}

}  // namespace velmo
