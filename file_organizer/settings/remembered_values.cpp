/*
 * Typed reads turn a missing or damaged setting into no value, and a table of entries carries live
 * values to and from the settings store. Entries are added first, since restore() reads just those
 * present when it runs. A change only notes the entry's index; a one-shot timer, the application's
 * quit or save_all() then leads to flush(), which asks the noted entries for their current values
 * and syncs the store. Entries keep plain pointers to the objects they read, so those must still
 * exist whenever a flush or restore runs.
 */
#include "settings/remembered_values.h"

#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {

// Wider than any screen: a larger width was not set by a user.
constexpr int MOST_COLUMN_WIDTH = 20000;

// Tells a missing key from one stored without a usable value: QSettings::value() alone gives an
// invalid QVariant for both, and the list reader treats the two differently.
std::optional<QVariant> stored(const QSettings& store, const QString& key) {
    if (!store.contains(key)) {
        return std::nullopt;
    }
    return store.value(key);
}

} // namespace

// Compares the text itself, because QVariant::toBool() takes nearly any non-empty string as true:
// "no" would switch a setting on. Here "no", "1" and "True" all count as damaged.
template <>
std::optional<bool> stored_as(const QSettings& store, const QString& key) {
    const std::optional<QVariant> value = stored(store, key);
    if (!value) {
        return std::nullopt;
    }
    if (value->typeId() == QMetaType::Bool) {
        return value->toBool();
    }
    if (value->typeId() == QMetaType::QString) {
        if (value->toString() == u"true"_s) {
            return true;
        }
        if (value->toString() == u"false"_s) {
            return false;
        }
    }
    return std::nullopt;
}

// Text must be a whole decimal number that fits an int: "12px", "0x10" and "3000000000" give none.
// Other kinds, a double among them, leave `ok` false.
template <>
std::optional<int> stored_as(const QSettings& store, const QString& key) {
    const std::optional<QVariant> value = stored(store, key);
    if (!value) {
        return std::nullopt;
    }
    bool ok = false;
    int number = 0;
    switch (value->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        number = value->toInt(&ok);
        break;
    case QMetaType::QString:
        number = value->toString().toInt(&ok, 10);
        break;
    default:
        break;
    }
    return ok ? std::optional<int>(number) : std::nullopt;
}

template <>
std::optional<QString> stored_as(const QSettings& store, const QString& key) {
    const std::optional<QVariant> value = stored(store, key);
    if (!value || value->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value->toString();
}

template <>
std::optional<QStringList> stored_as(const QSettings& store, const QString& key) {
    const std::optional<QVariant> value = stored(store, key);
    if (!value) {
        return std::nullopt;
    }
    // An INI file gives back a list of one as a string, and an empty list as no value.
    if (!value->isValid()) {
        return QStringList();
    }
    // A list of one, such as the width "120" of a single column, comes back as a list again.
    if (value->typeId() == QMetaType::QString) {
        return QStringList{value->toString()};
    }
    if (value->typeId() == QMetaType::QStringList) {
        return value->toStringList();
    }
    return std::nullopt;
}

template <>
std::optional<QByteArray> stored_as(const QSettings& store, const QString& key) {
    const std::optional<QVariant> value = stored(store, key);
    if (!value || value->typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return value->toByteArray();
}

// Lets the template in the header write a value while QSettings is only declared there.
void store_value(QSettings& store, const QString& key, const QVariant& value) {
    store.setValue(key, value);
}

RememberedValues::RememberedValues(QObject* parent)
    : QObject(parent)
    , m_store(open_settings()) {
    m_sync.setSingleShot(true);
    m_sync.setInterval(SYNC_PAUSE_MS);
    connect(&m_sync, &QTimer::timeout, this, &RememberedValues::flush);
    // A quit (the session ending) may destroy the windows without closing them.
    if (QCoreApplication::instance() != nullptr) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &RememberedValues::flush);
    }
}

// The parts the entries read may be gone already: only what was written before is kept.
RememberedValues::~RememberedValues() = default;

// The index is the entry's handle for note_change() and flush(). It stays valid because entries
// are only ever appended.
std::size_t RememberedValues::add(Entry entry) {
    m_entries.push_back(std::move(entry));
    return m_entries.size() - 1;
}

void RememberedValues::note_change(std::size_t entry) {
    // The setters that restore() calls may send their changed signals; without this check, values
    // just read would be queued to be written back.
    if (m_restoring) {
        return;
    }
    m_changed.insert(entry);
    // A running timer is not restarted, so a long drag cannot put the write off. Changes at 0, 200
    // and 400 ms are written together at 500 ms, and one at 600 ms starts a new pause.
    if (!m_sync.isActive()) {
        m_sync.start();
    }
}

