/*
 * Takes a batch of typed keywords for the selected app and hands it to the model, with live
 * suggestions to fill the field from. Showing the sheet, or changing the app or category while it
 * shows, starts a search; the model's change signals then rebuild the list, and a clicked row puts
 * its keyword into the field rather than adding it. Each text change recounts the keywords and
 * decides whether Add can be pressed. An add runs through the save helper, and its completion
 * either keeps the sheet open or accepts it. The counter and the wait notice share one place in
 * the footer, so code that shows one has to think of the other.
 */
#include "AddKeywordsView.h"
#include "Widgets/ButtonText.h"

#include "CellPainting.h"
#include "KeywordCellRules.h"

#include "AppModel/AppModel.h"
#include "Widgets/BusyButton.h"
#include "Widgets/FocusRing.h"
#include "Widgets/OverlayScrollBar.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/ToolTipText.h"
#include "Widgets/TrailingClickShield.h"
#include "Widgets/SheetSave.h"
#include "Widgets/WriteWaitNotice.h"

#include <QFrame>
#include <algorithm>
#include <cmath>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace obrel {

namespace {

// The column headings and the painted rows both take their widths from these two constants,
// together with a margin of 18 on each side. Changing a width in one place alone would put the
// scores out from under their titles.
constexpr int scoreColumnWidth = 112;
constexpr int plusColumnWidth = 34;

// Makes the sheet's small texts in one way, so the App Store's messages and the fixed titles get
// the same treatment.
QLabel *styledLabel(const QString &text, const QFont &font, NamedColor colour, QWidget *parent)
{
    // Its colour follows a change of scheme while the sheet is open.
    auto *label = new ThemedLabel(text, font, colour, parent);
    // Without this a label guesses the format, and an error message with tags in it would be laid
    // out as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFrame *separatorLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    // HexArgb writes the alpha too, so a translucent separator colour is not turned opaque on its
    // way through the style sheet.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(Theme::color(NamedColor::separator).name(QColor::HexArgb)));
    return line;
}

} // namespace

// What the row shows is settled here: it has no way to take new scores later. When the model's
// opportunities change, the view discards its rows and makes new ones.
SuggestionRow::SuggestionRow(const KeywordOpportunity &opportunity, QWidget *parent)
    : QAbstractButton(parent), m_opportunity(opportunity)
{
    setFixedHeight(34);
    setCursor(Qt::PointingHandCursor);
    // Its focus ring is drawn in its paint, around the row's content.
    // The row paints the keyword itself; the button's text is escaped so an
    // "&" in a keyword registers no mnemonic.
    setText(literalButtonText(opportunity.keyword));
    setAccessibleName(opportunity.keyword);
    // One missing score is enough to be pending: popularity 40 without a difficulty keeps the
    // timer running, and the difficulty cell spins while the popularity is drawn. An error ends
    // the wait, so such a row starts no timer.
    const bool pending = !opportunity.error && (!opportunity.metrics || !opportunity.metrics->popularity
                                                || !opportunity.metrics->difficulty);
    if (pending) {
        m_spin.setInterval(40);
        connect(&m_spin, &QTimer::timeout, this, [this] {
            // 18 degrees every 40 ms makes a full turn in 20 steps, or 800 ms. The remainder keeps
            // the angle below 360 however long the scores take.
            m_rotation = std::fmod(m_rotation + 18, 360.0);
            // The two score cells are all that moves, so the keyword and the rest of the row need
            // no repaint at each tick.
            update(popularityRect().united(difficultyRect()));
        });
        m_spin.start();
    }
}

// Counts from the right edge, as the headings do. In a row 600 wide, right is 600 - 18 - 34 = 548,
// so popularity spans 324 to 436 and difficulty 436 to 548. Painting, the spinner's repaint and
// the tooltips all use these rectangles, which keeps them in agreement.
QRect SuggestionRow::popularityRect() const
{
    const int right = width() - 18 - plusColumnWidth;
    return QRect(right - 2 * scoreColumnWidth, 0, scoreColumnWidth, height());
}

