/*
 * Turns the session's staged records into an authorized plan through a row of gates: something
 * staged, valid roots, a Yes from the user, the PIN when the counts are destructive, and a journal
 * entry. Any gate can end the call with an empty result. One snapshot taken at the start feeds the
 * counts, the review, the file list and the returned plan, and one reading of the protection
 * serves the review, the journal and the run's settings. The journal entry is the last gate, so a
 * plan declined earlier leaves no "plan_authorized" behind.
 */
#include "dialogs/plan_review.h"

#include "action_ledger.h"
#include "dialogs/pin_dialog.h"
#include "dialogs/plan_files_dialog.h"
#include "errors.h"
#include "paths.h"
#include "pin_store.h"
#include "platform/qt_text.h"
#include "session/plan_texts.h"
#include "session/session.h"
#include "views/setup_panel.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// Whether the review offers to remove the folders the run leaves empty.
enum class EmptiedFolders { not_offered, offered };

// The review's question, Yes or No. "Show files" lists the files behind the counts, and the
// question comes back once the list is closed, its check box as the user left it.
bool reviewed(const engine::PlanSnapshot& plan, const QString& review, EmptiedFolders offer,
              bool& remove_emptied, QWidget* parent) {
    for (;;) {
        // A new box is built on each pass, so the user's tick has to travel from one to the next
        // through remove_emptied.
        QMessageBox box(QMessageBox::Question, u"Review staged plan"_s, review,
                        QMessageBox::Yes | QMessageBox::No, parent);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        const QPushButton* show_files = box.addButton(u"Show files"_s, QMessageBox::ActionRole);
        QCheckBox* emptied = nullptr;
        if (offer == EmptiedFolders::offered) {
            // The check box belongs to this pass's box and dies with it; emptied must not outlive
            // the loop body.
            emptied = new QCheckBox(u"Remove folders this run left empty"_s, &box);
            emptied->setObjectName(u"remove_emptied_folders"_s);
            emptied->setChecked(remove_emptied);
            box.setCheckBox(emptied);
        }
        box.exec();
        // Read before the answer is looked at, so that "Show files" keeps the tick as well as Yes.
        // When the offer was not made, remove_emptied stays as the caller set it.
        if (emptied != nullptr) {
            remove_emptied = emptied->isChecked();
        }
        if (box.clickedButton() != show_files) {
            // Escape or closing the box counts as No, the escape button, and so gives false.
            return box.clickedButton() == box.button(QMessageBox::Yes);
        }
        PlanFilesDialog files(plan, parent);
        files.exec();
    }
}

} // namespace

