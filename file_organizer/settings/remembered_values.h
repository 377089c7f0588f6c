#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

class QHeaderView;
class QSettings;

// The value stored under `key`, if it is there and of the kind asked for; a value of another
// kind (or unreadable) counts as damaged and gives none. The store may hand back a string
// for what was written as another kind (an INI file keeps only text).
template <typename T>
std::optional<T> stored_as(const QSettings& store, const QString& key);
template <>
std::optional<bool> stored_as(const QSettings& store, const QString& key);
template <>
std::optional<int> stored_as(const QSettings& store, const QString& key);
template <>
std::optional<QString> stored_as(const QSettings& store, const QString& key);
template <>
std::optional<QStringList> stored_as(const QSettings& store, const QString& key);
template <>
std::optional<QByteArray> stored_as(const QSettings& store, const QString& key);
void store_value(QSettings& store, const QString& key, const QVariant& value);

// Values kept in the settings store (open_settings) between runs, as a table: each entry is
// read once by restore() and handed to its setter; a change (its changed signal, or
// note_change) has it written a moment later, so that a program that is killed still finds
// what was set before, while a drag that changes it at every step writes the file once. What
// the store lacks or holds damaged leaves that entry's setter uncalled: it keeps its default.
class RememberedValues : public QObject {
    Q_OBJECT

public:
    explicit RememberedValues(QObject* parent = nullptr);
    ~RememberedValues() override;

    // One value under `key`: `get()` and `set(value)` are called on `object`, and `changed`
    // is a signal of `sender` (by default `object`). The value's type (bool, QString,
    // QStringList, QByteArray) is what `get` returns.
    template <typename Object, typename Getter, typename Setter, typename Sender, typename Signal>
    std::size_t remember(const QString& key, Object* object, Getter get, Setter set, Sender* sender,
                         Signal changed);
    template <typename Object, typename Getter, typename Setter, typename Signal>
    std::size_t remember(const QString& key, Object* object, Getter get, Setter set,
                         Signal changed) {
        return remember(key, object, get, set, object, changed);
    }

    // The widths of the header's sections the user sizes (interactive ones) under
    // `group`/column_widths; a list that does not fit the header is damaged.
    std::size_t remember_widths(const QString& group, QHeaderView* header);
    // The header's sort indicator under `group`/sort_column and `group`/sort_order; a column
    // that `valid` refuses is damaged; `apply` sorts as a header click would.
    std::size_t remember_sort(const QString& group, QHeaderView* header,
                              std::function<bool(int column)> valid,
                              std::function<void(int column, Qt::SortOrder order)> apply);

    // A value that writes and reads itself: `write` puts it into the store, `read` takes it
    // from there (leaving the default where it is missing or damaged).
    struct Entry {
        std::function<void(QSettings& store)> write;
        std::function<void(const QSettings& store)> read;
    };
    std::size_t add(Entry entry);
    // The entry's value changed: it is written after SYNC_PAUSE_MS.
    void note_change(std::size_t entry);
    // The changed entries are written now (also when the application quits).
    void flush();
    // Every entry is written now, also those without a changed signal for everything that
    // changes them (a splitter the window's size moved).
    void save_all();

    // Reads every entry from the store, once, in the order they were added. A store that
    // cannot be read as a whole (a damaged file) gives only defaults, and is written anew.
    void restore();

    // How long after a change it is written to disk.
    static constexpr int SYNC_PAUSE_MS = 500;

private:
    template <typename Sender, typename Signal>
    void connect_change(std::size_t entry, Sender* sender, Signal changed) {
        connect(sender, changed, this, [this, entry] { note_change(entry); });
    }

    std::unique_ptr<QSettings> m_store;
    std::vector<Entry> m_entries;
    std::set<std::size_t> m_changed;
    QTimer m_sync;
    bool m_restoring = false;
};

template <typename Object, typename Getter, typename Setter, typename Sender, typename Signal>
std::size_t RememberedValues::remember(const QString& key, Object* object, Getter get, Setter set,
                                       Sender* sender, Signal changed) {
    using Value = std::decay_t<std::invoke_result_t<Getter, Object*>>;
    const std::size_t entry = add(Entry{
        .write =
            [key, object, get](QSettings& store) {
                store_value(store, key, QVariant::fromValue(std::invoke(get, object)));
            },
        .read =
            [key, object, set](const QSettings& store) {
                if (std::optional<Value> value = stored_as<Value>(store, key)) {
                    std::invoke(set, object, std::move(*value));
                }
            },
    });
    connect_change(entry, sender, changed);
    return entry;
}
