/*
 * Builds and runs the window-modal sheet that creates a folder or edits one held by value. Edits
 * collect in the name field and m_color until save() checks the name, starts the SheetSave and
 * emits `saved`. A handler that calls closeWhenWritten() during that emit keeps the sheet open
 * until the result arrives; otherwise the sheet closes as soon as the emit returns.
 * updateSaveButton() ties Save to the name and to the SheetSave's state, and leaves the button
 * alone while a write waits.
 */
#include "FolderEditorView.h"

#include "Generation/UserPerceivedText.h"
#include "Widgets/BusyButton.h"
#include "Widgets/FocusRing.h"
#include "Widgets/SheetButtons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/SheetSave.h"
#include "Widgets/WriteWaitNotice.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace obrel {

namespace {

// Only the first character changes and the rest is kept, so "blue" becomes "Blue".
QString capitalized(const QString &text)
{
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
}

// A 20 × 20 colour swatch; the selected one carries a white ring inside.
class Swatch : public QPushButton {
public:
    Swatch(FolderColor color, QWidget *parent) : QPushButton(parent), m_color(color)
    {
        setFixedSize(20, 20);
        setCheckable(true);
        setFlat(true);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(capitalized(rawValue(color)));
        setToolTip(accessibleName());
        // The colour is looked up at each paint, so a repaint is enough to follow a theme change.
        connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Disabled (while a save waits) it looks so: faded, as other controls.
        if (!isEnabled()) {
            painter.setOpacity(0.35);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::folderColor(m_color));
        painter.drawEllipse(QRectF(0, 0, 20, 20));
        if (isChecked()) {
            // A 2-point line inset 3 points from the swatch's edge.
            painter.setPen(QPen(Qt::white, 2));
            // With the colour brush still set, the ring's ellipse would be filled too, and at 0.35
            // opacity the centre would show darker than the rim.
            painter.setBrush(Qt::NoBrush);
            // The pen is centred on a radius of 6 and so covers 5 to 7, which leaves 3 of the
            // swatch's radius of 10 outside it.
            painter.drawEllipse(QRectF(4, 4, 12, 12));
        }
    }

private:
    FolderColor m_color;
};

} // namespace

QString FolderEditorContext::id() const
{
    // Every new folder shares this one id, so the draft key built from it is "folder:create" for
    // each sheet that creates.
    if (!folder) {
        return QStringLiteral("create");
    }
    return folder->id.toString(QUuid::WithoutBraces).toUpper();
}

bool FolderEditorView::isAcceptableName(const QString &name)
{
    // Counted after trimming, so a name of three spaces has length 0 and is refused, while "  Work
    // " counts as 4.
    const qsizetype length = userPerceivedLength(trimmedWhiteSpaceAndLineBreaks(name));
    return length >= 1 && length <= maximumNameLength;
}

