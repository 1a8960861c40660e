#pragma once

#include "AppModel/AppModel.h"
#include "Model/AppFolder.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace obrel {

class BusyButton;
class SheetSave;
class WriteWaitNotice;

// What the folder editor edits: a new folder, or an existing one by value.
struct FolderEditorContext {
    std::optional<AppFolder> folder;  // none: create

    static FolderEditorContext create() { return {}; }
    static FolderEditorContext edit(const AppFolder &folder) { return {folder}; }
    bool isCreate() const { return !folder.has_value(); }
    // "create", or the folder's id in upper-case standard form.
    QString id() const;
};

// The sheet in which the user names a folder and picks its colour. Save hands
// the trimmed name and the colour to `saved` and closes, once the write the
// handler started is stored when it asked for that (closeWhenWritten); while
// it waits the name and colour are read-only, and a failed write leaves them
// and says why. Cancel and Escape close, taking back a write still waiting.
class FolderEditorView : public QDialog {
    Q_OBJECT
public:
    static constexpr int maximumNameLength = 80;

    FolderEditorView(const FolderEditorContext &context, QWidget *parent = nullptr);

    const FolderEditorContext &context() const { return m_context; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const;
    QPushButton *cancelButton() const { return m_cancel; }
    WriteWaitNotice *writeWaitNotice() const { return m_waitNotice; }
    SheetSave *sheetSave() const { return m_saving; }
    FolderColor color() const { return m_color; }
    void setColor(FolderColor color);
    // Save is possible for 1 to 80 user-perceived characters after trimming.
    static bool isAcceptableName(const QString &name);
    // For a `saved` handler whose write may wait: the sheet stays open, Save
    // showing the write under way, until the returned function runs: it
    // closes when stored, else stays with why. `write` is the work that
    // carries it, cancelled by Cancel.
    std::function<void(const SaveResult &)> closeWhenWritten();
    void setWrite(TaskRef write);
    void reject() override;

signals:
    void saved(const QString &name, FolderColor color);

private:
    void save();
    void updateSaveButton();

    FolderEditorContext m_context;
    QLineEdit *m_name = nullptr;
    BusyButton *m_save = nullptr;
    WriteWaitNotice *m_waitNotice = nullptr;
    SheetSave *m_saving = nullptr;
    bool m_closesWhenWritten = false;
    QPushButton *m_cancel = nullptr;
    FolderColor m_color = FolderColor::blue;
    QList<QPushButton *> m_swatches;
};

} // namespace obrel
