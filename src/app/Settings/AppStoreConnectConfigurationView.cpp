/*
 * Leads the user through a window-modal sheet of two steps: linking a local app to its App Store
 * Connect record, then either validating prices or pulling the store page, as the purpose chosen
 * at construction says. The make functions build the widgets once; after that refresh() derives
 * what is shown from the model, the current step and the state of saving. Button handlers start
 * work on the model and do not paint results themselves: the model's change signals lead back to
 * refresh(). Linking is a chain, in which the name and bundle ID are saved first and the link test
 * starts once they are stored. That chain is held by the model, so it outlives the sheet. A
 * deferred pass then fits the sheet's height to the step on screen.
 */
#include "Settings/AppStoreConnectConfigurationView.h"

#include "AppModel/AppModel.h"
#include "Platform/Defaults.h"
#include "Widgets/BusyButton.h"
#include "Widgets/StatusLabel.h"
#include "Widgets/ViewMessages.h"
#include "Widgets/ViewStyle.h"
#include "Settings/SettingsWindowController.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/Theme.h"
#include "Widgets/SheetSave.h"
#include "Widgets/WriteWaitNotice.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace obrel {

namespace {

constexpr int symbolSize = 38;
// Both the height the sheet opens with and the floor of the room that growToHoldStep() allows, so
// a low parent window does not press the sheet below it.
constexpr int idealHeight = 500;
constexpr int stepSymbolSize = 15;
// Shared by caption() and the run's error label in the price step, so that the small texts under
// the buttons wrap at the same width.
constexpr int captionWidth = 440;

// A status symbol at the steps' size, redrawn when the scheme changes.
SymbolLabel *namedSymbolLabel(const QString &symbol, NamedColor color, QWidget *parent)
{
    // The symbol's name doubles as the accessible name, which lets assistive tools tell one state
    // of a page from another. setSymbol() has to keep the two in step.
    auto *label = new SymbolLabel(symbol, symbolSize, color, parent);
    label->setAccessibleName(symbol);
    return label;
}

// Changes a page's symbol as its state changes. Shape, colour and accessible name go together;
// setting just the first would leave the old state's name to be read aloud.
void setSymbol(SymbolLabel *label, const QString &symbol, NamedColor color)
{
    label->setSymbol(symbol);
    label->setColor(color);
    label->setAccessibleName(symbol);
}

// The font is derived from the parent and the text is centred within the label itself. Headings
// whose wording depends on state are created with an empty text, which the refresh functions fill
// in.
QLabel *stepHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(viewstyle::font(parent, 17, QFont::DemiBold));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A word-wrapped label of a fixed width whose heights are those of its lines
// at that width. A plain one centred in a wider column is asked for its
// height at the column's width, gets one line too few and is cut.
class WrappedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Both hints rest on maximumWidth(), so a fixed width must be set before the label is laid
    // out; without one the hint would be as wide as Qt allows any widget to be. For example, a 440
    // wide label in the 580 wide column of a step (640 less 30 on each side) is asked for its
    // height at 580 and answers with the height of its lines at 440.
    QSize sizeHint() const override { return {maximumWidth(), heightForWidth(maximumWidth())}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Its lines at its own width, however wide the column that asks.
    int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, maximumWidth())); }
};

// The given width is a fixed one, whatever the parameter's name suggests: a short text takes the
// whole width too and is centred inside it.
QLabel *explanation(const QString &text, int maximumWidth, QWidget *parent)
{
    auto *label = new WrappedLabel(text, parent);
    label->setFont(viewstyle::font(parent, 11.5));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Wrapped text in a centred column takes the narrowest width it can;
    // the lines are centred in the widest one instead.
    label->setFixedWidth(maximumWidth);
    viewstyle::makeSecondary(label);
    return label;
}

// Starts empty and without a colour of its own. The caller makes it secondary, or gives it a state
// colour through setTextColor() when the text is set.
QLabel *caption(QWidget *parent)
{
    auto *label = new WrappedLabel(parent);
    label->setFont(viewstyle::font(parent, 10));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFixedWidth(captionWidth);
    return label;
}

// Changes the text colour alone and keeps the rest of the label's palette. The colour is worked
// out at the time of the call and does not follow the scheme by itself, so callers run again from
// refresh(), which Theme::changed triggers.
void setTextColor(QLabel *label, NamedColor color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::textColor(color));
    label->setPalette(palette);
}

// A centred column inset 30 on every edge.
QVBoxLayout *stepColumn(QWidget *page, int spacing = 20)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return layout;
}

// Has no parent: the caller must add it to a page's layout, which then takes ownership of it and
// gives the widgets in it their place.
QVBoxLayout *centredStack(int spacing)
{
    auto *layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignHCenter);
    return layout;
}

} // namespace

// Words the end of a run for the price step; the success case alone carries a number, so a
// completedCount of 12 reads "Validated 12 prices". The switch has no default, which lets the
// compiler point out a status added later without a text. The empty string after it serves a value
// outside the enumeration.
QString priceValidationStatusText(const PriceValidationRun &run)
{
    switch (run.status) {
    case PriceValidationRun::Status::running: return QStringLiteral("Validation in progress");
    case PriceValidationRun::Status::succeeded:
        return QStringLiteral("Validated ") + QString::number(run.completedCount) + QStringLiteral(" prices");
    case PriceValidationRun::Status::partial: return QStringLiteral("Validation completed with some failures");
    case PriceValidationRun::Status::cancelled: return QStringLiteral("Validation cancelled");
    case PriceValidationRun::Status::failed: return QStringLiteral("Validation failed");
    }
    return {};
}

