/*
 * Edits the notes of one keyword in a sheet and writes them through the app model. The sheet keeps
 * its own copy of the keyword, so changes to the table's rows do not reach it. A save passes
 * through the shared save helper, which is asked to begin, is handed the write, and is told of the
 * end or the failure when the result arrives. Only a stored result closes the sheet from here.
 */
#include "NotesEditorView.h"

#include "AppModel/AppModel.h"
#include "Widgets/BusyButton.h"
#include "Widgets/FocusRing.h"
#include "Widgets/PlainTextField.h"
#include "Widgets/SheetButtons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/SheetSave.h"
#include "Widgets/WriteWaitNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrel {

NotesEditorView::NotesEditorView(AppModel *model, const TrackedKeyword &keyword, QWidget *parent)
    : QDialog(parent), m_model(model), m_keyword(keyword)
{
    setObjectName(QStringLiteral("notesEditor"));
    setWindowTitle(QStringLiteral("Notes"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    // A long keyword ends in "…" at the sheet's edge, inside its quotes.
    auto *title = new ThemedLabel(QString(), Theme::font(16, QFont::DemiBold), NamedColor::primary, this);
    title->setObjectName(QStringLiteral("notesTitle"));
    title->setTitleAboutName(QStringLiteral("Notes for "), keyword.text);
    column->addWidget(title);

    m_editor = new PlainTextField(this);
    m_editor->setPlainText(keyword.notes);
    m_editor->setFixedHeight(140);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; padding: 6px; }")
                                .arg(Theme::color(NamedColor::separator).name(QColor::HexArgb)));
    addFocusRing(m_editor, 6, false, FocusRingShown::anyFocus);
    column->addWidget(m_editor);

    m_waitNotice = new WriteWaitNotice(this);

    m_saving = new SheetSave(m_waitNotice);
    m_saving->setModel(model);
    column->addWidget(m_waitNotice);

    const SheetButtons buttons = addSheetButtons(this, column, QStringLiteral("Save"));
    m_cancel = buttons.cancel;
    m_save = buttons.confirm;

    connect(m_save, &QPushButton::clicked, this, &NotesEditorView::save);
    // A save of these notes that waits or failed shows here.
    SheetSave::Draft draft{QStringLiteral("notes:") + keyword.id.toString(QUuid::WithoutBraces), m_save, {m_editor}};
    // The name is fixed when the sheet is built. It starts in lower case because it may stand
    // inside a sentence; the loading capsule raises the first letter where it opens one.
    draft.name = [name = QStringLiteral("the notes of ") + AppModel::quotedName(keyword.text)] { return name; };
    m_saving->setDraft(std::move(draft));
    m_editor->setFocus();
}

// Defined here and not in the header, where BusyButton is only declared: turning it into a
// QPushButton needs the full class.
QPushButton *NotesEditorView::saveButton() const
{
    return m_save;
}

void NotesEditorView::save()
{
    // One save at a time; the text shown is the text stored.
    if (!m_saving->begin(m_save, {m_editor})) {
        return;
    }
    m_saving->setWrite(m_model->updateKeywordNotes(
        m_keyword, m_editor->toPlainText(), m_saving->completion<SaveResult>([this](const SaveResult &result) {
            // The failure is read only when nothing was stored. The early return keeps the sheet
            // open with its text, so the user can try again.
            if (!result.stored()) {
                m_saving->fail(*result.failure);
                return;
            }
            m_saving->end();
            accept();
        })));
}

void NotesEditorView::reject()
{
    // Escape or the close box: a save under way is kept (Cancel takes it back).
    QDialog::reject();
}

} // namespace obrel
