#pragma once

#include "views/status_line.h"

#include <QWidget>

class QProgressBar;
class QPushButton;

// The line below the tabs: the status, the progress bar, Cancel and Execute. A run owns the
// bar while it lasts; without one, the bar is busy while stagings are in flight.
class Footer : public QWidget {
    Q_OBJECT

public:
    explicit Footer(QWidget* parent = nullptr);

    StatusLine* status_label() const { return m_status_label; }
    QProgressBar* progress() const { return m_progress; }
    QPushButton* cancel_button() const { return m_cancel_button; }
    QPushButton* execute_button() const { return m_execute_button; }

    void show_status(const QString& text);
    // A run begins (the bar and Cancel show) or ends (they go, unless stagings are in flight).
    void show_run(bool running, bool staging_in_flight);
    // Steps of a run whose total is known; 0 of 0 is a busy bar. Any count fits: a total
    // beyond int is shown to scale.
    void show_steps(qint64 done, qint64 total);
    void show_staging(bool in_flight);

private:
    StatusLine* m_status_label = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel_button = nullptr;
    QPushButton* m_execute_button = nullptr;
    bool m_running = false;
};
