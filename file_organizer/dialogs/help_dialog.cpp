/*
 * Holds the program's help as one rich text string and shows it in a modal, scrollable window. The
 * string is put together once, when the program's globals are initialised, and run_help_dialog
 * only places it in a label, so opening the window again costs no more than building its widgets.
 * The window keeps no state and reports nothing back to its caller.
 */
#include "dialogs/help_dialog.h"

#include "platform/platform_words.h"
#include "views/scroll_bar_names.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Each list entry is one paragraph, and join puts the blank line between entries but not after the
// last. The comma after each _s matters: neighbouring literals with the same suffix merge, so a
// missing one would compile and silently run two paragraphs together. The text is read as HTML,
// hence "&amp;" for a plain ampersand. Keys, button labels, the 183 days and the PIN file's
// folders are written out by hand, so a change to any of them elsewhere has to be repeated here.
// As a global, it must not be read by the initialiser of a global in another source file, which
// may run first.
const QString HELP_TEXT = platform_words(QStringList{
    u"<b>Corvantis File Organizer Help</b>"_s,
    u"<b>Scan Root</b>: Choose a drive or folder to scan for files. Only files with the "
    "extensions you specify will be included."_s,
    u"<b>Category &amp; Custom Extensions</b>: Select a file category or enter extensions "
    "manually, separated by commas. Scanning will include only these extensions."_s,
    u"<b>Collect</b>: Copy the staged files to the collection destination. If you check "
    "<i>Preserve source folder structure</i>, the relative folder hierarchy will be recreated "
    "under the destination."_s,
    u"<b>Archive</b>: Copy the file like a Collect operation, verify the duplicate hashes, "
    u"then "
    "schedule the original file to be recycled. This ensures that at least one verified copy "
    "remains before the original is removed."_s,
    u"<b>Recycle</b>: Send the staged files directly to the Windows Recycle Bin. A duplicate "
    "cannot be recycled unless either a keeper file remains in that group or a collected copy "
    "has been verified."_s,
    u"<b>Delete</b>: Permanently remove the staged files from your filesystem. Deletion "
    u"bypasses "
    "the Recycle Bin and cannot be undone. For safety, you confirm the reviewed counts and "
    "then enter the deletion PIN before files are deleted. Duplicate files will only be "
    "deleted if a keeper or a verified collected copy exists."_s,
    u"<b>Duplicate Groups</b>: When duplicates are found, they are grouped in the <i>Exact "
    "duplicates</i> tab. Select a file of a group and use the <i>Use selected as keeper</i> "
    "button to mark it as the keeper (Archive) and the rest for Recycle. You can manually "
    "stage duplicates for any action using the buttons above the folder tree in the "
    "<i>Browse by folder</i> tab."_s,
    u"<b>Execution</b>: After staging actions, click <i>Review + execute staged plan</i> to "
    "perform the "
    "operations. You will be asked to review the counts. If recycling, archiving or deleting "
    "files, you'll need to set a deletion PIN the first time, then enter it each time to "
    "authorize destructive actions."_s,
    u"<b>Keys</b>: In both trees and on the review card: <b>K</b> Keep, <b>C</b> Collect, "
    u"<b>A</b> Archive, <b>R</b> or <b>Del</b> Stage recycle, <b>Shift+Del</b> Delete "
    u"permanently, and <b>Return</b> or <b>Enter</b> Open. A right click on a file row or on "
    u"the card offers the same actions and Show in folder, which has no key. <b>Ctrl+F</b> goes "
    u"to the filter and <b>Ctrl+Q</b> closes the window."_s,
    u"<b>Keeper Rules</b>: In the <i>Exact duplicates</i> tab, <i>Choose keepers by rule...</i> "
    u"picks the keeper of every group, or of the selected groups, by a rule: the newest or "
    u"oldest modification, the shortest or longest path, and copies inside a chosen folder "
    u"first if you like. The keeper is staged Keep or Archive, the other copies Recycle or "
    u"Delete permanently. Copies the rule cannot tell apart go by path order. Only a plain file "
    u"is a keeper (a link or hard link to it is kept as well), and a copy inside a trash folder "
    u"is never the keeper and stays as it is."_s,
    u"<b>Six-month Review</b>: In the <i>Six-month review</i> tab, <i>Load images older than "
    u"six months</i> deals the scanned images last modified more than six months (183 days) "
    u"ago, oldest first, one card at a time. Each button or key stages the image shown and "
    u"moves on to the next one."_s,
    u"<b>Resetting the PIN</b>: A forgotten PIN cannot be recovered: only a salted digest of it "
    u"is stored. The only way to reset it is to delete the file <b>delete_pin.json</b> from the "
    u"program's data folder: on Windows <b>%LOCALAPPDATA%\\Corvantis\\FileOrganizer</b> (if "
    u"LOCALAPPDATA is not set, AppData\\Local\\Corvantis\\FileOrganizer in your user "
    u"folder); on Linux <b>$XDG_DATA_HOME/Corvantis/FileOrganizer</b>, by default "
    u"<b>~/.local/share/Corvantis/FileOrganizer</b> ($LOCALAPPDATA/Corvantis/FileOrganizer "
    u"when LOCALAPPDATA is set). The next plan that recycles, archives or deletes files then "
    u"asks for a new PIN."_s,
    u"Use the left-hand file tree to select files or folders. The preview pane shows metadata "
    "and the image preview when available."_s,
}
                                             .join(u"<br><br>"_s));

// Blocks in its own event loop until the window is closed. The dialog lives on the stack and owns
// the widgets made below, directly or through their parents, so they are all gone when the
// function returns.
void run_help_dialog(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(u"File Organizer Help"_s);
    dialog.setModal(true);
    dialog.resize(640, 540);

    auto* layout = new QVBoxLayout(&dialog);
    auto* scroll = new QScrollArea(&dialog);
    // A resizable body takes the width of the view, so the label wraps its lines to the window and
    // grows downwards instead of keeping its own preferred width.
    scroll->setWidgetResizable(true);
    scroll->setAccessibleName(u"Help text"_s);
    name_scroll_bars(scroll, u"Help text"_s);
    // The scroll area holds a single widget, so the label sits in a plain one whose layout gives
    // it margins and passes width changes on to it.
    auto* body = new QWidget(scroll);
    auto* body_layout = new QVBoxLayout(body);
    auto* text = new QLabel(HELP_TEXT, body);
    text->setWordWrap(true);
    // Set outright, so that the tags are rendered without Qt having to guess from the content
    // whether this is rich text.
    text->setTextFormat(Qt::RichText);
    body_layout->addWidget(text);
    // Comes after the body has its layout and label: a layout added to the body after this call
    // would leave it invisible unless it were shown by hand. From here on the scroll area owns the
    // body.
    scroll->setWidget(body);
    layout->addWidget(scroll);

    // Made without a parent; addLayout below hands it to the dialog's layout, which then owns it.
    // The stretch in front pushes the button to the right edge.
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* close = new QPushButton(u"Close"_s, &dialog);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // The result is dropped, as closing by the button, by Escape or by the window frame means the
    // same here.
    dialog.exec();
}
