/*
 * Builds and paints a tree of folders and apps from the model, and turns clicks, keys and menu
 * choices into model calls. rebuild() refills two ID hashes and the row model; a row carries its
 * kind and ID, and the delegate looks the rest up in the hashes. A click, Return or an arrow move
 * on an app row goes through selectAsking(), where the page being left may ask first. The
 * highlight comes from the model's selected app, while the list's current index is the keyboard's
 * place, which followSelection() brings back to that app. Deletions ask before they reach the
 * model.
 */
#include "SidebarView.h"

#include "Widgets/SheetSave.h"
#include "Widgets/ButtonText.h"

#include "FolderEditorView.h"
#include "PageEditor/PageLeaving.h"
#include "AppModel/AppModel.h"
#include "Widgets/AppIconView.h"
#include "Widgets/FocusRing.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/RemoteImageLoader.h"
#include "Widgets/SheetPlacement.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace obrel {

namespace {

// The painted app row is 55 high and the inset leaves 3 above and 3 below it, so sizeHint()
// reports 55 + 2 * 3 = 61. Folder rows are 28 high.
constexpr int appRowHeight = 55;
constexpr int appRowVerticalInset = 3;

// The window's colour a shade darker (lighter in the dark scheme).
QColor sidebarBackground()
{
    return Theme::composite(Theme::color(NamedColor::windowBackground), Theme::color(NamedColor::quaternaryFill, 1.5));
}

// Paints the library rows: app rows with icon, name and platform, and the
// highlight of the selected app; folder rows in their folder's colour.
class SidebarDelegate : public QStyledItemDelegate {
public:
    // Borrows the view's two hashes by pointer. rebuild() refills them in place, so the delegate
    // reads the new apps and folders without being told; the hashes must exist for as long as rows
    // are painted.
    SidebarDelegate(AppModel *model, const QHash<QUuid, TrackedApp> *apps, const QHash<QUuid, AppFolder> *folders,
                    QObject *parent)
        : QStyledItemDelegate(parent), m_model(model), m_apps(apps), m_folders(folders)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.data(SidebarView::kindRole).toInt() == static_cast<int>(SidebarView::RowKind::app)) {
            return {option.rect.width(), appRowHeight + 2 * appRowVerticalInset};
        }
        return {option.rect.width(), 28};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The row holds just its kind and ID for the lookup. value() returns a default-built app
        // or folder when the hash lacks the ID, so a miss does not fail.
        const QUuid id = index.data(SidebarView::idRole).toUuid();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool app = index.data(SidebarView::kindRole).toInt() == static_cast<int>(SidebarView::RowKind::app);
        if (app) {
            paintApp(painter, option, m_apps->value(id));
        } else {
            paintFolder(painter, option, m_folders->value(id));
        }
        // The row the arrow keys stand on, while the list has the keyboard's focus.
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        if (view && showsKeyboardFocus(view) && view->currentIndex() == index) {
            // The ring follows the shape the row is painted in: an app row takes the same insets
            // and corner radius (10) as the highlight in paintApp(). A folder row has no
            // background of its own and gets a tighter inset of 1 and a radius of 6. Change the
            // insets here and in paintApp() together.
            const QRectF row = app ? QRectF(option.rect).adjusted(-2, appRowVerticalInset, -12, -appRowVerticalInset)
                                   : QRectF(option.rect).adjusted(-2, 1, -12, -1);
            paintFocusRing(*painter, row, app ? 10 : 6);
        }
        painter->restore();
    }

