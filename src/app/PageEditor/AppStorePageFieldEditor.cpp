// The editor pane: its sections, the metadata fields and saving the working copy.

#include "AppStorePageView.h"

#include "LocalePicker.h"
#include "MarketingContextEditor.h"
#include "MetadataPublishReview.h"
#include "NoticeBanner.h"
#include "PageSheetParts.h"

#include "Widgets/FocusRing.h"
#include "Widgets/PlainTextField.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace obrel {

using namespace Qt::StringLiterals;

// Stacks the translation progress and the scrolling editor in one place. The progress page is
// added first and so is the current one until refreshEditor() chooses between them.
QWidget *AppStorePageView::buildEditorArea()
{
    m_editorArea = new QStackedWidget;
    m_editorArea->setMinimumWidth(700);
    m_translationProgress = buildTranslationProgress();
    m_editorScroll = new QScrollArea;
    m_editorScroll->setFrameShape(QFrame::NoFrame);
    m_editorScroll->setWidgetResizable(true);
    // The bar is always shown, so the width left for the fields does not jump when the content
    // grows past the visible height.
    m_editorScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_editorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: it scrolls to the field the focus reaches.
    m_editorScroll->setFocusPolicy(Qt::NoFocus);
    auto *centre = new QWidget;
    auto *row = new QHBoxLayout(centre);
    row->setContentsMargins(0, 0, 0, 0);
    // The pane alone has a stretch factor, so it takes the width up to its maximum of 960. Beyond
    // that the two empty stretches share the rest and keep it centred: at 1160, 100 on each side.
    row->addStretch(0);
    row->addWidget(buildEditorPane(), 1);
    row->addStretch(0);
    m_editorScroll->setWidget(centre);
    m_editorArea->addWidget(m_translationProgress);
    m_editorArea->addWidget(m_editorScroll);
    return m_editorArea;
}

QWidget *AppStorePageView::buildEditorPane()
{
    auto *pane = new QWidget;
    pane->setMaximumWidth(960);
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    addGenerationBanners(column);
    addPublishBlockerBanners(column);

    // groupBox() hands back the layout inside the box through this pointer, and the rows are added
    // to that layout, not to the box.
    QVBoxLayout *indexed = nullptr;
    column->addWidget(pagesheet::groupBox(u"Indexed metadata"_s, &indexed, 14));
    QVBoxLayout *conversion = nullptr;
    column->addWidget(pagesheet::groupBox(u"Conversion metadata"_s, &conversion, 14));
    // Rows follow the order of metadataFields() within each group. A field not named in this test
    // lands under conversion metadata.
    for (const MetadataFieldInfo &info : metadataFields()) {
        const bool isIndexed = info.field == MetadataField::title || info.field == MetadataField::subtitle
            || info.field == MetadataField::keywords;
        (isIndexed ? indexed : conversion)->addWidget(fieldRow(info));
    }

    m_auditGroup = pagesheet::groupBox(u"Metadata audit"_s, &m_auditRows, 8);
    column->addWidget(m_auditGroup);
    m_packagesGroup = pagesheet::groupBox(u"Generated packages"_s, &m_packageCards, 10);
    column->addWidget(m_packagesGroup);

    auto *actions = new QHBoxLayout;
    m_saveDraftButton = new QPushButton(u"Save Draft"_s);
    // In a dialog, Enter in a line field can press an auto-default button; switched off, Enter
    // does not save the draft.
    m_saveDraftButton->setAutoDefault(false);
    connect(m_saveDraftButton, &QPushButton::clicked, this, [this] { saveDraftAction(true); });
    actions->addWidget(m_saveDraftButton);
    actions->addStretch(1);
    auto *generate = new PageBusyButton(u"sparkles"_s, u"Generate 3 Packages"_s);
    m_generateButton = generate;
    connect(m_generateButton, &QPushButton::clicked, this, &AppStorePageView::generatePackages);
    actions->addWidget(m_generateButton);
    // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
    m_reviewButton = pagesheet::prominentButton(u"Review && Publish"_s);
    m_reviewButton->setDefault(false);
    connect(m_reviewButton, &QPushButton::clicked, this, &AppStorePageView::reviewAndPublish);
    actions->addWidget(m_reviewButton);
    column->addLayout(actions);
    column->addStretch(1);
    return pane;
}