// Builds the sheet from top to bottom, then wires it. The order matters: makeLinkStep() creates
// the notice, the save helper and the fields that the draft and the connections below use, and
// refresh() touches widgets of every part, so it comes last. Just one of the two second pages is
// built, so code that runs for both purposes must check m_purpose before it uses that page's
// widgets.
AppStoreConnectConfigurationView::AppStoreConnectConfigurationView(AppModel *model, const TrackedApp &app,
                                                                   std::optional<QUuid> targetedPriceID,
                                                                   Purpose purpose, QWidget *parent)
    : QDialog(parent), m_model(model), m_app(app), m_targetedPriceID(targetedPriceID), m_purpose(purpose)
{
    setObjectName(QStringLiteral("appStoreConnectConfigurationView"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("App Store Connect"));
    // The width is fixed while the height stays free for growToHoldStep(). The fixed widths inside
    // the steps count on it: 30 at each side leaves 580 for a step, less a scroll bar where one is
    // needed.
    setFixedWidth(640);
    // No lower than its layout allows: the header, the steps, the footer
    // and the shortest scrolled step, none over another.
    resize(640, idealHeight);
    viewstyle::useWindowBackground(this);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(makeHeader());
    root->addWidget(viewstyle::divider(this));
    root->addWidget(makeStepStrip());
    root->addWidget(viewstyle::divider(this));

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the page container as wide as the viewport, so the steps can centre their contents,
    // and lets it grow with the area when the sheet gets taller.
    scroll->setWidgetResizable(true);
    // Its pages' controls are the stops; the area is none of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    // One page shown at a time; hidden pages take no room, so the scroll view
    // follows the height of the page on screen.
    // At least 310 high; a page taller than the sheet scrolls (a minimum on
    // the page itself would override its layout's and squeeze its lines).
    scroll->setMinimumHeight(310);
    // Must exist before the three page functions run, since each of them makes its page a child of
    // this container.
    m_content = new QWidget(scroll);
    viewstyle::useWindowBackground(m_content);
    auto *pages = new QVBoxLayout(m_content);
    pages->setContentsMargins(0, 0, 0, 0);
    m_missingCredentials = makeMissingCredentials();
    m_linkStep = makeLinkStep();
    m_validateStep = purpose == Purpose::pricing ? makePriceStep() : makePageStep();
    for (QWidget *page : {m_missingCredentials, m_linkStep, m_validateStep}) {
        pages->addWidget(page, 0, Qt::AlignTop);
    }
    // Takes up the height the shown page leaves over, so that page stays at the top of the scroll
    // area.
    pages->addStretch();
    scroll->setWidget(m_content);
    root->addWidget(scroll, 1);
    root->addWidget(viewstyle::divider(this));
    root->addWidget(makeFooter());

    // One loop can connect these because they share one member function type; a signal with other
    // parameters would not fit in the list and needs its own connect. The handler needs no
    // arguments, as refresh() reads the present values from the model. A new value shown in the
    // sheet needs its change signal added here, or the sheet goes stale.
    for (auto signal : {&AppModel::appStoreConnectAccountChanged, &AppModel::appStoreConnectAppLinkChanged,
                        &AppModel::pricingPlanChanged, &AppModel::pricingTargetsChanged,
                        &AppModel::selectedPricingTargetIDChanged, &AppModel::isSynchronizingSubscriptionsChanged,
                        &AppModel::appStorePageDraftsChanged, &AppModel::isPullingAppStorePageChanged,
                        &AppModel::priceValidationProgressChanged, &AppModel::lastPriceValidationRunChanged}) {
        connect(model, signal, this, &AppStoreConnectConfigurationView::refresh);
    }
    // The step icons are drawn as pixmaps and some text colours are written into palettes, so both
    // have to be made again in the new scheme's colours.
    connect(&Theme::shared(), &Theme::changed, this, &AppStoreConnectConfigurationView::refresh);
    // Details of this app whose save waits or failed show here.
    SheetSave::Draft draft{QStringLiteral("linking:") + app.id.toString(QUuid::WithoutBraces), m_linkButton,
                                 {m_localAppName, m_editableBundleID}};
    // Storing the details is not the end here: the link test follows, and its outcome is shown in
    // this same sheet.
    draft.closesWhenStored = false;
    // The text is built now and kept inside the lambda, so it does not depend on the caller's app
    // object, which is passed by reference and may be gone when the name is asked for.
    draft.name = [name = QStringLiteral("the name and bundle ID of ") + AppModel::quotedName(app.name)] { return name; };
    // Typed: other than what is stored for the app (the sheet fills itself
    // from it each time it shows).
    draft.typed = [this] {
        // Looks the app up by its ID on each call, so the comparison is with what the model holds
        // at that moment. An app without a bundle ID counts as having an empty one: leaving that
        // field blank is no change. If the app is no longer in the list, the answer is that
        // nothing was typed.
        for (const TrackedApp &stored : m_model->apps()) {
            if (stored.id == m_app.id) {
                return m_localAppName->text() != stored.name ||
                       m_editableBundleID->text() != stored.bundleID.value_or(QString());
            }
        }
        return false;
    };
    m_saving->setDraft(std::move(draft));
    connect(m_waitNotice, &WriteWaitNotice::stateChanged, this, &AppStoreConnectConfigurationView::refresh);
    refresh();
}

AppStoreConnectConfigurationView::~AppStoreConnectConfigurationView() = default;

// The title and subtitle are centred in the fixed height by the stretches above and below them.
// The account badge at the right stays without content until refresh() gives it one, and is hidden
// while there is no account.
QWidget *AppStoreConnectConfigurationView::makeHeader()
{
    auto *header = new QWidget(this);
    header->setFixedHeight(58);
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 0, 20, 0);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("App Store Connect"), header);
    title->setFont(viewstyle::font(header, 16, QFont::DemiBold));
    auto *subtitle = new QLabel(m_purpose == Purpose::pricing
                                    ? QStringLiteral("App and subscription price validation")
                                    : QStringLiteral("App linking and metadata synchronization"),
                                header);
    subtitle->setObjectName(QStringLiteral("purposeSubtitle"));
    subtitle->setFont(viewstyle::font(header, 11));
    viewstyle::makeSecondary(subtitle);
    text->addStretch();
    text->addWidget(title);
    text->addWidget(subtitle);
    text->addStretch();
    layout->addLayout(text);
    layout->addStretch();
    m_headerStatus = new StatusLabel(header);
    m_headerStatus->setObjectName(QStringLiteral("accountStatus"));
    m_headerStatus->setTextFont(viewstyle::font(header, 11, QFont::DemiBold));
    m_headerStatus->setSymbolSize(11);
    layout->addWidget(m_headerStatus);
    return header;
}

// Lays out one cell for each step and keeps pointers to its icon and title in m_stepItems;
// refreshStepStrip() supplies the contents. Equal stretch factors split the strip evenly: 640 less
// 18 at each side is 604, so two cells get 302 each, and the stretches inside a cell centre its
// icon and title.
QWidget *AppStoreConnectConfigurationView::makeStepStrip()
{
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("stepStrip"));
    strip->setFixedHeight(46);
    auto *layout = new QHBoxLayout(strip);
    layout->setContentsMargins(18, 0, 18, 0);
    layout->setSpacing(0);
    for (StepItem &item : m_stepItems) {
        auto *cell = new QWidget(strip);
        auto *row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(7);
        item.icon = new QLabel(cell);
        item.icon->setFixedSize(stepSymbolSize, stepSymbolSize);
        item.title = new QLabel(cell);
        row->addStretch();
        row->addWidget(item.icon);
        row->addWidget(item.title);
        row->addStretch();
        layout->addWidget(cell, 1);
    }
    return strip;
}

