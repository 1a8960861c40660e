/*
 * Turns questions into message boxes and file requests into file dialogs, and passes the reply to
 * a callback. alert() and confirm() go through ask(), openFile() and saveFile() through
 * askForFile(); both paths record the request in one process-wide state and then look for an
 * answer queued ahead. If there is one, no window is made and the callback is posted to the event
 * loop. Otherwise a window that deletes itself on closing is opened, and its signals lead to the
 * callback. Answers are used in the order they were queued, so each has to be queued before its
 * question is asked.
 */
#include "ModalSeam.h"

#include "ThemedLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <deque>

namespace obrel {

namespace {

// The two queues hold answers given ahead and are emptied from the front; the two lists grow with
// every request until reset(). The pointers in `boxes` turn null when a box deletes itself on
// closing, so a closed box needs no unregistering.
struct SeamState {
    std::deque<QString> answers;
    std::deque<std::optional<QString>> fileAnswers;
    QList<ModalQuestion> asked;
    QList<FileDialogRequest> askedFiles;
    QList<QPointer<QMessageBox>> boxes;
};

// Built on first use and shared by all callers. There is no locking, so it belongs to the GUI
// thread like the widgets it serves.
SeamState &state()
{
    static SeamState seam;
    return seam;
}

// The title that stands for a dismissal. It is empty when no button has the cancel role, as with
// the single "OK" of an alert.
QString cancelTitle(const ModalQuestion &question)
{
    for (const ModalButton &button : question.buttons) {
        if (button.role == ModalButtonRole::cancel) {
            return button.title;
        }
    }
    return {};
}

// Delivers later from the event loop, and only while the parent lives.
void deliver(QWidget *parent, std::function<void()> call)
{
    QPointer<QWidget> guard(parent);
    // The guard is null both for a parent destroyed since and for one never given. This flag tells
    // the two apart, so a call made without a parent still goes through.
    const bool hadParent = parent != nullptr;
    QTimer::singleShot(0, [guard, hadParent, call = std::move(call)] {
        if (!hadParent || guard) {
            call();
        }
    });
}

// Exactly one reply is meant for each request: a path, or no value for a cancel. The request is
// recorded first, so askedFiles() lists it whether or not a dialog appears.
void askForFile(QWidget *parent, FileDialogRequest request, std::function<void(std::optional<QString>)> chosen)
{
    SeamState &seam = state();
    seam.askedFiles.append(request);
    // A queued answer takes the dialog's place. With the default suffix "csv", a queued "list" is
    // delivered as "list.csv", while "list.txt" and a cancel are delivered unchanged.
    if (!seam.fileAnswers.empty()) {
        std::optional<QString> answer = seam.fileAnswers.front();
        seam.fileAnswers.pop_front();
        // As the dialog does with a typed name.
        if (answer && !request.defaultSuffix.isEmpty() && QFileInfo(*answer).suffix().isEmpty()) {
            *answer += QLatin1Char('.') + request.defaultSuffix;
        }
        deliver(parent, [chosen = std::move(chosen), answer] { chosen(answer); });
        return;
    }
    auto *dialog = new QFileDialog(parent, request.caption, QString(), request.nameFilter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (request.kind == FileDialogRequest::Kind::save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(request.suggestedName);
        dialog->setDefaultSuffix(request.defaultSuffix);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // An accepted dialog emits finished() as well as fileSelected(). Both handlers share this
    // flag, so a chosen path is not followed by a cancel; it is on the heap because it must
    // outlive this function.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen, answered](const QString &path) {
        *answered = true;
        chosen(path);
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [chosen, answered](int) {
        if (!*answered) {
            *answered = true;
            chosen(std::nullopt);
        }
    });
    dialog->open();
}

} // namespace

namespace {

// The box's own sizing wraps a sentence at its longest word; its texts are
// given a measure instead, up to which one line stays one line.
constexpr int readableTextWidth = 380;

// Works on the texts as they are now, so it has to run after keepInsideScreen(), which may shorten
// them or put in line breaks. The labels are found by the object names Qt gives them; any other
// label in the box is left alone.
void giveReadableWidth(QMessageBox *box)
{
    box->ensurePolished();
    for (QLabel *label : box->findChildren<QLabel *>()) {
        if (label->objectName() != QLatin1String("qt_msgbox_label")
            && label->objectName() != QLatin1String("qt_msgbox_informativelabel")) {
            continue;
        }
        // Measured in the font the label is drawn in.
        label->ensurePolished();
        // The longest line decides: 200 pixels give a minimum width of 220, while 500 pixels are
        // held to 380 and the text wraps.
        int widest = 0;
        for (const QString &line : label->text().split(QLatin1Char('\n'))) {
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        }
        // The box indents its texts a little inside their labels.
        label->setMinimumWidth(std::min(widest + 20, readableTextWidth));
    }
}

// Room the box keeps on the screen around its texts: its title bar, margins
// and buttons.
constexpr int boxChromeHeight = 220;

// `text` as a label `width` wide shows it in at most `mostLines` lines: a word
// wider than the label is broken inside, and what the lines cannot hold is
// cut with "…". A text that fits is given back as it is.
QString fittedText(const QString &text, const QFont &font, int width, int mostLines)
{
    // At least one line is asked for, even when the caller has no room left to offer.
    const WrappedText wrapped = wrappedText(text, font, width, std::max(1, mostLines));
    if (!wrapped.brokenInsideWord && !wrapped.cut) {
        return text;
    }
    // Broken where the label would not break it, or cut: given as lines.
    QStringList lines;
    for (const QString &line : wrapped.lines) {
        lines.append(line.trimmed());
    }
    return lines.join(QLatin1Char('\n'));
}

// However long its texts, the box stays inside the screen with its buttons
// on it.
void keepInsideScreen(QMessageBox *box, QWidget *parent)
{
    // Without a parent the primary screen counts, and without any screen an assumed one of 1024 by
    // 768, so the sums below have something to work with.
    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    QLabel *title = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QLabel *message = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    // The label indents its text inside the width it is given.
    const int width = std::min(readableTextWidth, room.width() - 80) - 20;
    // Counted in lines of the box's own font. With 768 pixels of height and a line spacing of 16,
    // (768 - 220) / 16 leaves 34 lines for title and message together; a very low screen still
    // gets 2.
    int lines = std::max(2, (room.height() - boxChromeHeight) / std::max(1, box->fontMetrics().lineSpacing()));
    if (title) {
        title->ensurePolished();
        const QString fitted = fittedText(title->text(), title->font(), width, 3);
        if (fitted != title->text()) {
            title->setText(fitted);
        }
        // What the title uses is taken from the message's share: a title given as two lines leaves
        // 32 of 34.
        lines -= std::min(3, int(fitted.count(QLatin1Char('\n'))) + 1);
    }
    if (message) {
        message->ensurePolished();
        // The remaining lines are converted to the message's own font. 32 lines of 16 pixels make
        // 512 pixels, which hold 36 lines of 14. The outer maximum keeps one line when the title
        // has used up the count.
        const QString fitted = fittedText(message->text(), message->font(), width,
                                          std::max(1, lines * box->fontMetrics().lineSpacing()
                                                          / std::max(1, message->fontMetrics().lineSpacing())));
        if (fitted != message->text()) {
            message->setText(fitted);
        }
    }
}

} // namespace

// No box exists yet, so the name is measured in the application's font for message boxes. Line
// breaks become spaces to keep it on one line, and 380 - 40 leaves it 340 pixels.
QString ModalSeam::shownName(const QString &name)
{
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    return elidedAtWord(metrics, QString(name).replace(QLatin1Char('\n'), QLatin1Char(' ')), readableTextWidth - 40);
}

QMessageBox *ModalSeam::ask(QWidget *parent, const ModalQuestion &question, std::function<void(const QString &)> answered)
{
    SeamState &seam = state();
    // Recorded before the two ways part, so askedQuestions() holds questions answered ahead as
    // well as those shown.
    seam.asked.append(question);
    if (!seam.answers.empty()) {
        QString answer = seam.answers.front();
        seam.answers.pop_front();
        const bool known = std::any_of(question.buttons.begin(), question.buttons.end(),
                                       [&](const ModalButton &button) { return button.title == answer; });
        // A title that matches no button becomes the cancel title, or an empty one, just as if the
        // box had been closed without a click.
        if (!known) {
            answer = cancelTitle(question);
        }
        deliver(parent, [answered = std::move(answered), answer] { answered(answer); });
        return nullptr;
    }

    auto *box = new QMessageBox(parent);
    // The box is gone once it closes, so a caller that keeps the returned pointer should guard it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(question.title);
    // Titles and messages carry names from the store and services' own
    // texts: shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(question.title);
    if (!question.message.isEmpty()) {
        box->setInformativeText(question.message);
        // The label for the message is created by setInformativeText(), so it can be found and
        // given its format only after that call.
        if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            informative->setTextFormat(Qt::PlainText);
        }
    }
    box->setIcon(QMessageBox::NoIcon);
    // The order matters: both steps look up the labels filled above, and the second measures the
    // lines the first one leaves.
    keepInsideScreen(box, parent);
    giveReadableWidth(box);
    QPushButton *escapeButton = nullptr;
    QPushButton *defaultButton = nullptr;
    for (const ModalButton &button : question.buttons) {
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        if (button.role == ModalButtonRole::cancel) {
            role = QMessageBox::RejectRole;
        } else if (button.role == ModalButtonRole::destructive) {
            role = QMessageBox::DestructiveRole;
        }
        QPushButton *pushButton = box->addButton(button.title, role);
        if (button.role == ModalButtonRole::cancel) {
            escapeButton = pushButton;
        } else if (!defaultButton) {
            defaultButton = pushButton;
        }
    }
    // With a cancel button, Escape and Enter both choose it, so Enter does not set off the action
    // by accident. Without one, the first button becomes the default, and a lone button answers
    // Escape too.
    if (escapeButton) {
        box->setEscapeButton(escapeButton);
        box->setDefaultButton(escapeButton);
    } else if (defaultButton) {
        box->setDefaultButton(defaultButton);
        if (question.buttons.size() == 1) {
            box->setEscapeButton(defaultButton);
        }
    }
    const QString fallback = cancelTitle(question);
    // A click also finishes the box, so both signals arrive. The one that comes first answers and
    // sets the flag; closing without a click leaves only finished(), which answers with the cancel
    // title.
    auto done = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [answered, done](QAbstractButton *button) {
        if (!*done) {
            *done = true;
            answered(button->text());
        }
    });
    QObject::connect(box, &QDialog::finished, box, [answered, done, fallback](int) {
        if (!*done) {
            *done = true;
            answered(fallback);
        }
    });
    seam.boxes.append(box);
    box->open();
    return box;
}

