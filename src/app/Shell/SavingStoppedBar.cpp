#include "SavingStoppedBar.h"

#include "Application.h"

#include "AppModel/AppModel.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrel {

QString SavingStoppedBar::title()
{
    return QStringLiteral("obrel cannot save changes now.");
}

SavingStoppedBar::SavingStoppedBar(AppModel *model, QWidget *parent) : QFrame(parent), m_model(model)
{
    setObjectName(QStringLiteral("savingStoppedBar"));
    setAccessibleName(title());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 16, NamedColor::red, this),
                   0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(new ThemedLabel(title(), Theme::font(12, QFont::DemiBold), NamedColor::primary, this));
    m_message = new QLabel(this);
    m_message->setFont(Theme::font(11));
    m_message->setObjectName(QStringLiteral("savingStoppedMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);
    row->addLayout(column, 1);
    m_quit = new QPushButton(QStringLiteral("Quit obrel"), this);
    m_quit->setObjectName(QStringLiteral("savingStoppedQuitButton"));
    m_quit->setAutoDefault(false);
    // A click (or Ctrl+Q) quits; typing never does. The keyboard focus,
    // turned out of the controls that no longer take edits, must not come
    // to rest here, where a space meant for a field would quit.
    m_quit->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_quit, 0, Qt::AlignVCenter);
    connect(m_quit, &QPushButton::clicked, this, [this] {
        // Quit as the menu's Quit does; a window on its own (in a test) closes.
        if (ObrelApplication *application = ObrelApplication::current()) {
            application->quit();
        } else {
            window()->close();
        }
    });
    connect(model, &AppModel::savingStoppedChanged, this, &SavingStoppedBar::update);
    connect(&Theme::shared(), &Theme::changed, this, &SavingStoppedBar::applyTheme);
    applyTheme();
    update();
}

void SavingStoppedBar::update()
{
    const std::optional<QString> &stopped = m_model->savingStopped();
    QString text;
    if (stopped) {
        text = *stopped + QStringLiteral(" Changes made now cannot be kept.");
        // What to do, unless the reason says it already.
        if (!stopped->contains(QStringLiteral("quit"), Qt::CaseInsensitive)) {
            text += QStringLiteral(" Quit obrel and open it again.");
        }
    }
    m_message->setText(text);
    setVisible(stopped.has_value());
}

void SavingStoppedBar::applyTheme()
{
    setStyleSheet(QStringLiteral("#savingStoppedBar { background: %1; border-bottom: 1px solid %2; }")
                      .arg(Theme::color(NamedColor::red, 0.12).name(QColor::HexArgb),
                           Theme::color(NamedColor::red, 0.35).name(QColor::HexArgb)));
}

} // namespace obrel