// Holds all three buttons from the start; refresh() shows Back or Next to suit the step, while
// Close is always there.
QWidget *AppStoreConnectConfigurationView::makeFooter()
{
    auto *footer = new QWidget(this);
    footer->setFixedHeight(58);
    auto *layout = new QHBoxLayout(footer);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->addStretch();
    m_backButton = new QPushButton(QStringLiteral("Back"), footer);
    m_closeButton = new QPushButton(QStringLiteral("Close"), footer);
    m_nextButton = new QPushButton(QStringLiteral("Next"), footer);
    viewstyle::makeProminent(m_nextButton);
    for (QPushButton *button : {m_backButton, m_closeButton, m_nextButton}) {
        // Buttons in a QDialog are auto-default unless told otherwise, and Return typed in the
        // name or bundle ID field could then press one of them.
        button->setAutoDefault(false);
        layout->addWidget(button);
    }
    connect(m_backButton, &QPushButton::clicked, this, &AppStoreConnectConfigurationView::goBack);
    // Close keeps a save that waits; the sheet has no Cancel, so Close gives
    // up details whose save failed, and closes it once saving has stopped.
    connect(m_closeButton, &QPushButton::clicked, this, [this] {
        if (!m_waitNotice->isWaiting()) {
            m_saving->cancelWrite();
        }
        m_saving->allowClose();
        reject();
    });
    connect(m_nextButton, &QPushButton::clicked, this, &AppStoreConnectConfigurationView::goToNextStep);
    return footer;
}

// Shown in place of either step while the model has no account. Its contents are fixed, so
// refresh() does no more than show or hide it; when an account is stored, the model's account
// signal brings the step back without the sheet being reopened.
QWidget *AppStoreConnectConfigurationView::makeMissingCredentials()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(QStringLiteral("missingCredentials"));
    auto *layout = stepColumn(page, 18);
    auto *symbol = namedSymbolLabel(QStringLiteral("key.slash"), NamedColor::secondary, page);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *text = centredStack(6);
    text->addWidget(stepHeading(QStringLiteral("Apple Store Connect credentials required"), page), 0, Qt::AlignHCenter);
    text->addWidget(explanation(QStringLiteral("Add the shared Team API key in Settings before linking this app."), 560,
                                page),
                    0, Qt::AlignHCenter);
    layout->addLayout(text);
    auto *button = new QPushButton(QStringLiteral("Open Apple Store Connect Settings"), page);
    button->setAutoDefault(false);
    viewstyle::makeProminent(button);
    connect(button, &QPushButton::clicked, this, &AppStoreConnectConfigurationView::openAppStoreConnectSettings);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    return page;
}

// Builds the first step for both purposes, along with the notice and the save helper that the rest
// of the sheet consults. The fields are left empty here and are filled by showEvent(); titles,
// button texts and the visibility of the lower parts come from refreshLinkStep().
QWidget *AppStoreConnectConfigurationView::makeLinkStep()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(QStringLiteral("appLinkStep"));
    auto *layout = stepColumn(page);
    m_linkSymbol = namedSymbolLabel(QStringLiteral("link.badge.plus"), NamedColor::accent, page);
    layout->addWidget(m_linkSymbol, 0, Qt::AlignHCenter);
    auto *text = centredStack(6);
    m_linkTitle = stepHeading(QString(), page);
    text->addWidget(m_linkTitle, 0, Qt::AlignHCenter);
    text->addWidget(explanation(QStringLiteral("obrel searches your account for the exact bundle ID. The public track "
                                               "ID is never used as an App Store Connect ID."),
                                410, page),
                    0, Qt::AlignHCenter);
    layout->addLayout(text);

    auto *fields = new QWidget(page);
    fields->setFixedWidth(420);
    fields->setFont(viewstyle::font(page, 12));
    auto *form = new QFormLayout(fields);
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(8);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setFormAlignment(Qt::AlignHCenter);
    auto makeField = [fields](const QString &placeholder, const QString &name) {
        auto *field = new QLineEdit(fields);
        field->setPlaceholderText(placeholder);
        field->setAccessibleName(name);
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setFixedWidth(250);
        return field;
    };
    m_localAppName = makeField(QStringLiteral("App name"), QStringLiteral("Local app"));
    m_editableBundleID = makeField(QStringLiteral("com.example.app"), QStringLiteral("Bundle ID"));
    // Puts the label and its field in one widget that spans both columns of the form. The stretch
    // between them keeps labels at the left edge and fields at the right one: of the 420 width,
    // the field takes 250 and leaves 170 for the label.
    auto addRow = [form, fields](const QString &label, QWidget *field) {
        auto *row = new QWidget(fields);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(new QLabel(label, row));
        rowLayout->addStretch();
        rowLayout->addWidget(field);
        form->addRow(row);
        return row;
    };
    addRow(QStringLiteral("Local app"), m_localAppName);
    addRow(QStringLiteral("Bundle ID"), m_editableBundleID);
    // Groups the two read-only rows in one widget, so that a single setVisible() hides both, with
    // their spacing, while the app is not linked.
    m_linkedRows = new QWidget(fields);
    auto *linkedLayout = new QVBoxLayout(m_linkedRows);
    linkedLayout->setContentsMargins(0, 0, 0, 0);
    linkedLayout->setSpacing(8);
    auto readOnlyRow = [this, linkedLayout](const QString &label) {
        auto *row = new QWidget(m_linkedRows);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(new QLabel(label, row));
        rowLayout->addStretch();
        auto *value = new QLabel(row);
        // Lets the user mark and copy the value, which is useful for the resource ID, though it
        // cannot be edited.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rowLayout->addWidget(value);
        linkedLayout->addWidget(row);
        return value;
    };
    m_appleAppName = readOnlyRow(QStringLiteral("Apple app"));
    m_appleAppName->setObjectName(QStringLiteral("appleAppName"));
    m_resourceID = readOnlyRow(QStringLiteral("Resource ID"));
    m_resourceID->setObjectName(QStringLiteral("resourceID"));
    form->addRow(m_linkedRows);
    layout->addWidget(fields, 0, Qt::AlignHCenter);

    m_linkButton = new BusyButton(QString(), page);
    m_linkButton->setObjectName(QStringLiteral("linkButton"));
    viewstyle::makeProminent(m_linkButton);
    connect(m_linkButton, &QPushButton::clicked, this, &AppStoreConnectConfigurationView::linkApp);
    layout->addWidget(m_linkButton, 0, Qt::AlignHCenter);
    // The notice has to exist before the helper that reports through it, and both before the
    // constructor sets the draft and connects to the notice's state.
    m_waitNotice = new WriteWaitNotice(page);
    m_saving = new SheetSave(m_waitNotice);
    m_saving->setModel(m_model);
    m_waitNotice->setAlignment(Qt::AlignHCenter);
    // One line as wide as the step allows beside the scroll bar a linked
    // step needs (wider, the step scrolls sideways), its place kept while
    // hidden: the step has no height to spare for it.
    m_waitNotice->setFixedWidth(540);
    // sizePolicy() returns a copy, so the change takes effect when the policy is set on the notice
    // again.
    QSizePolicy keepsItsPlace = m_waitNotice->sizePolicy();
    keepsItsPlace.setRetainSizeWhenHidden(true);
    m_waitNotice->setSizePolicy(keepsItsPlace);
    layout->addWidget(m_waitNotice, 0, Qt::AlignHCenter);

    // Created for either purpose, although refreshLinkStep() shows it, with the count below it,
    // just for a linked app in the pricing sheet. That way the refresh code can use both without
    // checking whether they exist.
    m_syncButton = new BusyButton(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")),
                                  QStringLiteral("Synchronize Subscriptions"), page);
    m_syncButton->setObjectName(QStringLiteral("syncButton"));
    connect(m_syncButton, &QPushButton::clicked, this, &AppStoreConnectConfigurationView::synchronizeSubscriptions);
    layout->addWidget(m_syncButton, 0, Qt::AlignHCenter);
    m_subscriptionCount = caption(page);
    m_subscriptionCount->setObjectName(QStringLiteral("subscriptionCount"));
    viewstyle::makeSecondary(m_subscriptionCount);
    layout->addWidget(m_subscriptionCount, 0, Qt::AlignHCenter);
    return page;
}

