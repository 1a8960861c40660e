#pragma once

#include "FolderEditorView.h"
#include "Model/AppFolder.h"
#include "Model/TrackedApp.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

class QMenu;
class QStandardItem;
class QStandardItemModel;
class QToolButton;
class QTreeView;
class QPushButton;

namespace obrel {

class AppModel;

// The left column of the main window: the library's folders, each holding its
// apps, then the apps in no folder. Clicking an app selects it; context menus
// edit, move and delete; the header creates folders; "Add App" (Ctrl+U) asks
// the window for the add-app sheet.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    enum Role { kindRole = Qt::UserRole + 1, idRole };
    enum class RowKind { folder = 1, app = 2 };

    explicit SidebarView(AppModel *model, QWidget *parent = nullptr);

    QTreeView *list() const { return m_list; }
    QStandardItemModel *rows() const { return m_rows; }
    QToolButton *newFolderButton() const { return m_newFolder; }
    QPushButton *addAppButton() const { return m_addApp; }
    FolderEditorView *folderEditor() const { return m_folderEditor; }

    // The context menus as the list shows them (tests drive them directly).
    QMenu *makeAppMenu(const TrackedApp &app, QWidget *parent);
    QMenu *makeFolderMenu(const AppFolder &folder, QWidget *parent);
    // The index of an app's or a folder's row, invalid when not listed.
    QModelIndex indexOfApp(const QUuid &appID) const;
    QModelIndex indexOfFolder(const QUuid &folderID) const;

    void openFolderEditor(const FolderEditorContext &context);
    void confirmDeleteFolder(const AppFolder &folder);
    void confirmDeleteApp(const TrackedApp &app);

signals:
    void addAppRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void showContextMenu(const QPoint &position);
    void activate(const QModelIndex &index);
    void followSelection();
    // Selects the app, asking first when the page it leaves holds typed text.
    void selectAsking(const QUuid &appID);
    // Asks before deleting the row's app or folder, as the row's menu does.
    void confirmDelete(const QModelIndex &index);

    AppModel *m_model;
    QTreeView *m_list = nullptr;
    QStandardItemModel *m_rows = nullptr;
    QToolButton *m_newFolder = nullptr;
    QPushButton *m_addApp = nullptr;
    QPointer<FolderEditorView> m_folderEditor;
    QSet<QUuid> m_expanded;
    QHash<QUuid, TrackedApp> m_appsByID;
    QHash<QUuid, AppFolder> m_foldersByID;
};

} // namespace obrel
