/*
 * Builds the setup sheet as cards of labelled rows and keeps m_context equal to what they show: a
 * row writes each change straight into its field and then calls edited(), which sets whether Save
 * can be clicked. Saving therefore gathers nothing; it sends m_context as it stands. The feature
 * rows are the exception to the fixed layout, as they are all made anew when the list grows or
 * shrinks. A handler of saved() that has to wait calls closeWhenWritten() while the signal is
 * still being sent; otherwise the sheet closes as soon as the signal returns. SheetSave gets a
 * draft that can read the features and fields and put them back.
 */
#include "MarketingContextEditor.h"

#include "Widgets/SheetSave.h"
#include "Widgets/WriteWaitNotice.h"

#include "PageSheetParts.h"

#include "Widgets/BusyButton.h"
#include "Widgets/FocusRing.h"
#include "Widgets/PlainTextField.h"
#include "Widgets/PopoverFrame.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ViewStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>

namespace obrel {

using namespace Qt::StringLiterals;

namespace {

// Shared by labelBlock() and the feature rows' titles, so that the labels of all cards take up the
// same width.
constexpr int labelWidth = 155;

// A borderless multi-line field aligned to the trailing edge that grows from
// its lower to its upper number of lines, then scrolls.
class GrowingTextEdit : public PlainTextField {
public:
    GrowingTextEdit(int minLines, int maxLines) : m_minLines(minLines), m_maxLines(maxLines)
    {
        setFrameShape(QFrame::NoFrame);
        setBackgroundVisible(false);
        viewport()->setAutoFillBackground(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QTextOption option = document()->defaultTextOption();
        option.setAlignment(Qt::AlignRight);
        // A word longer than the line is broken too; with the horizontal scroll bar off, its end
        // could not be reached otherwise.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document()->setDefaultTextOption(option);
        connect(this, &QPlainTextEdit::textChanged, this, &GrowingTextEdit::fitHeight);
        fitHeight();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base class goes first, so that the text has its new width when fitHeight() counts
        // the wrapped lines: a narrower field can need more of them for the same text.
        QPlainTextEdit::resizeEvent(event);
        fitHeight();
    }

private:
    void fitHeight()
    {
        int lines = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            // A block that is not laid out yet reports no lines, and an empty paragraph still
            // takes up one, so each block counts for at least one.
            lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        }
        // With limits of 2 and 4, one line of text is shown in a field of 2 lines, three lines in
        // one of 3, and six lines in one of 4 that scrolls.
        const int shown = std::clamp(lines, m_minLines, m_maxLines);
        // The document margin counts twice, above and below the text. With a line spacing of 16
        // and a margin of 4, three lines make 48 + 8 + 2 = 58.
        const int height = shown * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + 2;
        // setFixedHeight() can lead to another resizeEvent() and so back here; leaving an equal
        // height alone ends that round.
        if (height != this->height()) {
            setFixedHeight(height);
        }
        setVerticalScrollBarPolicy(lines > m_maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }

    int m_minLines;
    int m_maxLines;
};

QFrame *rowDivider()
{
    return pagesheet::divider();
}

// The panel has no parent until the caller adds it to a layout. Its own layout is a QVBoxLayout,
// which the Features card relies on when it casts.
pagesheet::FilledPanel *card()
{
    auto *panel = new pagesheet::FilledPanel(NamedColor::primary, 0.065, 10);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 2, 12, 2);
    layout->setSpacing(0);
    return panel;
}

// A one-line field in which Return moves on to the next field, as Tab does.
class NextOnReturnLine : public QLineEdit {
protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Enter on the number pad carries KeypadModifier, so that one is masked out; Return with
        // Shift, Ctrl or Alt goes on to QLineEdit.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            focusNextChild();
            // An accepted key does not travel up to the dialog, where Return could press a button.
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

QLineEdit *plainLine()
{
    auto *line = new NextOnReturnLine;
    line->setFrame(false);
    line->setAlignment(Qt::AlignRight);
    QPalette palette = line->palette();
    // Without a base colour of its own, the field lets the card's fill show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    line->setPalette(palette);
    return line;
}

} // namespace

ContextFieldInfoIcon::ContextFieldInfoIcon(QString title, QString message, QWidget *parent)
    : QToolButton(parent), m_title(std::move(title)), m_message(std::move(message))
{
    setAutoRaise(true);
    // Room around the glyph for a round ring that leaves it whole.
    setFixedSize(18, 18);
    setIconSize(QSize(10, 10));
    addFocusRing(this, 9);
    setIcon(symbolIcon(u"info.circle"_s, Theme::color(NamedColor::secondary)));
    setToolTip(m_message);
    setAccessibleName(u"Information about "_s + m_title);
    setAccessibleDescription(u"Show explanation"_s);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, &ContextFieldInfoIcon::toggleHelp);
}

void ContextFieldInfoIcon::toggleHelp()
{
    // A second click closes the open popover. m_popover is a QPointer and turns null by itself
    // once the popover is deleted, so it needs no reset here.
    if (m_popover) {
        m_popover->close();
        return;
    }
    auto *popover = new PopoverFrame(this);
    // Deletion on close is what clears m_popover; a popover that was only hidden would keep
    // isShowingHelp() true, and the next click would close it again instead of opening one.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFixedWidth(260);
    auto *column = new QVBoxLayout(popover);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    column->addWidget(pagesheet::label(m_title, 12, QFont::DemiBold));
    QLabel *text = pagesheet::label(m_message, 11, QFont::Normal, true);
    text->setWordWrap(true);
    column->addWidget(text);
    m_popover = popover;
    popover->showAttachedTo(this);
}

// m_shown is copied from m_context because the parameter has been moved from by then. That relies
// on m_context being declared before m_shown. The rows built below keep pointers into m_context,
// so later code may change its fields but must not put them elsewhere.
MarketingContextEditor::MarketingContextEditor(AppMarketingContext context, QWidget *parent)
    : QDialog(parent), m_context(std::move(context)), m_shown(m_context)
{
    setWindowTitle(u"App Page Setup"_s);
    setFixedSize(620, 680);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pagesheet::header(u"App Page Setup"_s, 17,
                                        u"Give Open AI verified product context. It will not guess missing facts."_s, 11,
                                        20));
    layout->addWidget(pagesheet::divider());

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its fields are the stops; the area is none of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *body = new QWidget;
    // The body holds the rows but not the footer, so what SheetSave does to these fields leaves
    // Cancel out.
    m_body = body;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    // Puts a divider before each row but the first: five rows get four dividers.
    auto addRows = [](QWidget *panel, const QList<QWidget *> &rows) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                panel->layout()->addWidget(rowDivider());
            }
            panel->layout()->addWidget(rows[i]);
        }
    };

    auto *basics = card();
    addRows(basics, {textRow(u"App name"_s, &m_context.appName, 1, 1, {}),
                     textRow(u"What does the app do?"_s, &m_context.productIdea, 2, 4, {}),
                     textRow(u"Target audience"_s, &m_context.targetAudience, 1, 1, {}),
                     textRow(u"Problem solved"_s, &m_context.problemSolved, 2, 3, {}),
                     textRow(u"Primary benefit"_s, &m_context.primaryBenefit, 1, 1, {})});
    column->addWidget(basics);

    auto *featuresHeading = pagesheet::label(u"Features"_s, 12, QFont::DemiBold);
    featuresHeading->setContentsMargins(10, 0, 0, 0);
    column->addWidget(featuresHeading);
    auto *features = card();
    // The feature rows get a container of their own, so that rebuildFeatures() can empty its
    // layout without touching the "Add Feature" button below.
    auto *featureRows = new QWidget;
    m_featureRows = new QVBoxLayout(featureRows);
    m_featureRows->setContentsMargins(0, 0, 0, 0);
    m_featureRows->setSpacing(0);
    features->layout()->addWidget(featureRows);
    m_addFeature = new QPushButton(u"Add Feature"_s);
    m_addFeature->setAutoDefault(false);
    auto *addRow = new QHBoxLayout;
    addRow->setContentsMargins(0, 8, 0, 8);
    addRow->addStretch(1);
    addRow->addWidget(m_addFeature);
    addRow->addStretch(1);
    // QLayout itself has no addLayout(), hence the cast to the type that card() makes.
    static_cast<QVBoxLayout *>(features->layout())->addLayout(addRow);
    connect(m_addFeature, &QPushButton::clicked, this, [this] {
        // The same limit that disables the button in rebuildFeatures(), held here as well, so the
        // list cannot grow past six by this path.
        if (m_context.features.size() >= 6) {
            return;
        }
        // The new feature starts empty. The list changes first, as the rows are made from it;
        // edited() comes last because a rebuild does not call it.
        m_context.features.append(QString());
        rebuildFeatures();
        edited();
    });
    column->addWidget(features);

    using P = AppStoreBrandPositioning;
    using T = AppStoreTone;
    auto *differentiation = card();
    addRows(differentiation,
            {textRow(u"Differentiator"_s, &m_context.differentiator, 1, 1,
                     u"The specific advantage that makes this app meaningfully different from alternatives."_s),
             pickerRow<P>(u"Positioning"_s, &m_context.positioning,
                          {{P::brandFirst, u"Brand first"_s}, {P::keywordFirst, u"Keyword first"_s},
                           {P::balanced, u"Balanced"_s}},
                          u"Controls whether generated metadata leads with your brand, search keywords, or a balance of both."_s),
             pickerRow<T>(u"Tone"_s, &m_context.tone,
                          {{T::professional, u"Professional"_s}, {T::friendly, u"Friendly"_s}, {T::playful, u"Playful"_s},
                           {T::premium, u"Premium"_s}, {T::technical, u"Technical"_s}},
                          u"The writing personality used for titles, descriptions, benefits, and localized adaptations."_s),
             textRow(u"Monetization"_s, &m_context.monetization, 1, 1,
                     u"How the app earns revenue, such as paid download, subscription, in-app purchases, ads, or freemium."_s),
             textRow(u"Verified proof only"_s, &m_context.verifiedProof, 2, 4,
                     u"Only facts you can substantiate, such as awards, ratings, testimonials, or usage statistics. OpenAI must not invent proof."_s),
             noteRow()});
    column->addWidget(differentiation);

    auto *market = card();
    addRows(market,
            {textRow(u"Source locale"_s, &m_context.sourceLocale, 1, 1,
                     u"The language and regional variant of the confirmed source metadata, for example en-US."_s),
             textRow(u"Target market"_s, &m_context.targetMarket, 1, 1,
                     u"The primary country or market whose language, search behavior, and cultural expectations should guide the metadata."_s)});
    column->addWidget(market);
    column->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    layout->addWidget(pagesheet::divider());

    auto *cancel = new QPushButton(u"Cancel"_s);
    cancel->setAutoDefault(false);
    // Return moves between the fields; only a click saves.
    // Busy while its save waits, as every sheet's button.
    m_save = new BusyButton(u"Save Context"_s);
    m_save->setAutoDefault(false);
    viewstyle::makeProminent(m_save);
    m_waitNotice = new WriteWaitNotice(this);
    m_saving = new SheetSave(m_waitNotice);
    layout->addWidget(pagesheet::footer(m_waitNotice, {cancel, m_save}, 16));
    SheetSave::cancelsWith(cancel, this, m_saving);
    connect(m_save, &QPushButton::clicked, this, &MarketingContextEditor::save);

    // Has to wait until the scroll area and footer are in the sheet: rebuildFeatures() looks for
    // the field before "Add Feature" in the sheet's focus chain, and edited() needs m_save.
    rebuildFeatures();
    edited();
    // A save of this app's setup that waits or failed shows here (once the
    // sheet has its model).
    SheetSave::Draft draft{u"context:"_s + m_context.appID.toString(QUuid::WithoutBraces), m_save, {m_body}};
    // The features first: their rows are made for them.
    draft.read = [this] {
        // Two parts in a fixed order, the feature list and then the contents of the fields; the
        // write function below counts on both the number and the order.
        return QVariant(QVariantList{QVariant(m_context.features), SheetSave::readFields({m_body})});
    };
    draft.write = [this](const QVariant &content) {
        const QVariantList parts = content.toList();
        // Content of any other shape is left alone, and the sheet keeps what it shows.
        if (parts.size() != 2) {
            return;
        }
        m_context.features = parts[0].toStringList();
        // A draft can hold another number of features than the sheet has now. With five in the
        // draft and three rows on the sheet, the last two would have no field to go into without
        // this rebuild.
        rebuildFeatures();
        SheetSave::writeFields({m_body}, parts[1]);
    };
    // Uses the name the sheet opened with, so the description does not change while "App name" is
    // being edited.
    draft.name = [this] { return u"the app page setup of "_s + AppModel::quotedName(m_shown.appName); };
    m_saving->setDraft(std::move(draft));
}

