/*
 * Builds a column of symbol, heading, optional description and optional action, held in the
 * vertical centre by a stretch at either end.
 */
#include "ContentUnavailableView.h"

#include "Theme.h"
#include "ThemedLabel.h"

#include <QVBoxLayout>

namespace obrel {

QWidget *contentUnavailableView(const QString &symbol, const QString &title, const QString &description,
                                QWidget *parent, QWidget *action)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("contentUnavailable"));
    auto *layout = new QVBoxLayout(view);
    layout->setSpacing(6);
    layout->addStretch();
    layout->addWidget(new SymbolLabel(symbol, 32, NamedColor::secondary, view), 0, Qt::AlignHCenter);
    auto *heading = new ThemedLabel(title, Theme::font(17, QFont::DemiBold), NamedColor::primary, view);
    heading->setObjectName(QStringLiteral("unavailableTitle"));
    // Left to detect the format, the label would render a title that looks like markup instead of
    // showing it literally.
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    if (!description.isEmpty()) {
        auto *text = new ThemedLabel(description, Theme::font(12), NamedColor::secondary, view);
        text->setObjectName(QStringLiteral("unavailableDescription"));
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    if (action) {
        layout->addSpacing(6);
        // The layout makes the action a child of the view, whatever parent it had, so it is
        // deleted with the view.
        layout->addWidget(action, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return view;
}

} // namespace obrel
