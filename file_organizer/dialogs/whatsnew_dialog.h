#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QJsonValue>

class QVBoxLayout;

// Shows the announcement's dialog over `parent` unless its messageId was shown before or it
// has none, and remembers it as shown.
void show_whatsnew_once(const QJsonObject& message, QWidget* parent);

// The dialog of one announcement message; it keeps no state beyond its widgets.
class WhatsNewDialog : public QDialog {
    Q_OBJECT

public:
    explicit WhatsNewDialog(const QJsonObject& message, QWidget* parent = nullptr);

private:
    void add_message_sections(QVBoxLayout* layout, const QJsonValue& sections);
    void add_legacy_message_body(QVBoxLayout* layout, const QJsonObject& message);
    void add_bullet_items(QVBoxLayout* layout, const QJsonValue& items);
};