// The second step of the sheet when its purpose is not pricing. Heading, button text and version
// note depend on whether drafts have been pulled, and are set by refreshPageStep().
QWidget *AppStoreConnectConfigurationView::makePageStep()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(QStringLiteral("appStorePageStep"));
    auto *layout = stepColumn(page);
    m_pageSymbol = namedSymbolLabel(QStringLiteral("doc.text.magnifyingglass"), NamedColor::accent, page);
    layout->addWidget(m_pageSymbol, 0, Qt::AlignHCenter);
    auto *text = centredStack(6);
    m_pageTitle = stepHeading(QString(), page);
    text->addWidget(m_pageTitle, 0, Qt::AlignHCenter);
    text->addWidget(explanation(QStringLiteral("Load the editable version and localizations for this linked app from "
                                               "App Store Connect."),
                                430, page),
                    0, Qt::AlignHCenter);
    layout->addLayout(text);
    m_pullButton = new BusyButton(QString(), page);
    m_pullButton->setObjectName(QStringLiteral("pullButton"));
    viewstyle::makeProminent(m_pullButton);
    connect(m_pullButton, &QPushButton::clicked, this, &AppStoreConnectConfigurationView::pullAppStorePage);
    layout->addWidget(m_pullButton, 0, Qt::AlignHCenter);
    m_versionNote = caption(page);
    m_versionNote->setObjectName(QStringLiteral("versionNote"));
    layout->addWidget(m_versionNote, 0, Qt::AlignHCenter);
    return page;
}

// The second step of the pricing sheet. Under a common heading it holds three areas, for a run
// that goes on, one that has ended and one yet to start; refreshPriceStep() shows exactly one of
// them at a time, so they can share the same place on the page.
QWidget *AppStoreConnectConfigurationView::makePriceStep()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(QStringLiteral("priceValidationStep"));
    auto *layout = stepColumn(page);
    auto *symbol = namedSymbolLabel(QStringLiteral("checkmark.seal"), NamedColor::accent, page);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *text = centredStack(5);
    m_priceTitle = stepHeading(QString(), page);
    m_priceTitle->setObjectName(QStringLiteral("priceTitle"));
    text->addWidget(m_priceTitle, 0, Qt::AlignHCenter);
    m_priceExplanation = explanation(QString(), 440, page);
    m_priceExplanation->setObjectName(QStringLiteral("priceExplanation"));
    text->addWidget(m_priceExplanation, 0, Qt::AlignHCenter);
    layout->addLayout(text);

    // Running
    m_running = new QWidget(page);
    m_running->setObjectName(QStringLiteral("validationRunning"));
    auto *running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(20);
    auto *progressColumn = new QWidget(m_running);
    progressColumn->setFixedWidth(440);
    auto *progressLayout = new QVBoxLayout(progressColumn);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    m_progress = new QProgressBar(progressColumn);
    // The count is written out in the row below, so the thin bar carries no percentage.
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    progressLayout->addWidget(m_progress);
    auto *progressRow = new QHBoxLayout;
    m_progressTerritory = new QLabel(progressColumn);
    m_progressTerritory->setObjectName(QStringLiteral("progressTerritory"));
    m_progressCounter = new QLabel(progressColumn);
    m_progressCounter->setObjectName(QStringLiteral("progressCounter"));
    for (QLabel *label : {m_progressTerritory, m_progressCounter}) {
        label->setFont(viewstyle::font(page, 10.5));
        viewstyle::makeSecondary(label);
    }
    progressRow->addWidget(m_progressTerritory);
    progressRow->addStretch();
    progressRow->addWidget(m_progressCounter);
    progressLayout->addLayout(progressRow);
    running->addWidget(progressColumn, 0, Qt::AlignHCenter);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_running);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &AppStoreConnectConfigurationView::cancelValidation);
    running->addWidget(cancel, 0, Qt::AlignHCenter);
    layout->addWidget(m_running);

    // Finished
    m_finished = new QWidget(page);
    m_finished->setObjectName(QStringLiteral("validationFinished"));
    auto *finished = new QVBoxLayout(m_finished);
    finished->setContentsMargins(0, 0, 0, 0);
    finished->setSpacing(20);
    auto *status = centredStack(6);
    m_runStatus = new StatusLabel(m_finished);
    m_runStatus->setObjectName(QStringLiteral("runStatus"));
    m_runStatus->setSymbolSize(14);
    status->addWidget(m_runStatus, 0, Qt::AlignHCenter);
    // Two lines at most; a longer message ends in "…" (the whole of it is
    // the tool tip).
    auto *runError = new ThemedLabel(QString(), viewstyle::font(m_finished, 10), NamedColor::secondary, m_finished);
    runError->setElideMode(Qt::ElideRight, 2);
    runError->setFixedWidth(captionWidth);
    runError->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_runError = runError;
    m_runError->setObjectName(QStringLiteral("runError"));
    status->addWidget(m_runError, 0, Qt::AlignHCenter);
    finished->addLayout(status);
    auto *retry = new QPushButton(QStringLiteral("Retry"), m_finished);
    retry->setAutoDefault(false);
    viewstyle::makeProminent(retry);
    // Repeats the run through the same handler as the first start, so it covers the same scope:
    // the one targeted price, or all of them.
    connect(retry, &QPushButton::clicked, this, &AppStoreConnectConfigurationView::validatePrices);
    finished->addWidget(retry, 0, Qt::AlignHCenter);
    layout->addWidget(m_finished);

    // Ready
    m_ready = new QWidget(page);
    m_ready->setObjectName(QStringLiteral("validationReady"));
    auto *ready = new QVBoxLayout(m_ready);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(20);
    m_validateButton = new QPushButton(m_ready);
    m_validateButton->setObjectName(QStringLiteral("validateButton"));
    m_validateButton->setAutoDefault(false);
    viewstyle::makeProminent(m_validateButton);
    connect(m_validateButton, &QPushButton::clicked, this, &AppStoreConnectConfigurationView::validatePrices);
    ready->addWidget(m_validateButton, 0, Qt::AlignHCenter);
    m_readyCaption = caption(m_ready);
    m_readyCaption->setObjectName(QStringLiteral("readyCaption"));
    viewstyle::makeSecondary(m_readyCaption);
    ready->addWidget(m_readyCaption, 0, Qt::AlignHCenter);
    layout->addWidget(m_ready);
    return page;
}

