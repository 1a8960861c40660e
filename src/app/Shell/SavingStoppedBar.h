#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace obrel {

class AppModel;

// The bar at the top of a window while saving has stopped (the database
// file was let go): what happened, what to do, and Quit. Hidden otherwise.
class SavingStoppedBar : public QFrame {
    Q_OBJECT
public:
    explicit SavingStoppedBar(AppModel *model, QWidget *parent = nullptr);

    QLabel *messageLabel() const { return m_message; }
    QPushButton *quitButton() const { return m_quit; }

    // The title the bar opens with; edit controls say it too.
    static QString title();

private:
    void update();
    void applyTheme();

    AppModel *m_model;
    QLabel *m_message = nullptr;
    QPushButton *m_quit = nullptr;
};

} // namespace obrel