QRect SuggestionRow::difficultyRect() const
{
    const int right = width() - 18 - plusColumnWidth;
    return QRect(right - scoreColumnWidth, 0, scoreColumnWidth, height());
}

// Draws everything itself, from the bottom up: hover tint, keyword, scores, plus sign, separator
// and last the focus ring, so that nothing covers the ring.
void SuggestionRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (underMouse()) {
        painter.fillRect(rect(), Theme::color(NamedColor::primary, 0.04));
    }
    const QRect popularity = popularityRect();
    // The text's width ends where the popularity cell begins: at 600 wide that is 324 - 18 = 306.
    paintText(&painter, QRectF(18, 0, popularity.left() - 18, height()), m_opportunity.keyword, Theme::font(12),
              Theme::textColor(NamedColor::primary), Qt::AlignLeft | Qt::AlignVCenter);
    // A score that is known wins over an error, so a row with one score and an error shows the
    // score in its cell and the warning sign in the other. With neither, the cell spins.
    const auto paintScore = [&](const QRect &cell, std::optional<int> value, ScoreDirection direction) {
        if (value) {
            paintScoreProgress(&painter, QRectF(cell), value, direction);
        } else if (m_opportunity.error) {
            const QPixmap icon = symbolPixmap(QStringLiteral("exclamationmark.circle"), 11, Theme::color(NamedColor::orange));
            // The pixmap's size is in device pixels, while the painter works in logical ones. A
            // pixmap 22 pixels wide at a ratio of 2 is centred and drawn as 11; without the
            // division it would come out twice as large.
            const QSizeF size = QSizeF(icon.size()) / icon.devicePixelRatio();
            painter.drawPixmap(QRectF(cell.center().x() - size.width() / 2, cell.center().y() - size.height() / 2,
                                      size.width(), size.height()),
                               icon, icon.rect());
        } else {
            paintSpinner(&painter, QRectF(cell.center().x() - 6, cell.center().y() - 6, 12, 12), m_rotation);
        }
    };
    const auto &metrics = m_opportunity.metrics;
    // Missing metrics and a missing score within them both become an empty value, so paintScore
    // handles the two alike. The directions differ because a high popularity is good and a high
    // difficulty is not.
    paintScore(popularity, metrics ? metrics->popularity : std::nullopt, ScoreDirection::higherIsBetter);
    paintScore(difficultyRect(), metrics ? metrics->difficulty : std::nullopt, ScoreDirection::lowerIsBetter);
    const QRect plus(width() - 18 - plusColumnWidth, 0, plusColumnWidth, height());
    const QPixmap icon = symbolPixmap(QStringLiteral("plus.circle"), 14, Theme::color(NamedColor::secondary));
    const QSizeF size = QSizeF(icon.size()) / icon.devicePixelRatio();
    painter.drawPixmap(QRectF(plus.center().x() - size.width() / 2, plus.center().y() - size.height() / 2,
                              size.width(), size.height()),
                       icon, icon.rect());
    painter.setPen(QPen(Theme::color(NamedColor::separator), 1));
    // Starts at 18, under the keyword's first letter, and runs to the right edge on the row's last
    // pixel line.
    painter.drawLine(18, height() - 1, width(), height() - 1);
    if (showsKeyboardFocus(this)) {
        // Around the row's content, not from edge to edge of the list.
        paintFocusRing(painter, QRectF(rect()).adjusted(8, 1, -8, -1), 6);
    }
}