// Builds a header with a counter, and below it the editor. An editorHeight of 0 means a
// single-line field, any other value a multi-line field of that fixed height. The editor is
// registered in just one of the two maps, so a lookup in the other gives null, which editField()
// and showWorking() test for.
QWidget *AppStorePageView::fieldRow(const MetadataFieldInfo &info)
{
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto *header = new QHBoxLayout;
    header->addWidget(pagesheet::label(info.label, 10.5, QFont::DemiBold));
    header->addStretch(1);
    QLabel *counter = pagesheet::label(QString(), 10.5, QFont::Normal, true);
    counter->setObjectName(u"counter:"_s + info.label);
    m_counters.insert(info.field, counter);
    header->addWidget(counter);
    column->addLayout(header);
    const MetadataField field = info.field;
    if (info.editorHeight == 0) {
        auto *edit = new QLineEdit;
        edit->setObjectName(u"field:"_s + info.label);
        edit->setPlaceholderText(info.label);
        // textEdited comes only from the user's typing, not from setText(), so text set by the
        // program does not come back through here.
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &text) { editField(field, text); });
        m_lineEditors.insert(field, edit);
        column->addWidget(edit);
    } else {
        auto *panel = new pagesheet::FilledPanel(NamedColor::quaternaryFill, 0.35, 6);
        auto *panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(5, 5, 5, 5);
        auto *edit = new PlainTextField;
        edit->setObjectName(u"field:"_s + info.label);
        edit->setFont(Theme::font(12));
        edit->setFrameShape(QFrame::NoFrame);
        edit->setBackgroundVisible(false);
        edit->viewport()->setAutoFillBackground(false);
        // A transparent base lets the panel's fill show through the text area.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        edit->setPalette(palette);
        edit->setFixedHeight(info.editorHeight);
        // textChanged, unlike textEdited, also fires for text set by the program. The comparison
        // lets through only text that the working copy does not hold yet.
        connect(edit, &QPlainTextEdit::textChanged, this, [this, field, edit] {
            if (edit->toPlainText() != fieldValue(m_working, field)) {
                editField(field, edit->toPlainText());
            }
        });
        m_textEditors.insert(field, edit);
        panelLayout->addWidget(edit);
        // The panel is the field's edge: focused, it is ringed as a line field is.
        addFocusRing(edit, 6, false, FocusRingShown::anyFocus, 5);
        column->addWidget(panel);
    }
    return row;
}

// Takes one changed value into the working copy, whether typed or from a package, then brings the
// field and all that depends on it up to date. While the user types, the widget already holds the
// text and is left alone; setting it again would move the cursor.
void AppStorePageView::editField(MetadataField field, const QString &text)
{
    fieldValue(m_working, field) = text;
    if (QLineEdit *edit = m_lineEditors.value(field); edit && edit->text() != text) {
        const QSignalBlocker blocker(edit);
        edit->setText(text);
    }
    if (QPlainTextEdit *edit = m_textEditors.value(field); edit && edit->toPlainText() != text) {
        // Signals are blocked so that replacing the text is not taken for typing.
        const QSignalBlocker blocker(edit);
        edit->setPlainText(text);
    }
    workingChanged();
}

// Without a selected draft, the fields and the working copy stay as they are.
void AppStorePageView::loadWorkingFromSelectedDraft()
{
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    if (!draft) {
        return;
    }
    showWorking(draft->draft);
}

// Replaces the working copy as a whole and then the texts that differ. It does not go through
// editField(), so counters, banners and audit are refreshed once at the end and not once per
// field.
void AppStorePageView::showWorking(const AppStoreMetadata &metadata)
{
    m_working = metadata;
    for (const MetadataFieldInfo &info : metadataFields()) {
        const QString &value = fieldValue(m_working, info.field);
        if (QLineEdit *edit = m_lineEditors.value(info.field); edit && edit->text() != value) {
            const QSignalBlocker blocker(edit);
            edit->setText(value);
        }
        if (QPlainTextEdit *edit = m_textEditors.value(info.field); edit && edit->toPlainText() != value) {
            const QSignalBlocker blocker(edit);
            edit->setPlainText(value);
        }
    }
    workingChanged();
}