QMessageBox *ModalSeam::alert(QWidget *parent, const QString &message, std::function<void()> dismissed, const QString &title)
{
    ModalQuestion question{title, message, {ModalButton{QStringLiteral("OK"), ModalButtonRole::normal}}};
    // The title is ignored, because clicking "OK" and closing the box mean the same here.
    // `dismissed` may be empty.
    return ask(parent, question, [dismissed = std::move(dismissed)](const QString &) {
        if (dismissed) {
            dismissed();
        }
    });
}

QMessageBox *ModalSeam::confirm(QWidget *parent, const QString &title, const QString &message, const QString &actionTitle,
                        std::function<void(bool)> answered, bool destructive)
{
    ModalQuestion question{title,
                           message,
                           {ModalButton{QStringLiteral("Cancel"), ModalButtonRole::cancel},
                            ModalButton{actionTitle, destructive ? ModalButtonRole::destructive : ModalButtonRole::normal}}};
    // Closing the box reports the title "Cancel", which differs from the action's, and so counts
    // as a refusal.
    return ask(parent, question, [answered = std::move(answered), actionTitle](const QString &button) {
        answered(button == actionTitle);
    });
}

void ModalSeam::openFile(QWidget *parent, const QString &caption, const QString &nameFilter,
                         std::function<void(std::optional<QString>)> chosen)
{
    askForFile(parent, FileDialogRequest{FileDialogRequest::Kind::open, caption, QString(), nameFilter, QString()}, std::move(chosen));
}