FolderEditorView::FolderEditorView(const FolderEditorContext &context, QWidget *parent)
    : QDialog(parent), m_context(context)
{
    setWindowTitle(QStringLiteral("Folder"));
    setWindowModality(Qt::WindowModal);
    // The sheet deletes itself when closed, so it must live on the heap, and a callback that may
    // run later has to check that it still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(350);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(20);
    layout->addWidget(new ThemedLabel(QStringLiteral("Folder"), Theme::font(17, QFont::DemiBold), NamedColor::primary, this));

    auto *nameGroup = new QVBoxLayout();
    nameGroup->setSpacing(7);
    nameGroup->addWidget(new ThemedLabel(QStringLiteral("Name"), Theme::font(12, QFont::Medium), NamedColor::secondary, this));
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    nameGroup->addWidget(m_name);
    layout->addLayout(nameGroup);

    auto *colorGroup = new QVBoxLayout();
    colorGroup->setSpacing(9);
    colorGroup->addWidget(new ThemedLabel(QStringLiteral("Color"), Theme::font(12, QFont::Medium), NamedColor::secondary, this));
    auto *swatches = new QHBoxLayout();
    swatches->setSpacing(12);
    for (const FolderColor color : EnumCases<FolderColor>::values) {
        auto *swatch = new Swatch(color, this);
        addFocusRing(swatch, 13, false, FocusRingShown::keyboardFocus, 3);
        connect(swatch, &QPushButton::clicked, this, [this, color] { setColor(color); });
        // Appended in the order of the enum's cases; setColor() pairs swatches and cases by index.
        m_swatches.append(swatch);
        swatches->addWidget(swatch);
    }
    swatches->addStretch();
    colorGroup->addLayout(swatches);
    layout->addLayout(colorGroup);

    m_waitNotice = new WriteWaitNotice(this);

    m_saving = new SheetSave(m_waitNotice);
    layout->addWidget(m_waitNotice);

    const SheetButtons buttons = addSheetButtons(this, layout, QStringLiteral("Save"));
    m_cancel = buttons.cancel;
    m_save = buttons.confirm;

    connect(m_save, &QPushButton::clicked, this, &FolderEditorView::save);
    // Connected before the name is filled in below, so setText() can already run
    // updateSaveButton(); m_save, m_saving and m_waitNotice must exist by then.
    connect(m_name, &QLineEdit::textChanged, this, &FolderEditorView::updateSaveButton);
    // Return in the field saves only while Save is enabled.
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (m_save->isEnabled() && !m_waitNotice->isWaiting()) {
            save();
        }
    });

    if (m_context.folder) {
        m_name->setText(m_context.folder->name);
        m_color = m_context.folder->color;
    }
    setColor(m_color);
    // Needed for a new folder: its field stays empty, so no textChanged has set the button yet.
    updateSaveButton();
    // A save of this folder that waits or failed shows here (once the
    // sheet has its model).
    QList<QWidget *> fields{m_name};
    for (QPushButton *swatch : std::as_const(m_swatches)) {
        fields.append(swatch);
    }
    SheetSave::Draft draft{QStringLiteral("folder:") + m_context.id(), m_save, fields};
    // Worked out when asked for: an existing folder goes by its stored name even if the field was
    // edited, a new one by what the field holds at that moment.
    draft.name = [this] {
        return m_context.folder ? QStringLiteral("the folder ") + AppModel::quotedName(m_context.folder->name)
                                : QStringLiteral("the new folder ") +
                                      AppModel::quotedName(trimmedWhiteSpaceAndLineBreaks(m_name->text()));
    };
    m_saving->setDraft(std::move(draft));
    m_name->setFocus();
}

void FolderEditorView::setColor(FolderColor color)
{
    m_color = color;
    const auto &cases = EnumCases<FolderColor>::values;
    for (int i = 0; i < m_swatches.size(); ++i) {
        // A click on the selected swatch has just unchecked it, as checkable buttons toggle; this
        // checks it again, so one swatch stays selected.
        m_swatches[i]->setChecked(cases[i] == color);
    }
}

QPushButton *FolderEditorView::saveButton() const
{
    // Defined here because the header only declares BusyButton, and the conversion to QPushButton
    // needs its full type.
    return m_save;
}

void FolderEditorView::updateSaveButton()
{
    if (!m_waitNotice->isWaiting()) {
        m_save->setEnabled(isAcceptableName(m_name->text()) && !m_saving->refusesSaves());
    }
}

// Must be called while `saved` is being emitted: save() reads the flag right after the emit, so a
// queued handler would come too late. The returned function holds a guarded pointer, as the sheet
// may be gone when the result arrives.
std::function<void(const SaveResult &)> FolderEditorView::closeWhenWritten()
{
    m_closesWhenWritten = true;
    QPointer<FolderEditorView> self(this);
    return [self](const SaveResult &result) {
        if (!self) {
            return;
        }
        if (!result.stored()) {
            self->m_saving->fail(*result.failure);
            self->updateSaveButton();
            return;
        }
        self->m_saving->end();
        self->updateSaveButton();
        // Closed while it waited: nothing more to close.
        if (self->isVisible()) {
            self->accept();
        }
    };
}

void FolderEditorView::setWrite(TaskRef write)
{
    m_saving->setWrite(std::move(write));
}

void FolderEditorView::reject()
{
    // Escape or the close box: a save under way is kept (Cancel takes it back).
    QDialog::reject();
}

void FolderEditorView::save()
{
    QList<QWidget *> fields{m_name};
    for (QPushButton *swatch : std::as_const(m_swatches)) {
        fields.append(swatch);
    }
    // The name is checked first, so a refused name never begins a save; when begin() declines,
    // nothing is emitted.
    if (!isAcceptableName(m_name->text()) || !m_saving->begin(m_save, fields)) {
        return;
    }
    // An earlier attempt that failed leaves this true; without the reset, a retry whose handler
    // does not wait would never close the sheet.
    m_closesWhenWritten = false;
    emit saved(trimmedWhiteSpaceAndLineBreaks(m_name->text()), m_color);
    if (!m_closesWhenWritten) {
        m_saving->end();
        accept();
    }
}

} // namespace obrel
