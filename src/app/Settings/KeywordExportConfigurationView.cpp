/*
 * Builds a fixed-size, window-modal sheet that collects an app choice and a set of CSV columns and
 * hands both to a callback. The column set is the single source of truth: a tick, Select All and
 * Clear go through setSelectedColumns, which replaces the set and has refresh redraw the
 * checkboxes, the counter and the Continue button from it. The app choice lives in the picker
 * alone and is read back through selectedAppID. Continue turns the set into an ordered list,
 * accepts the dialog and then runs the callback; Cancel just rejects.
 */
#include "Settings/KeywordExportConfigurationView.h"
#include "Widgets/ButtonText.h"
#include "Widgets/ElidingComboBox.h"

#include "Widgets/ViewStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrel {

namespace {

// Walks the enum's own case list, so a column added there is ticked at the start and by Select All
// without a change here.
QSet<KeywordCSVColumn> allColumns()
{
    QSet<KeywordCSVColumn> columns;
    for (KeywordCSVColumn column : EnumCases<KeywordCSVColumn>::values) {
        columns.insert(column);
    }
    return columns;
}

// A borderless text button, as wide as its title.
QToolButton *plainButton(const QString &title, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(literalButtonText(title));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

KeywordExportConfigurationView::KeywordExportConfigurationView(QList<TrackedApp> apps, ExportAction onExport,
                                                               QWidget *parent)
    : QDialog(parent), m_apps(std::move(apps)), m_onExport(std::move(onExport)), m_selectedColumns(allColumns())
{
    setObjectName(QStringLiteral("keywordExportSheet"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Export Keywords"));
    setFixedSize(520, 520);
    viewstyle::useWindowBackground(this);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header
    auto *header = new QWidget(this);
    header->setFixedHeight(64);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 0);
    headerLayout->setSpacing(3);
    headerLayout->addStretch();
    auto *title = new QLabel(QStringLiteral("Export Keywords"), header);
    title->setFont(viewstyle::font(this, 16, QFont::DemiBold));
    auto *subtitle = new QLabel(QStringLiteral("Choose an app and the columns to include in the CSV file."), header);
    subtitle->setFont(viewstyle::font(this, 11));
    viewstyle::makeSecondary(subtitle);
    headerLayout->addWidget(title);
    headerLayout->addWidget(subtitle);
    headerLayout->addStretch();
    root->addWidget(header);
    root->addWidget(viewstyle::divider(this));

    // Body
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the body follow the width of the scroll area, so the two grid columns share the space
    // instead of keeping their hinted size.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Its controls are the stops; the area is none of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *body = new QWidget(scroll);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(22, 22, 22, 22);
    bodyLayout->setSpacing(22);

    auto *appSection = new QVBoxLayout;
    appSection->setSpacing(8);
    auto *appLabel = new QLabel(QStringLiteral("App"), body);
    appLabel->setFont(viewstyle::font(this, 12, QFont::DemiBold));
    // A long app name is drawn shortened rather than widening the sheet past
    // its columns; the list and the tool tip read it whole.
    m_appPicker = new ElidingComboBox(body);
    m_appPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the adjust policy above, the width hint comes from 12 characters and not from the
    // longest app name.
    m_appPicker->setMinimumContentsLength(12);
    m_appPicker->setObjectName(QStringLiteral("appPicker"));
    m_appPicker->setAccessibleName(QStringLiteral("App"));
    // The invalid QVariant marks "All Apps"; selectedAppID turns it into nullopt. As the first
    // item added it also becomes the current one.
    m_appPicker->addItem(QStringLiteral("All Apps"), QVariant());
    for (const TrackedApp &app : m_apps) {
        m_appPicker->addItem(app.name, QVariant::fromValue(app.id));
        // The app just added is the last row, hence count() - 1: with "All Apps" in row 0, the
        // first app is row 1.
        m_appPicker->setItemData(m_appPicker->count() - 1, app.name, Qt::ToolTipRole);
    }
    appSection->addWidget(appLabel);
    appSection->addWidget(m_appPicker);
    bodyLayout->addLayout(appSection);

    auto *columnSection = new QVBoxLayout;
    columnSection->setSpacing(10);
    auto *columnHeader = new QHBoxLayout;
    auto *columnsLabel = new QLabel(QStringLiteral("Columns"), body);
    columnsLabel->setFont(viewstyle::font(this, 12, QFont::DemiBold));
    auto *selectAll = plainButton(QStringLiteral("Select All"), body);
    auto *dot = new QLabel(QStringLiteral("·"), body);
    viewstyle::makeTertiary(dot);
    auto *clear = plainButton(QStringLiteral("Clear"), body);
    columnHeader->setSpacing(2);
    columnHeader->addWidget(columnsLabel);
    columnHeader->addStretch();
    columnHeader->addWidget(selectAll);
    columnHeader->addWidget(dot);
    columnHeader->addWidget(clear);
    columnSection->addLayout(columnHeader);

    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int index = 0;
    for (KeywordCSVColumn column : EnumCases<KeywordCSVColumn>::values) {
        auto *box = new QCheckBox(rawValue(column), body);
        box->setFont(viewstyle::font(this, 12));
        // Works on a copy of the set and hands it over whole, so a single tick takes the same path
        // as Select All and Clear.
        connect(box, &QCheckBox::toggled, this, [this, column](bool on) {
            QSet<KeywordCSVColumn> columns = m_selectedColumns;
            if (on) {
                columns.insert(column);
            } else {
                columns.remove(column);
            }
            setSelectedColumns(std::move(columns));
        });
        // Fills the grid row by row, two to a row: index 3 goes to row 3 / 2 = 1 and column 3 % 2
        // = 1.
        grid->addWidget(box, index / 2, index % 2, Qt::AlignLeft);
        m_checkBoxes.append({column, box});
        ++index;
    }
    columnSection->addLayout(grid);
    bodyLayout->addLayout(columnSection);
    bodyLayout->addStretch();
    scroll->setWidget(body);
    root->addWidget(scroll, 1);
    root->addWidget(viewstyle::divider(this));

    // Footer
    auto *footer = new QWidget(this);
    footer->setFixedHeight(58);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    m_counter = new QLabel(footer);
    m_counter->setObjectName(QStringLiteral("columnCounter"));
    m_counter->setFont(viewstyle::font(this, 10.5));
    viewstyle::makeSecondary(m_counter);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), footer);
    m_continueButton = new QPushButton(QStringLiteral("Continue"), footer);
    viewstyle::makeProminent(m_continueButton);
    for (QPushButton *button : {cancel, m_continueButton}) {
        // Push buttons in a dialog are auto-default unless told otherwise, and Return would then
        // press one of them.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    footerLayout->addWidget(m_counter);
    footerLayout->addStretch();
    footerLayout->addWidget(cancel);
    footerLayout->addWidget(m_continueButton);
    root->addWidget(footer);

    // Connected only now: adding the first item already changed the current index, and refresh
    // would have run with the counter and the Continue button still null.
    connect(m_appPicker, &QComboBox::currentIndexChanged, this, &KeywordExportConfigurationView::refresh);
    connect(selectAll, &QToolButton::clicked, this, [this] { setSelectedColumns(allColumns()); });
    connect(clear, &QToolButton::clicked, this, [this] { setSelectedColumns({}); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_continueButton, &QPushButton::clicked, this, &KeywordExportConfigurationView::continueExport);
    refresh();
}

std::optional<QUuid> KeywordExportConfigurationView::selectedAppID() const
{
    const QVariant data = m_appPicker->currentData();
    if (!data.isValid()) {
        return std::nullopt;
    }
    return data.value<QUuid>();
}

// The one way to change the set after construction; a direct write to the member would leave the
// boxes, the counter and Continue out of step.
void KeywordExportConfigurationView::setSelectedColumns(QSet<KeywordCSVColumn> columns)
{
    m_selectedColumns = std::move(columns);
    refresh();
}

void KeywordExportConfigurationView::refresh()
{
    for (const auto &[column, box] : m_checkBoxes) {
        // Without the blocker, setChecked would emit toggled, whose handler calls
        // setSelectedColumns and so starts another refresh inside this loop.
        const QSignalBlocker blocker(box);
        box->setChecked(m_selectedColumns.contains(column));
    }
    const int total = int(std::size(EnumCases<KeywordCSVColumn>::values));
    m_counter->setText(QStringLiteral("%1 of %2 columns selected").arg(m_selectedColumns.size()).arg(total));
    const bool missingApp = m_apps.isEmpty() && selectedAppID().has_value();
    m_continueButton->setEnabled(!m_selectedColumns.isEmpty() && !missingApp);
}

void KeywordExportConfigurationView::continueExport()
{
    // Holds the same rule as the disabled button, so the callback is not run with an empty column
    // list.
    if (m_selectedColumns.isEmpty()) {
        return;
    }
    QList<KeywordCSVColumn> columns;
    // A QSet has no defined order, so the list is built by walking the enum and keeping what is in
    // the set. Ticking the third column before the first still exports the first one first.
    for (KeywordCSVColumn column : EnumCases<KeywordCSVColumn>::values) {
        if (m_selectedColumns.contains(column)) {
            columns.append(column);
        }
    }
    const std::optional<QUuid> appID = selectedAppID();
    // The app, the columns and the callback are all in locals before accept(), because a slot on
    // the dialog's closing signals may delete it. No member is read after that call. An empty
    // callback is skipped.
    const ExportAction onExport = m_onExport;
    accept();
    if (onExport) {
        onExport(appID, columns);
    }
}

} // namespace obrel