std::optional<AuthorizedPlan> review_and_authorize(Session& session, const SetupPanel& setup,
                                                   QWidget* parent) {
    // What the user reviews and authorizes is exactly what runs.
    engine::PlanSnapshot plan = engine::snapshot_plan(session.records());
    const engine::PlanCounts counts = engine::count_plan(plan);
    if (counts.staged() == 0) {
        QMessageBox::information(
            parent, u"Nothing staged"_s,
            u"Stage files for Collect, Archive, Recycle or Delete before executing."_s);
        return std::nullopt;
    }

    std::filesystem::path source;
    std::optional<std::filesystem::path> destination;
    try {
        source = setup.validated_source();
        // A plan runs over what was scanned: a root edited since would check the
        // destination against a folder other than the scanned tree.
        if (session.ledger() && !engine::same_location(source, session.ledger()->source_root())) {
            throw engine::InvalidInputError(
                "The scan root has changed since the scan. Scan again, or set it back to " +
                engine::path_to_utf8(session.ledger()->source_root()) + ".");
        }
        // A destination is demanded only when something is collected or archived. A plan of 2
        // collects and 5 recycles requires one; 5 recycles alone ask for it as optional, and
        // destination may then stay empty.
        destination =
            setup.validated_destination(counts.collect_count > 0 || counts.archive_count > 0
                                            ? SetupPanel::Destination::required
                                            : SetupPanel::Destination::optional,
                                        source);
    } catch (const engine::InvalidInputError& error) {
        QMessageBox::warning(parent, u"Cannot execute"_s, to_qstring(error.what()));
        return std::nullopt;
    }

    // The protection as it is now is what the run holds to.
    const engine::ProtectedFolders protection = session.protection();
    // Counts the staged entries that would remove a file the protection covers. The number only
    // informs the review text: it stops nothing here, and the protection itself travels on in the
    // settings.
    std::int64_t protected_removals = 0;
    if (!protection.empty()) {
        for (const engine::StagedEntry& entry : plan) {
            if (engine::removes_file(entry.action) && protection.covers(*entry.record)) {
                ++protected_removals;
            }
        }
    }
    // Offered only where files go; off unless the user ticks it.
    bool remove_emptied = false;
    // The review text is made once, before the box's loop, so the question reads the same each
    // time it returns from the file list.
    if (!reviewed(plan, plan_review_text(counts, protected_removals),
                  counts.destructive() ? EmptiedFolders::offered : EmptiedFolders::not_offered,
                  remove_emptied, parent)) {
        return std::nullopt;
    }

    // The PIN comes after the Yes, so a declined plan never asks for it. Without a stored PIN one
    // is set first, and the authorize dialog still follows; cancelling either dialog ends the call
    // before anything is journalled.
    if (counts.destructive()) {
        if (!engine::has_delete_pin()) {
            PinDialog set_pin(PinDialog::Mode::set, parent);
            if (set_pin.exec() != QDialog::Accepted) {
                return std::nullopt;
            }
        }
        PinDialog authorize(PinDialog::Mode::authorize, parent);
        if (authorize.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
    }

    // A plan without a destination is journalled with empty text, so the entry has the same keys
    // for every plan.
    const std::string destination_text = destination ? engine::path_to_utf8(*destination) : "";
    engine::Json protected_texts = engine::Json::array();
    for (const std::filesystem::path& folder : protection.folders()) {
        protected_texts.push_back(engine::path_to_utf8(folder));
    }
    try {
        // With a ledger already open, its root was compared with source above. Otherwise one is
        // opened here from the validated source and the setup's current file choice.
        if (!session.ledger()) {
            engine::ExtensionSet extensions;
            try {
                extensions = setup.current_extensions();
            } catch (const engine::InvalidInputError& error) {
                // Caught apart from the outer handler, so that a bad extension list is told in its
                // own words and not as a journal that could not be written.
                QMessageBox::warning(parent, u"Cannot execute"_s, to_qstring(error.what()));
                return std::nullopt;
            }
            // The ledger is handed to the session before the append. If the append then fails, the
            // session still holds it, and another attempt checks the scan root against it.
            session.set_ledger(std::make_shared<engine::ActionLedger>(
                source, to_utf8(setup.file_set()), extensions));
        }
        session.ledger()->append("plan_authorized",
                                 engine::Json{{"collect_count", counts.collect_count},
                                              {"archive_count", counts.archive_count},
                                              {"recycle_count", counts.recycle_count},
                                              {"delete_count", counts.delete_count},
                                              {"destination", destination_text},
                                              {"protected_folders", protected_texts},
                                              {"remove_emptied_folders", remove_emptied}});
    } catch (const std::exception& error) {
        // Nothing runs that the journal cannot tell.
        QMessageBox::warning(
            parent, u"Cannot execute"_s,
            u"The session journal could not be written:\n%1"_s.arg(to_qstring(error.what())));
        return std::nullopt;
    }

    // The snapshot is moved out here, so plan must not be read below this line. The same goes for
    // source after the next one, by which time the ledger and the checks have finished with it.
    AuthorizedPlan authorized{std::move(plan), counts, {}};
    authorized.settings.source_root = std::move(source);
    // An empty path stands for no destination.
    authorized.settings.destination_root = destination.value_or(std::filesystem::path());
    authorized.settings.structure =
        setup.preserve_structure() ? engine::Structure::preserve : engine::Structure::flatten;
    authorized.settings.remove_emptied_folders = remove_emptied;
    // The value read before the review, not a fresh one, so the run keeps to what the user was
    // shown and the journal lists.
    authorized.settings.protected_folders = protection;
    return authorized;
}
