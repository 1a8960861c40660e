#pragma once

#include "KeywordFilters.h"

#include "Model/TrackedApp.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTableView>
#include <QTimer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QPushButton;

namespace obrel {

class AppModel;
class KeywordRowDelegate;
class KeywordTableHeader;
class KeywordTableModel;
class LoadingCapsule;

// The table proper: painted rows, placeholder bars while the model holds no
// keyword, and the clicks of the row's buttons.
class KeywordTableView : public QTableView {
    Q_OBJECT
public:
    explicit KeywordTableView(KeywordTableModel *model, QWidget *parent = nullptr);

    KeywordTableModel *keywordModel() const { return m_model; }
    KeywordTableHeader *keywordHeader() const { return m_header; }
    // Where a cell is on screen, in viewport coordinates.
    QRect cellRect(int row, int column) const { return visualRect(model()->index(row, column)); }

    // The actions a click can trigger, as the row offers them.
    void showRowMenu(int row, const QPoint &globalPos);
    // A row is one target: bringing it into view scrolls up or down only,
    // never back to its first column.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

signals:
    void detailRequested(int row);
    void notesRequested(int row);
    void refreshRequested(int row);
    void deleteRequested(int row);
    void deleteConfirmationRequested(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    // Up and down move the current row, left and right scroll sideways;
    // Return opens its detail, as a double click does; Delete asks to delete it (Backspace, pressed to correct
    // typing, deletes nothing); the menu key opens the row menu.
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void tick();

    KeywordTableModel *m_model;
    KeywordTableHeader *m_header;
    KeywordRowDelegate *m_delegate;
    QTimer m_animation;
    QElapsedTimer m_clock;
    // The keyword the current row shows, kept across the model's resets.
    QUuid m_currentKeyword;
};

// The keywords mode: the wide keyword table of the selected app with its
// loading capsule and, for a temporary app, the banner under it. Keeps no
// state of its own beyond the query it is given.
class KeywordsView : public QWidget {
    Q_OBJECT
public:
    KeywordsView(AppModel *model, const TrackedApp &app, QWidget *parent = nullptr);

    void setQuery(const QString &search, const KeywordFilters &filters, KeywordSortOption sort);

    KeywordTableView *table() const { return m_table; }
    KeywordTableModel *tableModel() const { return m_tableModel; }
    // The capsule's text while shown, empty while hidden.
    QString loadingMessage() const;
    bool isLoadingCapsuleShown() const;
    QWidget *temporaryBanner() const { return m_banner; }

    // Loads the keyword with all its competitors and asks for its detail; the
    // row's own copy stands in when the load fails or finds nothing.
    void openDetail(const TrackedKeyword &keyword);
    void openNotes(const TrackedKeyword &keyword);
    // Deletes the keyword with its notes and history once the user agrees.
    void confirmDelete(const TrackedKeyword &keyword);
    // The capsule over the table says what is loading or waits; also once a
    // sheet that said so itself has closed.
    void updateLoadingCapsule();

signals:
    void detailRequested(const TrackedKeyword &keyword);
    void notesRequested(const TrackedKeyword &keyword);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeLoadingCapsule();
    void applyBannerTheme();

    AppModel *m_model;
    TrackedApp m_app;
    KeywordTableModel *m_tableModel;
    KeywordTableView *m_table;
    LoadingCapsule *m_capsule;
    QWidget *m_banner = nullptr;
    QPushButton *m_learnMore = nullptr;
};

} // namespace obrel