void ModalSeam::saveFile(QWidget *parent, const QString &caption, const QString &suggestedName, const QString &nameFilter,
                         std::function<void(std::optional<QString>)> chosen, const QString &defaultSuffix)
{
    askForFile(parent,
               FileDialogRequest{FileDialogRequest::Kind::save, caption, suggestedName, nameFilter, defaultSuffix},
               std::move(chosen));
}

void ModalSeam::answerNext(const QString &buttonTitle)
{
    state().answers.push_back(buttonTitle);
}

void ModalSeam::answerNextFile(std::optional<QString> path)
{
    state().fileAnswers.push_back(std::move(path));
}

bool ModalSeam::hasPendingAnswers()
{
    return !state().answers.empty() || !state().fileAnswers.empty();
}

QList<ModalQuestion> ModalSeam::askedQuestions()
{
    return state().asked;
}

QList<FileDialogRequest> ModalSeam::askedFiles()
{
    return state().askedFiles;
}

QList<QMessageBox *> ModalSeam::openMessageBoxes()
{
    QList<QMessageBox *> open;
    for (const QPointer<QMessageBox> &box : std::as_const(state().boxes)) {
        // A box can be hidden but not yet deleted, so being alive is not enough to count as open.
        if (box && box->isVisible()) {
            open.append(box);
        }
    }
    return open;
}

// Drops queued answers and the records, but closes nothing: boxes still alive stay listed, and a
// callback already posted to the event loop still runs.
void ModalSeam::reset()
{
    SeamState &seam = state();
    seam.answers.clear();
    seam.fileAnswers.clear();
    seam.asked.clear();
    seam.askedFiles.clear();
    seam.boxes.removeIf([](const QPointer<QMessageBox> &box) { return box.isNull(); });
}

} // namespace obrel
