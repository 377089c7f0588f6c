/*
 * Shares one progress bar between runs and stagings. While m_running is set, show_staging returns
 * at once; when a run ends, show_run clears the flag, resets the bar and lets show_staging hide it
 * or turn it busy. A range of 0 to 0 is Qt's busy bar.
 */
#include "views/footer.h"

#include "style/make_button.h"
#include "views/status_line.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>

#include <limits>

using namespace Qt::StringLiterals;

Footer::Footer(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_status_label = new StatusLine(u"Ready"_s, this);
    m_status_label->setObjectName(u"status"_s);
    layout->addWidget(m_status_label, 1);
    m_progress = new QProgressBar(this);
    m_progress->setMinimumWidth(300);
    m_progress->setAccessibleName(u"Progress"_s);
    m_progress->hide();
    layout->addWidget(m_progress);
    m_cancel_button = new QPushButton(u"Cancel"_s, this);
    m_cancel_button->hide();
    layout->addWidget(m_cancel_button);
    m_execute_button = make_button(u"Review + execute staged plan"_s, u"primary"_s, this);
    layout->addWidget(m_execute_button);
}

void Footer::show_status(const QString& text) {
    m_status_label->setText(text);
}

void Footer::show_run(bool running, bool staging_in_flight) {
    // Set before show_staging is called below, which would otherwise return early and leave the
    // bar unsettled.
    m_running = running;
    m_progress->setVisible(running);
    m_cancel_button->setVisible(running);
    if (!running) {
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        show_staging(staging_in_flight);
    }
}

// A total of 5,000,000,000 gives a scale of 3 and a bar that ends at 1,666,666,666. Totals below
// int's maximum get a scale of 1 and pass unchanged.
void Footer::show_steps(qint64 done, qint64 total) {
    // The bar counts in int: a larger total is shown to scale.
    const qint64 scale = total / std::numeric_limits<int>::max() + 1;
    m_progress->setRange(0, static_cast<int>(total / scale));
    m_progress->setValue(static_cast<int>(done / scale));
}

void Footer::show_staging(bool in_flight) {
    // A run's bar stays the run's.
    if (m_running) {
        return;
    }
    if (in_flight) {
        m_progress->setRange(0, 0);
        m_progress->show();
    } else {
        m_progress->hide();
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
    }
}
