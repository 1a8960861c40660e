#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

namespace obrel {

enum class ModalButtonRole { normal, cancel, destructive };

struct ModalButton {
    QString title;
    ModalButtonRole role = ModalButtonRole::normal;
    bool operator==(const ModalButton &) const = default;
};

struct ModalQuestion {
    QString title;
    QString message;
    QList<ModalButton> buttons;
    bool operator==(const ModalQuestion &) const = default;
};

struct FileDialogRequest {
    enum class Kind { open, save };
    Kind kind = Kind::open;
    QString caption;
    QString suggestedName;
    QString nameFilter;
    // Save: added to a chosen name that has no suffix of its own, before the
    // dialog asks whether to replace an existing file.
    QString defaultSuffix;
};

// The one way the application asks the user something modal: alerts,
// confirmations and file dialogs. Every question opens window-modal without a
// nested event loop and answers through a callback. Tests answer questions in
// advance (`answerNext`, `answerNextFile`): the question is then recorded and
// its answer delivered from the event loop, as a real dialog would, without
// anything appearing on screen.
class ModalSeam {
public:
    // Shows the question; `answered` receives the title of the chosen button,
    // or the cancel button's title (empty when there is none) when the box is
    // dismissed otherwise. Nothing is called when `parent` is gone by then.
    // Gives the box on screen (closing it counts as a dismissal), or null when
    // a test answered in advance.
    static QMessageBox *ask(QWidget *parent, const ModalQuestion &question, std::function<void(const QString &button)> answered);
    // An alert with one "OK" button, titled "obrel" unless told otherwise.
    static QMessageBox *alert(QWidget *parent, const QString &message, std::function<void()> dismissed = {},
                      const QString &title = QStringLiteral("obrel"));
    // "Cancel" and the action; `answered` gets true only for the action.
    static QMessageBox *confirm(QWidget *parent, const QString &title, const QString &message, const QString &actionTitle,
                        std::function<void(bool confirmed)> answered, bool destructive = true);
    // Choose a file to read / a place to write; none when cancelled.
    static void openFile(QWidget *parent, const QString &caption, const QString &nameFilter,
                         std::function<void(std::optional<QString> path)> chosen);
    static void saveFile(QWidget *parent, const QString &caption, const QString &suggestedName, const QString &nameFilter,
                         std::function<void(std::optional<QString> path)> chosen, const QString &defaultSuffix = {});

    // A name from the store as a question's sentence shows it: shortened with
    // "…" to what one line of the box holds.
    static QString shownName(const QString &name);

    // --- for tests ---
    // Answers the next question with the button of this title (a title that
    // matches no button dismisses it).
    static void answerNext(const QString &buttonTitle);
    // Answers the next file dialog with this path, or with a cancel.
    static void answerNextFile(std::optional<QString> path);
    static bool hasPendingAnswers();
    // Every question and file dialog asked since the last reset, in order.
    static QList<ModalQuestion> askedQuestions();
    static QList<FileDialogRequest> askedFiles();
    // The message boxes the seam has on screen now.
    static QList<QMessageBox *> openMessageBoxes();
    static void reset();
};

} // namespace obrel
