#include "workers/sliced_disposal.h"

#include <QElapsedTimer>

#include <utility>

SlicedDisposal::SlicedDisposal(QObject* parent)
    : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // New work waits a pass: the pass that comes due with it also holds what was done
        // while it was added, such as a view's first layout of a million rows.
        if (std::exchange(m_just_added, false)) {
            m_timer.start();
            return;
        }
        // Small slices, as many as fit in a pass's budget: freeing memory that was touched
        // long ago costs unevenly, and a pass of one large slice could stall the window.
        QElapsedTimer clock;
        clock.start();
        while (!m_slices.empty() && clock.elapsed() < PASS_BUDGET_MS) {
            run_slice();
        }
    });
}

SlicedDisposal::~SlicedDisposal() {
    while (!m_slices.empty()) {
        run_slice();
    }
}

void SlicedDisposal::release_records(file_organizer_engine::RecordList records) {
    auto old = std::make_shared<file_organizer_engine::RecordList>(std::move(records));
    for (std::size_t left = old->size(); left > 0;) {
        left = left > RECORDS_PER_SLICE ? left - RECORDS_PER_SLICE : 0;
        add([old, left] { old->resize(left); });
    }
}

void SlicedDisposal::add(std::function<void()> slice) {
    release_stepwise([slice = std::move(slice)] {
        slice();
        return true;
    });
}

void SlicedDisposal::release_stepwise(std::function<bool()> step) {
    m_slices.push_back(std::move(step));
    m_just_added = true;
    m_timer.start();
}

void SlicedDisposal::run_slice() {
    if (m_slices.empty()) {
        return;
    }
    if (m_slices.front()()) {
        m_slices.pop_front();
    }
    if (!m_slices.empty()) {
        m_timer.start();
    }
}