private:
    void paintApp(QPainter *painter, const QStyleOptionViewItem &option, const TrackedApp &app) const
    {
        // Insets: 3 above and below, 2 wider on the leading side, 12 on the trailing.
        const QRectF row = QRectF(option.rect).adjusted(-2, appRowVerticalInset, -12, -appRowVerticalInset);
        // The model's selected ID is optional: with nothing selected it equals no app's ID, so no
        // row is highlighted. Selection is read here at paint time, not stored in the row, which
        // is why a change of selection has to repaint the viewport.
        const bool selected = m_model->selectedAppID() == app.id;
        QPainterPath background;
        background.addRoundedRect(row, 10, 10);
        const QColor highlight = Theme::color(NamedColor::primary, selected ? 0.14 : 0.0);
        painter->fillPath(background, highlight);
        // The platform line reads on the highlight as on the bare list.
        // Under 10 px: the colour for fine text, its thin strokes read as painted.
        const QColor platformColor = Theme::fineTextColor(NamedColor::secondary, Theme::composite(sidebarBackground(), highlight));

        // Half of the icon's 38 is 19, which centres it on the row.
        const QRectF icon(row.left() + 18, row.center().y() - 19, 38, 38);
        paintAppIcon(*painter, icon, app, appIconImage(app));

        const qreal textLeft = icon.right() + 9;
        // In an option rect 260 wide from x = 0, the row runs from -2 to 248, the icon from 16 to
        // 54, and the text starts at 63 with 248 - 18 - 63 = 167 to fill. In a very narrow sidebar
        // the difference would turn negative, so it stops at 0.
        const qreal textWidth = std::max<qreal>(0, row.right() - 18 - textLeft);
        const QFont nameFont = Theme::font(12.5, QFont::DemiBold);
        const QFont platformFont = Theme::font(9.5);
        const QFontMetricsF nameMetrics(nameFont);
        const QFontMetricsF platformMetrics(platformFont);
        // The name, a gap of 4 and the platform line are centred as one block, measured from the
        // fonts themselves, so a change of font size needs no new offsets.
        const qreal blockHeight = nameMetrics.height() + 4 + platformMetrics.height();
        qreal y = row.center().y() - blockHeight / 2;
        painter->setFont(nameFont);
        painter->setPen(Theme::textColor(NamedColor::primary));
        painter->drawText(QRectF(textLeft, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(app.name, Qt::ElideRight, textWidth));
        y += nameMetrics.height() + 4;
        const int symbolSize = qRound(platformMetrics.height());
        const QPixmap symbol = symbolPixmap(platformSymbolName(app.platform), symbolSize, platformColor);
        painter->drawPixmap(QPointF(textLeft, y), symbol);
        painter->setFont(platformFont);
        painter->setPen(platformColor);
        // The symbol is as large as the platform line is high, and the text starts 4 after it.
        // With a line height of 12 that takes 16 from the text width, so 167 leaves 151.
        const qreal platformLeft = textLeft + symbolSize + 4;
        painter->drawText(QRectF(platformLeft, y, std::max<qreal>(0, textWidth - symbolSize - 4), platformMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, title(app.platform));
    }

    // Text and symbol take separate theme colours made from the same folder colour. The symbol
    // spans 16 from the row's left + 2 and the name starts at left + 24, which leaves a gap of 6
    // between them; the name is elided 12 short of the right edge.
    void paintFolder(QPainter *painter, const QStyleOptionViewItem &option, const AppFolder &folder) const
    {
        const QColor color = Theme::folderTextColor(folder.color);
        const QRectF row = option.rect;
        const QPixmap symbol = symbolPixmap(QStringLiteral("folder.fill"), 16, Theme::folderColor(folder.color));
        painter->drawPixmap(QPointF(row.left() + 2, row.center().y() - 8), symbol);
        const QFont font = Theme::font(13);
        painter->setFont(font);
        painter->setPen(color);
        const QFontMetricsF metrics(font);
        const qreal left = row.left() + 24;
        const qreal width = std::max<qreal>(0, row.right() - 12 - left);
        painter->drawText(QRectF(left, row.top(), width, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(folder.name, Qt::ElideRight, width));
    }

    AppModel *m_model;
    const QHash<QUuid, TrackedApp> *m_apps;
    const QHash<QUuid, AppFolder> *m_folders;
};

// The library list: arrow keys move the current row (an app's row selects
// that app, as a click does), Return does what a click does, Delete asks as
// the row's menu does.
class SidebarList : public QTreeView {
public:
    using QTreeView::QTreeView;

    // Plain callbacks, as the class declares no Q_OBJECT and so can have no signals of its own.
    // They are called without a check for an empty function, so the owner must set the three
    // before keys arrive, as SidebarView's constructor does. On this type, activated hides the
    // QTreeView signal of the same name.
    std::function<void(const QModelIndex &)> activated;
    std::function<void(const QModelIndex &)> moved;
    std::function<void(const QModelIndex &)> deleteRequested;

protected:
    // The action keys are accepted even when there is no current row to act on, so they reach
    // neither QTreeView's own handling nor a parent widget. Other keys go to the base class.
    void keyPressEvent(QKeyEvent *event) override
    {
        const QModelIndex current = currentIndex();
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (current.isValid() && event->modifiers() == Qt::NoModifier) {
                activated(current);
            }
            event->accept();
            return;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            if (current.isValid()) {
                deleteRequested(current);
            }
            event->accept();
            return;
        default:
            break;
        }
        QTreeView::keyPressEvent(event);
        // The base class moves the current row first, and comparing it with the index from before
        // reports real moves alone: Up on the first row stays silent. A current row set in code,
        // as followSelection() does, does not pass through here and so cannot start another
        // selection.
        if (currentIndex() != current && currentIndex().isValid()) {
            moved(currentIndex());
        }
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QTreeView::focusInEvent(event);
        // The delegate draws the focus ring by the list's focus, so gaining or losing it needs a
        // repaint even though no row has changed.
        viewport()->update();
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QTreeView::focusOutEvent(event);
        viewport()->update();
    }
};

// The large "Add App" button: rounded quaternary fill with a separator edge.
class AddAppButton : public QPushButton {
public:
    // The button's own text stays empty and two child labels show its content, so the accessible
    // name has to be set by hand.
    explicit AddAppButton(QWidget *parent) : QPushButton(parent)
    {
        setFixedHeight(46);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Add App"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(15, 0, 15, 0);
        auto *text = new ThemedLabel(QStringLiteral("Add App"), Theme::font(13, QFont::DemiBold), NamedColor::primary, this);
        // The labels cover parts of the button; letting the mouse through them keeps clicks and
        // the pressed state with the button.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_text = text;
        auto *plus = new SymbolLabel(QStringLiteral("plus"), 14, NamedColor::primary, this);
        m_plus = plus;
        plus->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(text);
        layout->addStretch();
        layout->addWidget(plus);
        addFocusRing(this, 12);
    }

protected:
    // Disabled (once saving has stopped) it reads so: its label muted.
    void changeEvent(QEvent *event) override
    {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::EnabledChange) {
            const NamedColor color = isEnabled() ? NamedColor::primary : NamedColor::secondary;
            m_text->setColor(color);
            m_plus->setColor(color);
        }
    }

    // Paints the whole button without calling the base class, so the style adds no frame of its
    // own. The inset of 0.5 puts the 1 wide outline on pixel centres, and the fill factor rises
    // from 0.45 * 2 = 0.9 to 1.2 while the button is held down.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(path, Theme::color(NamedColor::quaternaryFill, isDown() ? 1.2 : 0.45 * 2));
        painter.setPen(QPen(Theme::color(NamedColor::separator, 0.65 * 2), 1));
        painter.drawPath(path);
    }

