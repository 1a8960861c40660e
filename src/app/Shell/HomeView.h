#pragma once

#include <QUrl>
#include <QWidget>

namespace obrel {

class AppModel;

// The product's web pages: the site's address followed by a page path.
QUrl productPageUrl(const QString &path);

// The home screen of the detail column when no app is selected: tiles for the
// product's web pages, the main keyboard shortcuts and shortcuts into the
// settings window, with a one-line footer.
class HomeView : public QWidget {
    Q_OBJECT
public:
    explicit HomeView(AppModel *model, QWidget *parent = nullptr);

    // The page path a link tile opens ("docs", "support", "request"), or an
    // empty text for an unknown title.
    static QString pagePath(const QString &title);

    // The link action of a tile: opens the page in the default browser.
    void openLink(const QString &title);
    // Writes the settings section and opens the settings window on it.
    void openSettingsSection(const QString &section);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppModel *m_model;
};

} // namespace obrel