void MarketingContextEditor::save()
{
    // The order matters: begin() is not reached with an incomplete context, and when it refuses,
    // nothing is sent.
    if (!m_context.isComplete() || !m_saving->begin(m_save, {m_body})) {
        return;
    }
    // Cleared for each attempt. If an earlier one had waited and failed, the flag would still be
    // set, and the sheet would stay open after a save that did not need to wait.
    m_closesWhenWritten = false;
    Q_EMIT saved(m_context);
    // Unchanged after the signal means that no handler asked to wait, so the save ends and the
    // sheet closes now. This works only if handlers run during the emit; a queued one would set
    // the flag too late.
    if (!m_closesWhenWritten) {
        m_saving->end();
        accept();
    }
}

// To be called from a handler of saved(), while save() is still sending it. The returned function
// is to be called with the result of the write, which may come after the sheet is gone; the
// QPointer then makes it do nothing.
std::function<void(const SaveResult &)> MarketingContextEditor::closeWhenWritten()
{
    m_closesWhenWritten = true;
    QPointer<MarketingContextEditor> self(this);
    return [self](const SaveResult &result) {
        if (!self) {
            return;
        }
        // On failure the sheet stays open with its edits and SheetSave gets the reason; failure is
        // read only in this branch.
        if (!result.stored()) {
            self->m_saving->fail(*result.failure);
            return;
        }
        self->m_saving->end();
        // The sheet may have been dismissed with Escape while the write went on. It is then hidden
        // and must not be accepted after it was rejected.
        if (self->isVisible()) {
            self->accept();
        }
    };
}