void AppStoreConnectConfigurationView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimized window is
    // restored. Going on from here would then throw away typed text and jump to another step, so
    // the set-up below is kept for shows made by the program.
    if (event->spontaneous()) {
        return;
    }
    // Details whose save waits or failed stay as they are shown.
    if (!m_waitNotice->isWaiting() && !m_waitNotice->showsFailure()) {
        m_localAppName->setText(m_app.name);
        m_editableBundleID->setText(m_app.bundleID.value_or(QString()));
    }
    // Linked apps open directly at the second step. The step must be set before refresh(), which
    // picks the page by it.
    m_step = m_model->appStoreConnectAppLink() ? Step::validate : Step::appLink;
    refresh();
}

// Finds the price the sheet was opened for. The result is empty when no price was targeted, when
// there is no pricing plan, or when the plan has no price with that ID; the price step then words
// itself for all territories. It returns a copy, so the caller's value is not affected if the plan
// changes later.
std::optional<LocalizedPrice> AppStoreConnectConfigurationView::targetedPrice() const
{
    if (!m_targetedPriceID || !m_model->pricingPlan()) {
        return std::nullopt;
    }
    for (const LocalizedPrice &price : m_model->pricingPlan()->prices) {
        if (price.id == *m_targetedPriceID) {
            return price;
        }
    }
    return std::nullopt;
}

// Moves to the second step if the app is linked; otherwise the step stays as it is and the user
// gets a message. On the last step it does nothing.
void AppStoreConnectConfigurationView::goToNextStep()
{
    if (m_step == Step::validate) {
        return;
    }
    if (m_model->appStoreConnectAppLink()) {
        // Has to be read before refresh(), which hides this button and so makes it lose the focus.
        // Despite the name it says that the button held the focus, which is true of a mouse click
        // as well on platforms where clicking focuses a button.
        const bool pressedByKeys = m_nextButton->hasFocus();
        m_step = Step::validate;
        refresh();
        if (pressedByKeys) {
            focusShownStep();
        }
        return;
    }
    showErrorMessage(m_model, QStringLiteral("Test authentication and link the app before validating prices."));
}

// Needs no check of the link or of running work: going back changes nothing but the page on
// screen.
void AppStoreConnectConfigurationView::goBack()
{
    if (m_step == Step::validate) {
        const bool pressedByKeys = m_backButton->hasFocus();
        m_step = Step::appLink;
        refresh();
        if (pressedByKeys) {
            focusShownStep();
        }
    }
}

// Back and Next hide themselves as the step changes; Qt would hand their
// focus to the next button in the footer (Close), which a second Space then
// presses. The focus goes on in the step shown, on its first button.
void AppStoreConnectConfigurationView::focusShownStep()
{
    focusFirstButtonIn(m_step == Step::appLink ? m_linkStep : m_validateStep);
}