private:
    ThemedLabel *m_text = nullptr;
    SymbolLabel *m_plus = nullptr;
};

} // namespace

// Creates the row model and list, then the delegate, then the connections, and calls rebuild()
// last, because that call uses the row model, the list and its selection model.
SidebarView::SidebarView(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("sidebar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 15);
    layout->setSpacing(0);

    // Section header: "Apps" and the New Folder button.
    auto *header = new QHBoxLayout();
    header->setContentsMargins(8 + 8, 0, 24, 10);
    header->addWidget(new ThemedLabel(QStringLiteral("Apps"), Theme::font(12, QFont::DemiBold), NamedColor::secondary, this));
    header->addStretch();
    m_newFolder = new QToolButton(this);
    m_newFolder->setIcon(symbolIcon(QStringLiteral("folder.badge.plus")));
    m_newFolder->setIconSize(QSize(14, 14));
    m_newFolder->setAutoRaise(true);
    m_newFolder->setToolTip(QStringLiteral("New Folder"));
    m_newFolder->setAccessibleName(QStringLiteral("New Folder"));
    connect(m_newFolder, &QToolButton::clicked, this, [this] { openFolderEditor(FolderEditorContext::create()); });
    header->addWidget(m_newFolder);
    layout->addLayout(header);

    m_rows = new QStandardItemModel(this);
    auto *list = new SidebarList(this);
    m_list = list;
    m_list->setModel(m_rows);
    ringsItsCurrentRow(m_list);
    m_list->setHeaderHidden(true);
    // Qt's own selection is off: the highlight is painted from the model's selected app, and the
    // current index serves the keyboard alone. Turning it on would give the list a second idea of
    // what is selected.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIndentation(14);
    m_list->setRootIsDecorated(true);
    // App rows are 61 high and folder rows 28, so the view must ask for the height of each row.
    m_list->setUniformRowHeights(false);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setAccessibleName(QStringLiteral("Apps"));
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QTreeView { background: transparent; }"));
    m_list->setItemDelegate(new SidebarDelegate(model, &m_appsByID, &m_foldersByID, m_list));
    layout->addWidget(m_list, 1);

    m_addApp = new AddAppButton(this);
    auto *bottom = new QHBoxLayout();
    bottom->setContentsMargins(15, 0, 15, 0);
    bottom->addWidget(m_addApp);
    layout->addLayout(bottom);
    connect(m_addApp, &QPushButton::clicked, this, &SidebarView::addAppRequested);

    connect(m_list, &QTreeView::clicked, this, &SidebarView::activate);
    list->activated = [this](const QModelIndex &index) { activate(index); };
    // Arrow keys landing on a folder leave the selected app as it is. Landing on the app already
    // selected does nothing either, unlike a click on it, which goes through activate() and asks
    // again.
    list->moved = [this](const QModelIndex &index) {
        if (index.data(kindRole).toInt() == static_cast<int>(RowKind::app)) {
            const QUuid id = index.data(idRole).toUuid();
            if (m_model->selectedAppID() != id) {
                selectAsking(id);
            }
        }
    };
    list->deleteRequested = [this](const QModelIndex &index) { confirmDelete(index); };
    connect(m_list, &QTreeView::customContextMenuRequested, this, &SidebarView::showContextMenu);
    // Remembers open folders by ID, since a model index does not outlive the next rebuild().
    connect(m_list, &QTreeView::expanded, this,
            [this](const QModelIndex &index) { m_expanded.insert(index.data(idRole).toUuid()); });
    connect(m_list, &QTreeView::collapsed, this,
            [this](const QModelIndex &index) { m_expanded.remove(index.data(idRole).toUuid()); });
    connect(model, &AppModel::foldersChanged, this, &SidebarView::rebuild);
    connect(model, &AppModel::appsChanged, this, &SidebarView::rebuild);
    // No row data changes with the selection, a loaded image or the theme, so the row model would
    // announce nothing; these three connections repaint the viewport instead. The empty qOverload
    // picks update() without arguments.
    connect(model, &AppModel::selectedAppIDChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(model, &AppModel::selectedAppIDChanged, this, &SidebarView::followSelection);
    connect(&RemoteImageLoader::shared(), &RemoteImageLoader::finished, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(&Theme::shared(), &Theme::changed, m_list->viewport(), qOverload<>(&QWidget::update));
    rebuild();
}

// Discards the rows and builds them again from the model: folders first with their apps as
// children, then the apps without a folder. With folder F, app A in F and app B in none, the
// result is F holding A, then B at the top level. Model indexes taken before this call are no
// longer valid after it.
void SidebarView::rebuild()
{
    m_appsByID.clear();
    m_foldersByID.clear();
    for (const TrackedApp &app : m_model->apps()) {
        m_appsByID.insert(app.id, app);
    }
    // Clearing resets the view, which loses its expanded rows and its current row; the end of this
    // method restores both.
    m_rows->clear();
    const auto appItem = [](const TrackedApp &app) {
        auto *item = new QStandardItem(app.name);
        item->setData(static_cast<int>(RowKind::app), kindRole);
        item->setData(app.id, idRole);
        item->setAccessibleText(app.name);
        item->setToolTip(app.name);
        return item;
    };
    for (const AppFolder &folder : m_model->folders()) {
        m_foldersByID.insert(folder.id, folder);
        auto *item = new QStandardItem(folder.name);
        item->setToolTip(folder.name);
        item->setData(static_cast<int>(RowKind::folder), kindRole);
        item->setData(folder.id, idRole);
        // Going through the app list once per folder keeps the model's app order inside each
        // folder.
        for (const TrackedApp &app : m_model->apps()) {
            if (app.folderID == folder.id) {
                item->appendRow(appItem(app));
            }
        }
        m_rows->appendRow(item);
    }
    for (const TrackedApp &app : m_model->apps()) {
        if (!app.folderID) {
            m_rows->appendRow(appItem(app));
        }
    }
    // Expansion belongs to the folder's identity and survives a rebuild.
    QSet<QUuid> stillListed;
    for (int row = 0; row < m_rows->rowCount(); ++row) {
        const QModelIndex index = m_rows->index(row, 0);
        if (index.data(kindRole).toInt() == static_cast<int>(RowKind::folder)) {
            const QUuid id = index.data(idRole).toUuid();
            if (m_expanded.contains(id)) {
                stillListed.insert(id);
                // This emits expanded, which inserts the ID into m_expanded while the loop is
                // still reading that set. The ID is already there, so nothing changes.
                m_list->expand(index);
            }
        }
    }
    // IDs of deleted folders drop out here. If F and G were open and G is gone, the set goes from
    // F, G to F.
    m_expanded = stillListed;
    // The reset cleared the current row, so the keyboard's place is found again from the selected
    // app's ID.
    followSelection();
}

void SidebarView::followSelection()
{
    // The keyboard carries on from the app selected, however it was chosen.
    const auto selected = m_model->selectedAppID();
    const QModelIndex index = selected ? indexOfApp(*selected) : QModelIndex();
    // With no selected app, or one not listed, the current row stays where it is. NoUpdate moves
    // the current index without selecting anything.
    if (index.isValid() && index != m_list->currentIndex()) {
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
}

// Takes the app or folder from the hashes by the row's ID and asks through the same method as the
// context menu. An ID no longer in its hash asks nothing.
void SidebarView::confirmDelete(const QModelIndex &index)
{
    const QUuid id = index.data(idRole).toUuid();
    if (index.data(kindRole).toInt() == static_cast<int>(RowKind::app)) {
        if (m_appsByID.contains(id)) {
            confirmDeleteApp(m_appsByID.value(id));
        }
    } else if (m_foldersByID.contains(id)) {
        confirmDeleteFolder(m_foldersByID.value(id));
    }
}

QModelIndex SidebarView::indexOfApp(const QUuid &appID) const
{
    // The recursive flag is needed because apps in folders are children of the folder's row. The
    // search stops at the first hit. In an empty list the start index is invalid, nothing matches
    // and the result is an invalid index.
    const auto matches = m_rows->match(m_rows->index(0, 0), idRole, appID, 1, Qt::MatchExactly | Qt::MatchRecursive);
    for (const QModelIndex &index : matches) {
        if (index.data(kindRole).toInt() == static_cast<int>(RowKind::app)) {
            return index;
        }
    }
    return {};
}

QModelIndex SidebarView::indexOfFolder(const QUuid &folderID) const
{
    // Folders are placed at the top level alone, so this loop need not look into children.
    for (int row = 0; row < m_rows->rowCount(); ++row) {
        const QModelIndex index = m_rows->index(row, 0);
        if (index.data(kindRole).toInt() == static_cast<int>(RowKind::folder) && index.data(idRole).toUuid() == folderID) {
            return index;
        }
    }
    return {};
}

// Shared by a mouse click and the Return, Enter and Space keys: an app row is selected, a folder
// row opens or closes.
void SidebarView::activate(const QModelIndex &index)
{
    const QUuid id = index.data(idRole).toUuid();
    if (index.data(kindRole).toInt() == static_cast<int>(RowKind::app)) {
        // Also for the app already selected: a fresh selection in keywords mode.
        selectAsking(id);
    } else {
        m_list->setExpanded(index, !m_list->isExpanded(index));
    }
}

void SidebarView::selectAsking(const QUuid &appID)
{
    // This text completes the question about leaving the page. For a listed app that is not yet
    // selected it names the app, as in switch to “Notes”; for the app already selected, or an ID
    // not in the hash, it says switch to Keywords.
    const QString act = m_appsByID.contains(appID) && m_model->selectedAppID() != appID
                            ? QStringLiteral("switch to \u201C") + ModalSeam::shownName(m_appsByID.value(appID).name) +
                                  QStringLiteral("\u201D")
                            : QStringLiteral("switch to Keywords");
    // The callbacks may run after the sidebar is gone, so they hold a guarded pointer and test it
    // instead of capturing this.
    QPointer<SidebarView> self(this);
    leavePageAsking(
        window(), *m_model, act,
        [self, appID] {
            // The app may have gone while the question was open.
            if (self && self->m_appsByID.contains(appID)) {
                self->m_model->selectApp(appID);
            }
        },
        // The keyboard goes back to the app still selected.
        [self] {
            if (self) {
                // An arrow key has already moved the current row to the app that was refused, so
                // it must be moved back.
                self->followSelection();
            }
        });
}

// The ID is copied for the move actions, as the app reference may not last until one is triggered.
// The menu belongs to the parent passed in; showContextMenu() has it delete itself on close.
QMenu *SidebarView::makeAppMenu(const TrackedApp &app, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QMenu *move = menu->addMenu(QStringLiteral("Move to Folder"));
    const QUuid appID = app.id;
    connect(move->addAction(QStringLiteral("Unassigned")), &QAction::triggered, this,
            [this, appID] { m_model->moveApp(appID, std::nullopt); });
    for (const AppFolder &folder : m_model->folders()) {
        const QUuid folderID = folder.id;
        // Qt reads an ampersand in an action's text as a shortcut mark, so a folder name typed by
        // the user goes through literalButtonText() first.
        connect(move->addAction(literalButtonText(folder.name)), &QAction::triggered, this,
                [this, appID, folderID] { m_model->moveApp(appID, folderID); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Delete App")), &QAction::triggered, this,
            [this, app] { confirmDeleteApp(app); });
    return menu;
}

// Both closures copy the folder, so the editor and the question start from its values at the time
// the menu was made, even if a rebuild happens while the menu is open.
QMenu *SidebarView::makeFolderMenu(const AppFolder &folder, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    connect(menu->addAction(QStringLiteral("Edit Folder")), &QAction::triggered, this,
            [this, folder] { openFolderEditor(FolderEditorContext::edit(folder)); });
    connect(menu->addAction(QStringLiteral("Delete Folder")), &QAction::triggered, this,
            [this, folder] { confirmDeleteFolder(folder); });
    return menu;
}

// Empty space below the rows opens no menu. The checks that return early come before a menu is
// created, so there is nothing to free on those paths.
void SidebarView::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid()) {
        return;
    }
    const QUuid id = index.data(idRole).toUuid();
    QMenu *menu = nullptr;
    if (index.data(kindRole).toInt() == static_cast<int>(RowKind::app)) {
        if (!m_appsByID.contains(id)) {
            return;
        }
        menu = makeAppMenu(m_appsByID.value(id), this);
    } else {
        if (!m_foldersByID.contains(id)) {
            return;
        }
        menu = makeFolderMenu(m_foldersByID.value(id), this);
    }
    // popup() returns at once, so the menu has to live on the heap and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The requested position is in the viewport's coordinates, not the list's, so the viewport
    // maps it to the screen.
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

// Opens the sheet for a new folder or an edit. Normally it replaces a sheet that is still open,
// but two can exist for a time when the earlier one waits for its write; m_folderEditor then
// points to the newer.
void SidebarView::openFolderEditor(const FolderEditorContext &context)
{
    // One whose save waits stays until it is stored: closing it would take
    // the save back.
    if (m_folderEditor && !m_folderEditor->writeWaitNotice()->isWaiting()) {
        m_folderEditor->close();
    }
    m_folderEditor = new FolderEditorView(context, window());
    m_folderEditor->sheetSave()->setModel(m_model);
    // The closure holds the context the sheet was opened with.
    // The sheet stays until the write has ended: another program's lock may hold it.
    QPointer<FolderEditorView> editor = m_folderEditor;
    // Captures this sheet's own pointer, not m_folderEditor, which may point to a later sheet by
    // the time this one saves. The sheet sends the signal itself, so it exists when the closure
    // starts.
    connect(m_folderEditor, &FolderEditorView::saved, this, [this, context, editor](const QString &name, FolderColor color) {
        const Completion<SaveResult> written =
            editor->sheetSave()->completion<SaveResult>(editor->closeWhenWritten());
        // An edit hands the model the folder as it was when the sheet opened together with the new
        // name and colour; a new folder has no earlier state to pass.
        editor->setWrite(context.isCreate() ? m_model->createFolder(name, color, written)
                                            : m_model->saveFolderEdit(*context.folder, name, color, written));
    });
    // Back to the control that opened it (a button, the list's row menu).
    returnFocusOnClose(m_folderEditor, [this, opener = QPointer<QWidget>(QApplication::focusWidget())](int) {
        // The opener was noted before open() could move the focus. If it has been deleted since,
        // or sits in another window, the list takes the keyboard.
        return opener && opener->window() == window() ? opener.data() : static_cast<QWidget *>(m_list);
    });
    m_folderEditor->open();
}

void SidebarView::confirmDeleteFolder(const AppFolder &folder)
{
    // The answer acts on the folder named here, whatever happens meanwhile.
    const QUuid folderID = folder.id;
    // The sidebar may be destroyed before the answer comes; the guarded pointer then turns even a
    // yes into nothing.
    QPointer<SidebarView> self(this);
    ModalSeam::confirm(
        window(), QStringLiteral("Delete Folder?"), QStringLiteral("Apps in this folder will move to the unassigned Apps section."),
        QStringLiteral("Delete"), [self, folderID](bool confirmed) {
            if (confirmed && self) {
                self->m_model->deleteFolder(folderID);
            }
        });
}

void SidebarView::confirmDeleteApp(const TrackedApp &app)
{
    // The ID is copied because the caller's app may be gone by the time the question is answered.
    // Only a yes deletes, and the row disappears when the model reports its change through
    // rebuild().
    const QUuid appID = app.id;
    QPointer<SidebarView> self(this);
    const QString message = QStringLiteral("This permanently removes ") + ModalSeam::shownName(app.name) +
                            QStringLiteral(", its keywords, ratings, competitors, pricing data, drafts, and locally recorded history.");
    ModalSeam::confirm(window(), QStringLiteral("Delete App?"), message, QStringLiteral("Delete"),
                       [self, appID](bool confirmed) {
                           if (confirmed && self) {
                               self->m_model->deleteApp(appID);
                           }
                       });
}

// Fills the whole widget, which shows through the list's transparent background. paintApp() works
// out its platform colour against this same sidebarBackground(), so the two must stay in step.
void SidebarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), sidebarBackground());
    painter.setPen(Theme::color(NamedColor::separator));
    // The separator lies on the last pixel column inside the widget: at a width of 240 that is x =
    // 239.
    painter.drawLine(rect().topRight(), rect().bottomRight());
}

} // namespace obrel