// Answers tooltips per cell, since one tooltip for the whole button could not tell the two scores
// apart, and repaints on hover. Other events go on to the button, which needs them for clicks and
// keys.
bool SuggestionRow::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto &metrics = m_opportunity.metrics;
        const auto scoreHelp = [&](std::optional<int> value) -> QString {
            if (value) {
                return QString::number(*value) + QStringLiteral(" out of 100");
            }
            // A cell still pending has neither score nor error and gives an empty text, which
            // hides the tooltip below. A score of 42 gives "42 out of 100".
            return m_opportunity.error.value_or(QString());
        };
        QString text;
        if (popularityRect().contains(help->pos())) {
            text = scoreHelp(metrics ? metrics->popularity : std::nullopt);
        } else if (difficultyRect().contains(help->pos())) {
            text = scoreHelp(metrics ? metrics->difficulty : std::nullopt);
        }
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            showToolTip(help->globalPos(), text, this);
        }
        // Handled even when there was nothing to show, so the base class does not answer the same
        // event again.
        return true;
    }
    // paintEvent reads underMouse() for the tint, so the row has to be painted again on entering
    // and on leaving.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        update();
    }
    return QAbstractButton::event(event);
}

// Builds the sheet from top to bottom, connects it, then fills it. The list of categories must not
// be empty, as its first entry is the starting choice. No search starts here: the sheet is not
// visible yet, and showEvent starts the first one.
AddKeywordsView::AddKeywordsView(AppModel *model, QWidget *parent)
    : QDialog(parent), m_model(model), m_category(AppStoreKeywordCategory::all().front())
{
    setObjectName(QStringLiteral("addKeywordsSheet"));
    setWindowTitle(QStringLiteral("Add Keywords"));
    setWindowModality(Qt::WindowModal);
    // A double-click on Add adds once; its second click must not open the
    // keyword row that lies under the button once the sheet has closed.
    shieldTrailingClicks(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *fieldBox = new QHBoxLayout;
    fieldBox->setContentsMargins(18, 18, 18, 18);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(QStringLiteral("Enter one or more keywords, separated by commas"));
    m_field->setFont(Theme::font(13));
    fieldBox->addWidget(m_field);
    column->addLayout(fieldBox);
    column->addWidget(separatorLine(this));

    auto *header = new QWidget(this);
    header->setFixedHeight(42);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(18, 0, 18, 0);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = styledLabel(QString(), Theme::font(12, QFont::DemiBold), NamedColor::primary, header);
    titles->addWidget(m_title);
    titles->addWidget(styledLabel(QStringLiteral("Estimated from current App Store charts and search results"),
                                  Theme::font(9), NamedColor::secondary, header));
    headerRow->addLayout(titles);
    headerRow->addStretch();
    m_categoryButton = new QToolButton(header);
    m_categoryButton->setObjectName(QStringLiteral("categoryMenu"));
    addFocusRing(m_categoryButton, 5);
    m_categoryButton->setPopupMode(QToolButton::InstantPopup);
    m_categoryButton->setAutoRaise(true);
    // The menu's arrow beside the category name, not under its last letter.
    m_categoryButton->setStyleSheet(QStringLiteral("QToolButton { padding: 2px 16px 2px 6px; border: none; }"
                                                   "QToolButton::menu-indicator { subcontrol-origin: padding;"
                                                   " subcontrol-position: center right; right: 3px; }"));
    auto *categories = new QMenu(m_categoryButton);
    for (const AppStoreKeywordCategory &category : AppStoreKeywordCategory::all()) {
        QAction *action = categories->addAction(literalButtonText(category.name));
        // A category without an id carries an invalid QVariant. setCategory builds its value in
        // the same way to find the entry to tick, so the two must change together.
        action->setData(category.id ? QVariant(*category.id) : QVariant());
        // The category is captured by value, since the action may be triggered long after the loop
        // has ended.
        connect(action, &QAction::triggered, this, [this, category] { setCategory(category); });
    }
    m_categoryButton->setMenu(categories);
    headerRow->addWidget(m_categoryButton);
    column->addWidget(header);

    auto *columns = new QWidget(this);
    columns->setObjectName(QStringLiteral("suggestionColumns"));
    columns->setFixedHeight(24);
    columns->setAttribute(Qt::WA_StyledBackground);
    // The selector names this widget, so the tint does not spread to the heading labels inside it.
    columns->setStyleSheet(QStringLiteral("#suggestionColumns { background: %1; }")
                               .arg(Theme::color(NamedColor::primary, 0.035).name(QColor::HexArgb)));
    auto *columnRow = new QHBoxLayout(columns);
    columnRow->setContentsMargins(18, 0, 18, 0);
    columnRow->setSpacing(0);
    const QFont columnFont = Theme::font(9, QFont::DemiBold);
    columnRow->addWidget(styledLabel(QStringLiteral("Keyword"), columnFont, NamedColor::secondary, columns), 1);
    for (const QString &title : {QStringLiteral("Popularity"), QStringLiteral("Difficulty")}) {
        QLabel *label = styledLabel(title, columnFont, NamedColor::secondary, columns);
        label->setFixedWidth(scoreColumnWidth);
        label->setAlignment(Qt::AlignCenter);
        columnRow->addWidget(label);
    }
    // Leaves the plus sign's column without a title, so that the score titles stand over the score
    // cells.
    columnRow->addSpacing(plusColumnWidth);
    column->addWidget(columns);

    auto *scroll = new QScrollArea(this);
    scroll->setFixedHeight(276);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the width of the area; the rows work out their cells from that width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its rows are the stops; the area is none of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_list = new QWidget(scroll);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch();
    scroll->setWidget(m_list);
    // Its bar lies over the rows' trailing padding: the rows keep the
    // width of the column headings above them.
    useOverlayScrollBar(scroll);
    column->addWidget(scroll);
    column->addWidget(separatorLine(this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    // The sheet's column has no spacing, and a nested row would inherit it.
    footer->setSpacing(8);
    m_counter = new ThemedLabel(QString(), Theme::font(10), NamedColor::secondary, this);
    footer->addWidget(m_counter);
    // Where the counter was: the keywords are typed and counted by then.
    m_waitNotice = new WriteWaitNotice(this);
    m_saving = new SheetSave(m_waitNotice);
    m_saving->setModel(model);
    footer->addWidget(m_waitNotice, 1);
    footer->addStretch();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // An auto-default Cancel would take the Return key while it has the focus. Turned off, Return
    // stays with Add, the default button.
    m_cancel->setAutoDefault(false);
    m_add = new BusyButton(QStringLiteral("Add"), this);
    m_add->setDefault(true);
    footer->addWidget(m_cancel);
    footer->addWidget(m_add);
    column->addLayout(footer);
    // 600 wide and as tall as its regions are: at least 450, more where this
    // platform's field and buttons are taller, so the list keeps its height.
    setFixedSize(600, std::max(450, column->sizeHint().height()));

    connect(m_field, &QLineEdit::textChanged, this, &AddKeywordsView::updateCounter);
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        // The failure took the counter's place, and editing the text gives it back. showsFailure()
        // stays true after hide(), so further edits pass through here again with the same result.
        if (m_waitNotice->showsFailure()) {
            m_waitNotice->hide();
            m_counter->show();
        }
    });
    SheetSave::cancelsWith(m_cancel, this, m_saving);
    connect(m_add, &QPushButton::clicked, this, &AddKeywordsView::add);
    connect(model, &AppModel::keywordOpportunitiesChanged, this, &AddKeywordsView::rebuildSuggestions);
    connect(model, &AppModel::isDiscoveringKeywordOpportunitiesChanged, this, &AddKeywordsView::rebuildSuggestions);
    connect(model, &AppModel::keywordOpportunityErrorChanged, this, &AddKeywordsView::rebuildSuggestions);
    connect(model, &AppModel::selectedAppIDChanged, this, [this] {
        updateTitle();
        // A hidden sheet changes its title but starts no search; showEvent does that with
        // whichever app is selected by then.
        if (isVisible()) {
            restartDiscoveryIfNeeded();
        }
    });
    connect(model, &AppModel::appsChanged, this, &AddKeywordsView::updateTitle);

    // These calls put the first values in, as the connections above report later changes and not
    // the present state. The category's label and tick are set without a search, because the sheet
    // is not visible.
    setCategory(m_category);
    updateTitle();
    updateCounter();
    rebuildSuggestions();
    // An add for this app that waits or failed shows here.
    const auto app = model->selectedApp();
    // The app's id in the key keeps the drafts of different apps apart. With no app selected the
    // key is just "keywords:".
    SheetSave::Draft draft{QStringLiteral("keywords:") + (app ? app->id.toString(QUuid::WithoutBraces) : QString()),
                                 m_add, {m_field, m_categoryButton, m_list}};
    // A function rather than a string, so the name quotes the field's text at the time it is asked
    // for, not the text of this moment.
    draft.name = [this] { return QStringLiteral("the keywords ") + AppModel::quotedName(m_field->text()); };
    m_saving->setDraft(std::move(draft));
    // Has to follow setDraft, which may have put a waiting or failed add on the notice; the
    // counter then gives up its place.
    if (m_waitNotice->isWaiting() || m_waitNotice->showsFailure()) {
        m_counter->hide();
    }
}

AddKeywordsView::~AddKeywordsView()
{
    // A sheet destroyed without passing through done() would otherwise leave its search running.
    cancelDiscovery();
}

QString AddKeywordsView::text() const
{
    return m_field->text();
}

void AddKeywordsView::setText(const QString &text)
{
    // Goes through textChanged like typing, so a new text updates the counter and the Add button
    // and clears away a shown failure.
    m_field->setText(text);
}

int AddKeywordsView::keywordCount() const
{
    return typedKeywordCount(m_field->text());
}

// Identifies a search by what its results depend on, the app and the category. Either may be
// absent, and two equal values mean that the same search is wanted.
AddKeywordsView::DiscoveryTaskID AddKeywordsView::discoveryTaskID() const
{
    const auto app = m_model->selectedApp();
    return {app ? std::optional(app->id) : std::nullopt, m_category.id};
}

void AddKeywordsView::setCategory(const AppStoreKeywordCategory &category)
{
    m_category = category;
    m_categoryButton->setText(literalButtonText(category.name));
    for (QAction *action : m_categoryButton->menu()->actions()) {
        // Two invalid values compare equal, so choosing the category without an id ticks the entry
        // that has none.
        const bool current = action->data() == (category.id ? QVariant(*category.id) : QVariant());
        action->setIcon(current ? symbolIcon(QStringLiteral("checkmark")) : QIcon());
        // Some platforms hide icons in menus, which would hide the tick as well; this asks for it
        // on the current entry.
        action->setIconVisibleInMenu(current);
    }
    if (isVisible()) {
        restartDiscoveryIfNeeded();
    }
}

void AddKeywordsView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_field->setFocus();
    // Runs at each showing, but a sheet that is merely shown again while its search handle is
    // still held keeps that search.
    restartDiscoveryIfNeeded();
}

