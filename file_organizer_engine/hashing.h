#pragma once

#include "file_record.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace file_organizer_engine {

// True once the user has cancelled; engine operations poll it.
using CancelPredicate = std::function<bool()>;

inline constexpr std::size_t HASH_CHUNK_SIZE = 4 * 1024 * 1024;

// SHA-256 of a file's content as 64 lower-case hex digits, read in chunks. The predicate
// is polled after every read that returned data, before it is digested. Raises
// InterruptedError on a cancel and IoError when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path, const CancelPredicate& cancelled = {},
                        std::size_t chunk_size = HASH_CHUNK_SIZE);

// Groups of equal digests, in the order each digest was first computed; members in the
// order they were hashed. Only digests shared by two or more records.
using DuplicateGroups = std::vector<std::pair<std::string, RecordList>>;

using ProgressCallback =
    std::function<void(std::size_t position, std::size_t total, const RecordPtr& record)>;

// The number of hashing threads when none is given: the cores, at most 8.
unsigned default_hash_threads();

// Finds exact duplicates: records are bucketed by size, every record of a bucket with more
// than one member is hashed (bucket after bucket), and equal digests form groups, whose
// ids (12 hex digits) and sizes are written into the members once all are hashed.
//
// Candidates are hashed on `threads` threads (0: default_hash_threads()), yet everything
// observable is as for one thread: `sha256` fields are written and `on_progress` is called
// in candidate order on the calling thread, and the first error in candidate order is the
// one raised. Raises InterruptedError on a cancel and the error of a file that fails.
DuplicateGroups identify_duplicates(const RecordList& records,
                                    const CancelPredicate& cancelled = {},
                                    const ProgressCallback& on_progress = {}, unsigned threads = 0);

} // namespace file_organizer_engine