// Searches all descendants and takes the first button that can really be used. isVisibleTo(this)
// asks whether anything between the button and the sheet is hidden, which works even before the
// sheet itself is on screen. The focus policy is tested with a bit mask because stronger policies
// contain the tab bit. If no button qualifies, the focus stays where it is.
void AppStoreConnectConfigurationView::focusFirstButtonIn(QWidget *area)
{
    for (QPushButton *button : area->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(this) && button->isEnabled() && (button->focusPolicy() & Qt::TabFocus)) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void AppStoreConnectConfigurationView::openAppStoreConnectSettings()
{
    // Stored before the window is opened, so the choice of section is already in place when the
    // window comes up.
    Defaults::shared().setSettingsSection(QStringLiteral("appStoreConnect"));
    openSettingsWindow(m_model);
}

// Use this instead of changing m_isWorking directly: the Next button, the link button, the sync
// button and the read-only state of the fields all follow the flag in refresh().
void AppStoreConnectConfigurationView::setWorking(bool working)
{
    m_isWorking = working;
    refresh();
}

QPushButton *AppStoreConnectConfigurationView::linkButton() const
{
    return m_linkButton;
}

// Saves the two fields, then starts the link test if they were stored. The sheet is working from
// here until the test ends, or until the save ends if no test follows. A second press in that time
// is turned away, as is one for which begin() declines. The callbacks given to the model reach the
// sheet through a QPointer, since it may be deleted before they run.
void AppStoreConnectConfigurationView::linkApp()
{
    // Before the sheet shows the work: the notice gives the button back as it was.
    if (m_isWorking || !m_saving->begin(m_linkButton, {m_localAppName, m_editableBundleID})) {
        return;
    }
    setWorking(true);
    // Both start afresh with each press. The handler at the end of this function takes a set
    // m_linkTask as proof that this press led to a link test, so one left from an earlier press
    // would keep the sheet working for good.
    m_detailsSaved = false;
    m_linkTask.reset();
    AppModel *model = m_model;
    QPointer<AppStoreConnectConfigurationView> self(this);
    // The link test goes on when the sheet closes meanwhile: the chain hangs
    // off the model, not the sheet.
    // While the write waits the fields show what it will store.
    // What the sheet shows of the result: this sheet's line, else the one of
    // a sheet opened again on the details, else held for the next one.
    const Completion<SaveResult> shown = m_saving->completion<SaveResult>([self](const SaveResult &result) {
        if (!self) {
            return;
        }
        self->m_detailsSaved = result.stored();
        // A failure with an empty text has nothing to show, so the notice is ended as after
        // success; the other failures are handed on with their text. Reading result.failure relies
        // on it being set whenever the result is not stored.
        if (result.stored() || result.failure->isEmpty()) {
            self->m_saving->end();
        } else {
            self->m_saving->fail(*result.failure);
        }
    });
    const TaskRef details = model->updateSelectedAppDetails(
        m_localAppName->text(), m_editableBundleID->text(), m_app,
        {model, [model, self, shown](const SaveResult &result) {
             shown(result);
             if (!result.stored()) {
                 return;
             }
             const TaskRef link = model->linkSelectedApp();
             if (self) {
                 self->followLinkTask(link);
             }
         }});
    m_detailsTask = details;
    m_saving->setWrite(details);
    // Tidies up after the save, whatever its result. It relies on the save's completion having run
    // by then: if that started a link test, followLinkTask() has set m_linkTask and the sheet
    // stays at work; if not, as after a failed save, the sheet becomes usable again here. The
    // notice may already have been ended by the completion above.
    whenFinished(details, this, [this] {
        m_saving->end();
        m_detailsTask.reset();
        if (!m_linkTask) {
            setWorking(false);
        } else {
            // The button shows the link test now.
            refresh();
        }
    });
}

void AppStoreConnectConfigurationView::done(int result)
{
    // The sheet has no Cancel: closing it keeps the details whose save
    // waits, and the link test that follows them.
    QDialog::done(result);
}

// Takes over from the save while m_isWorking is still true, so the button stays busy without a gap
// between the two tasks. The flag is dropped when the test ends, whichever way it went; the link
// itself arrives through the model's signal.
void AppStoreConnectConfigurationView::followLinkTask(std::shared_ptr<TaskHandle> task)
{
    m_linkTask = task;
    whenFinished(task, this, [this] {
        m_linkTask.reset();
        setWorking(false);
    });
}

// The button is disabled during a synchronization, but the state is asked again here so that a
// call from elsewhere cannot start a second one. The busy look comes from the model's signal.
void AppStoreConnectConfigurationView::synchronizeSubscriptions()
{
    if (m_model->isSynchronizingSubscriptions()) {
        return;
    }
    m_model->synchronizeSubscriptions();
}

// Needs a link, as the page is pulled for the linked app, and refuses to start while another pull
// goes on.
void AppStoreConnectConfigurationView::pullAppStorePage()
{
    if (m_model->isPullingAppStorePage() || !m_model->appStoreConnectAppLink()) {
        return;
    }
    m_model->pullAppStorePage();
}

// A task held by the model means a run is under way, and a second one is not started beside it. An
// empty m_targetedPriceID stands for all territories, a set one for that price alone. Serves both
// the first start and Retry.
void AppStoreConnectConfigurationView::validatePrices()
{
    if (m_model->priceValidationTask()) {
        return;
    }
    m_model->startPriceValidation(m_targetedPriceID);
}

// Asks the run to stop and leaves the page as it is; the page changes when the model reports the
// end through its progress and run signals. Without a run there is no task and the press has no
// effect.
void AppStoreConnectConfigurationView::cancelValidation()
{
    if (const TaskRef &task = m_model->priceValidationTask()) {
        task->cancel();
    }
}

// Brings the whole sheet in line with the model and the sheet's own flags. It may be called at any
// time and any number of times, since it computes everything anew and starts no work on the model.
// The pages are shown or hidden before the steps are refreshed, because the focus handling in
// refreshPriceStep() depends on what is visible.
void AppStoreConnectConfigurationView::refresh()
{
    const std::optional<AppStoreConnectAccount> &account = m_model->appStoreConnectAccount();
    m_headerStatus->setVisible(account.has_value());
    if (account) {
        if (account->verificationStatus == AppStoreConnectVerificationStatus::verified) {
            m_headerStatus->set(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Connected"), NamedColor::green);
        } else {
            m_headerStatus->set(QStringLiteral("key.fill"), QStringLiteral("Saved"), NamedColor::secondary);
        }
    }
    refreshStepStrip();
    // A missing account takes precedence over the step. m_step is left alone, so the sheet returns
    // to the same step once there is an account.
    QWidget *shown = !account ? m_missingCredentials : m_step == Step::appLink ? m_linkStep : m_validateStep;
    for (QWidget *page : {m_missingCredentials, m_linkStep, m_validateStep}) {
        page->setVisible(page == shown);
    }
    refreshLinkStep();
    if (m_purpose == Purpose::pricing) {
        refreshPriceStep();
    } else {
        refreshPageStep();
    }
    m_backButton->setVisible(m_step != Step::appLink);
    m_nextButton->setVisible(m_step == Step::appLink && account.has_value());
    // Every step past this one writes: nothing more is saved once saving stopped.
    m_nextButton->setEnabled(!m_isWorking && !m_waitNotice->isWaiting() && !m_model->savingStopped());
    // Once the pages have laid out what they now show.
    QTimer::singleShot(0, this, &AppStoreConnectConfigurationView::growToHoldStep);
}

void AppStoreConnectConfigurationView::growToHoldStep()
{
    // 500 high at least; taller while its step needs it and the window it
    // lies over has the room, so what the step ends with (the subscriptions
    // of a linked app) shows without scrolling. It follows the window down
    // to 500 again, and never shrinks below what its step needs otherwise.
    QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
    // QScrollArea puts its widget inside a viewport, so the area itself is two parents up from the
    // content.
    auto *scroll = m_content ? qobject_cast<QScrollArea *>(m_content->parentWidget()->parentWidget()) : nullptr;
    if (!over || !scroll) {
        return;
    }
    // The filter is installed on the first pass that finds a parent window, and the flag keeps
    // later passes from installing it again.
    if (!m_followsWindow) {
        m_followsWindow = true;
        over->installEventFilter(this);
    }
    // Everything outside the viewport (header, strip, dividers, footer) plus the height the
    // content asks for. With a sheet 500 high, a viewport of 335 and content of 450, that is 500 -
    // 335 + 450 = 615. Over a window 800 high the sheet grows to 615; over one 560 high it stops
    // at 560 and the step scrolls.
    const int needed = height() - scroll->viewport()->height() + m_content->sizeHint().height();
    const int room = std::max(idealHeight, over->height());
    // Taking the larger of the needed and present heights keeps the sheet from shrinking when a
    // shorter step is shown: at 615 with a need of 400 it stays at 615. The limit comes last, so a
    // parent window reduced to 580 brings it down to 580.
    const int wanted = std::min(std::max(needed, height()), room);
    if (wanted != height()) {
        resize(width(), wanted);
    }
}

// Watches the window under the sheet for changes of size. The work is put off until the event has
// been dealt with, and the event is passed on, so the window still handles it as usual. The timer
// is bound to the sheet and does not fire after its deletion.
bool AppStoreConnectConfigurationView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && parentWidget() && watched == parentWidget()->window()) {
        QTimer::singleShot(0, this, &AppStoreConnectConfigurationView::growToHoldStep);
    }
    return QDialog::eventFilter(watched, event);
}