// Brings the search in line with the present app and category. It can be called freely, as it does
// nothing when the right search is already held.
void AddKeywordsView::restartDiscoveryIfNeeded()
{
    const DiscoveryTaskID id = discoveryTaskID();
    // The id alone is not enough: after a cancel the handle is gone and the same search must start
    // again. The handle is not cleared here when a search ends, so a finished one also counts and
    // is not repeated while the sheet stays open.
    if (m_runningID == id && m_discovery) {
        return;
    }
    // The old search is cancelled before its handle is overwritten; afterwards there would be
    // nothing left to cancel it with.
    cancelDiscovery();
    m_runningID = id;
    m_discovery = m_model->discoverKeywordOpportunities(m_category);
}

// Dropping the handle makes a second call do nothing, which matters because done() and then the
// destructor both come here.
void AddKeywordsView::cancelDiscovery()
{
    if (m_discovery) {
        m_discovery->cancel();
        m_discovery.reset();
    }
}

void AddKeywordsView::done(int result)
{
    // Cancel takes back an add still waiting: neither the keywords nor their
    // searches come later. Escape or the close box keep it.
    if (result == QDialog::Rejected) {
        m_counter->show();
    }
    cancelDiscovery();
    // With the handle and the id both cleared, showing the sheet again starts a new search even
    // for the same app and category.
    m_runningID.reset();
    QDialog::done(result);
}

