// The viewer's main window: the load button, version label, information text and rotation
// speed on the left, the 3-D view on the right under the loaded file's name.
#pragma once

#include <QMainWindow>

namespace Ui {
class zantroView;
}

class zantroView : public QMainWindow {
    Q_OBJECT

  public:
    explicit zantroView(QWidget* parent = nullptr);
    ~zantroView() override;

  private:
    Ui::zantroView* ui;
};
