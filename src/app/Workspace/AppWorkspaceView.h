#pragma once

#include "KeywordFilters.h"
#include "WorkspaceIdentity.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace obrel {

class AddKeywordsView;
class KeywordDetailView;
class KeywordFilterPopover;
class KeywordsView;
class LoadingCapsule;
class NotesEditorView;
class PopoverFrame;

// The pane of the selected app: the content of the current mode, the keyword
// sheets and the "Delete App?" confirmation, and the mode's toolbar items
// (`toolbarItems`, which the main window places in its toolbar). Holds only
// presentation state: search, filters, sort and which sheet is open.
class AppWorkspaceView : public QWidget {
    Q_OBJECT
public:
    explicit AppWorkspaceView(AppModel *model, QWidget *parent = nullptr);
    ~AppWorkspaceView() override;

    // The toolbar items of the current mode; empty when the mode has none.
    // Until a window takes them into its toolbar they sit above the content.
    QWidget *toolbarItems() const { return m_toolbar; }
    QWidget *takeToolbarItems();

    // Presentation state.
    const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    const KeywordFilters &filters() const { return m_filters; }
    void setFilters(const KeywordFilters &filters);
    KeywordSortOption sortOption() const { return m_sort; }
    void setSortOption(KeywordSortOption option);
    bool isSearchExpanded() const { return m_searchExpanded; }
    std::optional<WorkspaceIdentity> identity() const { return m_identity; }
    QString storefrontMenuTitle() const;

    // Actions of the toolbar.
    void toggleStorefront(const QString &code);
    void showAddKeywords();
    void toggleSearch();
    void toggleFilters();
    void refreshAll();
    void confirmDeleteApp();
    void showKeywordDetail(const TrackedKeyword &keyword);
    void editNotes(const TrackedKeyword &keyword);

    // What is on screen.
    QWidget *content() const { return m_content; }
    KeywordsView *keywordsView() const;
    AddKeywordsView *addKeywordsSheet() const;
    KeywordDetailView *detailSheet() const;
    NotesEditorView *notesSheet() const;
    KeywordFilterPopover *filterPopover() const;
    // The "Loading <mode>…" capsule's text while shown, else empty.
    QString loadingCapsuleText() const;

    // Toolbar controls, for the window and for tests.
    QToolButton *storefrontButton() const { return m_storefrontButton; }
    QPushButton *addKeywordsButton() const { return m_addButton; }
    QToolButton *filtersButton() const { return m_filtersButton; }
    QWidget *filtersBadge() const { return m_filtersBadge; }
    QComboBox *sortPicker() const { return m_sortPicker; }
    QToolButton *moreButton() const { return m_moreButton; }
    QLineEdit *searchField() const { return m_searchField; }
    QToolButton *searchToggle() const { return m_searchToggle; }
    QLineEdit *ratingsSearchField() const { return m_ratingsSearch; }
    QWidget *keywordControls() const { return m_keywordControls; }
    QWidget *ratingsControls() const { return m_ratingsControls; }
    // The count shown on the filters badge, 0 when it is absent.
    int filtersBadgeCount() const;

signals:
    // The page editor asked for the settings window, which the shell owns.
    void openSettingsRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildToolbar();
    void applyTheme();
    void rebuildStorefrontMenu();
    void updateContent();
    void updateToolbar();
    // Gives the focus to the first control of the pane's content.
    void focusContent();
    void updateLoadingCapsule();
    void resetForSelectedApp();
    void resetForMode();
    void applyQuery();
    void closeSheets();

    AppModel *m_model;
    QString m_search;
    KeywordFilters m_filters;
    KeywordSortOption m_sort = KeywordSortOption::lastChange;
    bool m_searchExpanded = false;

    std::optional<WorkspaceIdentity> m_identity;
    std::optional<QUuid> m_lastAppID;
    AppModel::Mode m_lastMode;
    QWidget *m_content = nullptr;
    LoadingCapsule *m_capsule = nullptr;

    QPointer<AddKeywordsView> m_addKeywords;
    QPointer<KeywordDetailView> m_detail;
    QPointer<NotesEditorView> m_notes;
    QPointer<PopoverFrame> m_popoverFrame;
    QPointer<KeywordFilterPopover> m_filterPopover;
    QPointer<QMessageBox> m_deleteConfirmation;

    QPointer<QWidget> m_toolbar;  // the window's toolbar may go first
    QWidget *m_toolbarStrip = nullptr;
    bool m_toolbarTaken = false;
    QWidget *m_keywordControls = nullptr;
    QWidget *m_controlsGroup = nullptr;
    QWidget *m_ratingsControls = nullptr;
    QToolButton *m_storefrontButton = nullptr;
    QPushButton *m_addButton = nullptr;
    QToolButton *m_filtersButton = nullptr;
    QWidget *m_filtersBadge = nullptr;
    QComboBox *m_sortPicker = nullptr;
    QToolButton *m_moreButton = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_searchToggle = nullptr;
    QLineEdit *m_ratingsSearch = nullptr;
};

} // namespace obrel
