#pragma once

#include "file_record.h"
#include "record_meta_types.h"

#include <QObject>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

// Frees what a finished scan leaves behind a slice per event-loop pass, so that a new scan
// starts without the stall of freeing hundreds of thousands of rows and records at once.
// Slices run in the order they were added; what is left when the queue goes runs then.
class SlicedDisposal : public QObject {
    Q_OBJECT

public:
    explicit SlicedDisposal(QObject* parent = nullptr);
    ~SlicedDisposal() override;

    // A slice of entries of a look-up table at a time (their nodes are many).
    template <typename Map>
    void erase_entries(Map map);
    // Records from the back (rows that held them went before).
    void release_records(file_organizer_engine::RecordList records);
    // Anything else, in one slice.
    template <typename Value>
    void release(Value value);
    // Work that frees a part per call and says when it is all done: called once per pass
    // until then, before the slices added after it.
    void release_stepwise(std::function<bool()> step);

private:
    static constexpr std::size_t ENTRIES_PER_SLICE = 5000;
    static constexpr std::size_t RECORDS_PER_SLICE = 5000;
    // Slices run one after another in an event-loop pass until it has taken this long.
    static constexpr qint64 PASS_BUDGET_MS = 15;

    void add(std::function<void()> slice);
    void run_slice();

    std::deque<std::function<bool()>> m_slices;
    QTimer m_timer;
    bool m_just_added = false;
};

template <typename Map>
void SlicedDisposal::erase_entries(Map map) {
    auto shared = std::make_shared<Map>(std::move(map));
    for (std::size_t done = 0; done < shared->size(); done += ENTRIES_PER_SLICE) {
        add([shared] {
            for (std::size_t budget = ENTRIES_PER_SLICE; budget > 0 && !shared->empty(); --budget) {
                shared->erase(shared->begin());
            }
        });
    }
}

template <typename Value>
void SlicedDisposal::release(Value value) {
    auto shared = std::make_shared<Value>(std::move(value));
    add([shared]() mutable { shared.reset(); });
}