void AppStoreConnectConfigurationView::refreshStepStrip()
{
    const QString titles[] = {QStringLiteral("App Link"), m_purpose == Purpose::pricing
                                                              ? QStringLiteral("Validate Prices")
                                                              : QStringLiteral("App Store Page")};
    for (int index = 0; index < 2; ++index) {
        const StepItem &item = m_stepItems[index];
        // The step's numeric value is compared with the position in the strip, so Step::appLink
        // must convert to 0 and Step::validate to 1. On the second step, item 0 is less than 1 and
        // gets the filled check mark, while item 1 is the current one and shows "2.circle", its
        // index plus one.
        const int current = int(m_step);
        const NamedColor color = index <= current ? NamedColor::accent : NamedColor::secondary;
        // Only a finished step is filled: a step not reached shows its number
        // as the current one does, gray, since a filled symbol reads as done.
        const QString symbol = index < current ? QStringLiteral("checkmark.circle.fill")
                                               : QStringLiteral("%1.circle").arg(index + 1);
        item.icon->setPixmap(symbolPixmap(symbol, stepSymbolSize, Theme::color(color)));
        // A pixmap does not tell which symbol it was drawn from; the property keeps the name
        // readable on the label.
        item.icon->setProperty("symbol", symbol);
        item.icon->setAccessibleName(titles[index]);
        item.icon->setAccessibleDescription(index < current    ? QStringLiteral("Done")
                                            : index == current ? QStringLiteral("Current step")
                                                               : QString());
        item.title->setText(titles[index]);
        item.title->setFont(viewstyle::font(this, 11.5, index == current ? QFont::DemiBold : QFont::Medium));
        setTextColor(item.title, color);
    }
}

// Shows one of three states: not linked, linked with a verified key, and linked with a key that is
// not verified. The fields and buttons below also depend on saving and synchronizing, so this runs
// for changes of those as well.
void AppStoreConnectConfigurationView::refreshLinkStep()
{
    const std::optional<AppStoreConnectAppLink> &link = m_model->appStoreConnectAppLink();
    const bool linked = link.has_value();
    // A link whose key App Store Connect refused at the last test is not
    // shown as working: the header's badge says "Saved" then, not "Connected".
    const std::optional<AppStoreConnectAccount> &account = m_model->appStoreConnectAccount();
    const bool confirmed = account && account->verificationStatus == AppStoreConnectVerificationStatus::verified;
    if (linked && confirmed) {
        setSymbol(m_linkSymbol, QStringLiteral("checkmark.circle.fill"), NamedColor::green);
    } else if (linked) {
        setSymbol(m_linkSymbol, QStringLiteral("exclamationmark.triangle.fill"), NamedColor::orange);
    } else {
        setSymbol(m_linkSymbol, QStringLiteral("link.badge.plus"), NamedColor::accent);
    }
    m_linkTitle->setText(!linked     ? QStringLiteral("Link the owned app")
                         : confirmed ? QStringLiteral("App linked")
                                     : QStringLiteral("App linked, connection not confirmed"));
    m_linkedRows->setVisible(linked);
    // The link may be read just when there is one. Without it the labels keep their former texts,
    // which do not show because their rows are hidden.
    if (linked) {
        m_appleAppName->setText(link->appName);
        m_resourceID->setText(link->appStoreConnectAppID);
    }
    m_linkButton->setTitle(linked ? QStringLiteral("Test Connection Again") : QStringLiteral("Test Authentication & Link"));
    // Working, or showing details whose save waits: nothing acts on them.
    const bool working = m_isWorking || m_waitNotice->isWaiting();
    m_linkButton->setBusy(working);
    m_linkButton->setEnabled(!working && !m_saving->refusesSaves());
    // Read-only rather than disabled, so the text being saved stays legible and can still be
    // selected.
    m_localAppName->setReadOnly(working);
    m_editableBundleID->setReadOnly(working);

    const bool offersSync = linked && m_purpose == Purpose::pricing;
    m_syncButton->setVisible(offersSync);
    m_subscriptionCount->setVisible(offersSync);
    const bool synchronizing = m_model->isSynchronizingSubscriptions();
    m_syncButton->setBusy(synchronizing);
    m_syncButton->setEnabled(!synchronizing && !working && !m_model->savingStopped());
    // Counts the targets that are both subscriptions and currently available. With an app target,
    // two current subscriptions and one subscription of another availability, the line reads "2
    // subscription products available"; with no match it reads 0.
    int subscriptions = 0;
    for (const PricingTarget &target : m_model->pricingTargets()) {
        if (target.kind == PricingTargetKind::subscription && target.availability == PricingTargetAvailability::current) {
            ++subscriptions;
        }
    }
    m_subscriptionCount->setText(QString::number(subscriptions) + QStringLiteral(" subscription products available"));
}