void MarketingContextEditor::setWrite(TaskRef write)
{
    m_saving->setWrite(std::move(write));
}

void MarketingContextEditor::reject()
{
    // Escape or the close box: a save under way is kept (Cancel takes it back).
    QDialog::reject();
}

// Finds the editor by its object name, which each row method sets to the label. Labels must
// therefore be unique within the sheet; an unknown one gives null.
QWidget *MarketingContextEditor::editor(const QString &label) const
{
    return findChild<QWidget *>(label);
}

QWidget *MarketingContextEditor::labelBlock(const QString &label, const QString &help)
{
    auto *block = new QWidget;
    block->setFixedWidth(labelWidth);
    auto *row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    QLabel *text = pagesheet::label(label, 12, QFont::Medium);
    text->setWordWrap(true);
    row->addWidget(text);
    // Rows that pass an empty help text get no icon, so Tab does not stop at a button with nothing
    // to explain.
    if (!help.isEmpty()) {
        row->addWidget(new ContextFieldInfoIcon(label, help));
    }
    row->addStretch(1);
    return block;
}

// The field must point into m_context, since the connections write through it for as long as the
// editor lives. The upper line limit picks the editor: 1 gives a single line in which Return moves
// on, more gives a growing field in which Return can start a new line.
QWidget *MarketingContextEditor::textRow(const QString &label, QString *field, int minLines, int maxLines,
                                         const QString &help)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->setSpacing(14);
    // A tall field keeps its label level with its first line; a single line is centred on it.
    const Qt::Alignment alignment = maxLines > 1 ? Qt::AlignTop : Qt::AlignVCenter;
    layout->addWidget(labelBlock(label, help), 0, alignment);
    if (maxLines > 1) {
        auto *edit = new GrowingTextEdit(minLines, maxLines);
        edit->setObjectName(label);
        // Filled before it is connected. The constructor makes these rows before m_save, so an
        // edited() called from here would use a null button.
        edit->setPlainText(*field);
        connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, field] {
            *field = edit->toPlainText();
            edited();
        });
        layout->addWidget(edit, 1, alignment);
    } else {
        QLineEdit *edit = plainLine();
        edit->setObjectName(label);
        // As above, the text goes in before the connection, while m_save may still be null.
        edit->setText(*field);
        // Any change, the program's own (a save offered back) included: the
        // context is what the field shows.
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString &text) {
            *field = text;
            edited();
        });
        layout->addWidget(edit, 1, alignment);
    }
    return row;
}

