#pragma once

#include "Model/TrackedKeyword.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace obrel {

class AppModel;

// The sheet that edits one keyword's notes. "Save" stores the text exactly as
// typed and closes once the model has finished, whether it succeeded or not.
class NotesEditorView : public QDialog {
    Q_OBJECT
public:
    NotesEditorView(AppModel *model, const TrackedKeyword &keyword, QWidget *parent = nullptr);

    const TrackedKeyword &keyword() const { return m_keyword; }
    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

    void save();

private:
    AppModel *m_model;
    TrackedKeyword m_keyword;
    QPlainTextEdit *m_editor;
    QPushButton *m_save;
    QPushButton *m_cancel;
};

} // namespace obrel
