/*
 * Keeps a list of folder texts and shows one chip for each. Adding and removing both edit a copy
 * of the list and pass it to set_texts, the one place where the stored list is replaced; only a
 * list that differs there goes on to rebuild the chips and then tell `changed`. The chips hold no
 * state of their own, since rebuild makes them afresh from the texts. Whether a folder exists is
 * never stored: the disk is asked at each rebuild and each call of existing_folders.
 */
#include "views/folder_list.h"

#include "errors.h"
#include "platform/qt_text.h"
#include "scan.h"
#include "views/scroll_bar_names.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// A chip shows the folder's own name, cut to this width; its tooltip holds the whole path.
constexpr int CHIP_TEXT_WIDTH = 140;

// The prefix marks a frame as a chip: rebuild clears by it, and the lookups find a chip by the
// prefix and the exact text.
QString chip_key(const QString& text) {
    return u"chip:"_s + text;
}

// False for a path that leads to a file as well as for one that leads nowhere; a link to a folder
// counts as a folder.
bool folder_exists(const QString& text) {
    return QFileInfo(text).isDir();
}

} // namespace

FolderList::FolderList(const QString& kind, const QString& chooser_title, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_chooser_title(chooser_title) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_scroll = new QScrollArea(this);
    m_scroll->setAccessibleName(kind + u"s"_s);
    name_scroll_bars(m_scroll, kind + u"s"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar would cover the chips in a row this low; Tab to a chip's button scrolls to it.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Never taller than the fields beside it: the row costs the tree no more than a field.
    m_scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_chips = new QWidget(m_scroll);
    m_chips->setObjectName(u"folderChips"_s);
    m_chips_layout = new QHBoxLayout(m_chips);
    m_chips_layout->setContentsMargins(0, 0, 0, 0);
    m_chips_layout->setSpacing(4);
    m_none = new QLabel(u"None"_s, m_chips);
    m_none->setObjectName(u"muted"_s);
    m_chips_layout->addWidget(m_none);
    // The stretch stays last, so it takes the spare width and the chips keep to the left.
    m_chips_layout->addStretch();
    m_scroll->setWidget(m_chips);
    layout->addWidget(m_scroll, 1);
    m_add_button = new QPushButton(u"Add..."_s, this);
    m_add_button->setAccessibleName(u"Add a %1"_s.arg(kind));
    layout->addWidget(m_add_button);
    m_scroll->setFixedHeight(m_add_button->sizeHint().height());
    // A label's mnemonic for the list reaches its one control that is always there; Tab
    // goes to the controls themselves.
    setFocusProxy(m_add_button);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(kind + u"s"_s);
    connect(m_add_button, &QPushButton::clicked, this, [this] { choose(); });
}

void FolderList::choose() {
    // A cancelled dialog returns an empty string, which leaves the list as it is.
    const QString folder = QFileDialog::getExistingDirectory(window(), m_chooser_title);
    if (!folder.isEmpty()) {
        // The dialog answers with forward slashes. Repeats are found by comparing text, so one
        // style of separator keeps "C:/Data" and "C:\Data" from being listed as two folders.
        add_folder(QDir::toNativeSeparators(folder));
    }
}

void FolderList::set_texts(const QStringList& texts) {
    QStringList kept;
    for (const QString& text : texts) {
        const QString trimmed = text.trimmed();
        // The comparison is exact and the first of equal texts keeps its place: " /a ", "", "/a",
        // "/b" becomes "/a", "/b".
        if (!trimmed.isEmpty() && !kept.contains(trimmed)) {
            kept.append(trimmed);
        }
    }
    // Order counts as a difference, so the same folders in another order do tell `changed`. Adding
    // a listed folder or removing an unlisted one ends here.
    if (kept == m_texts) {
        return;
    }
    m_texts = std::move(kept);
    // The chips are made anew before the signal, so a listener finds them in step with texts().
    rebuild();
    Q_EMIT changed();
}

void FolderList::add_folder(const QString& text) {
    QStringList texts = m_texts;
    texts.append(text);
    set_texts(texts);
}

void FolderList::remove_folder(const QString& text) {
    QStringList texts = m_texts;
    texts.removeAll(text);
    set_texts(texts);
}

std::vector<std::filesystem::path> FolderList::existing_folders() const {
    std::vector<std::filesystem::path> folders;
    for (const QString& text : m_texts) {
        if (!folder_exists(text)) {
            continue;
        }
        try {
            std::filesystem::path resolved = engine::resolve_path(to_fs_path(text));
            // Compared after resolving, so a folder listed both directly and through a link is
            // returned once.
            if (std::find(folders.begin(), folders.end(), resolved) == folders.end()) {
                folders.push_back(std::move(resolved));
            }
        } catch (const engine::IoError&) {
            // A loop of links names no folder to hold to.
        }
    }
    return folders;
}

void FolderList::refresh_missing() {
    // The texts stay the same, so `changed` is not told, though existing_folders may now answer
    // differently.
    rebuild();
}

QToolButton* FolderList::remove_button(const QString& text) const {
    // The widget found lives only until the next rebuild, which replaces every chip.
    QFrame* chip = m_chips->findChild<QFrame*>(chip_key(text));
    return chip != nullptr ? chip->findChild<QToolButton*>() : nullptr;
}

QLabel* FolderList::chip_label(const QString& text) const {
    QFrame* chip = m_chips->findChild<QFrame*>(chip_key(text));
    return chip != nullptr ? chip->findChild<QLabel*>() : nullptr;
}

void FolderList::rebuild() {
    for (QFrame* chip : m_chips->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        // A QLabel is a QFrame too, so the "None" label is among these children; the prefix keeps
        // it from being deleted. Clearing the name below stops lookups from finding an old chip
        // that still awaits deletion.
        if (chip->objectName().startsWith(u"chip:"_s)) {
            // Later: the click that removes a folder comes from a button of its chip.
            chip->setObjectName(QString());
            chip->hide();
            m_chips_layout->removeWidget(chip);
            chip->deleteLater();
        }
    }
    m_none->setVisible(m_texts.isEmpty());
    // Chips go in at 0, 1, 2 and so on, which keeps them in list order ahead of the "None" label
    // and the stretch.
    int at = 0;
    for (const QString& text : m_texts) {
        const bool missing = !folder_exists(text);
        auto* chip = new QFrame(m_chips);
        chip->setObjectName(chip_key(text));
        chip->setProperty("missing", missing);
        auto* chip_layout = new QHBoxLayout(chip);
        chip_layout->setContentsMargins(8, 0, 2, 0);
        chip_layout->setSpacing(2);
        const QString shown = missing ? u"%1 (missing)"_s.arg(text) : text;
        // The top of a drive or "/" has no name of its own.
        QString name = QFileInfo(QDir::cleanPath(text)).fileName();
        // cleanPath has cut any trailing slash, so "/data/photos/" gives "photos" rather than an
        // empty name.
        if (name.isEmpty()) {
            name = text;
        }
        auto* label = new QLabel(chip);
        label->setObjectName(missing ? u"folderChipMissing"_s : u"folderChip"_s);
        // The name is cut before "(missing)" is added, so the mark itself is never shortened.
        const QString elided =
            label->fontMetrics().elidedText(name, Qt::ElideMiddle, CHIP_TEXT_WIDTH);
        label->setText(missing ? u"%1 (missing)"_s.arg(elided) : elided);
        label->setToolTip(missing ? u"%1\nMissing: not used until it exists."_s.arg(text) : text);
        label->setAccessibleName(shown);
        chip_layout->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setText(u"\u00d7"_s);
        remove->setAutoRaise(true);
        remove->setAccessibleName(u"Remove the %1 %2"_s.arg(m_kind, text));
        remove->setToolTip(u"Remove from the list"_s);
        // The lambda holds its own copy of the text, because the list that `text` refers to is
        // replaced while the click is handled.
        connect(remove, &QToolButton::clicked, this, [this, text] { remove_folder(text); });
        chip_layout->addWidget(remove);
        m_chips_layout->insertWidget(at++, chip);
    }
}
