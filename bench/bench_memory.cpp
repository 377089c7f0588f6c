// Measures what one scanned record costs: one million records, made as the scan makes them
// (std::make_shared, 60-byte paths in realistic folders), kept in a RecordList.
//
//   bench_memory [--records N]

#include "bench_support.h"
#include "file_record.h"

#include <malloc.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace engine = file_organizer_engine;

// Has to exceed the longest folder, the slash and the longest name together. The longest folder
// has 36 characters, so names of up to 23 still fit.
constexpr std::size_t PATH_LENGTH = 60;

// Folders like "/home/anna/Pictures/2019/Holiday 07", a few hundred of them.
std::vector<std::string> make_folders() {
    // Four tops, ten years, four events and five numbers make 800 folders.
    const char* const tops[] = {"Pictures", "Documents", "Videos", "Downloads"};
    const char* const events[] = {"Holiday", "Family", "Scans", "Phone"};
    std::vector<std::string> folders;
    for (const char* top : tops) {
        for (int year = 2014; year < 2024; ++year) {
            for (const char* event : events) {
                for (int n = 1; n <= 5; ++n) {
                    folders.push_back("/home/anna/" + std::string(top) + "/" +
                                      std::to_string(year) + "/" + event + " 0" +
                                      std::to_string(n));
                }
            }
        }
    }
    return folders;
}

// The difference is unsigned, so after must not be smaller than before.
double per_record(std::size_t before, std::size_t after, std::size_t count) {
    return static_cast<double>(after - before) / static_cast<double>(count);
}

std::size_t heap_bytes() {
    // uordblks counts the bytes handed out from the arenas. Large blocks, such as the buffer of a
    // big vector, can be mapped separately and show up in hblkhd instead, so the two are added.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const bench::Arguments arguments(
            argc, argv, bench::Syntax("usage: bench_memory [--records N]").options({"--records"}));
        const std::size_t count = arguments.size("--records", 1000000);
        const std::vector<std::string> folders = make_folders();

        // Both baselines are read after the folder list is built, so its strings stay out of the
        // growth per record.
        const std::size_t resident_before = bench::resident_bytes();
        const std::size_t heap_before = heap_bytes();
        // Nothing is reserved, so the list's own buffer, with its spare capacity, is part of the
        // measured cost.
        engine::RecordList records;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& folder = folders[i % folders.size()];
            std::string name = "IMG_" + std::to_string(i) + ".jpg";
            // Pads with zeros after "IMG_" until the path has 60 characters. For i = 0 the folder
            // has 35 and "IMG_0.jpg" has 9, so 60 - 35 - 1 - 9 = 15 zeros go in.
            name.insert(4, PATH_LENGTH - folder.size() - 1 - name.size(), '0');
            std::string path = folder + "/" + name;
            records.push_back(std::make_shared<engine::FileRecord>(std::move(path), folder, name,
                                                                   ".jpg", 1000 + i, 1.6e9));
        }
        const std::size_t resident_after = bench::resident_bytes();
        const std::size_t heap_after = heap_bytes();

        // What the digests add once every record is hashed (64 hex digits each).
        for (const engine::RecordPtr& record : records) {
            record->set_sha256(std::string(64, 'a'));
        }
        const std::size_t resident_hashed = bench::resident_bytes();

        std::printf("records: %zu, path length: %zu bytes, sizeof(FileRecord): %zu bytes\n",
                    records.size(), records.front()->path().size(), sizeof(engine::FileRecord));
        const double resident = per_record(resident_before, resident_after, count);
        // A missed target changes the printed word and not the exit status.
        std::printf("resident growth: %.1f bytes per record (target < 400: %s)\n", resident,
                    resident < 400 ? "met" : "MISSED");
        std::printf("heap in use (mallinfo2): %.1f bytes per record\n",
                    per_record(heap_before, heap_after, count));
        // Counted from the same baseline as the first figure, so this is the whole cost with
        // digests and not the increase.
        std::printf("with a SHA-256 digest set on every record: %.1f bytes per record\n",
                    per_record(resident_before, resident_hashed, count));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_memory: " << error.what() << "\n";
        return 2;
    }
}
