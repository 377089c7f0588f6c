#pragma once

#include <QObject>

#include <cstddef>

class BrowseView;
class DuplicatesView;
class QSplitter;
class QWidget;
class RememberedValues;
class SetupPanel;

// What the window remembers from one run to the next: the setup panel's fields and options,
// its own size and place, the browse tab's splitter, and the trees' sorts. Reads them once,
// when made, and writes each as it changes. A remembered folder that is gone is shown, and
// refused where it would be used, as one typed in would be.
class WindowMemory : public QObject {
    Q_OBJECT

public:
    // The window's parts it remembers; they outlive it (it is their window's child).
    struct Parts {
        QWidget& window;
        SetupPanel& setup;
        QSplitter& browse_splitter;
        BrowseView& browse;
        DuplicatesView& duplicates;
    };
    WindowMemory(const Parts& parts, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    RememberedValues* m_values = nullptr;
    std::size_t m_geometry_entry = 0;
};
