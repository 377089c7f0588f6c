#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// The band across the top of the window: the maker's banner, centred, and Help.
class TopBar : public QFrame {
    Q_OBJECT

public:
    explicit TopBar(QWidget* parent = nullptr);

    QLabel* banner_label() const { return m_banner_label; }
    QPushButton* help_button() const { return m_help_button; }

private:
    void build_banner();

    QLabel* m_banner_label = nullptr;
    QPushButton* m_help_button = nullptr;
};