// Takes the presence of drafts as the sign that the page has been pulled; the heading, symbol and
// button text switch together on that.
void AppStoreConnectConfigurationView::refreshPageStep()
{
    const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
    const bool hasDrafts = !drafts.isEmpty();
    if (hasDrafts) {
        setSymbol(m_pageSymbol, QStringLiteral("checkmark.circle.fill"), NamedColor::green);
    } else {
        setSymbol(m_pageSymbol, QStringLiteral("doc.text.magnifyingglass"), NamedColor::accent);
    }
    m_pageTitle->setText(hasDrafts ? QStringLiteral("App Store page synchronized")
                                   : QStringLiteral("Pull the App Store page"));
    const bool pulling = m_model->isPullingAppStorePage();
    m_pullButton->setTitle(hasDrafts ? QStringLiteral("Pull Again") : QStringLiteral("Pull from Apple"));
    // In the label's colour, which follows the scheme's accent.
    m_pullButton->setTitleIcon(
        symbolIcon(QStringLiteral("arrow.down.circle"), Theme::textOn(Theme::color(NamedColor::accent))));
    m_pullButton->setBusy(pulling);
    // Pulling also waits until a pending save of the name and bundle ID is through. This condition
    // matches the link check in pullAppStorePage().
    m_pullButton->setEnabled(!pulling && !m_waitNotice->isWaiting() && m_model->appStoreConnectAppLink().has_value());
    m_versionNote->setVisible(hasDrafts);
    if (hasDrafts) {
        // The first draft stands for the whole pull: its version and its editable flag decide the
        // note, and the other drafts are not looked at. An editable draft without a version string
        // is worded with "selected" in place of the number.
        const AppStorePageDraft &first = drafts.first();
        if (first.editable) {
            m_versionNote->setText(QStringLiteral("Editable version ") +
                                   first.versionString.value_or(QStringLiteral("selected")) +
                                   QStringLiteral(" is ready."));
            setTextColor(m_versionNote, NamedColor::green);
        } else {
            m_versionNote->setText(QStringLiteral("The pulled version is read-only. Prepare a new editable version in "
                                                  "App Store Connect before publishing."));
            setTextColor(m_versionNote, NamedColor::orange);
        }
    }
}

// Words the step for one price or for all, then picks the area to show from the model's progress
// and last run. It is called just for the pricing purpose, as the widgets used here do not exist
// otherwise.
void AppStoreConnectConfigurationView::refreshPriceStep()
{
    const std::optional<LocalizedPrice> price = targetedPrice();
    m_priceTitle->setText(price ? QStringLiteral("Validate ") + price->countryName
                                : QStringLiteral("Validate all supported territories"));
    const std::optional<PricingTarget> target = m_model->selectedPricingTarget();
    // Without a selected target the text speaks of an app, as it does for targets other than
    // subscriptions.
    const QString word = target && target->kind == PricingTargetKind::subscription ? QStringLiteral("subscription")
                                                                                    : QStringLiteral("app");
    m_priceExplanation->setText(QStringLiteral("The closest canonical ") + word +
                                QStringLiteral(" price is saved locally; lower wins an exact tie."));

    const std::optional<PriceValidationProgress> &progress = m_model->priceValidationProgress();
    const std::optional<PriceValidationRun> &run = m_model->lastPriceValidationRun();
    // Progress wins over the last run, so a retry shows the running area even though the former
    // run is still recorded. A run without a completion time does not count as finished; with no
    // progress either, the page offers to start.
    const bool running = progress.has_value();
    const bool finished = !running && run && run->completedAt.has_value();
    // A run started or ended hides the button that may hold the focus; Qt
    // would hand it to Back in the footer. It goes to the button shown in
    // its place (Cancel while the run goes on, then Retry).
    QWidget *focused = focusWidget();
    // Noted before the areas are switched, because hiding the focused button makes Qt move the
    // focus at once. Focus outside this step, for example on Close, is left alone.
    const bool focusInStep = focused && m_validateStep->isAncestorOf(focused);
    m_running->setVisible(running);
    m_finished->setVisible(finished);
    m_ready->setVisible(!running && !finished);
    if (focusInStep && !focused->isVisibleTo(this)) {
        focusFirstButtonIn(running ? m_running : finished ? m_finished : m_ready);
    }
    if (running) {
        // A range of 0 to 0 would turn the bar into Qt's endless busy indicator, so an unknown
        // total of 0 becomes 1 and the bar stays empty. The value is clamped because QProgressBar
        // ignores one outside its range: 12 of 10 shows as a full bar. The counter below still
        // prints the numbers as reported.
        const int total = std::max(progress->total, 1);
        m_progress->setRange(0, total);
        m_progress->setValue(std::clamp(progress->completed, 0, total));
        m_progressTerritory->setText(progress->territoryName
                                         ? QStringLiteral("Validating ") + *progress->territoryName + QStringLiteral("…")
                                         : QStringLiteral("Finishing…"));
        m_progressCounter->setText(QStringLiteral("%1 of %2").arg(progress->completed).arg(progress->total));
    } else if (finished) {
        // Every other outcome, a cancelled run included, gets the orange warning symbol; the text
        // beside it tells them apart.
        const bool succeeded = run->status == PriceValidationRun::Status::succeeded;
        m_runStatus->set(succeeded ? QStringLiteral("checkmark.circle.fill")
                                   : QStringLiteral("exclamationmark.triangle.fill"),
                         priceValidationStatusText(*run), succeeded ? NamedColor::green : NamedColor::orange);
        m_runError->setVisible(run->errorMessage.has_value());
        m_runError->setText(run->errorMessage.value_or(QString()));
        m_runError->setToolTip(run->errorMessage.value_or(QString()));
    } else {
        // Button and caption follow the same targeted price as the title, so the user sees before
        // the start whether one request or a long series is ahead.
        m_validateButton->setText(price ? QStringLiteral("Validate Price") : QStringLiteral("Validate All Prices"));
        m_readyCaption->setText(price ? QStringLiteral("Only this territory will be requested.")
                                      : QStringLiteral("This can take several minutes. Requests run sequentially and "
                                                       "can be cancelled."));
    }
}

} // namespace obrel
