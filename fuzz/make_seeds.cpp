// Writes a small seed corpus for every fuzzer: make_seeds OUTPUT_FOLDER. Each seed is a
// well-formed input of its parser, so fuzzing starts from the formats' real shapes.
#include "platform/archive/test_archive_writer.hpp"
#include "platform/archive/zip_fixtures.hpp"
#include "platform/archive/zip_package.hpp"
#include "platform/crash/crash_envelope.hpp"
#include "platform/http/resume_record.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so each seed can be named by a nested path such as
// "safetensors/f32" under a fresh output folder.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Reads the whole file in binary mode, so fixture bytes go into the seed unchanged.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Builds a tensor file: the header's length in 8 bytes, low byte first, then the header, then
// dataBytes bytes of 0x01. A 54-byte header, like the one below, starts 36 00 00 00 00 00 00 00.
std::string tensorFile(const std::string& header, std::size_t dataBytes) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((header.size() >> (8 * i)) & 0xff));
    return out + header + std::string(dataBytes, '\x01');
}

}  // namespace

int main(int argc, char** argv) {
    // Any other argument count prints the usage and exits with 2, writing nothing.
    if (argc != 2) {
        std::cerr << "usage: make_seeds OUTPUT_FOLDER\n";
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path fixture = TARNOVEL_FIXTURE_MODEL;

    // data_offsets [0,8] cover the two F32 values of shape [2] at 4 bytes each, which is exactly
    // the 8 data bytes.
    write(out / "safetensors/f32", tensorFile(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 8));
    // The offsets follow each other over the 16 data bytes: U32 [2,1] takes 0 to 8, BF16 [2,1]
    // takes 8 to 12 and F16 [2,1] takes 12 to 16.
    write(out / "safetensors/quantized",
          tensorFile(R"({"__metadata__":{"format":"mlx"},"w.weight":{"dtype":"U32","shape":[2,1],"data_offsets":[0,8]},)"
                     R"("w.scales":{"dtype":"BF16","shape":[2,1],"data_offsets":[8,12]},)"
                     R"("w.biases":{"dtype":"F16","shape":[2,1],"data_offsets":[12,16]}})",
                     16));
    // These are copied from the same fixture model whose weights the model config fuzzer loads.
    write(out / "model_config/config.json", readFile(fixture / "config.json"));
    write(out / "tokenizer/tokenizer.json", readFile(fixture / "tokenizer.json"));

    // One archive is written per algorithm value. The zero value is named with 'r', since a NUL
    // character cannot be part of a file name.
    const char algorithms[] = {0, 'z', 'x', '4'};
    for (char algorithm : algorithms) {
        const fs::path file = out / "archive" / (std::string("archive-") + (algorithm ? algorithm : 'r'));
        fs::create_directories(file.parent_path());
        tarnovel::testing::TestArchiveWriter writer(file, {algorithm, 64});
        writer.directory("model");
        writer.file("model/config.json", R"({"hidden_size":64})");
        writer.file("model/weights.bin", std::string(100, 'w'), 0600);
        writer.finish();
    }

    namespace zip = tarnovel::testing::zip_fixtures;
    // sizeof gives the whole fixture only while zip::seekable and zip::streamed are arrays; as
    // pointers it would give the pointer's size.
    write(out / "zip_package/seekable", std::string(reinterpret_cast<const char*>(zip::seekable), sizeof zip::seekable));
    write(out / "zip_package/streamed", std::string(reinterpret_cast<const char*>(zip::streamed), sizeof zip::streamed));
    write(out / "zip_package/written",
          tarnovel::platform::writeZip({{"mimetype", "application/vnd.oasis.opendocument.text", false, 0, 0},
                                        {"content.xml", zip::content, true, 0, 0},
                                        {"META-INF/manifest.xml", "<manifest:manifest/>", true, 0, 0}}));

    // The HTML and office seeds hold "zena" and "cemo", and the office seed also holds "lepo". The
    // rich text fuzzer's correction turns these into "žena", "čemo" and "lijepo", so the seeds
    // reach its correction step.
    write(out / "rich_text/html",
          "<html><body><!--StartFragment--><p>Zasto je <b>zena</b> <a href=\"https://skola.ba/\">otisla</a>?</p>"
          "<p>Djuro ne <i>zna</i> da cemo&nbsp;sutra<br>doci.</p><!--EndFragment--></body></html>");
    write(out / "rich_text/office",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content><office:body><office:text>"
          "<text:p text:style-name=\"Standard\">Zasto je <text:span text:style-name=\"T1\">zena</text:span>"
          "<text:s text:c=\"2\"/>otisla<text:tab/>u <text:a xlink:href=\"https://skola.ba/\">skolu</text:a>?</text:p>"
          "<text:h>Djuro</text:h><text:p>lepo<text:line-break/>cemo<text:note><text:note-body><text:p>zena</text:p>"
          "</text:note-body></text:note></text:p></office:text></office:body></office:document-content>");

    // The record's offset 40000 and total 100000 agree with the next seed's Content-Range
    // 40000-99999/100000, whose Content-Length is 99999 - 40000 + 1 = 60000.
    write(out / "resume_record/record", *tarnovel::platform::ResumeRecord{40000, "\"v1\"", 100000}.encode());
    write(out / "response_headers/partial",
          "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 40000-99999/100000\r\nContent-Length: 60000\r\n"
          "ETag: \"v1\"\r\nLast-Modified: Wed, 16 Dec 2026 04:00:00 GMT\r\nAccept-Ranges: bytes\r\n\r\n");
    // Two responses go into one input, a 302 and then a 416, with a weak ETag under a lower-case
    // name.
    write(out / "response_headers/not_satisfiable",
          "HTTP/1.1 302 Found\r\nLocation: /m\r\n\r\nHTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */100000\r\n"
          "etag: W/\"weak\"\r\n\r\n");
    write(out / "model_manifest/manifest.json",
          "{\n  \"bytes\": 120000,\n  \"installedAt\": \"2026-12-16T04:51:08Z\",\n  \"sha256\": \"" + std::string(64, 'a') +
              "\",\n  \"version\": \"r09-1p5b-4bit-1\"\n}\n");
    write(out / "user_defaults/defaults.json",
          R"({"selectedVariant":"ije","appLanguage":"bs","crashReportingEnabled":false,)"
          R"("diagnostics.session.corrections":3,"list":["a","b"],"when":{"$date":1700000000.25},"n":1.5})");
    write(out / "crash_marker/marker", "signal=11\ntime=1700000000\nrelease=com.tarnovel.Tarnovel@0.1.0+1\n");
    tarnovel::platform::CrashEvent event;
    event.eventId = "0123456789abcdef0123456789abcdef";
    event.release = "com.tarnovel.Tarnovel@0.1.0+1";
    event.message = "Layer 2 timeout";
    // The crash marker fuzzer also hands its raw input to CrashEnvelope::eventId, so an encoded
    // envelope seeds it too.
    write(out / "crash_marker/envelope", tarnovel::platform::CrashEnvelope::encode(event));
    write(out / "crash_envelope/warning", tarnovel::platform::CrashEnvelope::encode(event));
    event.message = std::string(300 * 1024, 'x');  // beyond the queue's bound
    write(out / "crash_envelope/oversized", tarnovel::platform::CrashEnvelope::encode(event));
    // The session keys are set as a previous run would leave them, with a negative start date.
    write(out / "user_defaults/session-marker",
          R"({"diagnostics.session.dirty":true,"diagnostics.session.startedAt":{"$date":-9e9},)"
          R"("diagnostics.session.phase":"correcting","diagnostics.session.footprintMB":812,)"
          R"("diagnostics.session.reportingEnabled":true,"crashReportingHeldUntilOnboarding":true})");
    // Either side of the preferences file's bound of 1 MiB.
    write(out / "user_defaults/within-bound", "{\"a\":\"" + std::string(1024 * 1024 - 16, 'x') + "\"}");
    // The within-bound seed is 1,048,568 bytes (8 bytes of JSON around 1,048,560 x's) and this one
    // is 1,048,584, which is 8 under and 8 over 1,048,576.
    write(out / "user_defaults/beyond-bound", "{\"a\":\"" + std::string(1024 * 1024, 'x') + "\"}");
    // Each golden report seeds both report corpora under its own file name.
    for (const auto& golden : fs::directory_iterator(TARNOVEL_REPORT_GOLDEN)) {
        write(out / "report_document" / golden.path().filename(), readFile(golden.path()));
        write(out / "report_queue" / golden.path().filename(), readFile(golden.path()));
    }
    // The item carries a version, a display version and an https link, all of which the update
    // feed fuzzer requires of any accepted item.
    const std::string item = "<item><title>Ťarnovel 1.2</title><tarnovel:version>1.2.0</tarnovel:version>"
                             "<tarnovel:displayVersion>1.2</tarnovel:displayVersion>"
                             "<link>https://tarnovel.example/releases/1.2</link></item>";
    write(out / "update_feed/feed.xml",
          R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:tarnovel="urn:tarnovel:update:1">)"
          "<channel><title>Ťarnovel</title><!-- releases --><![CDATA[ <x> ]]>" + item + "</channel></rss>");
    // There is one version per line, as the version comparison fuzzer splits its three versions at
    // newlines.
    write(out / "version_comparison/betas", "1.2-beta10\nv1.2-Beta9\n1.2.0");
    write(out / "version_comparison/plain", "0.1.0\n1.10\n1.9-rc1");
    return 0;
}