void RememberedValues::flush() {
    // This call writes what the timer was waiting for, so a later timeout would be needless.
    m_sync.stop();
    // The set is emptied before the writers run, so a change noted during a write waits for the
    // next flush instead of altering the set being walked. An entry changed many times is written
    // once, with its value of now.
    for (const std::size_t entry : std::exchange(m_changed, {})) {
        m_entries[entry].write(*m_store);
    }
    // setValue() may leave values in memory; the sync brings them to the file, so that a killed
    // program does not lose them.
    m_store->sync();
}

void RememberedValues::save_all() {
    for (std::size_t entry = 0; entry < m_entries.size(); ++entry) {
        m_changed.insert(entry);
    }
    flush();
}

void RememberedValues::restore() {
    m_restoring = true;
    // With an access error neither branch runs: the defaults stay and the store is left as it is.
    // Only a file that cannot be parsed is cleared.
    if (m_store->status() == QSettings::NoError) {
        for (const Entry& entry : m_entries) {
            entry.read(*m_store);
        }
    } else if (m_store->status() == QSettings::FormatError) {
        // Nothing in it can be trusted; what changes from now on replaces it.
        m_store->clear();
    }
    m_restoring = false;
}

// The header is asked for its widths when the entry is written, not when the change is noted.
std::size_t RememberedValues::remember_widths(const QString& group, QHeaderView* header) {
    const QString key = group + u"/column_widths"_s;
    const std::size_t entry = add(Entry{
        .write =
            [key, header](QSettings& store) {
                QStringList widths;
                // Sections that are not interactive are stored as well, so that a place in the
                // list is the logical section index and the length can be checked against count().
                for (int section = 0; section < header->count(); ++section) {
                    widths.append(QString::number(header->sectionSize(section)));
                }
                store.setValue(key, widths);
            },
        .read =
            [key, header](const QSettings& store) {
                const std::optional<QStringList> texts = stored_as<QStringList>(store, key);
                if (!texts || texts->size() != header->count()) {
                    return;
                }
                // All widths are checked before any is used: "100", "abc", "80" leaves the three
                // columns untouched instead of sizing just the first.
                std::vector<int> widths;
                for (const QString& text : *texts) {
                    bool ok = false;
                    const int width = text.toInt(&ok, 10);
                    if (!ok || width < header->minimumSectionSize() || width > MOST_COLUMN_WIDTH) {
                        return;
                    }
                    widths.push_back(width);
                }
                for (int section = 0; section < header->count(); ++section) {
                    // Stretched, fixed or content-sized sections get their width from the header,
                    // so their stored one is passed over.
                    if (header->sectionResizeMode(section) == QHeaderView::Interactive) {
                        header->resizeSection(section, widths[static_cast<std::size_t>(section)]);
                    }
                }
            },
    });
    connect_change(entry, header, &QHeaderView::sectionResized);
    return entry;
}

std::size_t RememberedValues::remember_sort(const QString& group, QHeaderView* header,
                                            std::function<bool(int column)> valid,
                                            std::function<void(int, Qt::SortOrder)> apply) {
    const QString column_key = group + u"/sort_column"_s;
    const QString order_key = group + u"/sort_order"_s;
    const std::size_t entry = add(Entry{
        .write =
            [column_key, order_key, header](QSettings& store) {
                store.setValue(column_key, header->sortIndicatorSection());
                store.setValue(order_key, header->sortIndicatorOrder() == Qt::DescendingOrder
                                              ? u"descending"_s
                                              : u"ascending"_s);
            },
        .read =
            [column_key, order_key, valid = std::move(valid),
             apply = std::move(apply)](const QSettings& store) {
                const std::optional<int> column = stored_as<int>(store, column_key);
                const std::optional<QString> order = stored_as<QString>(store, order_key);
                // Column and order are taken together or not at all. The tests for presence come
                // first because `valid` needs a column to look at. A stored 2 with "descending"
                // calls apply(2, Qt::DescendingOrder); any other order text leaves the default
                // sort.
                if (!column || !order || !valid(*column) ||
                    (*order != u"ascending"_s && *order != u"descending"_s)) {
                    return;
                }
                apply(*column,
                      *order == u"descending"_s ? Qt::DescendingOrder : Qt::AscendingOrder);
            },
    });
    connect_change(entry, header, &QHeaderView::sortIndicatorChanged);
    return entry;
}
