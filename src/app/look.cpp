// SPDX-License-Identifier: MIT
#include "app/look.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolTip>

namespace {

// A light double chevron; the style's own one is drawn dark and vanishes on the dark toolbar.
QIcon light_chevron(bool horizontal) {
    QPixmap pixmap(16, 16);
    // A new pixmap's contents are undefined, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The rotation is applied to a point first, then the shift, so (x, y) lands on (16 - y, x) and
    // stays inside the square. The first tip, (7.5, 8), moves to (8, 7.5) and the chevron points
    // down.
    if (!horizontal) painter.translate(16, 0), painter.rotate(90);
    for (double x : {4.0, 9.0}) painter.drawPolyline(QPolygonF({{x, 4.0}, {x + 3.5, 8.0}, {x, 12.0}}));
    return QIcon(pixmap);
}

// Hands everything to the style it wraps except the icons of the two toolbar extension buttons,
// which appear when a toolbar is too short for its contents.
class DarkStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
        if (icon == SP_ToolBarHorizontalExtensionButton) return light_chevron(true);
        if (icon == SP_ToolBarVerticalExtensionButton) return light_chevron(false);
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

}  // namespace

void apply_dark_look(QApplication& app) {
    // Ownership passes along the chain: the proxy owns the Fusion style and the application owns
    // the proxy, so neither is deleted here.
    QApplication::setStyle(new DarkStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);

    // The greys of the main window's sheet: #1e1e1e behind, #2b2b2b for bars, #3c3c3c for
    // buttons and borders.
    const QColor white(0xff, 0xff, 0xff);
    const QColor dimmed(0x80, 0x80, 0x80);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, white);
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x25, 0x25, 0x25));
    palette.setColor(QPalette::Text, white);
    palette.setColor(QPalette::PlaceholderText, dimmed);
    palette.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    palette.setColor(QPalette::ButtonText, white);
    palette.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x3c));
    palette.setColor(QPalette::ToolTipText, white);
    palette.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xa8));
    palette.setColor(QPalette::HighlightedText, white);
    palette.setColor(QPalette::Link, QColor(0x6f, 0xa8, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0xb0, 0x8c, 0xff));
    // Bevels, separators and scroll-bar grooves are drawn from these.
    palette.setColor(QPalette::Light, QColor(0x5a, 0x5a, 0x5a));
    // From Light to Shadow the greys get steadily darker, with Button's #3c3c3c falling between
    // Midlight and Mid. Qt's styles count on that order to make an edge look raised or sunken, so
    // keep it when changing a shade.
    palette.setColor(QPalette::Midlight, QColor(0x4c, 0x4c, 0x4c));
    palette.setColor(QPalette::Mid, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    // Calls without a colour group set the role for active, inactive and disabled widgets alike.
    // These overrides must therefore come after them, or the white text would replace the dimmed
    // one.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    // A selection in a disabled widget turns grey instead of the blue used elsewhere.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x44, 0x44, 0x44));
    app.setPalette(palette);
    QToolTip::setPalette(palette);  // tooltips keep a palette of their own
}
