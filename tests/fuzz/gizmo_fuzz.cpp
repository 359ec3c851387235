// Archives come from anywhere: the member decoder and the archive reader must reject any input
// cleanly, never read outside their buffers, hang or leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/gizmo_archive.h"
#include "storage/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(4096);
    size_t written;
    pelk::LzwExpand({data, size}, out, written);

    static const std::string path = [] {
        char name[] = "/tmp/pelk-gizmo-fuzz-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite("\x02\xFF\x23\xDB", 1, 4, f);  // past the magic, so the entries are what is fuzzed
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    pelk::GizmoScanner scan;
    if (scan.Open(path)) {
        pelk::GizmoEntry entry;
        std::string bytes;
        for (int n = 0; n < 64 && scan.Next(entry); ++n) scan.ReadData(entry, bytes);
    }
    return 0;
}