QWidget *MarketingContextEditor::noteRow()
{
    const QString label = u"Additional note"_s;
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->setSpacing(14);
    layout->addWidget(labelBlock(label,
                                 u"Extra instructions OpenAI should consider in every generated package. For example: "
                                 u"\u201CInclude a disclaimer that download and revenue figures are estimates.\u201D"_s),
                      0, Qt::AlignTop);
    auto *edit = new GrowingTextEdit(3, 6);
    edit->setObjectName(label);
    // An absent note and an empty one look the same here. Since nothing is connected yet, merely
    // opening the sheet leaves an absent note absent.
    edit->setPlainText(m_context.additionalNote.value_or(QString()));
    // Any edit, clearing included, makes the note present.
    connect(edit, &QPlainTextEdit::textChanged, this, [this, edit] {
        m_context.additionalNote = edit->toPlainText();
        edited();
    });
    layout->addWidget(edit, 1, Qt::AlignTop);
    return row;
}

// Makes a row with a drop-down list for an enum field. The choices should include the field's
// current value: the first item added becomes current by itself, so a value not listed would show
// as that one while the field kept its own.
template <class E>
QWidget *MarketingContextEditor::pickerRow(const QString &label, E *field, const QList<std::pair<E, QString>> &choices,
                                           const QString &help)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(14);
    layout->addWidget(labelBlock(label, help));
    layout->addStretch(1);
    auto *picker = new QComboBox;
    picker->setObjectName(label);
    picker->setMaximumWidth(220);
    for (const auto &[value, title] : choices) {
        // The value travels as item data and is cast back when chosen, so the choices can stand in
        // any order, whatever the enum's own.
        picker->addItem(title, int(value));
        if (value == *field) {
            picker->setCurrentIndex(picker->count() - 1);
        }
    }
    // Connected after the items are in, because adding the first one already changes the index and
    // would reach edited() before m_save exists.
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, field](int index) {
        // An index of -1 means that nothing is chosen, so there is no value to read.
        if (index < 0) {
            return;
        }
        *field = E(picker->itemData(index).toInt());
        edited();
    });
    layout->addWidget(picker);
    return row;
}

