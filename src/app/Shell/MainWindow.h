#pragma once

#include <QMainWindow>

namespace obrel {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace obrel
