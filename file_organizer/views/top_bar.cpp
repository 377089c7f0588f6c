/*
 * Lays out one row: a fixed gap, the banner between two equal stretches, and a Help button as wide
 * as the gap. The banner is an image if one can be loaded and a line of text if not.
 */
#include "views/top_bar.h"

#include "platform/resource_path.h"
#include "style/make_button.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

using namespace Qt::StringLiterals;

TopBar::TopBar(QWidget* parent)
    : QFrame(parent) {
    setObjectName(u"topbar"_s);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 6, 18, 6);
    // The spacing balances the Help button's width, so the banner stays centred.
    layout->addSpacing(260);
    layout->addStretch(1);
    // Must come before addWidget, since it creates the label that is added.
    build_banner();
    layout->addWidget(m_banner_label);
    layout->addStretch(1);
    m_help_button = make_button(u"Help"_s, u"muted"_s, this);
    m_help_button->setFlat(true);
    m_help_button->setFixedWidth(260);
    layout->addWidget(m_help_button);
}

void TopBar::build_banner() {
    m_banner_label = new QLabel(this);
    m_banner_label->setObjectName(u"brandBanner"_s);
    m_banner_label->setAttribute(Qt::WA_TranslucentBackground);
    m_banner_label->setStyleSheet(u"background: transparent; border: 0;"_s);

    QString file = resource_path(u"logo_organizer.png"_s);
    // The first of these names that exists replaces the file chosen above, which is not checked
    // itself: if it is missing, the pixmap is null and the text is shown.
    for (const QString& name : {u"cv_tellwynlogo.png"_s, u"cv_tellwynlogo(1).png"_s}) {
        if (QFileInfo::exists(resource_path(name))) {
            file = resource_path(name);
            break;
        }
    }
    const QPixmap image(file);
    if (!image.isNull()) {
        // Fits the image into 520 x 72 and keeps its shape: 1040 x 288 is scaled by the smaller
        // ratio, 0.25, to 260 x 72.
        const QPixmap scaled =
            image.scaled(QSize(520, 72), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_banner_label->setPixmap(scaled);
        m_banner_label->setFixedHeight(76);
        m_banner_label->setMinimumWidth(scaled.width());
        m_banner_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        m_banner_label->setText(u"CORVANTIS: TELLWYN"_s);
        m_banner_label->setStyleSheet(
            u"background: transparent; border: 0; font-weight: 800; letter-spacing: 1px;"_s);
    }
}