void AddKeywordsView::updateTitle()
{
    const auto app = m_model->selectedApp();
    // Without a selected app the title falls back to "US", giving "Live keyword opportunities in
    // US store".
    const QString code = app ? app->storefront.code : QStringLiteral("US");
    m_title->setText(QStringLiteral("Live keyword opportunities in ") + code + QStringLiteral(" store"));
}

// Runs on every text change and again after an add has ended, because the button's state depends
// on both the text and the save.
void AddKeywordsView::updateCounter()
{
    const int n = keywordCount();
    m_counter->setText(QString::number(n) + QStringLiteral(" / 100"));
    // The constructor makes m_counter a ThemedLabel, which this cast relies on. The count turns
    // red from 101.
    static_cast<ThemedLabel *>(m_counter)->setColor(n > 100 ? NamedColor::red : NamedColor::secondary);
    // While an add waits, the notice holds the button busy, and enabling it here would invite a
    // second press. Otherwise 1 to 100 keywords enable it, while 0 or 101 turn it off, as does a
    // save helper that refuses saves.
    if (!m_waitNotice->isWaiting()) {
        m_add->setEnabled(n > 0 && n <= 100 && !m_saving->refusesSaves());
    }
}

QPushButton *AddKeywordsView::addButton() const
{
    return m_add;
}

