#include "SymbolIcons.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>

namespace obrel {

namespace {

struct Mapping {
    const char *themeName;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, Mapping> &mappings()
{
    static const QHash<QString, Mapping> table = {
        {QStringLiteral("house.fill"), {"go-home", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("house"), {"go-home", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("sidebar.left"), {"sidebar-collapse-left", QStyle::SP_ToolBarHorizontalExtensionButton}},
        {QStringLiteral("arrow.clockwise"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("arrow.counterclockwise"), {"edit-undo", QStyle::SP_ArrowBack}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("folder.fill"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("folder.badge.plus"), {"folder-new", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("plus"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("plus.circle"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("plus.circle.fill"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("minus"), {"list-remove", QStyle::SP_TrashIcon}},
        {QStringLiteral("minus.circle"), {"list-remove", QStyle::SP_TrashIcon}},
        {QStringLiteral("magnifyingglass"), {"edit-find", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("star"), {"rating-unrated", QStyle::SP_DialogYesButton}},
        {QStringLiteral("star.fill"), {"rating", QStyle::SP_DialogYesButton}},
        {QStringLiteral("star.slash"), {"rating-unrated", QStyle::SP_DialogNoButton}},
        {QStringLiteral("app"), {"application-x-executable", QStyle::SP_DesktopIcon}},
        {QStringLiteral("app.badge.checkmark"), {"emblem-checked", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("app.dashed"), {"application-x-executable", QStyle::SP_FileIcon}},
        {QStringLiteral("arrow.right"), {"go-next", QStyle::SP_ArrowRight}},
        {QStringLiteral("checkmark.seal"), {"emblem-checked", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("circle.dashed"), {"content-loading-symbolic", QStyle::SP_BrowserReload}},
        {QStringLiteral("doc.text.magnifyingglass"), {"document-preview", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("key.slash"), {"dialog-password", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("link.badge.plus"), {"insert-link", QStyle::SP_FileLinkIcon}},
        {QStringLiteral("lock.circle"), {"object-locked", QStyle::SP_VistaShield}},
        {QStringLiteral("arrow.down.circle"), {"download", QStyle::SP_ArrowDown}},
        {QStringLiteral("chevron.up.chevron.down"), {"arrow-down", QStyle::SP_TitleBarUnshadeButton}},
        {QStringLiteral("doc.text"), {"text-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("lock.shield"), {"security-high", QStyle::SP_VistaShield}},
        {QStringLiteral("shippingbox"), {"package-x-generic", QStyle::SP_DriveHDIcon}},
        {QStringLiteral("checkmark"), {"checkmark", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("checkmark.circle"), {"emblem-checked", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("checkmark.circle.fill"), {"emblem-checked", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("checkmark.seal.fill"), {"emblem-checked", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("book.closed"), {"help-contents", QStyle::SP_DialogHelpButton}},
        {QStringLiteral("questionmark.circle"), {"help-about", QStyle::SP_MessageBoxQuestion}},
        {QStringLiteral("lightbulb"), {"games-hint", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("gearshape"), {"configure", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("gearshape.fill"), {"configure", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("slider.horizontal.3"), {"settings-configure", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("apple.logo"), {"applications-development", QStyle::SP_ComputerIcon}},
        {QStringLiteral("key"), {"dialog-password", QStyle::SP_DialogOkButton}},
        {QStringLiteral("key.fill"), {"dialog-password", QStyle::SP_DialogOkButton}},
        {QStringLiteral("iphone"), {"smartphone", QStyle::SP_ComputerIcon}},
        {QStringLiteral("ipad"), {"tablet", QStyle::SP_ComputerIcon}},
        {QStringLiteral("macbook"), {"computer-laptop", QStyle::SP_ComputerIcon}},
        {QStringLiteral("visionpro"), {"view-preview", QStyle::SP_ComputerIcon}},
        {QStringLiteral("wifi.exclamationmark"), {"network-wireless-disconnected", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("trash"), {"edit-delete", QStyle::SP_TrashIcon}},
        {QStringLiteral("trash.fill"), {"edit-delete", QStyle::SP_TrashIcon}},
        {QStringLiteral("pencil"), {"document-edit", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("square.and.pencil"), {"document-edit", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("note.text"), {"view-pim-notes", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("xmark"), {"window-close", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("xmark.circle.fill"), {"edit-clear", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("square.and.arrow.up"), {"document-export", QStyle::SP_DialogSaveButton}},
        {QStringLiteral("square.and.arrow.down"), {"document-import", QStyle::SP_DialogOpenButton}},
        {QStringLiteral("doc.on.doc"), {"edit-copy", QStyle::SP_FileIcon}},
        {QStringLiteral("line.3.horizontal.decrease.circle"), {"view-filter", QStyle::SP_FileDialogListView}},
        {QStringLiteral("line.3.horizontal.decrease.circle.fill"), {"view-filter", QStyle::SP_FileDialogListView}},
        {QStringLiteral("arrow.up.arrow.down"), {"view-sort", QStyle::SP_ArrowUp}},
        {QStringLiteral("chevron.down"), {"go-down", QStyle::SP_ArrowDown}},
        {QStringLiteral("chevron.up"), {"go-up", QStyle::SP_ArrowUp}},
        {QStringLiteral("chevron.right"), {"go-next", QStyle::SP_ArrowRight}},
        {QStringLiteral("chevron.left"), {"go-previous", QStyle::SP_ArrowLeft}},
        {QStringLiteral("arrow.up.right"), {"go-up", QStyle::SP_ArrowUp}},
        {QStringLiteral("arrow.down.right"), {"go-down", QStyle::SP_ArrowDown}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("exclamationmark.circle"), {"dialog-error", QStyle::SP_MessageBoxCritical}},
        {QStringLiteral("exclamationmark.circle.fill"), {"dialog-error", QStyle::SP_MessageBoxCritical}},
        {QStringLiteral("info.circle"), {"dialog-information", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("globe"), {"globe", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("globe.americas.fill"), {"globe", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("repeat.circle"), {"media-playlist-repeat", QStyle::SP_BrowserReload}},
        {QStringLiteral("app.badge"), {"application-x-executable", QStyle::SP_DesktopIcon}},
        {QStringLiteral("arrow.uturn.backward"), {"edit-undo", QStyle::SP_ArrowBack}},
        {QStringLiteral("link"), {"internet-web-browser", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("sparkles"), {"tools-wizard", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("wand.and.stars"), {"tools-wizard", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("chart.line.uptrend.xyaxis"), {"office-chart-line", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("chart.bar"), {"view-statistics", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("calendar"), {"view-calendar", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("clock"), {"chronometer", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("tag"), {"tag", QStyle::SP_FileIcon}},
        {QStringLiteral("flag"), {"flag", QStyle::SP_FileIcon}},
        {QStringLiteral("ellipsis"), {"overflow-menu", QStyle::SP_ToolBarHorizontalExtensionButton}},
        {QStringLiteral("ellipsis.circle"), {"overflow-menu", QStyle::SP_ToolBarHorizontalExtensionButton}},
        {QStringLiteral("list.bullet"), {"view-list-details", QStyle::SP_FileDialogListView}},
        {QStringLiteral("play.fill"), {"media-playback-start", QStyle::SP_MediaPlay}},
        {QStringLiteral("character.bubble"), {"preferences-desktop-locale", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("dollarsign.circle"), {"wallet-open", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("eye"), {"view-visible", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("eye.slash"), {"view-hidden", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("lock"), {"object-locked", QStyle::SP_DialogOkButton}},
        {QStringLiteral("lock.fill"), {"object-locked", QStyle::SP_DialogOkButton}},
        {QStringLiteral("network"), {"network-connect", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("person.crop.circle"), {"user-identity", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("text.magnifyingglass"), {"edit-find", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("square.grid.2x2"), {"view-grid", QStyle::SP_FileDialogListView}},
    };
    return table;
}

} // namespace

QString themeIconName(const QString &symbolName)
{
    const auto found = mappings().constFind(symbolName);
    return found == mappings().constEnd() ? QString() : QString::fromLatin1(found->themeName);
}

QIcon symbolIcon(const QString &symbolName)
{
    const auto found = mappings().constFind(symbolName);
    if (found != mappings().constEnd()) {
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(found->themeName));
        if (!themed.isNull()) {
            return themed;
        }
        if (QApplication::style()) {
            return QApplication::style()->standardIcon(found->fallback);
        }
        return {};
    }
    const QIcon themed = QIcon::fromTheme(symbolName);
    if (!themed.isNull() || !QApplication::style()) {
        return themed;
    }
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

QPixmap symbolPixmap(const QString &symbolName, int pixelSize, const QColor &tint)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Painted cells ask for the same few symbols on every repaint; the icon
    // theme would decode and scale its image file each time.
    const QString key = QStringLiteral("obrel-symbol:%1:%2:%3:%4")
                            .arg(symbolName)
                            .arg(pixelSize)
                            .arg(tint.isValid() ? tint.rgba() : 0u)
                            .arg(ratio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    QPixmap pixmap = symbolIcon(symbolName).pixmap(QSize(pixelSize, pixelSize), ratio);
    if (!tint.isValid() || pixmap.isNull()) {
        QPixmapCache::insert(key, pixmap);
        return pixmap;
    }
    // Monochrome rendering: keep the shape, paint it in one colour.
    QPixmap tinted(pixmap.size());
    tinted.setDevicePixelRatio(pixmap.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), tint);
    painter.end();
    QPixmapCache::insert(key, tinted);
    return tinted;
}

QIcon symbolIcon(const QString &symbolName, const QColor &tint)
{
    QIcon icon;
    for (const int size : {12, 16, 22, 24, 32, 48}) {
        icon.addPixmap(symbolPixmap(symbolName, size, tint));
    }
    return icon;
}

QString platformSymbolName(ApplePlatform platform)
{
    switch (platform) {
    case ApplePlatform::iPhone:
        return QStringLiteral("iphone");
    case ApplePlatform::iPad:
        return QStringLiteral("ipad");
    case ApplePlatform::mac:
        return QStringLiteral("macbook");
    case ApplePlatform::vision:
        return QStringLiteral("visionpro");
    }
    return {};
}

} // namespace obrel
