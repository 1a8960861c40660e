#pragma once

#include "AppModel/AppModel.h"
#include "Generation/AppMarketingContext.h"

#include <QDialog>
#include <QPointer>
#include <QToolButton>

#include <functional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace obrel {

class SheetSave;
class WriteWaitNotice;

// The small information button beside a setup row's label: its help text as
// a tooltip, and in a popover on click.
class ContextFieldInfoIcon : public QToolButton {
    Q_OBJECT
public:
    ContextFieldInfoIcon(QString title, QString message, QWidget *parent = nullptr);

    bool isShowingHelp() const { return m_popover != nullptr; }
    const QString &message() const { return m_message; }

private:
    void toggleHelp();

    QString m_title;
    QString m_message;
    QPointer<QWidget> m_popover;
};

// "App Page Setup": the confirmed product facts generation works from. Edits a
// private copy; only "Save Context" hands it back. A handler whose write may
// wait keeps the sheet open, read-only, until it is stored (closeWhenWritten);
// a failed write leaves the edits and says why; Cancel takes back a write
// still waiting.
class MarketingContextEditor : public QDialog {
    Q_OBJECT
public:
    explicit MarketingContextEditor(AppMarketingContext context, QWidget *parent = nullptr);

    const AppMarketingContext &context() const { return m_context; }
    // The context as the sheet opened with it.
    const AppMarketingContext &shown() const { return m_shown; }
    WriteWaitNotice *writeWaitNotice() const { return m_waitNotice; }
    SheetSave *sheetSave() const { return m_saving; }
    // See FolderEditorView::closeWhenWritten.
    std::function<void(const SaveResult &)> closeWhenWritten();
    void setWrite(TaskRef write);
    void reject() override;
    QPushButton *saveButton() const { return m_save; }
    QPushButton *addFeatureButton() const { return m_addFeature; }
    // The text editor of a row by its label ("App name", "Feature 2", …).
    QWidget *editor(const QString &label) const;

Q_SIGNALS:
    // The edited context, exactly as edited; sent before the sheet closes.
    void saved(const AppMarketingContext &context);

private:
    QWidget *textRow(const QString &label, QString *field, int minLines, int maxLines, const QString &help);
    QWidget *noteRow();
    template <class E>
    QWidget *pickerRow(const QString &label, E *field, const QList<std::pair<E, QString>> &choices, const QString &help);
    QWidget *labelBlock(const QString &label, const QString &help);
    void rebuildFeatures();
    void edited();

    void save();

    AppMarketingContext m_context;
    AppMarketingContext m_shown;
    QWidget *m_body = nullptr;
    WriteWaitNotice *m_waitNotice = nullptr;
    SheetSave *m_saving = nullptr;
    bool m_closesWhenWritten = false;
    QVBoxLayout *m_featureRows = nullptr;
    QPushButton *m_addFeature = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace obrel
