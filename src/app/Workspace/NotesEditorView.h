#pragma once

#include "Model/TrackedKeyword.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace obrel {

class AppModel;
class BusyButton;
class SheetSave;
class WriteWaitNotice;

// The sheet that edits one keyword's notes. "Save" stores the text exactly as
// typed and closes once it is stored; until then Save shows the write under
// way and the text is read-only. A failed save leaves the text and says why;
// Cancel (Escape) while the save waits takes it back, nothing stored.
class NotesEditorView : public QDialog {
    Q_OBJECT
public:
    NotesEditorView(AppModel *model, const TrackedKeyword &keyword, QWidget *parent = nullptr);

    const TrackedKeyword &keyword() const { return m_keyword; }
    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *saveButton() const;
    QPushButton *cancelButton() const { return m_cancel; }
    WriteWaitNotice *writeWaitNotice() const { return m_waitNotice; }
    SheetSave *sheetSave() const { return m_saving; }

    void save();
    void reject() override;

private:
    AppModel *m_model;
    TrackedKeyword m_keyword;
    QPlainTextEdit *m_editor;
    BusyButton *m_save;
    WriteWaitNotice *m_waitNotice;
    SheetSave *m_saving = nullptr;
    QPushButton *m_cancel;
};

} // namespace obrel