void MarketingContextEditor::rebuildFeatures()
{
    // Rows may be rebuilt from one of their own buttons: let them go later.
    while (QLayoutItem *item = m_featureRows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden at once, because deletion waits for the event loop. Taking the row out of the
            // sheet also keeps editor() from finding an old "Feature 1" beside the new one, and
            // removes its widgets from the focus chain that is read below.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const qsizetype count = m_context.features.size();
    // Removing must leave at least three: with four features one can go, and then the buttons of
    // the three left are disabled.
    const bool canRemove = count >= 4;
    // Rows made now would come last in the Tab order (after the footer's
    // buttons): they go back between the fields above and "Add Feature".
    // (Qt orders only widgets that take the focus.)
    QWidget *before = m_addFeature->previousInFocusChain();
    // Walks back to the nearest widget that takes the focus; arriving at m_addFeature again ends
    // the walk if there is no other.
    while (before != m_addFeature && before->focusPolicy() == Qt::NoFocus) {
        before = before->previousInFocusChain();
    }
    for (qsizetype i = 0; i < count; ++i) {
        const QString label = u"Feature "_s + QString::number(i + 1);
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 9, 0, 9);
        layout->setSpacing(10);
        QLabel *title = pagesheet::label(label, 12, QFont::Medium);
        title->setFixedWidth(labelWidth);
        layout->addWidget(title);
        QLineEdit *edit = plainLine();
        edit->setObjectName(label);
        // Set before the connection, so a rebuild does not report edits; the code that adds or
        // removes a feature calls edited() itself.
        edit->setText(m_context.features[i]);
        // The row keeps its index, not a reference to the string, as the list can move its strings
        // when it changes length. The index stays right because adding and removing rebuild all
        // rows.
        connect(edit, &QLineEdit::textChanged, this, [this, i](const QString &text) {
            if (i < m_context.features.size()) {
                m_context.features[i] = text;
                edited();
            }
        });
        layout->addWidget(edit, 1);
        auto *remove = new QToolButton;
        remove->setObjectName(u"removeFeature"_s);
        remove->setAutoRaise(true);
        remove->setIcon(symbolIcon(u"minus.circle"_s, Theme::color(NamedColor::secondary, canRemove ? 1.0 : 0.35)));
        remove->setEnabled(canRemove);
        remove->setToolTip(canRemove ? u"Remove this feature"_s : u"At least three features are required."_s);
        remove->setAccessibleName(u"Remove Feature "_s + QString::number(i + 1));
        connect(remove, &QToolButton::clicked, this, [this, i] {
            // Checks the limit again at the click, and that the index still lies within the list.
            if (m_context.features.size() < 4 || i >= m_context.features.size()) {
                return;
            }
            // The features after it move up: with the second of five removed, the old third
            // becomes "Feature 2". Names and captured indexes would be wrong without the rebuild
            // that follows.
            m_context.features.removeAt(i);
            rebuildFeatures();
            edited();
        });
        layout->addWidget(remove);
        m_featureRows->addWidget(row);
        if (i + 1 < count) {
            m_featureRows->addWidget(rowDivider());
        }
        // Links each row to the one before it, so Tab runs from the field above through Feature 1,
        // its remove button, Feature 2 and so on.
        QWidget::setTabOrder(before, edit);
        QWidget::setTabOrder(edit, remove);
        before = remove;
    }
    // Closes the chain; with no features, it joins the field above directly to the button.
    QWidget::setTabOrder(before, m_addFeature);
    // With five features one more fits; at six the button is disabled and its tooltip says why.
    const bool canAdd = count < 6;
    m_addFeature->setEnabled(canAdd);
    m_addFeature->setToolTip(canAdd ? u"Add another verified product feature."_s : u"You can add up to six features."_s);
}

void MarketingContextEditor::edited()
{
    // Uses the same test as save(), so the button can be clicked only when the context would pass
    // there. Code that changes m_context without going through a connected field has to call this
    // itself.
    m_save->setEnabled(m_context.isComplete());
}

} // namespace obrel
