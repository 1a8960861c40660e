#pragma once

#include "Catalogue/AppStoreKeywordCategory.h"
#include "Catalogue/KeywordOpportunity.h"
#include "Platform/TaskHandle.h"

#include <QAbstractButton>
#include <QDialog>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace obrel {

class AppModel;
class BusyButton;
class SheetSave;
class WriteWaitNotice;

// One suggested keyword: its scores and a plus; a click appends it.
class SuggestionRow : public QAbstractButton {
    Q_OBJECT
public:
    SuggestionRow(const KeywordOpportunity &opportunity, QWidget *parent = nullptr);

    const KeywordOpportunity &opportunity() const { return m_opportunity; }
    QSize sizeHint() const override { return {564, 34}; }
    // The two score cells, in row coordinates.
    QRect popularityRect() const;
    QRect difficultyRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    KeywordOpportunity m_opportunity;
    QTimer m_spin;
    qreal m_rotation = 0;
};

// The sheet that adds comma-separated keywords to the selected app, with live
// suggestions from the top-free chart of a chosen category. Closes itself only
// on "Cancel" or an "Add" that added something.
class AddKeywordsView : public QDialog {
    Q_OBJECT
public:
    // What one discovery run is for: the selected app and the chosen category.
    struct DiscoveryTaskID {
        std::optional<QUuid> appID;
        std::optional<qint64> categoryID;
        bool operator==(const DiscoveryTaskID &) const = default;
    };

    explicit AddKeywordsView(AppModel *model, QWidget *parent = nullptr);
    ~AddKeywordsView() override;

    QString text() const;
    void setText(const QString &text);
    const AppStoreKeywordCategory &category() const { return m_category; }
    void setCategory(const AppStoreKeywordCategory &category);
    DiscoveryTaskID discoveryTaskID() const;
    // How many keywords the text holds, as the counter shows it.
    int keywordCount() const;

    QLineEdit *field() const { return m_field; }
    QLabel *titleLabel() const { return m_title; }
    QToolButton *categoryButton() const { return m_categoryButton; }
    QLabel *counterLabel() const { return m_counter; }
    QPushButton *addButton() const;
    QPushButton *cancelButton() const { return m_cancel; }
    WriteWaitNotice *writeWaitNotice() const { return m_waitNotice; }
    SheetSave *sheetSave() const { return m_saving; }
    QList<SuggestionRow *> suggestionRows() const;
    // The text of the status view under the rows, empty when none is shown.
    QString statusText() const;

    void appendSuggestion(const QString &keyword);
    void add();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateCounter();
    void updateTitle();
    void rebuildSuggestions();
    void restartDiscoveryIfNeeded();
    void cancelDiscovery();

    AppModel *m_model;
    AppStoreKeywordCategory m_category;
    QLineEdit *m_field;
    QLabel *m_title;
    QToolButton *m_categoryButton;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    QWidget *m_status = nullptr;
    QLabel *m_counter;
    BusyButton *m_add;
    WriteWaitNotice *m_waitNotice;
    SheetSave *m_saving = nullptr;
    QPushButton *m_cancel;
    std::shared_ptr<TaskHandle> m_discovery;
    std::optional<DiscoveryTaskID> m_runningID;
};

size_t qHash(const AddKeywordsView::DiscoveryTaskID &id, size_t seed = 0);

} // namespace obrel
