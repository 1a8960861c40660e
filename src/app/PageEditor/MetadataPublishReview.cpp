/*
 * Builds the dialog that shows, before anything is sent, the fields whose text differs between two
 * metadata snapshots. The constructor lays out header, body and footer once, from the diff that
 * changes() computes over m_before and m_after. The dialog sends nothing itself: a click on the
 * publish button closes it and then emits publishRequested(), which leaves the sending to whatever
 * is connected to that signal. Cancel only rejects.
 */
#include "MetadataPublishReview.h"

#include "PageSheetParts.h"

#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace obrel {

using namespace Qt::StringLiterals;

namespace {

QWidget *valueColumn(const QString &caption, bool proposed, const QString &value)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new ThemedLabel(caption.toUpper(), Theme::font(9, QFont::DemiBold),
                                      proposed ? NamedColor::blue : NamedColor::secondary));
    // An empty value becomes the word "Empty" in the secondary colour, so a field that is being
    // cleared or filled for the first time still has something to read on both sides.
    QLabel *text = pagesheet::label(value.isEmpty() ? u"Empty"_s : value, 11, QFont::Normal, value.isEmpty());
    text->setObjectName(proposed ? u"proposedValue"_s : u"currentValue"_s);
    // QLabel otherwise guesses the format, and a text such as "<b>New</b>" would be rendered as
    // markup instead of being shown character for character.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    layout->addWidget(text);
    // Both columns get the height of the taller one. The stretch takes up the slack, so a short
    // value stays right under its caption.
    layout->addStretch(1);
    return column;
}

} // namespace

MetadataPublishReview::MetadataPublishReview(QString locale, std::optional<QString> version, AppStoreMetadata before,
                                             AppStoreMetadata after, QWidget *parent)
    : QDialog(parent), m_locale(std::move(locale)), m_version(std::move(version)), m_before(std::move(before)),
      m_after(std::move(after))
{
    setWindowTitle(u"Review App Store Changes"_s);
    setMinimumSize(680, 500);
    resize(780, 620);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pagesheet::header(u"Review App Store Changes"_s, 17, reviewSubtitle(m_locale, m_version), 11, 20));
    layout->addWidget(pagesheet::divider());

    // This one list decides both the body and, further down, whether the publish button is
    // enabled, so the "No Changes" page can't appear with an active button.
    const QList<ReviewChange> entries = changes();
    if (entries.isEmpty()) {
        auto *empty = new QWidget;
        empty->setObjectName(u"noChanges"_s);
        auto *column = new QVBoxLayout(empty);
        column->setSpacing(8);
        column->addStretch(1);
        column->addWidget(new SymbolLabel(u"checkmark.circle"_s, 36, NamedColor::secondary), 0, Qt::AlignHCenter);
        QLabel *title = pagesheet::label(u"No Changes"_s, 17, QFont::DemiBold);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        QLabel *description =
            pagesheet::label(u"The draft matches the last pulled Apple metadata."_s, 12, QFont::Normal, true);
        description->setAlignment(Qt::AlignCenter);
        column->addWidget(description);
        column->addStretch(1);
        layout->addWidget(empty, 1);
    } else {
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto *cards = new QWidget;
        auto *column = new QVBoxLayout(cards);
        column->setContentsMargins(18, 18, 18, 18);
        column->setSpacing(12);
        for (const ReviewChange &change : entries) {
            column->addWidget(changeCard(change));
        }
        // The resizable scroll area stretches the cards widget to the viewport. Without this, one
        // or two cards would grow to fill that height.
        column->addStretch(1);
        scroll->setWidget(cards);
        layout->addWidget(scroll, 1);
    }
    layout->addWidget(pagesheet::divider());

    QLabel *note = pagesheet::label(u"Apple updates are sent only after this confirmation."_s, 10.5, QFont::Normal, true);
    auto *cancel = new QPushButton(u"Cancel"_s);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then
    // press Cancel.
    cancel->setAutoDefault(false);
    // Only a click publishes: Return anywhere in the sheet does nothing.
    m_publish = pagesheet::prominentButton(u"Publish Changes"_s, false);
    m_publish->setEnabled(!entries.isEmpty());
    layout->addWidget(pagesheet::footer(note, {cancel, m_publish}, 16));

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // accept() runs before the signal, so the sheet is already hidden when handlers of
    // publishRequested() start, and handlers of accepted() have had their turn. An empty diff
    // returns early and leaves the sheet open.
    connect(m_publish, &QPushButton::clicked, this, [this] {
        if (changes().isEmpty()) {
            return;
        }
        accept();
        Q_EMIT publishRequested();
    });
}

QWidget *MetadataPublishReview::changeCard(const ReviewChange &change)
{
    auto *card = new pagesheet::FilledPanel(NamedColor::quaternary, 0.35, 9);
    card->setObjectName(u"changeCard"_s);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(pagesheet::label(change.label, 12, QFont::DemiBold));
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    // Both value columns have stretch 1 and the arrow has 0, so the two texts get equal shares of
    // the width and can be compared side by side.
    row->addWidget(valueColumn(u"Current"_s, false, change.current), 1);
    row->addWidget(new SymbolLabel(u"arrow.right"_s, 12, NamedColor::secondary), 0, Qt::AlignTop);
    row->addWidget(valueColumn(u"Proposed"_s, true, change.proposed), 1);
    layout->addLayout(row);
    return card;
}

} // namespace obrel
