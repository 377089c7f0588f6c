/*
 * Builds a modal announcement dialog from a JSON message and shows it once for each message id.
 * The constructor stacks labels from top to bottom, taking the body either from the sections array
 * or from the message's own subtitle and items. Values pass through small helpers that put in a
 * fallback or let an empty line drop out. The set of seen ids is loaded before the dialog and
 * saved after it closes.
 */
#include "dialogs/whatsnew_dialog.h"

#include "announcements/whatsnew.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

using namespace Qt::StringLiterals;

namespace {

// The label is made without a parent; adding it to the layout gives it to the dialog, which then
// owns it. It is returned so that a caller can adjust it further, as the site line does.
QLabel* add_label(QVBoxLayout* layout, const QString& text, const QString& object_name,
                  bool word_wrap) {
    auto* label = new QLabel(text);
    if (!object_name.isEmpty()) {
        label->setObjectName(object_name);
    }
    label->setWordWrap(word_wrap);
    // Markup is shown as rich text, but links in it are never opened.
    label->setOpenExternalLinks(false);
    layout->addWidget(label);
    return label;
}

// The fallback replaces only an empty value, and the text is not trimmed here; callers that care
// trim the result themselves.
QString text_or(const QJsonValue& value, const QString& fallback) {
    return is_empty_value(value) ? fallback : text_form(value);
}

// An optional line's text: nothing when the value is empty, else its trimmed text form.
QString line_text(const QJsonValue& value) {
    return is_empty_value(value) ? QString() : text_form(value).trimmed();
}

} // namespace

WhatsNewDialog::WhatsNewDialog(const QJsonObject& message, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(text_or(message.value(u"windowTitle"_s), u"Whats New?"_s));
    setModal(true);
    setMinimumWidth(460);
    setMaximumWidth(560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 18);
    layout->setSpacing(10);

    add_label(layout, text_or(message.value(u"eyebrow"_s), u"WHAT'S NEW?"_s), u"eyebrow"_s, false);
    if (const QString date = line_text(message.value(u"date"_s)); !date.isEmpty()) {
        add_label(layout, date, u"metadata"_s, true);
    }
    // Tested again after trimming, so a title that trims to nothing adds no label.
    if (const QString title = text_or(message.value(u"title"_s), u"What's New?"_s).trimmed();
        !title.isEmpty()) {
        add_label(layout, title, u"eyebrow"_s, true);
    }
    const QJsonValue sections = message.value(u"sections"_s);
    // A filled sections array wins outright: the message's own subtitle and items are then
    // ignored. This holds even if no section is usable, so sections of [1, 2] give a dialog
    // without a body.
    if (sections.isArray() && !sections.toArray().isEmpty()) {
        add_message_sections(layout, sections);
    } else {
        add_legacy_message_body(layout, message);
    }
    if (const QString footer = line_text(message.value(u"footer"_s)); !footer.isEmpty()) {
        add_label(layout, footer, u"metadata"_s, true);
    }
    if (const QString site = text_or(message.value(u"site"_s), WHATSNEW_DEFAULT_SITE).trimmed();
        !site.isEmpty()) {
        add_label(layout, site, u"metadata"_s, false)->setAlignment(Qt::AlignCenter);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(text_or(message.value(u"cta"_s), u"OK"_s), this);
    ok->setObjectName(u"primary"_s);
    // Closing the dialog another way works as well, because show_whatsnew_once does not look at
    // the result.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

void WhatsNewDialog::add_message_sections(QVBoxLayout* layout, const QJsonValue& sections) {
    for (const QJsonValue section : sections.toArray()) {
        if (!section.isObject()) {
            continue;
        }
        const QJsonObject object = section.toObject();
        if (const QString subtitle = line_text(object.value(u"subtitle"_s)); !subtitle.isEmpty()) {
            add_label(layout, subtitle, u"sectionTitle"_s, true);
        }
        // A section without an items array still shows its subtitle, since add_bullet_items
        // returns at once for anything but an array.
        add_bullet_items(layout, object.value(u"items"_s));
    }
}

void WhatsNewDialog::add_legacy_message_body(QVBoxLayout* layout, const QJsonObject& message) {
    if (const QString subtitle = line_text(message.value(u"subtitle"_s)); !subtitle.isEmpty()) {
        add_label(layout, subtitle, u"metadata"_s, true);
    }
    add_bullet_items(layout, message.value(u"items"_s));
}

void WhatsNewDialog::add_bullet_items(QVBoxLayout* layout, const QJsonValue& items) {
    if (!items.isArray()) {
        return;
    }
    for (const QJsonValue item : items.toArray()) {
        // An item is either an object with a label or the bare value, so {"label": "Faster scan"}
        // and "Faster scan" give the same bullet.
        const QJsonValue label_value = item.isObject() ? item.toObject().value(u"label"_s) : item;
        const QString label = text_form(label_value).trimmed();
        if (!label.isEmpty()) {
            add_label(layout, u"    -    "_s + label, QString(), true);
        }
    }
}

void show_whatsnew_once(const QJsonObject& message, QWidget* parent) {
    const QJsonValue id_value = message.value(u"messageId"_s);
    const QString id = is_empty_value(id_value) ? QString() : text_form(id_value).trimmed();
    // Without an id the message could not be remembered and would return each time, so it is not
    // shown at all.
    if (id.isEmpty()) {
        return;
    }
    std::set<QString> seen = load_seen_whatsnew();
    if (seen.count(id) > 0) {
        return;
    }
    WhatsNewDialog dialog(message, parent);
    dialog.exec();
    // Recorded only once exec has returned: if the program ends while the dialog is open, the
    // message is shown again next time.
    seen.insert(id);
    save_seen_whatsnew(seen);
}