// Must follow each change of the working copy. It needs the rows built already: a field without a
// counter would give a null pointer here.
void AppStorePageView::workingChanged()
{
    for (const MetadataFieldInfo &info : metadataFields()) {
        m_counters.value(info.field)->setText(fieldCounterText(info.field, fieldValue(m_working, info.field)));
    }
    refreshBanners();
    refreshAudit();
}

// Brings the pane in line with the model and the selected locale. It does not write the field
// texts; showWorking() does that.
void AppStorePageView::refreshEditor()
{
    const bool translatingSelected = m_translatingLocales.contains(m_selectedLocale);
    // The progress page replaces the editor only while the selected locale itself is being
    // translated; other locales stay editable meanwhile. The cast gives both branches one type.
    m_editorArea->setCurrentWidget(translatingSelected ? m_translationProgress : static_cast<QWidget *>(m_editorScroll));
    // The test is on the prefix, so ar-SA is laid out from right to left as well as plain ar.
    m_editorScroll->setLayoutDirection(m_selectedLocale.startsWith(u"ar"_s) ? Qt::RightToLeft : Qt::LeftToRight);
    refreshTranslationProgress();
    refreshBanners();
    refreshAudit();
    refreshPackages();

    const auto &generating = m_model->generatingLocale();
    const auto &context = m_model->marketingContext();
    auto *generate = static_cast<PageBusyButton *>(m_generateButton);
    // While the saved key is still being read, the button waits for it.
    const bool readingKey = m_model->isLoadingOpenAIConnection();
    // Busy and allowed are separate: while another locale is generating, the button is blocked
    // here but does not show as busy. Waiting for the key counts as busy only with a complete
    // marketing context, since without one generation could not start anyway.
    generate->setBusy(generating == m_selectedLocale || (readingKey && context && context->isComplete()));
    generate->setAllowed(!generating && context && context->isComplete() && m_model->openAIConnection());
}

void AppStorePageView::refreshBanners()
{
    // A refresh can come before the banners are built; it then does nothing.
    if (!m_failedBanner) {
        return;
    }
    refreshGenerationBanners();
    refreshPublishBlocker();
}

// Gives a copy of the selected draft with the working metadata and the current time, or nothing if
// no draft is selected. The selected draft itself is not changed here.
std::optional<AppStorePageDraft> AppStorePageView::workingDraft() const
{
    std::optional<AppStorePageDraft> draft = selectedDraft();
    if (draft) {
        draft->draft = m_working;
        draft->updatedAt = m_model->clock().now();
    }
    return draft;
}

// Hands the working copy to the model and does nothing without a selected draft. The message
// appears only after the model reports success, and only if confirmSave asks for it.
void AppStorePageView::saveDraftAction(bool confirmSave)
{
    const std::optional<AppStorePageDraft> working = workingDraft();
    if (!working) {
        return;
    }
    const AppStorePageDraft &copy = *working;
    m_model->saveDraft(copy, Completion<bool>(this, [this, confirmSave](bool saved) {
                           if (saved && confirmSave) {
                               showFeedback(u"Draft saved locally"_s);
                           }
                       }));
}

// Takes over a whole package and saves it at once. The save comes last because it reads the
// working copy that the loop has just brought into the fields.
void AppStorePageView::applyPackage(const AppStoreMetadataPackage &package)
{
    m_working = package.metadata;
    for (const MetadataFieldInfo &info : metadataFields()) {
        editField(info.field, fieldValue(package.metadata, info.field));
    }
    saveDraftAction(true);
}

// Takes over a single field and, unlike applyPackage(), does not save: the change stays in the
// working copy until the draft is saved.
void AppStorePageView::applyPackageField(const AppStoreMetadataPackage &package, MetadataField field)
{
    editField(field, fieldValue(package.metadata, field));
}

} // namespace obrel
