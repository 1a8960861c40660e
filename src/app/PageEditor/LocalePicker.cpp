/*
 * Shows a searchable list of check boxes, one for each language code that offeredLocaleCodes picks
 * from the codes already there and the search text. The ticks live in m_selected and not in the
 * boxes, because each change of the search text deletes all rows and makes new ones. A tick made
 * under one search thus outlives the next, and the footer's count and button follow the same set.
 * On "Translate & Add" the ticked codes are sorted, the sheet closes, and then the signal goes
 * out.
 */
#include "LocalePicker.h"

#include "Model/AppleMetadataLocale.h"
#include "PageEditorRules.h"
#include "PageSheetParts.h"

#include "Widgets/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QScrollArea>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace obrel {

using namespace Qt::StringLiterals;

LocalePicker::LocalePicker(QSet<QString> existing, QWidget *parent)
    : QDialog(parent), m_existing(std::move(existing))
{
    setWindowTitle(u"Add Languages"_s);
    setFixedSize(460, 600);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pagesheet::header(u"Add Languages"_s, 16,
                                        u"Selected languages will be translated into complete App Store drafts."_s,
                                        10.5, 18));
    layout->addWidget(pagesheet::divider());

    auto *searchBox = new QWidget;
    auto *searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(14, 14, 14, 14);
    m_search = new QLineEdit;
    m_search->setPlaceholderText(u"Search languages"_s);
    m_search->setClearButtonEnabled(true);
    searchLayout->addWidget(m_search);
    layout->addWidget(searchBox);

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Its languages are the stops; the area is none of its own.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_rows = new QWidget;
    m_rowLayout = new QVBoxLayout(m_rows);
    m_rowLayout->setContentsMargins(14, 4, 14, 4);
    m_rowLayout->setSpacing(6);
    m_scroll->setWidget(m_rows);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(pagesheet::divider());

    m_count = pagesheet::label(QString(), 10.5, QFont::Normal, true);
    auto *cancel = new QPushButton(u"Cancel"_s);
    cancel->setAutoDefault(false);
    // The doubled ampersand shows as one; a single one would make a shortcut key of the next
    // character.
    m_add = pagesheet::prominentButton(u"Translate && Add"_s);
    // Neither button answers Return.
    m_add->setDefault(false);
    layout->addWidget(pagesheet::footer(m_count, {cancel, m_add}, 14));

    connect(m_search, &QLineEdit::textChanged, this, &LocalePicker::rebuildList);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &LocalePicker::translateAndAdd);
    // No text change has come yet, so the first list is asked for here. It ends in updateFooter(),
    // so m_count and m_add must already exist.
    rebuildList();
}

QStringList LocalePicker::availableLocales() const
{
    return offeredLocaleCodes(m_existing, m_search->text());
}

QCheckBox *LocalePicker::checkBox(const QString &code) const
{
    // Looks only through the rows of the current search: a ticked code that the search hides gives
    // null here while selected() still holds it.
    for (QCheckBox *box : m_rows->findChildren<QCheckBox *>()) {
        if (box->property("localeCode").toString() == code) {
            return box;
        }
    }
    return nullptr;
}

void LocalePicker::rebuildList()
{
    // At most 38 rows: one check box each.
    while (QLayoutItem *item = m_rowLayout->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted; the stretch at the end has
        // no widget. Deleting at once works because a rebuild starts from the search field or the
        // constructor, not from a row's own signal.
        delete item->widget();
        delete item;
    }
    QWidget *before = m_search;
    for (const QString &code : availableLocales()) {
        auto *box = new QCheckBox(AppleMetadataLocale::flag(code) + u"  "_s + AppleMetadataLocale::displayName(code));
        box->setProperty("localeCode", code);
        // Ticked before the connection is made, so restoring a tick does not run the handler.
        box->setChecked(m_selected.contains(code));
        connect(box, &QCheckBox::toggled, this, [this, code](bool on) {
            if (on) {
                m_selected.insert(code);
            } else {
                m_selected.remove(code);
            }
            updateFooter();
        });
        m_rowLayout->addWidget(box);
        // Made after the footer's buttons, the rows would come after them in
        // the Tab order: they follow the list they are in.
        QWidget::setTabOrder(before, box);
        before = box;
    }
    // Takes the height left over, so that a few rows stay together at the top.
    m_rowLayout->addStretch(1);
    updateFooter();
}

void LocalePicker::updateFooter()
{
    m_count->setText(QString::number(m_selected.size()) + u" selected"_s);
    // Ticks hidden by the search count too: with three ticked and one of them in view, the label
    // reads "3 selected" and all three are sent.
    m_add->setEnabled(!m_selected.isEmpty());
}

void LocalePicker::translateAndAdd()
{
    QStringList codes(m_selected.begin(), m_selected.end());
    // A QSet has no fixed order, so the codes are sorted by code point: "de-DE" comes before
    // "en-US".
    std::sort(codes.begin(), codes.end(), [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    accept();
    Q_EMIT localesAdded(codes);
}

} // namespace obrel