// Looks among the list's direct children for rows, so the status view and the labels inside it are
// left out.
QList<SuggestionRow *> AddKeywordsView::suggestionRows() const
{
    return m_list->findChildren<SuggestionRow *>(QString(), Qt::FindDirectChildrenOnly);
}

// Gathers what the status view says, one label to a line. Loading gives a single line; an error
// gives its title and its description.
QString AddKeywordsView::statusText() const
{
    if (!m_status) {
        return {};
    }
    QStringList texts;
    for (const QLabel *label : m_status->findChildren<QLabel *>()) {
        // The error's icon is a label too, with a pixmap and no text, and would add an empty line.
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts.join(QLatin1Char('\n'));
}

// Turns the model's state into rows, followed by at most one status view. Three signals lead here,
// and each rebuild reads the list, the searching flag and the error anew, so the order in which
// the signals arrive does not matter.
void AddKeywordsView::rebuildSuggestions()
{
    // At most ten rows and one status view: rebuilt whole on every change.
    while (m_rows->count() > 0) {
        QLayoutItem *item = m_rows->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // deleteLater keeps the widget alive until the event loop runs again, so it is hidden
            // at once to keep the old row from showing beside the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, and deleting that does not delete its widget. The
        // closing stretch has an item but no widget, so it is removed here too.
        delete item;
    }
    // The old status view is on its way to deletion, and statusText() must not read from it.
    m_status = nullptr;
    const QList<KeywordOpportunity> &opportunities = m_model->keywordOpportunities();
    // Each row is chained after the one before it: category button, first row, second row and so
    // on.
    QWidget *before = m_categoryButton;
    for (const KeywordOpportunity &opportunity : opportunities) {
        auto *row = new SuggestionRow(opportunity, m_list);
        // The keyword is captured by value, so the click does not depend on the model's list
        // staying as it is now.
        connect(row, &SuggestionRow::clicked, this, [this, keyword = opportunity.keyword] { appendSuggestion(keyword); });
        m_rows->addWidget(row);
        // Made after the footer's buttons, the rows would come after them in
        // the Tab order: they follow the heading above them.
        QWidget::setTabOrder(before, row);
        before = row;
    }
    // A silent App Store is said while the search still tries.
    if (opportunities.isEmpty() && m_model->isDiscoveringKeywordOpportunities()
        && !m_model->keywordOpportunityError()) {
        m_status = new QWidget(m_list);
        m_status->setMinimumHeight(120);
        auto *box = new QVBoxLayout(m_status);
        box->setSpacing(8);
        box->addStretch();
        auto *progress = new QProgressBar(m_status);
        // An equal minimum and maximum make the bar show endless activity, as the search reports
        // no progress to measure.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(120, 6);
        box->addWidget(progress, 0, Qt::AlignHCenter);
        QLabel *label = styledLabel(QStringLiteral("Loading live App Store chart\u2026"), Theme::font(11),
                                    NamedColor::secondary, m_status);
        box->addWidget(label, 0, Qt::AlignHCenter);
        box->addStretch();
    } else if (const auto &error = m_model->keywordOpportunityError()) {
        // Unlike the loading view, this does not ask for an empty list: an error that comes with
        // suggestions is shown below their rows. An empty list with no search and no error gets no
        // status view.
        m_status = new QWidget(m_list);
        m_status->setMinimumHeight(180);
        auto *box = new QVBoxLayout(m_status);
        box->setSpacing(6);
        box->addStretch();
        auto *icon = new QLabel(m_status);
        icon->setPixmap(symbolPixmap(QStringLiteral("wifi.exclamationmark"), 28, Theme::color(NamedColor::secondary)));
        box->addWidget(icon, 0, Qt::AlignHCenter);
        box->addWidget(styledLabel(QStringLiteral("Couldn\u2019t Load Opportunities"), Theme::font(15, QFont::DemiBold),
                                   NamedColor::primary, m_status),
                       0, Qt::AlignHCenter);
        QLabel *description = styledLabel(*error, Theme::font(11), NamedColor::secondary, m_status);
        description->setWordWrap(true);
        description->setAlignment(Qt::AlignCenter);
        box->addWidget(description);
        box->addStretch();
    }
    if (m_status) {
        m_rows->addWidget(m_status);
    }
    // Added last to take up the spare height, which keeps a few rows together at the top instead
    // of spread over the area.
    m_rows->addStretch();
}

void AddKeywordsView::appendSuggestion(const QString &keyword)
{
    // Setting the text sends textChanged, so the counter and the Add button follow the click as
    // they follow typing.
    m_field->setText(appendingSuggestion(m_field->text(), keyword));
}

// Starts the save, hands the field's text to the model and leaves the rest to the completion. A
// failure keeps the sheet open with its text; a success closes it if something was added.
void AddKeywordsView::add()
{
    // One add at a time; the text shown is the text added.
    if (!m_saving->begin(m_add, {m_field, m_categoryButton, m_list})) {
        // A refused begin() leaves before anything has changed, with the counter still in its
        // place.
        return;
    }
    m_counter->hide();
    m_saving->setWrite(m_model->addKeywords(
        m_field->text(), std::nullopt, m_saving->completion<KeywordsAdded>([this](const KeywordsAdded &result) {
            if (result.failure) {
                // Said where the counter was, until the text changes.
                m_saving->fail(*result.failure);
                // Comes after fail(), because updateCounter leaves the button alone while the
                // notice still waits.
                updateCounter();
                return;
            }
            m_saving->end();
            m_counter->show();
            updateCounter();
            // When nothing was added the sheet stays open with the text in place. A sheet closed
            // in the meantime is not accepted a second time.
            if (result.added > 0 && isVisible()) {
                accept();
            }
        })));
}

// Hashes whether each id is present beside its value. A category id of 0 and no category both give
// the value 0, and the flag tells them apart.
size_t qHash(const AddKeywordsView::DiscoveryTaskID &id, size_t seed)
{
    return qHashMulti(seed, id.appID.value_or(QUuid()), id.appID.has_value(), id.categoryID.value_or(0),
                      id.categoryID.has_value());
}

} // namespace obrel
